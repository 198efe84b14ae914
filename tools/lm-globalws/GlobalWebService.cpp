#include "GlobalWebService.h"

#include <zlib.h>

#include <cstdio>
#include <random>

#include <nlohmann/json.hpp>

#include "platform/messages/catalogue/Catalogue.h"
#include "platform/util/Base64.h"

namespace lmglobalws {

namespace {

// Passed to set_payload_max_length, so httplib refuses larger bodies before a handler sees them;
// it also keeps a decoded bucket well within the uInt that inflateAll hands to zlib.
constexpr size_t kMaxBodyBytes = 64 * 1048576;
// Caps what one compressed bucket may expand to, so a few compressed bytes cannot grow the process
// without bound.
constexpr size_t kMaxInflatedBytes = 256 * 1048576;
const char* const kXml = "application/xml";

// A plain substring scan, not an XML parse: "<doc" counts only when followed by '>', ' ' or '/'.
// Example: "<docs><doc>a</doc><doc/></docs>" gives 2, since "<docs" is followed by 's' and "</doc"
// never contains "<doc".
long countDocElements(const std::string& docs) {
    long n = 0;
    for (size_t at = docs.find("<doc"); at != std::string::npos; at = docs.find("<doc", at + 4)) {
        // Past the end of the text the next character reads as '\0', which matches none of the
        // three, so a trailing "<doc" is not counted.
        const char next = at + 4 < docs.size() ? docs[at + 4] : '\0';
        if (next == '>' || next == ' ' || next == '/') ++n;
    }
    return n;
}

// One zlib stream, inflated up to kMaxInflatedBytes; false when damaged or larger.
bool inflateAll(const std::string& in, std::string& out) {
    // Zero-initialised so zalloc, zfree and opaque are null and zlib uses its default allocator;
    // inflateInit expects a zlib header, not raw deflate or gzip.
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    char buf[65536];
    int rc = Z_OK;
    // Each turn inflates into the 64 KiB buffer and appends what was produced; any code other than
    // Z_OK (stream end, damaged data, no progress) ends the loop.
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buf, sizeof buf - z.avail_out);
        // Forcing Z_MEM_ERROR both leaves the loop and makes the result false, since only
        // Z_STREAM_END counts as success.
        if (out.size() > kMaxInflatedBytes) rc = Z_MEM_ERROR;
        if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
    }
    inflateEnd(&z);
    // Bytes after the end of the zlib stream are left unread and do not change the result.
    return rc == Z_STREAM_END;
}

// A serialize failure yields an empty body rather than a partial one.
std::string serialized(const CNMessageBase& m) {
    std::string out;
    return m.serialize(out) == 0 ? out : std::string();
}

} // namespace

// Plain text is scanned as it is; compressed text must decode as Base64 and inflate completely,
// otherwise -1, which processData treats as an unreadable bucket.
long countDocuments(const std::string& text, bool compressed) {
    if (!compressed) return countDocElements(text);
    std::string bytes, docs;
    if (!Base64::decode(text, bytes) || !inflateAll(bytes, docs)) return -1;
    return countDocElements(docs);
}

GlobalWebService::GlobalWebService(Config config) : config_(std::move(config)) {
    http_.set_payload_max_length(kMaxBodyBytes);
    // Four worker threads may run handlers at once, which is why tokens_ and stats_ are only
    // touched under mu_.
    http_.new_task_queue = [] { return new httplib::ThreadPool(4); };
    routes();
}

void GlobalWebService::routes() {
    http_.Post("/Login", [this](const httplib::Request& q, httplib::Response& r) { login(q, r); });
    http_.Post("/WhoAmI", [this](const httplib::Request& q, httplib::Response& r) { whoAmI(q, r); });
    http_.Post("/logmonitoring/ProcessMonitoringData",
               [this](const httplib::Request& q, httplib::Response& r) { processData(q, r); });
    http_.Post("/logmonitoring/GlobalMonitoringPolicyList",
               [this](const httplib::Request& q, httplib::Response& r) { policyList(q, r); });
    // The /test routes pass no token check: any local client can expire tokens or read the
    // counters.
    http_.Post("/test/expire", [this](const httplib::Request&, httplib::Response& r) {
        expireTokens();
        r.set_content("tokens expired", "text/plain");
    });
    http_.Get("/test/stats", [this](const httplib::Request&, httplib::Response& r) {
        const Stats s = stats();
        nlohmann::json j = {{"logins", s.logins},   {"failedLogins", s.failedLogins}, {"refused", s.refused},
                            {"batches", s.batches}, {"documents", s.documents},       {"policyLists", s.policyLists}};
        r.set_content(j.dump(), "application/json");
    });
}

