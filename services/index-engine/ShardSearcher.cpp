/*
 * Decides where each shard of a distributed request runs and asks other servers over HTTP. plan
 * parses the comma-separated entries and marks one local when its port matches and its host is
 * this machine's name or resolves to a loopback, interface or bind address. A non-local host
 * missing from the allow-list is refused before anything is contacted. askRemote fetches a select
 * answer as JSON with caps on size and nesting, and selectRemote also demands a 200 with a
 * "response" object. Free helpers split lists, parse shard and allow-list texts, and turn a JSON
 * document back into name/value pairs.
 */
#include "ShardSearcher.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "CoreRegistry.h"
#include "FieldType.h"
#include "IndexCore.h"

namespace lmindexd {
namespace {

// Lower-cases each byte with std::tolower, so that comparisons of host names ignore letter case.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Any family other than IPv4 or IPv6 gives an empty text, because the buffer starts zeroed;
// callers skip empty results.
std::string numericAddress(const sockaddr* a) {
    char text[INET6_ADDRSTRLEN] = {};
    if (a->sa_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text, sizeof text);
    } else if (a->sa_family == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, text, sizeof text);
    }
    return text;
}

// The addresses a host name stands for, as numeric texts ("127.1" and "localhost" included).
std::vector<std::string> resolve(const std::string& host) {
    std::vector<std::string> out;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    // A failed lookup gives no addresses, so a host that cannot be resolved is never taken as
    // local. AF_UNSPEC returns both IPv4 and IPv6 results, and SOCK_STREAM keeps one entry per
    // address instead of one per socket type.
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return out;
    for (const addrinfo* a = list; a; a = a->ai_next) {
        const std::string text = numericAddress(a->ai_addr);
        if (!text.empty()) out.push_back(text);
    }
    ::freeaddrinfo(list);
    return out;
}

bool isLoopback(const std::string& numeric) { return numeric == "::1" || numeric.rfind("127.", 0) == 0; }

// The bind values that mean the server listens on all interfaces.
bool isWildcard(const std::string& bind) { return bind.empty() || bind == "0.0.0.0" || bind == "::" || bind == "*"; }

// Whether the numeric address is one of this machine's interfaces.
bool isInterfaceAddress(const std::string& numeric) {
    ifaddrs* list = nullptr;
    // When the interfaces cannot be listed, no address counts as this machine's.
    if (::getifaddrs(&list) != 0) return false;
    bool found = false;
    for (const ifaddrs* i = list; i && !found; i = i->ifa_next) {
        found = i->ifa_addr && numericAddress(i->ifa_addr) == numeric;
    }
    ::freeifaddrs(list);
    return found;
}

// A shard's answer is JSON from another server; it is bounded in size and nesting like any input.
constexpr size_t kMaxShardAnswerBytes = 256u * 1024u * 1024u;
constexpr int kMaxJsonDepth = 64;

}  // namespace

// Every character in separators splits, and runs of separators leave no empty pieces:
// splitList("a,,b ,", ", ") gives {"a", "b"}.
std::vector<std::string> splitList(const std::string& text, const char* separators) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
        if (std::strchr(separators, c)) {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// A value that is not an object gives an empty document. Each element of an array becomes its own
// pair under the same key, so multi-valued fields come back as repeated names. Non-string values
// keep their JSON text, so 42 becomes "42".
IndexDocument documentFromJson(const nlohmann::json& doc) {
    IndexDocument d;
    if (!doc.is_object()) return d;
    auto text = [](const nlohmann::json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); };
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        if (it.value().is_array()) {
            for (const auto& v : it.value()) d.fields.emplace_back(it.key(), text(v));
        } else {
            d.fields.emplace_back(it.key(), text(it.value()));
        }
    }
    return d;
}

std::string shardLocation(const ShardAddress& shard) {
    return "http://" + shard.host + ":" + std::to_string(shard.port) + "/solr/" + shard.core;
}

bool parseShardAddress(const std::string& raw, ShardAddress& out) {
    std::string text = raw;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.erase(0, 1);
    if (text.rfind("http://", 0) == 0) text.erase(0, 7);
    const size_t colon = text.find(':');
    const size_t slash = text.find('/');
    if (colon == std::string::npos || slash == std::string::npos || colon > slash) return false;
    out.host = text.substr(0, colon);
    int64_t port = 0;
    if (!parseLong(text.substr(colon + 1, slash - colon - 1), port) || port <= 0 || port > 65535) return false;
    out.port = static_cast<int>(port);
    const std::string rest = text.substr(slash);
    if (rest.rfind("/solr/", 0) != 0) return false;
    out.core = rest.substr(6);
    while (!out.core.empty() && out.core.back() == '/') out.core.pop_back();
    return !out.host.empty() && CoreRegistry::validName(out.core);
}

// The last colon separates host and port, and a colon in first place (an empty host) is refused.
// The host is lower-cased and the port written back as a number, so "Idx.Local:8983" is stored as
// "idx.local:8983". Empty text succeeds and adds nothing; entries are appended without clearing
// out.
bool parseShardsAllow(const std::string& text, std::vector<std::string>& out) {
    for (const std::string& entry : splitList(text, ", ")) {
        const size_t colon = entry.rfind(':');
        int64_t port = 0;
        if (colon == std::string::npos || colon == 0 || !parseLong(entry.substr(colon + 1), port) || port <= 0 ||
            port > 65535) {
            return false;
        }
        out.push_back(lower(entry.substr(0, colon)) + ":" + std::to_string(port));
    }
    return true;
}

