// lmctl upload and search: hands files to this instance's engine for indexing, follows the run
// through the management database, and reads a policy's documents back from its index engine.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <thread>

#include "LMCtl.h"
#include "LMIndexQuery.h"
#include "platform/files/FileHelpers.h"
#include "platform/messages/catalogue/PolicyMessages.h"
#include "platform/mgmt/KQClient.h"
#include "platform/mgmt/KQManagementDB.h"
#include "platform/mgmt/KQMgmtAdmin.h"
#include "platform/mgmt/KQUploadSources.h"
#include "platform/network/CKqNetwork.h"
#include "platform/network/KqRequestReply.h"
#include "platform/registry/KQPlatformInfo.h"

namespace fs = std::filesystem;

namespace {

// Seconds allowed to attach a session to the lm-host, and again to disconnect it after an
// exchange.
constexpr int kAttachSeconds = 30;
// Passed as both time limits that exchangeOnSession takes once the session is attached.
constexpr int kExchangeSeconds = 60;
// Pause between two status reads in waitForUpload; it is skipped right after a host probe.
constexpr auto kPollInterval = std::chrono::milliseconds(300);
// The document count asks the index engine; once a second is plenty for a progress line.
constexpr auto kCountInterval = std::chrono::seconds(1);
// Bytes of a field value that search prints before displayValue cuts it and appends "...".
constexpr size_t kValueLimit = 200;
// While waiting, the instance's lm-host is probed this often; a host that has not answered for
// kHostGoneAfter is taken as gone: its runs cannot end before it is started again.
constexpr auto kProbeInterval = std::chrono::seconds(3);
// Example: the host answers a probe at 3 s, then falls silent; at 6, 9 and 12 s the gap to that
// answer is under 10 s, and at the probe near 15 s it reaches 12 s, so the host is taken as gone.
constexpr auto kHostGoneAfter = std::chrono::seconds(10);
// Attach and disconnect limit of a single probe session.
constexpr int kProbeSeconds = 2;

// A readable regular file (links are followed); `why` tells what is wrong otherwise.
bool readableRegularFile(const std::string& path, std::string& resolved, std::string& why) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the descriptor serves
    // only fstat.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    struct stat st {};
    // fstat on the opened descriptor describes the file a link leads to, so a link to a regular
    // file passes while a folder or FIFO fails.
    bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!regular) {
        why = "not a regular file";
        return false;
    }
    std::error_code ec;
    // canonical resolves links and relative parts, so the source that is identified and copied is
    // the real file's absolute path.
    fs::path real = fs::canonical(path, ec);
    if (ec) {
        why = ec.message();
        return false;
    }
    resolved = real.string();
    return true;
}

// Bytes and lines of a file: '\n' count, plus one for a last line without a line break.
bool measure(const std::string& path, long long& bytes, long long& lines, std::string& why) {
    // O_NOFOLLOW makes a link found at the staged path fail with ELOOP instead of being read.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    // One 1 MiB heap buffer is reused for every read, so large logs are counted without being held
    // in memory.
    std::unique_ptr<char[]> buf(new char[1 << 20]);
    bytes = lines = 0;
    // Starting from '\n' gives an empty file 0 lines: the final check adds nothing when no byte
    // was read.
    char last = '\n';
    for (;;) {
        ssize_t n = ::read(fd, buf.get(), 1 << 20);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        // The comparison adds as 0 or 1, so each newline counts once.
        for (ssize_t i = 0; i < n; ++i) lines += buf[i] == '\n';
        bytes += n;
        last = buf[n - 1];
    }
    ::close(fd);
    // Example: "a\nb" has one '\n' and ends in 'b', giving 2 lines; "a\nb\n" also gives 2.
    if (last != '\n') ++lines;
    return true;
}

