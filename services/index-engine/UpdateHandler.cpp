/*
 * Serves update requests. It gathers commands from stream.body parameters and the request body,
 * parses them while holding one of kParallelUpdates slots, and applies them to one named core
 * (obtained through getOrCreate) or, without a name, to every core. The slot is held from before
 * parsing until handle returns, so at most two requests per handler parse or apply at once. A
 * parse failure answers bad request; a failure while applying answers with the returned code.
 */
#include "UpdateHandler.h"

#include <chrono>
#include <cstring>

#include "DateMath.h"
#include "platform/log/EvLMDebug.h"

namespace lmindexd {
namespace {

// An empty string counts as blank.
bool isBlank(const std::string& s) {
    for (char c : s) {
        if (!std::strchr(" \t\r\n", c)) return false;
    }
    return true;
}

// A form body has already been read as parameters; but a body that is plainly XML is taken as
// XML whatever its declared type (clients posting without a type get the form type by default).
bool isFormBody(const httplib::Request& req) {
    if (req.get_header_value("Content-Type").find("application/x-www-form-urlencoded") == std::string::npos) {
        return false;
    }
    const size_t first = req.body.find_first_not_of(" \t\r\n");
    // A form-typed body that is empty or all blank also counts as form, so it is never parsed.
    return first == std::string::npos || req.body[first] != '<';
}

// Holds one of the parsing slots for a request; a large one also counts as running for the idle
// trimmer, which hands its memory back once updates pause.
class UpdateSlot {
public:
    // Blocks until a slot is free. Only bodies over kLargeBody (1 MiB) register with the trimmer;
    // a body of exactly 1 MiB does not.
    UpdateSlot(std::counting_semaphore<UpdateHandler::kParallelUpdates>& s, IdleTrimmer& trimmer, size_t bodyBytes)
        : s_(s), trimmer_(bodyBytes > kLargeBody ? &trimmer : nullptr) {
        s_.acquire();
        if (trimmer_) trimmer_->enter();
    }
    // Releases the slot and the trimmer registration on every return path of handle, error replies
    // included.
    ~UpdateSlot() {
        s_.release();
        if (trimmer_) trimmer_->leave();
    }
    UpdateSlot(const UpdateSlot&) = delete;
    UpdateSlot& operator=(const UpdateSlot&) = delete;

private:
    static constexpr size_t kLargeBody = 1024 * 1024;
    std::counting_semaphore<UpdateHandler::kParallelUpdates>& s_;
    IdleTrimmer* trimmer_;
};

}  // namespace

bool UpdateHandler::collectCommands(const httplib::Request& req, std::vector<UpdateCommand>& out,
                                    std::string& error) const {
    UpdateRequestParser parser;
    // Each stream.body value is checked against the limit and parsed on its own, before the
    // request body. All commands go into the same vector.
    for (const std::string& body : params(req, "stream.body")) {
        if (body.size() > kMaxBodyBytes) {
            error = "stream.body larger than the limit";
            return false;
        }
        if (!parser.parse(body, out, error)) return false;
    }
    // A form body is skipped because its fields were already read as parameters.
    if (!isFormBody(req) && !isBlank(req.body)) {
        if (req.body.size() > kMaxBodyBytes) {
            error = "request body larger than the limit";
            return false;
        }
        if (!parser.parse(req.body, out, error)) return false;
    }
    return true;
}

int UpdateHandler::applyTo(IndexCore& core, std::vector<UpdateCommand>& commands, bool optimize,
                           std::string& error) {
    // Optimisation runs only after the commands applied cleanly.
    int rc = core.apply(commands, nowEpochMs(), error);
    if (rc == kOk && optimize) rc = core.optimize(error);
    return rc;
}

void UpdateHandler::handle(const httplib::Request& req, httplib::Response& res, const std::string& coreName) {
    static const char* kOp = "UpdateHandler::handle";
    const auto started = std::chrono::steady_clock::now();
    const WireFormat fmt = requestFormat(req);
    EvLMDebug log;
    // The slot is taken before any parsing, is sized by the body plus the stream.body parameter,
    // and is held until handle returns.
    UpdateSlot slot(parsing_, trimmer_, req.body.size() + param(req, "stream.body").size());
    std::vector<UpdateCommand> commands;
    std::string error;
    if (!collectCommands(req, commands, error)) {
        log.Error(kOp, "refused update for core [%s]: %s", coreName.c_str(), error.c_str());
        sendError(res, fmt, kBadRequest, error);
        return;
    }
    bool optimize = paramIsTrue(req, "optimize");
    size_t adds = 0;
    for (const UpdateCommand& c : commands) {
        // Either the optimize parameter or an <optimize/> command anywhere in the batch leads to
        // one optimisation after applying.
        if (c.type == UpdateCommand::Type::Optimize) optimize = true;
        if (c.type == UpdateCommand::Type::Add) ++adds;
    }
    int rc = kOk;
    // Without a core name, documents are refused and the other commands run on each core in turn.
    // The first failure stops the loop and leaves earlier cores changed.
    if (coreName.empty()) {
        if (adds > 0) {
            sendError(res, fmt, kBadRequest, "documents can only be added to a named core");
            return;
        }
        for (const auto& core : cores_.all()) {
            rc = applyTo(*core, commands, optimize, error);
            if (rc != kOk) break;
        }
    } else {
        auto core = cores_.getOrCreate(coreName, rc, error);
        if (core) rc = applyTo(*core, commands, optimize, error);
    }
    if (rc != kOk) {
        log.Error(kOp, "update of core [%s] failed: %s", coreName.c_str(), error.c_str());
        sendError(res, fmt, rc, error);
        return;
    }
    log.DebugLvl(kOp, 10, "core [%s]: %zu commands, %zu documents", coreName.c_str(), commands.size(), adds);
    RNode reply = RNode::list("");
    reply.add(responseHeader(0, elapsedMs(started)));
    sendReply(res, reply, fmt);
}

}
