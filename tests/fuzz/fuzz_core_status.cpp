// Core status reports reach the management server from every index engine's host: any bytes must
// give core names within the bounds or a refusal with a reason, and only names of our own making
// may pass for a policy's partitioned cores.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/mgmt/LMMgmtHandlerTable.h"
#include "platform/mgmt/handlers/CoreStatus.h"

namespace {
constexpr size_t kMaxInput = 1u << 16;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    __builtin_trap();
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    const std::string xml(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> names;
    std::string error;
    const int rc = LMMgmt::readStatusCores(xml, names, error);
    if (rc != LMMgmt::kOk) {
        if (error.empty()) fail("a refusal without a reason");
        return 0;
    }
    if (names.size() > LMMgmt::kMaxStatusCores) fail("more cores than the bound");
    for (const std::string& name : names) {
        if (name.empty() || name.size() > LMMgmt::kMaxCoreNameLength) fail("a core name outside the bounds");
        int64_t policy = -1;
        if (!LMMgmt::partitionedCore(name, policy)) continue;
        if (policy < 0) fail("a negative policy id");
        for (char c : name)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
                fail("a partitioned core name that is not URL-safe");
    }
    return 0;
}
