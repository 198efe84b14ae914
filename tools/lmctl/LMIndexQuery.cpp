/*
 * Reads a policy's documents from its index engine over HTTP, using libcurl for transport and
 * nlohmann ordered JSON for replies. get performs one bounded GET and turns transport failures,
 * oversized replies and non-200 statuses into error text. policyCoreStatus lists the engine's
 * cores and keeps the four plain ones plus those named after the policy id. searchCores sends one
 * distributed query over a core list through the shards parameter, adding a policy filter when a
 * plain core is among them. search chains the two steps, and countDocuments is a search that asks
 * for zero rows.
 */
#include "LMIndexQuery.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <memory>

#include "platform/gateway/KqCurlGlobal.h"

namespace {

// 64 MiB: collect stops the transfer before the body would pass this size.
constexpr size_t kMaxReplyBytes = 64u << 20;
// Only these four exact names count as plain cores; a search that includes one of them gets the
// policy filter.
constexpr const char* kPlainCores[] = {"kqcorelm0", "kqcorelm1", "kqcorelm2", "kqcorelm3"};

// The body gathered by collect; tooBig tells get that the transfer stopped at the size cap, not
// because of a network fault.
struct Reply {
    std::string body;
    bool tooBig = false;
};

// libcurl write callback: returning fewer bytes than it was given makes libcurl abort the transfer
// with an error, which get reports as the size error because tooBig is checked first.
size_t collect(char* data, size_t size, size_t count, void* out) {
    auto* r = static_cast<Reply*>(out);
    size_t n = size * count;
    if (r->body.size() + n > kMaxReplyBytes) {
        r->tooBig = true;
        return 0; // libcurl ends the transfer
    }
    r->body.append(data, n);
    return n;
}

// Core names go into URL paths and the shards list: only names of the engine's own making pass.
bool plainName(const std::string& s) {
    // Only ASCII letters, digits and '_' pass, so a name needs no escaping in a URL path and
    // cannot add a ',' to the shards list.
    if (s.empty()) return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

bool isPlainCore(const std::string& name) {
    for (const char* p : kPlainCores)
        if (name == p) return true;
    return false;
}

// Strings come out bare, arrays as their rendered elements joined with ",", and anything else as
// JSON text: ["a",1] gives a,1.
std::string render(const nlohmann::ordered_json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_array()) {
        std::string out;
        for (const auto& e : v) {
            if (!out.empty()) out += ",";
            out += render(e);
        }
        return out;
    }
    return v.dump();
}

// The engine's own words when its reply carries an error.
std::string engineError(const nlohmann::ordered_json& j) {
    // Only an error object that has a msg counts; any other shape gives empty, which callers read
    // as no error.
    if (j.is_object() && j.contains("error") && j["error"].is_object() && j["error"].contains("msg"))
        return render(j["error"]["msg"]);
    return {};
}

} // namespace

LMIndexQuery::LMIndexQuery(std::string host, int port, int64_t policyId)
    : host_(std::move(host)), port_(port), policyId_(policyId) {}

std::string LMIndexQuery::baseUrl() const {
    bool v6 = host_.find(':') != std::string::npos && host_.front() != '[';
    return "http://" + (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_) + "/solr";
}

namespace {

std::string hexEscape(unsigned char c) {
    static const char* hex = "0123456789abcdef";
    // Example: byte 0x1b becomes the four characters \x1b.
    return {'\\', 'x', hex[c >> 4], hex[c & 15]};
}

} // namespace

std::string LMIndexQuery::displayValue(const std::string& raw, size_t limit) {
    std::string out;
    size_t taken = 0;
    // The limit is checked before each byte, so an escape can carry the output up to three bytes
    // past limit: at 199 bytes a control character brings it to 203.
    for (; taken < raw.size() && out.size() < limit; ++taken) {
        const unsigned char c = static_cast<unsigned char>(raw[taken]);
        // Log data reaches a terminal here: control characters (escape sequences among them)
        // are shown, never obeyed.
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += '\t';
        else if (c < 0x20 || c == 0x7F) out += hexEscape(c);
        else out += static_cast<char>(c);
    }
    // Everything fit: the value is returned without a cut and without "...".
    if (taken == raw.size()) return out;
    // Do not leave half a UTF-8 character at the cut.
    size_t end = out.size();
    while (end > 0 && (static_cast<unsigned char>(out[end - 1]) & 0xC0) == 0x80) --end;
    // After stepping back over continuation bytes, a lead byte whose character lacks bytes is
    // dropped with them. Example: the output ends in E2 82, a three-byte lead with one
    // continuation; need is 3, only 2 bytes are present, so both go.
    if (end > 0 && static_cast<unsigned char>(out[end - 1]) >= 0xC0) {
        unsigned char lead = static_cast<unsigned char>(out[end - 1]);
        size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if (out.size() - (end - 1) < need) out.resize(end - 1);
    }
    return out + "...";
}

