/*
 * Runs one request and its reply on a session through three steps: attach, send, then receive.
 * Each step reports through a StepLog, which writes nothing when the operation name is null. The
 * first failing step stops the exchange. It becomes a KqRequestReply that names the step and
 * carries its error.
 */
#include "platform/network/KqRequestReply.h"

#include "platform/log/EvLMDebug.h"

namespace {

constexpr int kStepLevel = 10;

// The exchange's log: silent without an operation name.
class StepLog {
public:
    // A null `where` becomes "remote host", so every step format always gets a string for its %s.
    // A null `op` makes every method do nothing.
    StepLog(const char* op, const char* where) : op_(op), where_(where ? where : "remote host") {}

    void step(const char* format) const {
        if (op_) log_.DebugLvl(op_, kStepLevel, format, where_);
    }
    void attached() const {
        if (op_) log_.DebugLvl(op_, kStepLevel, "attached to remote host");
    }
    void failure(const char* format, const CZuError& e) const {
        if (op_) log_.Error(op_, format, e.AsString().c_str());
    }

private:
    EvLMDebug log_;
    const char* op_;
    const char* where_;
};

KqRequestReply failedWith(KqRequestReply::Failed failed, const CZuError& error) {
    KqRequestReply r;
    r.failed = failed;
    r.error = error;
    return r;
}

// A good session is left alone and gives a clear error. Otherwise it is closed before attaching,
// so the attach starts from nothing.
CZuError attachIfNeeded(CKqNetwork& session, const KqExchangeTarget& target, bool& aborted, const StepLog& log) {
    if (session.IsConnectionGood()) return {};
    session.Close(); // a session an error or the peer broke cannot carry another message
    log.step("trying to attach to %s");
    // An empty clientName is passed as null, not as an empty string.
    const char* name = target.clientName.empty() ? nullptr : target.clientName.c_str();
    CZuError e = session.Attach_RemoteDLL(target.mangledHost, target.module, name, target.attachSeconds, aborted);
    if (!e.IsError()) log.attached();
    return e;
}

} // namespace

KqRequestReply exchangeOnSession(CKqNetwork& session, const KqExchangeTarget& target, const CNMessageBase& request,
                                 int sendTimeout, int receiveTimeout, bool& aborted, const char* op,
                                 const char* where) {
    const StepLog log(op, where);
    // Reset first, so a flag left over from an earlier exchange cannot show through when no step
    // sets it.
    aborted = false;
    CZuError e = attachIfNeeded(session, target, aborted, log);
    if (e.IsError()) {
        log.failure("attach failed with Error [%s]", e);
        // Closes whatever the failed attach left half set up.
        session.Close();
        return failedWith(KqRequestReply::Failed::Attach, e);
    }
    // Disconnect reports into `ignored`, so `aborted` keeps the flag of the step that failed.
    bool ignored = false;
    log.step("trying to send XML Object to %s");
    e = session.SendXMLMessage(request, 0, sendTimeout, aborted);
    if (e.IsError()) {
        log.failure("sendObject failed with Error [%s]", e);
        session.Disconnect(target.attachSeconds, ignored);
        return failedWith(KqRequestReply::Failed::Send, e);
    }
    log.step("XML Object sent to %s");
    KqRequestReply result;
    e = session.ReceiveXMLMessage(result.reply, receiveTimeout, aborted);
    // A receive that reports no error but yields no message still fails, as kBadMessage "no
    // reply".
    if (e.IsError() || !result.reply) {
        if (!e.IsError()) e = {CKqNetwork::kBadMessage, "no reply"};
        log.failure("receiveObject failed with Error [%s]", e);
        session.Disconnect(target.attachSeconds, ignored);
        return failedWith(KqRequestReply::Failed::Receive, e);
    }
    return result;
}