bool GlobalWebService::bind(int port, std::string& error) {
    // Port 0 lets httplib choose a free port and returns it (or a negative value); otherwise the
    // requested port is kept when binding works, else -1. port() later reports this value.
    port_ = port == 0 ? http_.bind_to_any_port("127.0.0.1") : (http_.bind_to_port("127.0.0.1", port) ? port : -1);
    if (port_ <= 0) {
        error = "cannot bind 127.0.0.1:" + std::to_string(port);
        return false;
    }
    return true;
}

// Blocks the calling thread until stop() is called from elsewhere; bind() must have succeeded
// first.
bool GlobalWebService::run() { return http_.listen_after_bind(); }

void GlobalWebService::stop() { http_.stop(); }

Stats GlobalWebService::stats() const {
    std::lock_guard<std::mutex> l(mu_);
    return stats_;
}

void GlobalWebService::expireTokens() {
    std::lock_guard<std::mutex> l(mu_);
    tokens_.clear();
}

// Four 32-bit draws, each printed as exactly eight hex digits (0x1a2b gives "00001a2b"), make a
// 32-character token.
std::string GlobalWebService::newToken() {
    std::random_device rd;
    std::string token;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(rd()));
        token += part;
    }
    return token;
}

// A login without a password is compared as an empty password; a password that is not valid Base64
// makes the request unreadable and counts as a failed login.
void GlobalWebService::login(const httplib::Request& req, httplib::Response& res) {
    PelmContentIndexing::CheckCredentialReq login;
    std::string password;
    const bool readable = login.unserialize(req.body) == 0 &&
                          (!login.has_password() || Base64::decode(login.password(), password));
    const bool ok = readable && login.userName() == config_.userName && password == config_.password;
    // The lock covers the counters, the token draw and the insert, so two logins never interleave
    // their updates.
    std::lock_guard<std::mutex> l(mu_);
    if (!ok) {
        ++stats_.failedLogins;
        res.set_content("Login failed: unknown user or wrong password", "text/plain");
        return;
    }
    ++stats_.logins;
    PelmContentIndexing::CheckCredentialResp resp;
    resp.set_token(newToken());
    tokens_.insert(resp.token());
    res.set_content(serialized(resp), kXml);
}

bool GlobalWebService::admitted(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> l(mu_);
    // A request without the header reads as an empty value, which no 32-character token equals.
    if (tokens_.count(req.get_header_value("Cookie2")) != 0) return true;
    ++stats_.refused;
    res.status = 401;
    res.set_content("Access denied", "text/plain");
    return false;
}

void GlobalWebService::whoAmI(const httplib::Request& req, httplib::Response& res) {
    if (!admitted(req, res)) return;
    KqEntities::ProcessingInstructionInfo info;
    info.mutable_user().set_userId(config_.userId);
    res.set_content(serialized(info), kXml);
}

void GlobalWebService::processData(const httplib::Request& req, httplib::Response& res) {
    if (!admitted(req, res)) return;
    LogMonitoring::LMAddDocumentBucketsToCIReq buckets;
    LogMonitoring::LMAddDocumentsToCIResp resp;
    long docs = 0;
    bool readable = buckets.unserialize(req.body) == 0;
    // Stops at the first bucket that cannot be read; the counts of earlier buckets are then
    // dropped with the rest of the batch.
    for (size_t i = 0; readable && i < buckets.buckets_size(); ++i) {
        const auto& b = buckets.buckets(i);
        const long n = countDocuments(b.documents(), b.has_compressed() && b.compressed() != 0);
        readable = n >= 0;
        docs += n;
    }
    // An unreadable request changes no counter and answers 400 with error code -1.
    if (!readable) {
        res.status = 400;
        resp.set_errorCode(-1);
        resp.set_response("the bucket request cannot be read");
        res.set_content(serialized(resp), kXml);
        return;
    }
    {
        std::lock_guard<std::mutex> l(mu_);
        ++stats_.batches;
        stats_.documents += docs;
    }
    // Error code 1 marks an accepted batch; the response text carries the document count.
    resp.set_errorCode(1);
    resp.set_response("accepted " + std::to_string(docs) + " documents");
    res.set_content(serialized(resp), kXml);
}

void GlobalWebService::policyList(const httplib::Request& req, httplib::Response& res) {
    if (!admitted(req, res)) return;
    LogMonitoring::GetMonitoringPolicyResponse resp;
    resp.set_policies_empty();
    // Policies are listed in the order Config holds them.
    for (const auto& [id, name] : config_.policies) {
        auto& p = resp.add_policies();
        p.set_monitoringPolicyId(id);
        p.set_policyName(name);
    }
    resp.set_userId(config_.userId);
    {
        std::lock_guard<std::mutex> l(mu_);
        ++stats_.policyLists;
    }
    res.set_content(serialized(resp), kXml);
}

} // namespace lmglobalws
