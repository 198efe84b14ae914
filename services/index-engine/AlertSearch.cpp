/*
 * Runs alert searches over a fixed list of shards. A local shard gets the query parsed afresh into
 * a Parsed, whose nodes back its SearchRequest. A remote shard gets the same q and fq as HTTP
 * parameters through remote(), which treats a 404 as an empty shard and any other bad answer as a
 * 500. count() sums hit counts, eventTimes() gathers every match's time in whole seconds, newest()
 * merges candidates before loading only the winners, and ascending() merges sorted lookups from
 * each shard. Each method returns the status of the first shard that fails.
 */
#include "AlertSearch.h"

#include <algorithm>

#include "DateMath.h"
#include "FieldType.h"
#include "QueryExecutor.h"

namespace lmindexd {
namespace {

// Pages of event times asked of another server: large enough that a million matches take a
// hundred round trips, small enough that one answer stays a few MiB.
constexpr size_t kTimePage = 10000;

// A query parsed for one core; owns the nodes the request points at.
struct Parsed {
    std::vector<std::unique_ptr<QueryNode>> nodes;
    SearchRequest request;
};

// Builds the query and its filters as trees owned by out.nodes, so the request's raw pointers are
// valid only while `out` lives. Any q or fq that fails to parse or holds a bad date makes the
// whole query a 400, with the reason left in `error`. rows is 0, so by default only a count comes
// back.
int parse(const ShardQuery& query, int64_t nowMs, Parsed& out, std::string& error) {
    QueryParser parser;
    out.nodes.push_back(parser.parse(query.q, error));
    if (!out.nodes.back() || !checkQueryDates(*out.nodes.back(), nowMs, error)) return kBadRequest;
    out.request.query = out.nodes.back().get();
    for (const std::string& f : query.fq) {
        out.nodes.push_back(parser.parse(f, error));
        if (!out.nodes.back() || !checkQueryDates(*out.nodes.back(), nowMs, error)) return kBadRequest;
        out.request.filters.push_back(out.nodes.back().get());
    }
    out.request.nowMs = nowMs;
    out.request.rows = 0;
    return kOk;
}

// httplib::Params is a multimap, so each fq becomes its own repeated fq parameter.
httplib::Params paramsOf(const ShardQuery& query) {
    httplib::Params p{{"q", query.q}};
    for (const std::string& f : query.fq) p.emplace("fq", f);
    return p;
}

bool eventMsOf(const IndexDocument& d, int64_t& ms) {
    const std::string* v = d.value(kEventTimeField);
    return v && parseIsoDate(*v, ms);
}

// Rounds toward negative infinity, not toward zero. 1500 gives 1, while -1500 gives
// -((1500+999)/1000) = -2, so a time just before the epoch lands in the earlier second.
int64_t floorSeconds(int64_t ms) { return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000); }

}  // namespace

