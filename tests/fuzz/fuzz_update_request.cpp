// Update bodies come from every machine that indexes: any bytes must parse to commands or be
// refused with a reason and nothing appended, and the queries of delete commands must be
// parseable in turn.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "SolrQuery.h"
#include "UpdateRequest.h"

using namespace lmindexd;

namespace {
constexpr size_t kMaxInput = 1u << 16;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    __builtin_trap();
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    const std::string body(reinterpret_cast<const char*>(data), size);
    std::vector<UpdateCommand> commands;
    std::string error;
    if (!UpdateRequestParser().parse(body, commands, error)) {
        if (!commands.empty()) fail("a refused body appended commands");
        if (error.empty()) fail("a body was refused without a reason");
        return 0;
    }
    for (const UpdateCommand& c : commands) {
        if (c.type == UpdateCommand::Type::DeleteByQuery) {
            std::string queryError;
            (void)QueryParser().parse(c.text, queryError);
        }
        if (c.type == UpdateCommand::Type::Add && !c.doc.fields.empty())
            (void)c.doc.value(c.doc.fields.front().first);
    }
    return 0;
}
