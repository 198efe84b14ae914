#pragma once
// The server side of the session tests: one accepted, handshaken session, and an echo.
#include <string>

#include "platform/network/CKqNetwork.h"
#include "platform/network/CKqNetworkListener.h"
#include "platform/network/KqRemoteModuleDescriptor.h"

namespace lmtest {

// What the server learnt from a peer's hello.
struct HelloSeen {
    CZuError handshake;
    KqRemoteModuleDescriptor module;
    std::string peer;
    bool probe = false;
};

// Waits up to ten seconds for a connection on `listener`, runs the server side of the handshake
// with `secret` and, when it succeeds, `body` with the session. False when nobody came or the
// handshake failed (`seen.handshake` says why).
template <class Body>
bool serveHandshaken(CKqNetworkListener& listener, const std::string& secret, int seconds, HelloSeen& seen,
                     Body&& body) {
    CZuError err;
    int fd = -1;
    for (int i = 0; i < 100 && fd < 0; ++i) fd = listener.accept(100, err);
    if (fd < 0) return false;
    CKqNetwork s(fd);
    seen.handshake = s.AcceptHandshake(secret, seconds, seen.module, seen.peer, seen.probe);
    if (seen.handshake.IsError()) return false;
    body(s);
    return true;
}

// Answers every message with itself until the peer says goodbye or the session fails (at most
// `rounds` messages).
inline void echoSession(CKqNetwork& s, int seconds, int rounds = 100000) {
    for (int i = 0; i < rounds; ++i) {
        bool aborted = false;
        std::unique_ptr<CNMessageBase> m;
        if (s.ReceiveXMLMessage(m, seconds, aborted).IsError()) return;
        if (m->getTagID() == CKqNetwork::kDisconnectTag) {
            s.ReplyDisconnect(seconds, aborted);
            return;
        }
        if (s.SendXMLMessage(*m, 0, seconds, aborted).IsError()) return;
    }
}

} // namespace lmtest