// Hex of up to 16 random bytes; larger requests are cut to 16. If getrandom fails, the bytes not
// yet filled stay zero, so randomHex(4) still returns 8 digits.
std::string randomHex(size_t bytes) {
    unsigned char b[16] = {};
    bytes = std::min(bytes, sizeof b);
    size_t got = 0;
    while (got < bytes) {
        ssize_t n = ::getrandom(b + got, bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break; // the time and the counter still keep ids apart within one run
        got += static_cast<size_t>(n);
    }
    static const char* hex = "0123456789abcdef";
    std::string s;
    // Each byte yields two lowercase digits, high nibble first: 0xa5 gives "a5".
    for (size_t i = 0; i < bytes; ++i) {
        s += hex[b[i] >> 4];
        s += hex[b[i] & 15];
    }
    return s;
}

// The staging folders made for one upload; removed again unless the upload went through.
class StagedFolders {
public:
    // Destruction undoes staging on every early return of upload; after keep() the folders stay in
    // place.
    ~StagedFolders() {
        if (keep_) return;
        for (const std::string& f : folders_) FXFile::RemoveFolder(f, 0);
    }
    void add(std::string folder) { folders_.push_back(std::move(folder)); }
    void keep() { keep_ = true; }

private:
    std::vector<std::string> folders_;
    bool keep_ = false;
};

// Hands the processing request to the lm-host at the mangled address; empty when it accepted it,
// else why not.
std::string sendRequest(const std::string& host, const std::string& clientName,
                        const LogMonitoring::MonitoringPolicyProcessingRequest& request) {
    std::unique_ptr<CNMessageBase> reply;
    // exchangeWithHost sets reply only when it returns empty, so reply is dereferenced only after
    // that check.
    if (std::string failed = LMCtl::exchangeWithHost(host, clientName, request, reply); !failed.empty()) return failed;
    // as<>() gives null for a reply of another type, which is reported instead of read.
    const auto* resp = reply->as<LogMonitoring::MonitoringPolicyProcessingResponse>();
    if (!resp) return "the engine host " + host + " answered with another message than a processing response";
    // A missing error code counts as a refusal, just like a non-zero one.
    if (!resp->has_errorCode() || resp->errorCode() != 0)
        return "the engine refused the upload (error code " +
               (resp->has_errorCode() ? std::to_string(resp->errorCode()) : std::string("missing")) + ")";
    return "";
}

// True when the lm-host at the mangled address accepts a probe session.
bool hostAnswers(const std::string& mangled, const std::string& clientName) {
    std::string host, why;
    int port = 0;
    // The mangled address is split into host and port first; an address that cannot be split
    // counts as not answering.
    if (CKqNetwork::DemangleHostNameToComps(mangled, host, port, 0, why).IsError()) return false;
    CKqNetwork c;
    bool aborted = false;
    // A probe only attaches and disconnects: no message is exchanged, and the outcome of the
    // disconnect is ignored.
    if (c.Attach_RemotePort(host, port, clientName, kProbeSeconds, aborted).IsError()) return false;
    c.Disconnect(kProbeSeconds, aborted);
    return true;
}

// Names a file's state for the final report; 3 and 4 are also the states waitForUpload counts as
// done, and any other found state is still running.
const char* stateName(const KQMgmtAdmin::FileStatus& f) {
    if (!f.found) return "unknown";
    return f.state == 3 ? "indexed" : f.state == 4 ? "failed" : "in progress";
}

} // namespace

// Opens a session to the lmciUtil module on host, sends request and takes one reply. It returns
// empty with reply set, or a message that names the step that failed: attach, send or receive.
std::string LMCtl::exchangeWithHost(const std::string& host, const std::string& clientName,
                                    const CNMessageBase& request, std::unique_ptr<CNMessageBase>& reply) {
    CKqNetwork c;
    bool aborted = false;
    const KqExchangeTarget target{host, KqRemoteModuleDescriptor::lmciUtil(), clientName, kAttachSeconds};
    // lmctl says itself what went wrong, in its own words: no log lines of the exchange.
    KqRequestReply r = exchangeOnSession(c, target, request, kExchangeSeconds, kExchangeSeconds, aborted, nullptr,
                                         nullptr);
    // Every failure kind returns at once and leaves reply untouched.
    switch (r.failed) {
    case KqRequestReply::Failed::Attach:
        return "cannot reach the engine host " + host + ": " + r.error.AsString();
    case KqRequestReply::Failed::Send:
        return "cannot send the request to " + host + ": " + r.error.AsString();
    case KqRequestReply::Failed::Receive:
        return "no answer from " + host + ": " + r.error.AsString();
    case KqRequestReply::Failed::None:
        break;
    }
    // Only a session that is still connected after the exchange is closed, with the attach limit.
    if (c.IsConnectionGood()) c.Disconnect(kAttachSeconds, aborted);
    reply = std::move(r.reply);
    return "";
}