ShardSearcher::ShardSearcher(std::string bindAddress, int port, std::vector<std::string> shardsAllow)
    : bindAddress_(std::move(bindAddress)), port_(port), shardsAllow_(std::move(shardsAllow)) {}

// Searching this server over HTTP would tie up a worker per shard while the request waits for
// them, and enough such requests at once would wait on each other for good.
bool ShardSearcher::isLocal(const ShardAddress& shard) const {
    // A different port is never local. Otherwise the host matches this machine's name, or one of
    // its resolved addresses matches: with a wildcard bind, any loopback or interface address
    // counts; with a specific bind, only addresses that the bind address itself resolves to.
    // Reading at most sizeof name - 1 bytes keeps the name terminated.
    if (shard.port != port_) return false;
    // The machine's own name, as engines configured with it have always named this server.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) == 0 && lower(shard.host) == lower(name)) return true;
    const std::vector<std::string> addresses = resolve(shard.host);
    if (isWildcard(bindAddress_)) {
        return std::any_of(addresses.begin(), addresses.end(),
                           [](const std::string& a) { return isLoopback(a) || isInterfaceAddress(a); });
    }
    const std::vector<std::string> mine = resolve(bindAddress_);
    return std::any_of(addresses.begin(), addresses.end(), [&](const std::string& a) {
        return std::find(mine.begin(), mine.end(), a) != mine.end();
    });
}

// Entries are compared as written (the host's letter case aside): the list names exactly what
// this server may be made to connect to.
bool ShardSearcher::isAllowed(const ShardAddress& shard) const {
    // The key is built in the same lower-case "host:port" form as the allow-list entries.
    const std::string key = lower(shard.host) + ":" + std::to_string(shard.port);
    return std::find(shardsAllow_.begin(), shardsAllow_.end(), key) != shardsAllow_.end();
}

// Entries are checked in order, and the first bad one stops the plan before any shard is asked;
// out may already hold the earlier entries. A malformed entry is cut to 200 characters in the
// message.
int ShardSearcher::plan(const std::string& shards, std::vector<Shard>& out, std::string& error) const {
    for (const std::string& s : splitList(shards, ",")) {
        Shard sh{s, {}, false};
        if (!parseShardAddress(s, sh.addr)) {
            error = "Invalid shard address '" + s.substr(0, 200) + "'";
            return kBadRequest;
        }
        sh.local = isLocal(sh.addr);
        if (!sh.local && !isAllowed(sh.addr)) {
            error = "shard '" + sh.addr.host + ":" + std::to_string(sh.addr.port) +
                    "' is not an allowed shard host (see --shards-allow)";
            return kForbidden;
        }
        out.push_back(std::move(sh));
    }
    return kOk;
}

// params is taken by value, so wt can be forced to json without changing the caller's copy.
// tooLarge is tested before r because an aborted download also leaves r failing. Connection
// timeout is 10 s and read timeout 300 s. Invalid JSON is parsed without exceptions into a
// discarded value, and values nested past depth 64 set tooDeep, which rejects the answer.
int ShardSearcher::askRemote(const ShardAddress& shard, httplib::Params params, nlohmann::json& answer, int& status,
                             std::string& error) const {
    const std::string where = shardLocation(shard);
    httplib::Client client(shard.host, shard.port);
    client.set_connection_timeout(10);
    client.set_read_timeout(300);
    params.erase("wt");
    params.emplace("wt", "json");
    std::string body;
    bool tooLarge = false;
    auto r = client.Get("/solr/" + shard.core + "/select", params, httplib::Headers{},
                        [&](const char* data, size_t n) {
                            tooLarge = body.size() + n > kMaxShardAnswerBytes;
                            if (!tooLarge) body.append(data, n);
                            return !tooLarge;
                        });
    if (tooLarge) {
        error = "Error from server at " + where + ": answer larger than " + std::to_string(kMaxShardAnswerBytes) +
                " bytes";
        return kServerError;
    }
    if (!r) {
        error = "Error from server at " + where + ": " + httplib::to_string(r.error());
        return kServerError;
    }
    // The status is kept for non-200 replies too, so the caller can report it.
    status = r->status;
    bool tooDeep = false;
    const auto depthCheck = [&](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        if (depth > kMaxJsonDepth) tooDeep = true;
        return !tooDeep;
    };
    answer = nlohmann::json::parse(body, depthCheck, false);
    if (tooDeep) {
        error = "Error from server at " + where + ": answer nested deeper than " + std::to_string(kMaxJsonDepth);
        return kServerError;
    }
    if (answer.is_discarded() || !answer.is_object()) {
        error = "Error from server at " + where + ": unreadable answer (HTTP " + std::to_string(status) + ")";
        return kServerError;
    }
    return kOk;
}

// A non-200 status or a missing "response" object gives 500 with the remote's error.msg when it is
// a string, otherwise "HTTP <status>".
int ShardSearcher::selectRemote(const ShardAddress& shard, const httplib::Params& params, nlohmann::json& response,
                                std::string& error) const {
    nlohmann::json j;
    int status = 0;
    if (int rc = askRemote(shard, params, j, status, error)) return rc;
    const auto resp = j.find("response");
    if (status != 200 || resp == j.end() || !resp->is_object()) {
        std::string msg = "HTTP " + std::to_string(status);
        const auto err = j.find("error");
        if (err != j.end() && err->is_object() && err->contains("msg") && (*err)["msg"].is_string()) {
            msg = (*err)["msg"].get<std::string>();
        }
        error = "Error from server at " + shardLocation(shard) + ": " + msg;
        return kServerError;
    }
    response = *resp;
    return kOk;
}

}
