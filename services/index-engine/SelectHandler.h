#pragma once
// GET or POST /solr/<core>/select: q, fq (repeatable), rows, start, sort, fl, wt and shards.
// With shards, every listed core (host:port/solr/core, on this server or another) is searched
// and the answers merged: counts added, documents ordered by the sort (shard order otherwise),
// then paged. A shard naming this server (any spelling of one of its addresses, with its port) is
// searched in-process; another server must be in the allow-list, or the query is refused before
// any connection is made (ShardSearcher).
#include <httplib.h>

#include <string>
#include <vector>

#include "CoreRegistry.h"
#include "HttpSupport.h"
#include "IndexCore.h"
#include "ShardSearcher.h"

namespace lmindexd {

class SelectHandler {
public:
    SelectHandler(CoreRegistry& cores, const ShardSearcher& shards) : cores_(cores), shards_(shards) {}
    void handle(const httplib::Request& req, httplib::Response& res, const std::string& core);

private:
    struct Query {
        std::string q;
        std::vector<std::string> fq;
        std::string sortText;
        std::vector<SortKey> sort;
        size_t start = 0, rows = 10;
        std::vector<std::string> fl;
    };
    bool readQuery(const httplib::Request& req, Query& out, std::string& error) const;
    int searchLocal(IndexCore& core, const Query& q, size_t start, size_t rows, SearchResult& out,
                    std::string& error) const;
    int searchRemote(const ShardAddress& shard, const Query& q, size_t rows, SearchResult& out,
                     std::string& error) const;
    int searchShards(const std::string& shards, const Query& q, SearchResult& out, std::string& error) const;

    CoreRegistry& cores_;
    const ShardSearcher& shards_;
};

}