// Checks every file, resolves the policy and this client's lm-host, stages each file in its own
// folder and records the runs. It then hands one processing request to the host and, with --wait,
// follows the run. Returns 0 or the result of fail.
int LMCtl::upload(const Options& o) {
    long long timeout = 0;
    // --timeout defaults to 3600 s and must be positive; it is used only with --wait.
    if (!toNumber(o.get("timeout", "3600"), timeout) || timeout <= 0) return fail("bad --timeout");
    const bool wait = o.has("wait");

    // Every file is checked before anything is staged: one unreadable file stops the whole upload.
    std::vector<Upload> files;
    // words[0] is the policy; every later word is a file.
    for (size_t i = 1; i < o.words.size(); ++i) {
        Upload u;
        std::string why;
        if (!readableRegularFile(o.words[i], u.source, why))
            return fail("cannot upload " + o.words[i] + ": " + why + "; nothing was staged");
        // The name comes from the resolved path, so a link a.log that leads to /var/x/b.log is
        // staged as b.log.
        u.name = fs::path(u.source).filename().string();
        files.push_back(std::move(u));
    }
    if (int r = openInstance()) return r;
    KQPlatformInfo info;
    int64_t clientId = 0;
    std::string clientName, staging;
    // A client id must be present and positive; the client name may be missing and then stays
    // empty.
    if (!info.getNumber(KQPlatformInfo::kPlatformSection, "nClientId", clientId) || clientId <= 0)
        return fail("the registry has no nClientId for this instance");
    info.getString(KQPlatformInfo::kPlatformSection, "sClientName", clientName);
    if (!info.getUploadStagingDir(staging))
        return fail("the registry names no upload staging folder (sUploadStagingDir or sHomeDir)");

    KQManagementDB db;
    if (db.open() != 0) return fail("cannot open the management database: " + db.lastError());
    KQMgmtAdmin admin(db);
    KQMgmtAdmin::PolicyRef policy;
    std::string error;
    if (admin.findPolicy(o.words[0], policy, error) != 0) return fail(error);
    std::string host;
    // The host address is kept in its mangled form, which is the form sendRequest and hostAnswers
    // take.
    if (KQClient(static_cast<uint64_t>(clientId)).getNetworkHostnameMangled(host) != 0 || host.empty())
        return fail("client " + std::to_string(clientId) + " of this instance is not in the management database");

    // One upload request, and so one staging folder, per file: the engine removes the folder that
    // holds a file once it has indexed it.
    const std::string stamp = "U" + std::to_string(policy.id) + "_" + std::to_string(std::time(nullptr)) + "_" +
                              randomHex(4);
    // Example: stamp U7_S_1a2b3c4d and two files give the request ids U7_S_1a2b3c4d_0 and _1, each
    // with its own folder under staging that holds the file under its name.
    std::vector<KQMgmtAdmin::UploadFile> requests;
    for (size_t i = 0; i < files.size(); ++i) {
        files[i].requestId = stamp + "_" + std::to_string(i);
        files[i].folder = staging + "/" + files[i].requestId;
        // Every request carries the same --tags value.
        requests.push_back({files[i].requestId, files[i].folder + "/" + files[i].name, o.get("tags")});
    }
    LogMonitoring::MonitoringPolicyProcessingRequest request;
    // The request is built before anything is written, so a policy the builder rejects leaves no
    // folders behind.
    if (admin.buildProcessingRequest(policy.name, requests, clientId, clientName, request, error) != 0)
        return fail(error);

    // The source of each file, so that its documents keep their ids from one upload to the next.
    std::vector<KQUploadSources::Source> sources(files.size());
    for (size_t i = 0; i < files.size(); ++i)
        if (KQUploadSources::identify(db, policy.id, files[i].source, files[i].requestId, sources[i], error) != 0)
            return fail("cannot identify " + files[i].source + ": " + error + "; nothing was staged");

    // From here on, any return removes the folders made so far, until keep() is called.
    StagedFolders staged;
    // The staging root is created before the per-file folders, which need it as their parent.
    if (CZuError e = CZuDirectory::Create(staging, true); e.IsError()) return fail(e.AsString());
    long long totalBytes = 0, totalLines = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        Upload& u = files[i];
        // mkdir fails with EEXIST on an existing folder, so no request id is staged into twice;
        // mode 0700 limits the copy to its owner.
        if (::mkdir(u.folder.c_str(), 0700) != 0)
            return fail("cannot create staging folder " + u.folder + ": " + std::strerror(errno));
        staged.add(u.folder);
        // The copy goes to the local path named in the request, the path the engine is told to
        // read.
        if (CZuError e = FXFile::KQCopyFile(u.source, requests[i].localPath, 0); e.IsError())
            return fail("cannot stage " + u.source + ": " + e.AsString());
        // writeMarker stores the identified source in the file's folder, next to the copy.
        if (KQUploadSources::writeMarker(u.folder, sources[i], error) != 0) return fail(error);
        std::string why;
        // The staged copy is measured, not the source, so the counts match what was handed over
        // even if the source keeps growing.
        if (!measure(requests[i].localPath, u.bytes, u.lines, why))
            return fail("cannot read the staged copy of " + u.source + ": " + why);
        totalBytes += u.bytes;
        totalLines += u.lines;
    }

    KQMgmtAdmin::UploadStart started;
    // cancelUpload undoes these records below if the runs cannot be entered or the host refuses
    // the request.
    if (admin.startUpload(policy.id, requests, started, error) != 0) return fail(error);
    std::vector<std::string> requestIds;
    for (const Upload& u : files) requestIds.push_back(u.requestId);
    // Which host runs them: the one that starts after a crash ends them if they are left behind.
    std::string refused;
    // The runs are entered before the request is sent; if that fails, the request is never sent.
    if (KQUploadSources::recordRuns(db, policy.id, requestIds, clientId, error) != 0)
        refused = "cannot enter the upload's runs: " + error;
    else
        refused = sendRequest(host, clientName, request);
    if (!refused.empty()) {
        std::string cancelError;
        // A failed cancel is only reported; the command still fails with the first reason, and
        // staged removes the folders.
        if (admin.cancelUpload(started, requests, cancelError) != 0)
            std::fprintf(stderr, "lmctl: cannot undo the upload's records: %s\n", cancelError.c_str());
        return fail(refused + "; nothing was uploaded");
    }
    // Accepted: the folders must outlive this command.
    staged.keep();
    for (const Upload& u : files) std::printf("request %s %s\n", u.requestId.c_str(), u.name.c_str());
    std::printf("upload accepted: %zu files, %lld bytes, %lld lines\n", files.size(), totalBytes, totalLines);
    std::fflush(stdout);
    if (!wait) return 0;
    // db stays open for the status reads in waitForUpload.
    return waitForUpload(db, policy, files, static_cast<int>(timeout), host, clientName);
}