// Performs one GET and fills body with the reply. On a status other than 200, body still holds the
// reply, and error carries the engine's message when the reply is JSON that has one.
int LMIndexQuery::get(const std::string& url, std::string& body, std::string& error) {
    // Sets up libcurl for the whole process on first use; a non-zero result is read as a CURLcode.
    if (int r = LIBCURL::ensureCurlGlobalInit(); r != 0) {
        error = std::string("cannot initialise libcurl: ") + curl_easy_strerror(static_cast<CURLcode>(r));
        return 1;
    }
    std::unique_ptr<CURL, void (*)(CURL*)> h(curl_easy_init(), curl_easy_cleanup);
    if (!h) {
        error = "cannot make an HTTP handle";
        return 1;
    }
    Reply reply;
    char curlError[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
    // NOSIGNAL keeps libcurl's timeouts from relying on signals.
    curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h.get(), CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(h.get(), CURLOPT_TIMEOUT, 120L);
    curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(h.get(), CURLOPT_ERRORBUFFER, curlError);
    CURLcode rc = curl_easy_perform(h.get());
    // tooBig is checked before rc, since stopping at the cap makes curl_easy_perform fail as well.
    if (reply.tooBig) {
        error = "the index engine's reply is larger than " + std::to_string(kMaxReplyBytes >> 20) + " MiB";
        return 1;
    }
    if (rc != CURLE_OK) {
        // The message names the base URL, not the full query URL.
        error = "cannot reach the index engine at " + baseUrl() + ": " +
                (curlError[0] ? std::string(curlError) : curl_easy_strerror(rc));
        return 1;
    }
    long status = 0;
    curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status);
    body = std::move(reply.body);
    // Any status other than 200, including other 2xx codes, is an error.
    if (status != 200) {
        // parse with exceptions turned off yields a discarded value for bad JSON, so a non-JSON
        // error page still gives the bare status.
        nlohmann::ordered_json j = nlohmann::ordered_json::parse(body, nullptr, false);
        std::string why = j.is_discarded() ? std::string() : engineError(j);
        error = "the index engine answered with HTTP status " + std::to_string(status) + (why.empty() ? "" : ": " + why);
        return 1;
    }
    return 0;
}

// Names only, in the order policyCoreStatus found them.
int LMIndexQuery::policyCores(std::vector<std::string>& cores, std::string& error) {
    std::vector<CoreStatus> status;
    if (policyCoreStatus(status, error) != 0) return 1;
    cores.clear();
    for (const CoreStatus& c : status) cores.push_back(c.name);
    return 0;
}

int LMIndexQuery::policyCoreStatus(std::vector<CoreStatus>& cores, std::string& error) {
    std::string body;
    // One STATUS request lists every core on the engine; the policy's own cores are picked out by
    // name below.
    if (get(baseUrl() + "/admin/cores?action=STATUS&wt=json", body, error) != 0) return 1;
    nlohmann::ordered_json j = nlohmann::ordered_json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("status")) {
        error = "the index engine's core list cannot be read";
        return 1;
    }
    // Example: for policy 12 the prefix keeps kqcorelm_12_a, drops kqcorelm_120_a because the
    // prefix ends in '_', and drops kqcorelm_12_ itself because it is no longer than the prefix.
    const std::string own = "kqcorelm_" + std::to_string(policyId_) + "_";
    cores.clear();
    // A count that is missing, not an integer, or under a missing index object reads as 0.
    auto number = [](const nlohmann::ordered_json& core, const char* key) -> long long {
        if (!core.is_object() || !core.contains("index") || !core["index"].is_object()) return 0;
        const auto& index = core["index"];
        return index.contains(key) && index[key].is_number_integer() ? index[key].get<long long>() : 0;
    };
    auto consider = [&](const std::string& name, const nlohmann::ordered_json& core) {
        if (!plainName(name)) return;
        const bool plain = isPlainCore(name);
        if (!plain && !(name.size() > own.size() && name.compare(0, own.size(), own) == 0)) return;
        cores.push_back({name, number(core, "numDocs"), number(core, "sizeInBytes"), plain});
    };
    const auto& st = j["status"];
    // status may be an object keyed by core name or an array of objects that each have a name;
    // both shapes are read, and any other shape gives an empty list.
    if (st.is_object()) {
        for (auto it = st.begin(); it != st.end(); ++it) consider(it.key(), it.value());
    } else if (st.is_array()) {
        for (const auto& c : st)
            if (c.is_object() && c.contains("name") && c["name"].is_string()) consider(c["name"].get<std::string>(), c);
    }
    return 0;
}

