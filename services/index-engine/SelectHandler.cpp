/*
 * Serves a select request: reads the parameters into a Query, runs it on the named core or across
 * a shards list, and writes the reply. readQuery fills in defaults and rejects bad counts or
 * sorts. searchLocal parses q and each fq and checks their dates before the core searches.
 * searchShards takes the plan from ShardSearcher, asks each shard for its first start+rows
 * documents, merges and sorts them, then cuts out the page. handle checks the core, runs the
 * search and echoes the request parameters in the header.
 */
#include "SelectHandler.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <nlohmann/json.hpp>

#include "DateMath.h"
#include "FieldType.h"
#include "QueryExecutor.h"
#include "platform/log/EvLMDebug.h"

namespace lmindexd {
namespace {

// Empty text gives the fallback; a non-number or a negative value fails. A huge value is capped:
// rows=10^15 becomes 2^40, which is 1,099,511,627,776.
bool readCount(const std::string& text, size_t fallback, size_t& out) {
    if (text.empty()) {
        out = fallback;
        return true;
    }
    int64_t v = 0;
    if (!parseLong(text, v) || v < 0) return false;
    // Bounded so that start + rows cannot wrap around.
    out = static_cast<size_t>(std::min<int64_t>(v, int64_t{1} << 40));
    return true;
}

// Keys are echoed in the order of the request's parameter map. A key given several times appears
// once, as an arr of all its values; seen keeps the repeated entries from adding it again.
RNode paramsNode(const httplib::Request& req) {
    RNode p = RNode::list("params");
    std::vector<std::string> seen;
    for (const auto& [key, value] : req.params) {
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(key);
        const auto values = params(req, key);
        if (values.size() == 1) {
            p.add(RNode::str(key, values[0]));
        } else {
            RNode a;
            a.type = RNode::T::Arr;
            a.name = key;
            for (const auto& v : values) a.kids.push_back(RNode::str("", v));
            p.add(std::move(a));
        }
    }
    return p;
}

}  // namespace

// A q that is empty or only whitespace means match-all "*:*", and blank fq entries are dropped.
// sortText keeps the raw text so it can be sent on to remote shards, while sort is the parsed form
// used for local merging.
bool SelectHandler::readQuery(const httplib::Request& req, Query& out, std::string& error) const {
    out.q = param(req, "q");
    if (std::all_of(out.q.begin(), out.q.end(), [](unsigned char c) { return std::isspace(c); })) out.q = "*:*";
    for (const std::string& f : params(req, "fq")) {
        if (!std::all_of(f.begin(), f.end(), [](unsigned char c) { return std::isspace(c); })) out.fq.push_back(f);
    }
    if (!readCount(param(req, "rows"), 10, out.rows) || !readCount(param(req, "start"), 0, out.start)) {
        error = "rows and start must be non-negative integers";
        return false;
    }
    out.sortText = param(req, "sort");
    if (!parseSort(out.sortText, out.sort, error)) return false;
    // fl is split on commas and spaces alike.
    out.fl = splitList(param(req, "fl"), ", ");
    // Unknown fields in fl are simply absent; "score" has nothing to show.
    out.fl.erase(std::remove(out.fl.begin(), out.fl.end(), "score"), out.fl.end());
    return true;
}

// filters owns the parsed filter trees while sr holds only raw pointers, so the trees must live
// until core.search returns. nowMs is taken once, so date math in every clause and in the date
// checks refers to the same instant. A syntax or date problem gives kBadRequest with the parser's
// or checker's message.
int SelectHandler::searchLocal(IndexCore& core, const Query& q, size_t start, size_t rows, SearchResult& out,
                               std::string& error) const {
    QueryParser parser;
    auto main = parser.parse(q.q, error);
    if (!main) return kBadRequest;
    std::vector<std::unique_ptr<QueryNode>> filters;
    SearchRequest sr;
    sr.query = main.get();
    for (const std::string& f : q.fq) {
        filters.push_back(parser.parse(f, error));
        if (!filters.back()) return kBadRequest;
        sr.filters.push_back(filters.back().get());
    }
    sr.sort = q.sort;
    sr.start = start;
    sr.rows = rows;
    sr.nowMs = nowEpochMs();
    if (!checkQueryDates(*sr.query, sr.nowMs, error)) return kBadRequest;
    for (const QueryNode* f : sr.filters) {
        if (!checkQueryDates(*f, sr.nowMs, error)) return kBadRequest;
    }
    return core.search(sr, out, error);
}

// Always asks from 0: paging happens only after every shard's answer is merged. numFound must be
// an integer. docs may be absent, but when present it must be an array.
int SelectHandler::searchRemote(const ShardAddress& shard, const Query& q, size_t rows, SearchResult& out,
                                std::string& error) const {
    httplib::Params p{{"q", q.q}, {"start", "0"}, {"rows", std::to_string(rows)}};
    for (const auto& f : q.fq) p.emplace("fq", f);
    if (!q.sortText.empty()) p.emplace("sort", q.sortText);
    nlohmann::json response;
    if (int rc = shards_.selectRemote(shard, p, response, error)) return rc;
    const auto found = response.find("numFound");
    const auto docs = response.find("docs");
    if (found == response.end() || !found->is_number_integer() || (docs != response.end() && !docs->is_array())) {
        error = "Error from server at " + shardLocation(shard) + ": unreadable answer";
        return kServerError;
    }
    out.numFound = found->get<int64_t>();
    if (docs != response.end()) {
        for (const auto& d : *docs) out.docs.push_back(documentFromJson(d));
    }
    return kOk;
}

// Each shard has to return its top start+rows documents for the merged page to be right. With
// start=20 and rows=10, each shard is asked for 30, the merged list is sorted, and positions 20 to
// 29 are kept. Counts are summed. The stable sort keeps shard order among equal documents, and
// with no sort the shard order stands. The first failing shard ends the request with its code.
int SelectHandler::searchShards(const std::string& shards, const Query& q, SearchResult& out,
                                std::string& error) const {
    const size_t want = q.start + q.rows;
    std::vector<Shard> list;
    if (int rc = shards_.plan(shards, list, error)) return rc;
    for (const Shard& sh : list) {
        const std::string& s = sh.text;
        const ShardAddress& addr = sh.addr;
        SearchResult part;
        int rc;
        if (sh.local) {
            auto core = cores_.get(addr.core);
            if (!core) {
                error = "Error from server at " + s + ": no such core " + addr.core;
                return kServerError;
            }
            // Local shards also start at 0 with want rows, like remote ones.
            rc = searchLocal(*core, q, 0, want, part, error);
        } else {
            rc = searchRemote(addr, q, want, part, error);
        }
        if (rc != kOk) return rc;
        out.numFound += part.numFound;
        for (auto& d : part.docs) out.docs.push_back(std::move(d));
    }
    if (!q.sort.empty()) {
        std::stable_sort(out.docs.begin(), out.docs.end(),
                         [&](const IndexDocument& a, const IndexDocument& b) { return documentLess(q.sort, a, b); });
    }
    std::vector<IndexDocument> page;
    for (size_t i = q.start; i < out.docs.size() && i < want; ++i) page.push_back(std::move(out.docs[i]));
    out.docs = std::move(page);
    return kOk;
}

// Checks run in order: core name syntax (400), the core's existence (404), then parameters (400).
// A shards value that splits into nothing, such as ",", searches this core alone. In the
// distributed case the named core is only checked for existence; the documents come from the
// listed shards.
void SelectHandler::handle(const httplib::Request& req, httplib::Response& res, const std::string& coreName) {
    static const char* kOp = "SelectHandler::handle";
    const auto started = std::chrono::steady_clock::now();
    const WireFormat fmt = requestFormat(req);
    EvLMDebug log;
    std::string error;
    if (!CoreRegistry::validName(coreName)) {
        sendError(res, fmt, kBadRequest, "Invalid core name '" + coreName + "'");
        return;
    }
    auto core = cores_.get(coreName);
    if (!core) {
        sendError(res, fmt, kNotFound, "no such core: " + coreName);
        return;
    }
    Query q;
    if (!readQuery(req, q, error)) {
        sendError(res, fmt, kBadRequest, error);
        return;
    }
    SearchResult result;
    const std::string shards = param(req, "shards");
    const bool distributed = !splitList(shards, ",").empty();
    const int rc = distributed ? searchShards(shards, q, result, error)
                               : searchLocal(*core, q, q.start, q.rows, result, error);
    if (rc != kOk) {
        log.Error(kOp, "query [%s] on core [%s] failed: %s", q.q.c_str(), coreName.c_str(), error.c_str());
        sendError(res, fmt, rc, error);
        return;
    }
    RNode reply = RNode::list("");
    // QTime covers the time until the search finished, not the building of the reply.
    RNode& header = reply.add(responseHeader(0, elapsedMs(started)));
    header.add(paramsNode(req));
    RNode& docs = reply.add(RNode{});
    docs.type = RNode::T::Result;
    docs.name = "response";
    docs.numFound = result.numFound;
    // Echoes the requested start, also for distributed results, whose page was cut at that offset.
    docs.start = static_cast<int64_t>(q.start);
    for (const IndexDocument& d : result.docs) docs.kids.push_back(documentNode(d, q.fl));
    sendReply(res, reply, fmt);
}

}
