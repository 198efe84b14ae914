#pragma once
// The searches of alert processing over a list of shards: counts, the event times of every match,
// the newest matches and small sorted lookups. Cores of this server are searched in-process,
// other servers through ShardSearcher. A shard naming a core that does not exist (on this server,
// or a 404 "no such core" from another) counts as empty: day cores appear only with their first
// document, and a window before it simply holds nothing. Any other failure to ask a shard fails
// the search (500).
#include <cstdint>
#include <string>
#include <vector>

#include "CoreRegistry.h"
#include "ShardSearcher.h"

namespace lmindexd {

// A query as /select takes it: q and filters.
struct ShardQuery {
    std::string q;
    std::vector<std::string> fq;
};

struct AlertRecord {
    int64_t eventMs = 0;
    IndexDocument doc;
};

// Every date a field may hold becomes epoch milliseconds in the index; this is the field that
// places a record in time.
constexpr const char* kEventTimeField = "eventTime";

// The query text that matches exactly this value of a string field.
std::string exactTerm(const std::string& field, const std::string& value);
// eventTime in [startSeconds, endSeconds).
std::string timeRangeFilter(int64_t startSeconds, int64_t endSeconds);

class AlertSearch {
public:
    AlertSearch(CoreRegistry& cores, const ShardSearcher& searcher, std::vector<Shard> shards, int64_t nowMs)
        : cores_(cores), searcher_(searcher), shards_(std::move(shards)), nowMs_(nowMs) {}

    // Checks that a query parses and its dates are valid, before any shard is asked (400).
    static int check(const ShardQuery& query, int64_t nowMs, std::string& error);

    int count(const ShardQuery& query, int64_t& out, std::string& error);
    // The event times of every match, in seconds, sorted.
    int eventTimes(const ShardQuery& query, std::vector<int64_t>& out, std::string& error);
    // The `limit` newest matches by event time, newest first.
    int newest(const ShardQuery& query, size_t limit, std::vector<AlertRecord>& out, std::string& error);
    // The first `limit` matches in ascending order of a numeric field.
    int ascending(const ShardQuery& query, const std::string& field, size_t limit, std::vector<IndexDocument>& out,
                  std::string& error);

private:
    int remote(const ShardAddress& shard, httplib::Params params, nlohmann::json& response, bool& missing,
               std::string& error) const;
    int remoteTimes(const Shard& shard, const ShardQuery& query, std::vector<int64_t>& out, std::string& error) const;

    CoreRegistry& cores_;
    const ShardSearcher& searcher_;
    std::vector<Shard> shards_;
    int64_t nowMs_;
};

}
