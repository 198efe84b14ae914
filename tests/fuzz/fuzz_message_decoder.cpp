// Messages arrive from peers as XML text: any bytes must decode to a message or to null, and a
// message that decoded must write itself in a form that decodes back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "platform/log/EvLMDebug.h"
#include "platform/messages/XMLDecoder.h"

namespace {
constexpr size_t kMaxInput = 1u << 16;

[[noreturn]] void fail(const char* what, const std::string& text) {
    std::fprintf(stderr, "%s:\n%s\n", what, text.c_str());
    __builtin_trap();
}
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every rejected input is logged; the text goes nowhere, but the formatting still runs.
    EvLMDebug::setLogFile("/dev/null");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<CNMessageBase> message(XMLDecoder::unSerialize(text, nullptr));
    if (!message) return 0;

    std::string written;
    if (message->serialize(written) != 0) return 0;
    std::unique_ptr<CNMessageBase> again(XMLDecoder::unSerialize(written, nullptr));
    if (!again) fail("a message this process wrote does not decode", written);
    std::string rewritten;
    if (again->serialize(rewritten) != 0 || rewritten != written)
        fail("a message does not survive a second round trip", written + "\n---\n" + rewritten);
    return 0;
}