// Quotes the value and puts a backslash before each quote and backslash, so field f with value
// a"b\c yields f:"a\"b\\c".
std::string exactTerm(const std::string& field, const std::string& value) {
    std::string out = field + ":\"";
    for (char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The bracket opens inclusive and the brace closes exclusive, so (100, 160) selects times from 100
// s up to but not including 160 s. Both ends are turned into milliseconds before formatting.
std::string timeRangeFilter(int64_t startSeconds, int64_t endSeconds) {
    return std::string(kEventTimeField) + ":[" + formatIsoDate(startSeconds * 1000) + " TO " +
           formatIsoDate(endSeconds * 1000) + "}";
}

int AlertSearch::check(const ShardQuery& query, int64_t nowMs, std::string& error) {
    Parsed p;
    return parse(query, nowMs, p, error);
}

// A transport failure from askRemote is passed on unchanged. A 404 marks the shard missing and
// leaves `response` untouched. Any other status, or an answer without an object response holding
// an integer numFound, becomes a 500 whose message is the server's error.msg when that is a
// string. On success `docs` is made an array even when absent.
int AlertSearch::remote(const ShardAddress& shard, httplib::Params params, nlohmann::json& response, bool& missing,
                        std::string& error) const {
    nlohmann::json answer;
    int status = 0;
    missing = false;
    if (int rc = searcher_.askRemote(shard, std::move(params), answer, status, error)) return rc;
    if (status == kNotFound) {
        missing = true;
        return kOk;
    }
    const auto resp = answer.find("response");
    if (status != 200 || resp == answer.end() || !resp->is_object() || !(*resp)["numFound"].is_number_integer()) {
        std::string msg = "HTTP " + std::to_string(status);
        const auto err = answer.find("error");
        if (err != answer.end() && err->is_object() && err->contains("msg") && (*err)["msg"].is_string()) {
            msg = (*err)["msg"].get<std::string>();
        }
        error = "Error from server at " + shardLocation(shard) + ": " + msg;
        return kServerError;
    }
    response = *resp;
    if (!response.contains("docs") || !response["docs"].is_array()) response["docs"] = nlohmann::json::array();
    return kOk;
}

// A local core that is not registered, or a remote 404, adds nothing. For example, a local shard
// with 3 hits, a remote 404 and a remote shard with 5 give 8.
int AlertSearch::count(const ShardQuery& query, int64_t& out, std::string& error) {
    out = 0;
    for (const Shard& sh : shards_) {
        if (sh.local) {
            auto core = cores_.get(sh.addr.core);
            if (!core) continue;
            Parsed p;
            if (int rc = parse(query, nowMs_, p, error)) return rc;
            SearchResult r;
            if (int rc = core->search(p.request, r, error)) return rc;
            out += r.numFound;
            continue;
        }
        httplib::Params params = paramsOf(query);
        params.emplace("rows", "0");
        nlohmann::json response;
        bool missing = false;
        if (int rc = remote(sh.addr, params, response, missing, error)) return rc;
        if (!missing) out += response["numFound"].get<int64_t>();
    }
    return kOk;
}

int AlertSearch::remoteTimes(const Shard& sh, const ShardQuery& query, std::vector<int64_t>& out,
                             std::string& error) const {
    // The number of pages is fixed by the first answer, so a shard that keeps growing cannot keep
    // the loop going.
    int64_t total = -1;
    // total stays -1 until the first answer, so at least one request is always made. With numFound
    // 25000 the starts are 0, 10000 and 20000, which is three requests. An empty page also ends
    // the loop, whatever total said.
    for (int64_t start = 0; total < 0 || start < total; start += static_cast<int64_t>(kTimePage)) {
        httplib::Params params = paramsOf(query);
        params.emplace("fl", kEventTimeField);
        params.emplace("start", std::to_string(start));
        params.emplace("rows", std::to_string(kTimePage));
        nlohmann::json response;
        bool missing = false;
        if (int rc = remote(sh.addr, params, response, missing, error)) return rc;
        if (missing) return kOk;
        if (total < 0) total = response["numFound"].get<int64_t>();
        if (response["docs"].empty()) break;
        for (const auto& d : response["docs"]) {
            int64_t ms = 0;
            // Records without a parsable event time are dropped, so `out` may gain fewer entries
            // than numFound. Entries are appended to what `out` already holds.
            if (eventMsOf(documentFromJson(d), ms)) out.push_back(floorSeconds(ms));
        }
    }
    return kOk;
}

// Times from all shards are appended, then sorted once at the end in ascending order, with
// duplicates kept.
int AlertSearch::eventTimes(const ShardQuery& query, std::vector<int64_t>& out, std::string& error) {
    out.clear();
    for (const Shard& sh : shards_) {
        if (!sh.local) {
            if (int rc = remoteTimes(sh, query, out, error)) return rc;
            continue;
        }
        auto core = cores_.get(sh.addr.core);
        if (!core) continue;
        Parsed p;
        if (int rc = parse(query, nowMs_, p, error)) return rc;
        std::vector<FieldHit> hits;
        if (int rc = core->fieldHits(p.request, kEventTimeField, hits, error)) return rc;
        for (const FieldHit& h : hits) out.push_back(floorSeconds(h.value));
    }
    std::sort(out.begin(), out.end());
    return kOk;
}

int AlertSearch::newest(const ShardQuery& query, size_t limit, std::vector<AlertRecord>& out, std::string& error) {
    out.clear();
    // Candidates first: another server's newest come whole, this server's as (time, document)
    // only, so that of a million matches over thirty cores just the `limit` reported are loaded.
    struct Candidate {
        int64_t eventMs;
        size_t shard;    // local: which shard to load from
        int64_t doc;     // local: the document number; -1 for a remote record
        size_t record;   // remote: its place in `remoteRecords`
    };
    std::vector<Candidate> candidates;
    std::vector<AlertRecord> remoteRecords;
    for (size_t i = 0; i < shards_.size(); ++i) {
        const Shard& sh = shards_[i];
        if (sh.local) {
            auto core = cores_.get(sh.addr.core);
            if (!core) continue;
            Parsed p;
            if (int rc = parse(query, nowMs_, p, error)) return rc;
            std::vector<FieldHit> hits;
            if (int rc = core->fieldHits(p.request, kEventTimeField, hits, error, limit)) return rc;
            for (const FieldHit& h : hits) candidates.push_back({h.value, i, h.doc, 0});
            continue;
        }
        httplib::Params params = paramsOf(query);
        params.emplace("sort", std::string(kEventTimeField) + " desc");
        params.emplace("rows", std::to_string(limit));
        nlohmann::json response;
        bool missing = false;
        if (int rc = remote(sh.addr, params, response, missing, error)) return rc;
        for (const auto& d : response["docs"]) {
            AlertRecord r{0, documentFromJson(d)};
            if (!eventMsOf(r.doc, r.eventMs)) continue;
            candidates.push_back({r.eventMs, i, -1, remoteRecords.size()});
            remoteRecords.push_back(std::move(r));
        }
    }
    // Newest first, and stable: candidates with equal times keep shard order, which decides who
    // survives the cut to `limit`.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& x, const Candidate& y) { return x.eventMs > y.eventMs; });
    if (candidates.size() > limit) candidates.resize(limit);
    // Only the surviving local candidates are loaded, one document at a time, while remote ones
    // are moved out of remoteRecords. A local core that is no longer registered is skipped, so
    // `out` can hold fewer than `limit` records.
    for (const Candidate& c : candidates) {
        if (c.doc < 0) {
            out.push_back(std::move(remoteRecords[c.record]));
            continue;
        }
        auto core = cores_.get(shards_[c.shard].addr.core);
        std::vector<IndexDocument> loaded;
        if (!core) continue;
        if (int rc = core->loadDocuments({c.doc}, loaded, error)) return rc;
        for (IndexDocument& d : loaded) out.push_back({c.eventMs, std::move(d)});
    }
    return kOk;
}

// Each shard returns up to `limit` of its own smallest values, so the overall first `limit` are
// among them. With limit 5 and three shards, up to 15 are gathered, merged with documentLess on
// the same key and cut back to 5.
int AlertSearch::ascending(const ShardQuery& query, const std::string& field, size_t limit,
                           std::vector<IndexDocument>& out, std::string& error) {
    out.clear();
    const std::vector<SortKey> sort{{field, false}};
    for (const Shard& sh : shards_) {
        if (sh.local) {
            auto core = cores_.get(sh.addr.core);
            if (!core) continue;
            Parsed p;
            if (int rc = parse(query, nowMs_, p, error)) return rc;
            p.request.sort = sort;
            p.request.rows = limit;
            SearchResult r;
            if (int rc = core->search(p.request, r, error)) return rc;
            for (IndexDocument& d : r.docs) out.push_back(std::move(d));
            continue;
        }
        httplib::Params params = paramsOf(query);
        params.emplace("sort", field + " asc");
        params.emplace("rows", std::to_string(limit));
        nlohmann::json response;
        bool missing = false;
        if (int rc = remote(sh.addr, params, response, missing, error)) return rc;
        for (const auto& d : response["docs"]) out.push_back(documentFromJson(d));
    }
    std::stable_sort(out.begin(), out.end(),
                     [&](const IndexDocument& a, const IndexDocument& b) { return documentLess(sort, a, b); });
    if (out.size() > limit) out.resize(limit);
    return kOk;
}

}
