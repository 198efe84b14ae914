#pragma once
#include <memory>
#include <string>

#include "platform/error/CZuError.h"
#include "platform/messages/CNMessageBase.h"
#include "platform/network/CKqNetwork.h"
#include "platform/network/KqRemoteModuleDescriptor.h"

// One request and its reply on a session: attach when the session is not good, send one message,
// receive one message. Every client that asks a remote module one thing at a time does exactly
// this, and they must agree on when a session is given up, so it is written once here.
//
// Calling order: any number of exchangeOnSession calls on one session, one after the other. A
// session that a call left good may carry the next exchange (no new attach); one it left broken
// is closed and attached again by the next call. Disconnecting after a successful exchange is
// the caller's choice (a session kept for the next batch, or a one-shot that says goodbye).
//
// Ownership: the session and the request stay the caller's; the reply belongs to the result.
//
// Threads: the session's own rule holds (one thread uses it at a time, Abort() from any thread
// breaks the exchange in flight and shows as the failure of the step it broke).
//
// Errors: a failed attach, send or receive, named by `failed`, with the session's error. A frame
// whose message class is unknown counts as a failed receive. What the reply says is the caller's
// to judge: a reply of an unexpected class is not a failure here.
struct KqRequestReply {
    enum class Failed { None, Attach, Send, Receive };

    Failed failed = Failed::None;
    CZuError error;                       // the session's error when failed != None
    std::unique_ptr<CNMessageBase> reply; // set when failed == None

    bool ok() const { return failed == Failed::None; }
};

// Where an exchange goes when the session has to be attached first.
struct KqExchangeTarget {
    std::string mangledHost;          // "host:port"; without a port, the instance's nRemoteModulePort
    KqRemoteModuleDescriptor module;  // the module the peer serves
    std::string clientName;           // the name we attach under; empty: this machine's name
    int attachSeconds = 120;          // bounds the attach, and the disconnect after a failure
};

// Attaches `session` to `target` unless it is already good (a connected but broken one is closed
// first), sends `request` within sendTimeout and receives one reply within receiveTimeout
// (seconds; negative waits without limit, as the session takes them). After a failed send or
// receive the session is disconnected: a half-done exchange leaves the stream out of step, so
// it cannot carry another message. After a failed attach it is closed.
//
// `aborted` is the session's flag of the step that ended the exchange (set when it ran out of
// time, lost its peer or was aborted). Each step is logged through EvLMDebug under `op`, the
// peer named by `where` (null: "remote host") ("trying to attach to %s", "attached to remote host",
// "trying to send XML Object to %s", "XML Object sent to %s" at level 10; "attach failed with
// Error [%s]", "sendObject failed with Error [%s]", "receiveObject failed with Error [%s]" as
// errors). A null `op` writes nothing, for callers that report failures themselves.
KqRequestReply exchangeOnSession(CKqNetwork& session, const KqExchangeTarget& target, const CNMessageBase& request,
                                 int sendTimeout, int receiveTimeout, bool& aborted, const char* op,
                                 const char* where);
