#pragma once
// GET or POST /solr/<core>/performLMAlertProcessing: evaluates one search-based alert rule over
// a time window and a list of shards, and answers whether it fires and, when it does, the records
// that made it fire (an App::QueryResultsContainerList, serialised and escaped, in
// <str name="results">). The core in the path plays no part; `shards` names what is searched.
// Persist, repeat and mute decisions are remembered per alert in AlertState. See the README,
// "Alert processing", for the parameters and their meaning.
#include <httplib.h>

#include "AlertState.h"
#include "CoreRegistry.h"
#include "ShardSearcher.h"

namespace lmindexd {

// The most records one answer reports; totalCount still says how many matched.
constexpr size_t kMaxAlertRecords = 100;
// The most context lines reported above, and below, a record.
constexpr int64_t kMaxContextLines = 50;
// The most shards, policies and display columns one request may name.
constexpr size_t kMaxAlertShards = 1024;
constexpr size_t kMaxAlertPolicies = 1024;
constexpr size_t kMaxAlertColumns = 256;

class AlertHandler {
public:
    AlertHandler(CoreRegistry& cores, const ShardSearcher& shards, AlertState& state)
        : cores_(cores), shards_(shards), state_(state) {}
    void handle(const httplib::Request& req, httplib::Response& res);

private:
    CoreRegistry& cores_;
    const ShardSearcher& shards_;
    AlertState& state_;
};

}
