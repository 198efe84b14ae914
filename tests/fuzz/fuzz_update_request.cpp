// Update bodies come from every machine that indexes: any bytes must parse to commands or be
// refused with a reason and nothing appended, and the queries of delete commands must be
// parseable in turn. The fast path must either decline a body, leaving what it was given as it
// was, or read exactly the commands of the general reader; and `parse`, which tries it first,
// must answer as the general reader does, refusals and their reasons included.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "SolrQuery.h"
#include "UpdateRequest.h"
#include "UpdateRequestFastPath.h"

using namespace lmindexd;

namespace {
constexpr size_t kMaxInput = 1u << 16;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    __builtin_trap();
}

bool sameCommands(const std::vector<UpdateCommand>& a, const std::vector<UpdateCommand>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].type != b[i].type || a[i].text != b[i].text || a[i].doc.fields != b[i].doc.fields) return false;
    }
    return true;
}

// A command already in the list the fast path appends to, which a decline must leave alone.
UpdateCommand earlierCommand() {
    UpdateCommand c;
    c.type = UpdateCommand::Type::DeleteById;
    c.text = "earlier";
    return c;
}

void checkFastPath(const std::string& body, bool generalOk, const std::vector<UpdateCommand>& general) {
    std::vector<UpdateCommand> fast{earlierCommand()};
    const bool handled = UpdateRequestFastPath::tryParse(body, fast);
    if (fast.empty() || fast.front().text != "earlier") fail("the fast path touched commands it did not append");
    fast.erase(fast.begin());
    if (!handled) {
        if (!fast.empty()) fail("the fast path declined a body and appended commands");
        return;
    }
    if (!generalOk) fail("the fast path accepted a body the general reader refuses");
    if (!sameCommands(fast, general)) fail("the fast path read other commands than the general reader");
}

void checkParseMatchesGeneral(bool generalOk, const std::vector<UpdateCommand>& general,
                              const std::string& generalError, bool ok, const std::vector<UpdateCommand>& commands,
                              const std::string& error) {
    if (ok != generalOk) fail("parse and the general reader disagree on accepting a body");
    if (ok && !sameCommands(commands, general)) fail("parse and the general reader read other commands");
    if (!ok && error != generalError) fail("parse refused a body with another reason than the general reader");
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    const std::string body(reinterpret_cast<const char*>(data), size);
    std::vector<UpdateCommand> general;
    std::string generalError;
    const bool generalOk = UpdateRequestParser().parseGeneral(body, general, generalError);
    checkFastPath(body, generalOk, general);

    std::vector<UpdateCommand> commands;
    std::string error;
    const bool ok = UpdateRequestParser().parse(body, commands, error);
    checkParseMatchesGeneral(generalOk, general, generalError, ok, commands, error);
    if (!ok) {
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
