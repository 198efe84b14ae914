// Key/value pairs are pulled out of the free text of every record, by the template's secondary
// keys and by field discovery: any bytes must scan without fault, and the discovery's fast
// locator must find the value ends its plain walk finds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "documents/LMTemplateMatch.h"
#include "indexing/LMFieldDiscovery.h"

namespace fd = LogMonitoring::FieldDiscovery;

namespace {
// The discovery check walks the text once per pair: keep inputs where that stays quick.
constexpr size_t kMaxInput = 8192;

[[noreturn]] void fail(const char* what, const std::string& text, size_t position) {
    std::fprintf(stderr, "%s at %zu in:\n%s\n", what, position, text.c_str());
    __builtin_trap();
}

void templateKeys(const std::string& key, const std::string& line) {
    std::vector<std::pair<std::string, std::string>> pairs;
    LogMonitoring::findKeyValuePairs(line, pairs);
    std::string value;
    for (const auto& [k, v] : pairs) (void)LogMonitoring::findValueFromKeyInLine(k, line, value);
    if (!key.empty()) (void)LogMonitoring::findValueFromKeyInLine(key, line, value);
}

void discovery(std::string text) {
    std::vector<fd::LocatedPair> pairs;
    fd::sanitizeAndLocatePairs(text, pairs);
    for (const fd::LocatedPair& p : pairs) {
        if (p.token >= text.size() || p.valueEnd >= text.size() || p.valueEnd < p.token)
            fail("a located pair lies outside the text", text, p.token);
        if (fd::getTokenEnd(text, p.token) != static_cast<long>(p.valueEnd))
            fail("the locator and the walk disagree on a value's end", text, p.token);
    }
    (void)fd::computeSignature(text, pairs);
}
}

// The first line is a key to look up; the rest is the record text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    const std::string key = newline == std::string::npos ? std::string() : input.substr(0, newline);
    const std::string line = newline == std::string::npos ? input : input.substr(newline + 1);
    templateKeys(key, line);
    discovery(line);
    return 0;
}