// Polls the upload's status until the run ends, the deadline passes or the host stops answering.
// It prints a progress line whenever the done files, the indexed bytes or the document count
// change, then one line per file and a summary. Returns fail on timeout or a lost host, 1 when any
// file was not indexed, else 0.
int LMCtl::waitForUpload(KQManagementDB& db, const KQMgmtAdmin::PolicyRef& policy, const std::vector<Upload>& files,
                         int timeoutSeconds, const std::string& host, const std::string& clientName) {
    KQMgmtAdmin admin(db);
    std::vector<std::string> ids;
    for (const Upload& u : files) ids.push_back(u.requestId);
    KQMgmtAdmin::PolicyRef ref;
    KQMgmtAdmin::IndexEngine engine;
    std::string error;
    std::unique_ptr<LMIndexQuery> index;
    // Without an index engine for the policy, index stays null and the count is -1, so it is never
    // printed.
    if (admin.policyIndexEngine(std::to_string(policy.id), ref, engine, error) == 0)
        index = std::make_unique<LMIndexQuery>(engine.host, engine.port, policy.id);
    // -1 means unknown: there is no engine, or the count request failed and its error is dropped.
    auto countDocs = [&]() -> long long {
        long long n = -1;
        std::string ignored;
        if (!index || index->countDocuments(n, ignored) != 0) return -1;
        return n;
    };

    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::seconds(timeoutSeconds);
    // Backdated by one interval so that the first pass counts at once.
    auto lastCount = start - kCountInterval;
    long long docs = -1;
    // shownDocs starts at -2, below the -1 of an unknown count, so the first pass always prints a
    // line.
    long long shownDone = -1, shownBytes = -1, shownDocs = -2;
    KQMgmtAdmin::UploadStatus st;
    bool finished = false, hostGone = false;
    auto lastProbe = start, lastAnswer = start;
    for (;;) {
        if (admin.uploadStatus(policy.id, ids, st, error) != 0) return fail(error);
        // No state at all, or any policy state other than 2, ends the wait.
        finished = !st.hasState || st.policyState != 2;
        auto now = std::chrono::steady_clock::now();
        // A finished run is counted at once, so the summary holds the final count.
        if (finished || now - lastCount >= kCountInterval) {
            docs = countDocs();
            lastCount = now;
        }
        long long done = 0, bytes = 0;
        for (const auto& f : st.files) {
            // Files in state 3 or 4 are done, whether indexed or failed; a file that was not found
            // counts as not done.
            done += f.found && (f.state == 3 || f.state == 4);
            bytes += f.bytesIndexed;
        }
        if (done != shownDone || bytes != shownBytes || docs != shownDocs) {
            std::printf("progress: %lld/%zu files done, %lld bytes indexed", done, files.size(), bytes);
            if (docs >= 0) std::printf(", %lld documents", docs);
            std::printf("\n");
            std::fflush(stdout);
            shownDone = done, shownBytes = bytes, shownDocs = docs;
        }
        // The status has been read and shown once more before leaving, so the report below uses
        // the latest status.
        if (finished || now >= deadline) break;
        if (now - lastProbe >= kProbeInterval) {
            if (hostAnswers(host, clientName)) lastAnswer = std::chrono::steady_clock::now();
            lastProbe = std::chrono::steady_clock::now();
            // Both times are taken after the probe, so a slow probe is not counted as silence of
            // its own.
            hostGone = lastProbe - lastAnswer >= kHostGoneAfter;
            if (hostGone) break;
            continue; // a probe may have taken a while: look at the run again before sleeping
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    // Elapsed time covers the whole wait, probes included.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    long long indexed = 0, notIndexed = 0, linesRead = 0;
    // Each file is paired with the status entry at the same position.
    for (size_t i = 0; i < files.size(); ++i) {
        const auto& f = st.files[i];
        std::printf("file %s %s %s result %lld bytes %lld lines %lld\n", files[i].name.c_str(),
                    files[i].requestId.c_str(), stateName(f), static_cast<long long>(f.resultCode),
                    static_cast<long long>(f.bytesIndexed), files[i].lines);
        // Only indexed files add their staged line count to linesRead; a failed or unfinished file
        // counts as not indexed.
        if (f.found && f.state == 3) {
            ++indexed;
            linesRead += files[i].lines;
        } else {
            ++notIndexed;
        }
    }
    // The host check comes first, because a loop that ended when the host went away is also
    // unfinished.
    if (hostGone) {
        std::fflush(stdout);
        return fail("lm-host at " + host + " went away; the run is unfinished");
    }
    if (!finished) {
        std::fflush(stdout);
        return fail("timed out after " + std::to_string(timeoutSeconds) + " s waiting for policy " + policy.name +
                    " to finish indexing");
    }
    // Example: 50000 lines in 20 s gives 2500 lines/s.
    const double rate = seconds > 0 ? static_cast<double>(linesRead) / seconds : 0;
    std::printf("done: %lld files indexed, %lld failed, %lld lines read, %lld documents in the index, %.1f seconds, "
                "%.0f lines/s\n",
                indexed, notIndexed, linesRead, docs, seconds, rate);
    // A run that finished with a failed file still returns 1.
    return notIndexed == 0 ? 0 : 1;
}

// Finds the policy's index engine, runs one query over its cores, and prints the match count
// followed by one line of name=value pairs per document.
int LMCtl::search(const Options& o) {
    long long rows = 10;
    // --rows must lie from 0 to kMaxSearchRows; 0 prints only the match count.
    if (!toNumber(o.get("rows", "10"), rows) || rows < 0 || rows > kMaxSearchRows)
        return fail("bad --rows: a number from 0 to " + std::to_string(kMaxSearchRows));
    std::string sort = o.get("sort");
    if (!sort.empty()) {
        // The direction is the text after the last space: "time desc" passes, while "desc" (no
        // space), " asc" (space first) and "time up" fail.
        size_t sp = sort.find_last_of(' ');
        std::string dir = sp == std::string::npos ? "" : sort.substr(sp + 1);
        if (sp == 0 || (dir != "asc" && dir != "desc")) return fail("bad --sort: \"FIELD asc\" or \"FIELD desc\"");
    }
    if (int r = openInstance()) return r;
    KQManagementDB db;
    if (db.open() != 0) return fail("cannot open the management database: " + db.lastError());
    KQMgmtAdmin::PolicyRef policy;
    KQMgmtAdmin::IndexEngine engine;
    std::string error;
    if (KQMgmtAdmin(db).policyIndexEngine(o.words[0], policy, engine, error) != 0) return fail(error);
    // The database is closed before the HTTP query, which needs only the engine's address and the
    // policy id.
    db.close();

    LMIndexQuery index(engine.host, engine.port, policy.id);
    LMIndexQuery::Search s;
    // words[1] is the query as typed; searchCores replaces an empty one with *:*.
    s.query = o.words[1];
    s.rows = rows;
    s.sort = sort;
    s.fields = o.get("fields");
    LMIndexQuery::Result result;
    if (index.search(s, result, error) != 0) return fail(error);
    std::printf("%lld matches\n", result.numFound);
    for (const auto& d : result.docs) {
        std::string line;
        for (const auto& [name, value] : d.fields) {
            if (!line.empty()) line += ' ';
            // Each value is cut at kValueLimit bytes and shows control characters as escapes, so a
            // document stays on one line.
            line += name + "=" + LMIndexQuery::displayValue(value, kValueLimit);
        }
        std::printf("%s\n", line.c_str());
    }
    return 0;
}