int LMIndexQuery::search(const Search& s, Result& result, std::string& error) {
    // result is reset first, so a failure leaves it empty.
    result = Result();
    if (s.rows < 0) {
        error = "rows must be 0 or more";
        return 1;
    }
    std::vector<std::string> cores;
    if (policyCores(cores, error) != 0) return 1;
    return searchCores(cores, s, result, error);
}

int LMIndexQuery::searchCores(const std::vector<std::string>& cores, const Search& s, Result& result,
                              std::string& error) {
    result = Result();
    if (s.rows < 0) {
        error = "rows must be 0 or more";
        return 1;
    }
    // No cores means zero matches: success is returned and no request is sent.
    if (cores.empty()) return 0;
    for (const std::string& c : cores) {
        // Every name is checked before any request, because the first one goes into the URL path
        // as is.
        if (!plainName(c)) {
            error = "[" + c + "] is not a core name";
            return 1;
        }
    }
    if (int r = LIBCURL::ensureCurlGlobalInit(); r != 0) {
        error = std::string("cannot initialise libcurl: ") + curl_easy_strerror(static_cast<CURLcode>(r));
        return 1;
    }
    std::unique_ptr<CURL, void (*)(CURL*)> h(curl_easy_init(), curl_easy_cleanup);
    if (!h) {
        error = "cannot make an HTTP handle";
        return 1;
    }
    auto escaped = [&](const std::string& v) {
        char* e = curl_easy_escape(h.get(), v.c_str(), static_cast<int>(v.size()));
        std::string out = e ? e : "";
        curl_free(e);
        return out;
    };
    const std::string base = baseUrl();
    // Shards are listed without the scheme, as host:port/solr/core.
    const std::string shardBase = base.substr(std::string("http://").size());
    std::string shards;
    bool plain = false;
    for (const std::string& c : cores) {
        if (!shards.empty()) shards += ",";
        shards += shardBase + "/" + c;
        // plain becomes true when any listed core is one of the four shared cores.
        plain = plain || isPlainCore(c);
    }
    // The request goes to the first core, and the shards parameter extends it to every listed
    // core; an empty query becomes *:*, which matches everything.
    std::string url = base + "/" + cores.front() + "/select?wt=json&q=" + escaped(s.query.empty() ? "*:*" : s.query) +
                      "&rows=" + std::to_string(s.rows) + "&start=0&shards=" + escaped(shards);
    // The policy's own cores hold nothing else; the plain cores are shared by every policy.
    if (plain) url += "&fq=" + escaped("MonitoringPolicyId:" + std::to_string(policyId_));
    // Sort and field list are passed on escaped; checking their syntax is left to the engine.
    if (!s.sort.empty()) url += "&sort=" + escaped(s.sort);
    if (!s.fields.empty()) url += "&fl=" + escaped(s.fields);

    std::string body;
    if (get(url, body, error) != 0) return 1;
    nlohmann::ordered_json j = nlohmann::ordered_json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        error = "the index engine's answer is not JSON";
        return 1;
    }
    // An error object inside a 200 reply still counts as a failure.
    if (std::string why = engineError(j); !why.empty()) {
        error = "the index engine refused the query: " + why;
        return 1;
    }
    const auto* resp = j.contains("response") && j["response"].is_object() ? &j["response"] : nullptr;
    // numFound must be an integer; a missing docs list only leaves docs empty.
    if (!resp || !resp->contains("numFound") || !(*resp)["numFound"].is_number_integer()) {
        error = "the index engine's answer has no match count";
        return 1;
    }
    result.numFound = (*resp)["numFound"].get<long long>();
    if (resp->contains("docs") && (*resp)["docs"].is_array()) {
        for (const auto& d : (*resp)["docs"]) {
            // Entries that are not objects are skipped.
            if (!d.is_object()) continue;
            Document doc;
            // contentid is placed first, then the other fields in the order of the reply, which
            // ordered_json keeps.
            if (d.contains("contentid")) doc.fields.emplace_back("contentid", render(d["contentid"]));
            for (auto it = d.begin(); it != d.end(); ++it)
                if (it.key() != "contentid") doc.fields.emplace_back(it.key(), render(it.value()));
            result.docs.push_back(std::move(doc));
        }
    }
    return 0;
}

// Reuses search with zero rows, so only the match count comes back, with the same core listing and
// policy filter.
int LMIndexQuery::countDocuments(long long& count, std::string& error) {
    Search s;
    s.rows = 0;
    Result r;
    if (search(s, r, error) != 0) return 1;
    count = r.numFound;
    return 0;
}
