#pragma once
// One request of the maintenance passes to an index engine, on a helper of its own.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "indexing/LMCIHelper.h"

namespace LogMonitoring::maintenance {

// How a request to the engine came out.
enum class EngineAnswer {
    Accepted, // the engine answered and its reply names no error
    Refused,  // the engine answered with an error
    NoAnswer, // nothing came back
};

// Whether the request carries "Content-Type: application/xml". The engine's core admin calls go
// with it; the stream.body deletes and optimisations of the plain cores go without.
enum class ContentType { With, Without };

// Sends `url` with a single blank as its body (the HTTP client refuses an empty one, and the engine
// takes everything from the URL). `result` gets what indexCollectedData returned.
inline EngineAnswer askEngine(std::string url, ContentType contentType, bool useGet, std::string& response,
                              int* result = nullptr) {
    std::string body = " ";
    LMCIHelper helper;
    // The helper's inverted switch: true leaves the header line out.
    const int rc = helper.indexCollectedData(url, body, response, contentType == ContentType::Without, useGet);
    if (result) *result = rc;
    if (rc != 1) return EngineAnswer::NoAnswer;
    return isResponseSuccess(response) ? EngineAnswer::Accepted : EngineAnswer::Refused;
}

// printf into a string; the formats are the code's own.
inline std::string formatUrl(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string formatUrl(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string out;
    if (length > 0) {
        out.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(out.data(), out.size(), format, again);
        out.resize(static_cast<size_t>(length));
    }
    va_end(again);
    return out;
}

} // namespace LogMonitoring::maintenance
