// lm-globalws --user NAME --password-file FILE [--port N] [--user-id N] [--policy ID:NAME ...]
//
// A global monitoring web service for tests and trials (see GlobalWebService.h). Prints
// "listening on http://127.0.0.1:PORT/" once it serves; SIGTERM or SIGINT stop it.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "GlobalWebService.h"

namespace {

// Exit status 2 marks a command line that cannot be used.
int usage() {
    std::fprintf(stderr, "usage: lm-globalws --user NAME --password-file FILE [--port N] [--user-id N]\n"
                         "                   [--policy ID:NAME ...]\n");
    return 2;
}

// Decimal only, and the whole text must be the number within lo..hi inclusive: "80x" fails on the
// trailing 'x', "" fails because nothing was parsed, and an overflow fails on errno.
bool readNumber(const std::string& text, long long lo, long long hi, long long& out) {
    char* end = nullptr;
    errno = 0;
    out = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && end != text.c_str() && *end == '\0' && out >= lo && out <= hi;
}

// The password is read from a file, never taken from the command line, where every user of the
// machine could read it; one trailing line break is not part of it.
bool readPassword(const std::string& path, std::string& out) {
    // One byte more than the limit is read, so a file of exactly 4096 bytes is accepted and a
    // longer one is refused.
    constexpr std::streamsize kMaxBytes = 4096;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string text(static_cast<size_t>(kMaxBytes) + 1, '\0');
    in.read(text.data(), kMaxBytes + 1);
    // gcount() is the number of bytes actually read, so a short file shrinks the buffer to its
    // real length.
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.size() > static_cast<size_t>(kMaxBytes)) return false;
    // The "\n" is removed before the "\r", so a CRLF ending goes as a whole, while "\r" alone or a
    // second line break stays part of the password.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    out = std::move(text);
    return true;
}

// Options come strictly in name/value pairs; a name without a value or an unknown name fails. A
// repeated --user or --port keeps the last value, each --policy adds one entry, and --user and
// --password-file are both required.
bool parse(int argc, char** argv, lmglobalws::Config& c, long long& port) {
    bool havePassword = false;
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc) return false;
        const std::string a = argv[i], v = argv[i + 1];
        long long n = 0;
        if (a == "--user") c.userName = v;
        else if (a == "--password-file") {
            if (!readPassword(v, c.password)) return false;
            havePassword = true;
        } else if (a == "--port") {
            if (!readNumber(v, 0, 65535, port)) return false;
        } else if (a == "--user-id") {
            if (!readNumber(v, 0, INT64_MAX, n)) return false;
            c.userId = n;
        } else if (a == "--policy") {
            const size_t colon = v.find(':');
            // Only the first colon splits, so "7:a:b" gives id 7 and name "a:b"; policy ids start
            // at 1.
            if (colon == std::string::npos || !readNumber(v.substr(0, colon), 1, INT64_MAX, n)) return false;
            c.policies.emplace_back(n, v.substr(colon + 1));
        } else {
            return false;
        }
    }
    return !c.userName.empty() && havePassword;
}

} // namespace

int main(int argc, char** argv) {
    lmglobalws::Config config;
    long long port = 0;
    if (!parse(argc, argv, config, port)) return usage();

    // Blocked before any other thread exists, so every thread started later inherits the mask and
    // the two signals stay pending until the signals thread takes them with sigtimedwait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A write to a client that has closed its connection then fails with an error instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    lmglobalws::GlobalWebService service(std::move(config));
    std::string error;
    if (!service.bind(static_cast<int>(port), error)) {
        std::fprintf(stderr, "lm-globalws: %s\n", error.c_str());
        return 1;
    }
    std::atomic<bool> done{false};
    // Waits at most 200 ms per turn so that, when run() returns on its own, the thread sees done
    // and can be joined.
    std::thread signals([&] {
        const timespec tick{0, 200 * 1000 * 1000};
        while (!done.load()) {
            if (sigtimedwait(&stopSignals, nullptr, &tick) > 0) {
                service.stop();
                return;
            }
        }
    });
    // Printed only after bind succeeded, so it shows the real port even when 0 was asked; the
    // flush matters when standard output is a pipe that a caller reads.
    std::printf("listening on http://127.0.0.1:%d/\n", service.port());
    std::fflush(stdout);
    const bool ok = service.run();
    // Must be set before join(), or the signals thread would keep waiting for a signal that may
    // never come.
    done = true;
    signals.join();
    return ok ? 0 : 1;
}
