// Dates in queries, filters and update bodies are outside text: date math over any bytes must
// give a date or false, and a date it gives must be written and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "DateMath.h"

using namespace lmindexd;

namespace {
constexpr size_t kMaxInput = 4096;
constexpr int64_t kNow = 1711880430456; // 2024-03-31T10:20:30.456Z
// 0001-01-01T00:00:00Z to 9999-12-31T23:59:59.999Z: the dates a four-digit year can write.
constexpr int64_t kFirstWritable = -62135596800000;
constexpr int64_t kLastWritable = 253402300799999;

void checkRoundTrip(int64_t ms, std::string_view from) {
    if (ms < kFirstWritable || ms > kLastWritable) return;
    const std::string written = formatIsoDate(ms);
    int64_t back = 0;
    if (!parseIsoDate(written, back) || back != ms) {
        std::fprintf(stderr, "%.*s gave %lld, written %s, read back %lld\n", static_cast<int>(from.size()),
                     from.data(), static_cast<long long>(ms), written.c_str(), static_cast<long long>(back));
        __builtin_trap();
    }
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    int64_t ms = 0;
    if (parseIsoDate(text, ms)) checkRoundTrip(ms, text);
    if (evalDateMath(text, kNow, ms)) checkRoundTrip(ms, text);
    (void)formatIsoDate(ms);
    return 0;
}
