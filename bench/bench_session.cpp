// Round trips of a small message and throughput of a 14 MiB message over one session on loopback.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/network/SessionTestMessages.h"
#include "platform/network/SessionTestServer.h"
#include "platform/network/CKqNetwork.h"
#include "platform/network/CKqNetworkListener.h"
#include "platform/registry/KQPlatformInfo.h"

namespace {

// One session to a server thread that answers small messages with themselves and large ones with
// a small acknowledgement, so that the large case measures one direction. In raw mode the server
// answers every frame with a 2-byte frame without decoding it: the transport alone.
class SessionPair {
public:
    // Order matters: the registry (with the shared secret) is selected before listening and
    // attaching, and the server thread starts before `Attach_RemoteDLL` so the handshake has
    // someone to answer it.
    explicit SessionPair(bool raw = false) : raw_(raw) {
        // `mkdtemp` rewrites the XXXXXX in place, so the template must be a writable array, not a
        // literal.
        char tmpl[] = "/tmp/lmbench.XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        std::ofstream(dir_ + "/registry.ini") << "[Platform]\nsInstanceName = Bench\nsSharedSecret = bench\n";
        KQPlatformInfo::useRegistryFile(dir_ + "/registry.ini");
        // Port 0 takes a free ephemeral port; `listener_.port()` reports the one actually bound.
        listener_.listen("127.0.0.1", 0);
        server_ = std::thread([this] { serve(); });
        bool aborted = false;
        CZuError e = client_.Attach_RemoteDLL(CKqNetwork::MangleHostName("127.0.0.1", listener_.port()),
                                              KqRemoteModuleDescriptor::lmciUtil(), "bench", 10, aborted);
        // A failed attach is only printed; the constructor still returns normally.
        if (e.IsError()) std::fprintf(stderr, "attach failed: %s\n", e.AsString().c_str());
    }
    ~SessionPair() {
        bool aborted = false;
        // Disconnect before `join`: the server thread ends only when its answer loop returns,
        // which the disconnect reply path in normal mode provides.
        client_.Disconnect(10, aborted);
        server_.join();
        std::filesystem::remove_all(dir_);
    }
    CKqNetwork& client() { return client_; }

private:
    void serve() {
        lmtest::HelloSeen seen;
        lmtest::serveHandshaken(listener_, "bench", 10, seen, [this](CKqNetwork& s) { answer(s); });
    }
    void answer(CKqNetwork& s) {
        // Raw mode stays in this loop for the whole session. It answers each frame with the 2-byte
        // "ok", and any frame under 1000 bytes or any receive error ends it. The 14 MiB frames are
        // always far above that limit.
        while (raw_) {
            bool aborted = false;
            std::string frame;
            if (s.receiveFrame(frame, s.maxFrameBytes(), 60, aborted).IsError() || frame.size() < 1000) return;
            s.sendFrame("ok", 60, aborted);
        }
        for (;;) {
            bool aborted = false;
            std::unique_ptr<CNMessageBase> m;
            if (s.ReceiveXMLMessage(m, 60, aborted).IsError()) return;
            // The disconnect message is acknowledged and the loop returns, which lets `serve`
            // finish and the destructor's `join` complete.
            if (m->getTagID() == CKqNetwork::kDisconnectTag) {
                s.ReplyDisconnect(10, aborted);
                return;
            }
            auto* echo = m->as<LMTest::SessionEcho>();
            // Bodies over 1 MiB (1,048,576 bytes) get an acknowledgement carrying only their
            // sequence number. So the 14 MiB case measures one direction, while the small request
            // is echoed whole.
            if (echo && echo->body().size() > (1u << 20)) {
                LMTest::SessionEcho ack;
                ack.set_seq(echo->seq());
                s.SendXMLMessage(ack, 0, 60, aborted);
            } else {
                s.SendXMLMessage(*m, 0, 60, aborted);
            }
        }
    }

    bool raw_;
    // Temporary directory holding registry.ini; removed in the destructor.
    std::string dir_;
    CKqNetworkListener listener_;
    CKqNetwork client_;
    std::thread server_;
};

// Each round is one send followed by one receive on the same session. `got` is reused, so each
// reply replaces the previous one.
void roundTrip(benchmark::State& state, const LMTest::SessionEcho& m, SessionPair& pair) {
    bool aborted = false;
    std::unique_ptr<CNMessageBase> got;
    for (auto _ : state) {
        if (pair.client().SendXMLMessage(m, 0, 60, aborted).IsError() ||
            pair.client().ReceiveXMLMessage(got, 60, aborted).IsError()) {
            state.SkipWithError("session failed");
            return;
        }
        benchmark::DoNotOptimize(got);
    }
}

void BM_SessionRoundTripSmall(benchmark::State& state) {
    SessionPair pair;
    LMTest::SessionEcho m;
    m.set_seq(1);
    m.set_body("a small request of a few dozen bytes");
    roundTrip(state, m, pair);
    // One item is one full round trip.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SessionRoundTripSmall)->UseRealTime();

void BM_SessionMessage14MiB(benchmark::State& state) {
    SessionPair pair;
    LMTest::SessionEcho m;
    std::string body(14u << 20, 'd');
    // Every 97th byte is '<', which puts 151,341 such bytes into 14,680,064; each one must be
    // escaped when serialised and unescaped when parsed.
    for (size_t i = 0; i < body.size(); i += 97) body[i] = '<'; // escaped on the way, like documents
    m.set_body(body);
    roundTrip(state, m, pair);
    // Counts body bytes, not serialised bytes, so it is comparable with the message benchmarks.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_SessionMessage14MiB)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same 14 MiB as a frame already serialised, answered without decoding: what the session
// itself costs, without the message layer's serialising and parsing.
void BM_SessionFrame14MiB(benchmark::State& state) {
    // Raw mode: the server answers frames without decoding them.
    SessionPair pair(true);
    LMTest::SessionEcho m;
    std::string body(14u << 20, 'd');
    for (size_t i = 0; i < body.size(); i += 97) body[i] = '<';
    m.set_body(body);
    std::string frame;
    // Serialised once before the loop, so the rounds carry identical frames and no message-layer
    // work.
    m.serialize(frame);
    bool aborted = false;
    std::string answer;
    for (auto _ : state) {
        if (pair.client().sendFrame(frame, 60, aborted).IsError() ||
            pair.client().receiveFrame(answer, 16, 60, aborted).IsError()) {
            state.SkipWithError("session failed");
            return;
        }
    }
    // Unlike the message benchmark, this counts the full serialised frame, markup and escapes
    // included.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_SessionFrame14MiB)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
