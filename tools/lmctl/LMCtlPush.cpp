// lmctl push: hands lines to the engine on this machine for a policy, straight into its index,
// from files or from standard input as they come (tail -F app.log | lmctl push app).
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "LMCtl.h"
#include "LMCtlEngine.h"
#include "platform/messages/catalogue/ServiceMessages.h"
#include "platform/registry/KQPlatformInfo.h"

namespace {

using PushFn = char* (*)(const char*, const char*);

// A call indexes one chunk in one batch; a chunk ends at a line end, so no line is split.
constexpr size_t kChunkBytes = 1u << 20;
// Complete lines wait at most this long for more to fill their chunk, so that a followed log is
// searchable as it grows, however slowly or steadily it is written.
constexpr int kIdleMillis = 1000;
// Input without a line end for this long is pushed as it stands rather than held without bound.
constexpr size_t kMaxLineBytes = 16u << 20;

struct PushTarget {
    PushFn push = nullptr;
    std::string policy, client, fileName, instance;
    long long fileUniqueId = 0;
    long long nextLine = 1;
    long long linesPushed = 0;
};

long long countLines(const std::string& text) {
    long long n = 0;
    for (char c : text)
        if (c == '\n') ++n;
    if (!text.empty() && text.back() != '\n') ++n;
    return n;
}

// One call of the engine for `lines`: 0, or 1 with the engine's answer told.
int pushChunk(PushTarget& t, const std::string& lines) {
    if (lines.empty()) return 0;
    LogMonitoring::LMUploadLinesForPolicyRequest req;
    req.set_policyName(t.policy);
    req.set_clientName(t.client);
    req.set_fileName(t.fileName);
    req.set_instanceName(t.instance);
    req.set_firstLineNumber(t.nextLine);
    req.set_fileUniqueId(t.fileUniqueId);
    // As bytes, so that any content of a log line survives the message's XML.
    req.set_lineBytes(lines);
    std::string xml;
    if (req.serialize(xml) != 0) {
        std::fprintf(stderr, "lmctl: cannot build the request\n");
        return 1;
    }
    char* answer = t.push(xml.c_str(), nullptr);
    LogMonitoring::LMUploadLinesForPolicyResponse resp;
    const bool understood = answer && resp.unserialize(answer) == 0;
    delete[] answer;
    if (!understood) {
        std::fprintf(stderr, "lmctl: the engine gave no answer that can be read\n");
        return 1;
    }
    const long long n = countLines(lines);
    if (resp.errorCode() != 0) {
        std::fprintf(stderr, "lmctl: the engine refused %lld lines from line %lld: code %lld: %s\n", n, t.nextLine,
                     static_cast<long long>(resp.errorCode()), resp.errorMessage().c_str());
        return 1;
    }
    t.nextLine += n;
    t.linesPushed += n;
    std::printf("pushed %lld lines (%lld in all): code %lld: %s\n", n, t.linesPushed,
                static_cast<long long>(resp.errorCode()), resp.errorMessage().c_str());
    std::fflush(stdout);
    return 0;
}

// Pushes what `pending` holds up to its last line end (everything at the end of the input).
int pushComplete(PushTarget& t, std::string& pending, bool atEnd) {
    const size_t end = atEnd ? pending.size() : pending.rfind('\n');
    if (end == std::string::npos) return 0;
    const size_t cut = atEnd ? end : end + 1;
    std::string chunk = pending.substr(0, cut);
    pending.erase(0, cut);
    return pushChunk(t, chunk);
}

// Reads `fd` to its end. A full chunk goes at once; complete lines go once the oldest of them has
// waited kIdleMillis, whether or not more input came meanwhile (a log written a line every half
// second is never quiet for a second, and must not wait for a whole chunk). A single line longer
// than a chunk is pushed whole once it ends (or once it reaches kMaxLineBytes).
int pushStream(PushTarget& t, int fd) {
    using Clock = std::chrono::steady_clock;
    std::string pending;
    Clock::time_point waitingSince{};
    char buffer[64 * 1024];
    for (;;) {
        int waitMs = kIdleMillis;
        if (!pending.empty()) {
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - waitingSince);
            waitMs = waited.count() >= kIdleMillis ? 0 : kIdleMillis - static_cast<int>(waited.count());
        }
        struct pollfd p {fd, POLLIN, 0};
        const int ready = waitMs == 0 ? 0 : ::poll(&p, 1, waitMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            std::fprintf(stderr, "lmctl: cannot wait for input: %s\n", std::strerror(errno));
            return 1;
        }
        if (ready == 0) {
            if (int r = pushComplete(t, pending, false)) return r;
            waitingSince = Clock::now(); // what is left is a line still being written
            continue;
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            std::fprintf(stderr, "lmctl: cannot read: %s\n", std::strerror(errno));
            return 1;
        }
        if (n == 0) return pushComplete(t, pending, true);
        if (pending.empty()) waitingSince = Clock::now();
        pending.append(buffer, static_cast<size_t>(n));
        if (pending.size() < kChunkBytes) continue;
        if (int r = pushComplete(t, pending, pending.size() >= kMaxLineBytes)) return r;
        waitingSince = Clock::now();
    }
}

} // namespace

int LMCtl::push(const Options& o) {
    if (int r = openInstance()) return r;
    std::string why;
    LMCtlEngine lib;
    PushTarget t;
    t.push = reinterpret_cast<PushFn>(lib.function("LMAddDataToCI", why));
    if (!t.push) return fail(why);
    KQPlatformInfo platform;
    t.policy = o.words[0];
    t.instance = platform.getInstanceName();
    std::string clientName;
    if (!platform.getString(KQPlatformInfo::kPlatformSection, "sClientName", clientName) || clientName.empty())
        clientName = platform.getPhysicalMachine();
    t.client = o.get("client", clientName);
    t.fileUniqueId = static_cast<long long>(std::time(nullptr));
    const std::vector<std::string> files(o.words.begin() + 1, o.words.end());
    if (files.empty()) {
        t.fileName = o.get("file-name", "stdin");
        if (int r = pushStream(t, STDIN_FILENO)) return r;
    }
    for (const std::string& file : files) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return fail("cannot open " + file + ": " + std::strerror(errno));
        t.fileName = o.get("file-name", std::filesystem::path(file).filename().string());
        t.nextLine = 1;
        const int r = pushStream(t, fd);
        ::close(fd);
        if (r) return r;
    }
    std::printf("%lld lines pushed to policy %s\n", t.linesPushed, t.policy.c_str());
    return 0;
}
