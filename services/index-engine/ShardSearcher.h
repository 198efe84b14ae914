#pragma once
// The shards of a distributed request (select, alert processing): which listed cores live on this
// server and are searched in-process, which live on other servers that the allow-list names, and
// how another server is asked. Every shard is checked before any is asked, so a refused one causes
// no connection at all.
// Thread-safe once the port is set (before the server accepts requests).
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "UpdateRequest.h"

namespace lmindexd {

struct ShardAddress {
    std::string host;
    int port = 0;
    std::string core;
};

// Parses "host:port/solr/core" (an "http://" in front is allowed). False when malformed.
bool parseShardAddress(const std::string& text, ShardAddress& out);

// Parses "HOST:PORT[,HOST:PORT...]" into lower-case "host:port" entries. False when malformed.
bool parseShardsAllow(const std::string& text, std::vector<std::string>& out);

// The non-empty pieces of a text between any of the separators.
std::vector<std::string> splitList(const std::string& text, const char* separators);

// A document of a shard's JSON answer, back as name/value pairs.
IndexDocument documentFromJson(const nlohmann::json& doc);

struct Shard {
    std::string text;  // as listed, for messages
    ShardAddress addr;
    bool local = false;
};

class ShardSearcher {
public:
    ShardSearcher(std::string bindAddress, int port, std::vector<std::string> shardsAllow = {});
    void setPort(int port) { port_ = port; }

    // Parses a comma-separated shard list (empty entries ignored). 400 for a malformed entry,
    // 403 for another server that is not allowed; kOk otherwise.
    int plan(const std::string& shards, std::vector<Shard>& out, std::string& error) const;

    // GET /solr/<core>/select with wt=json on another server. The parsed answer, bounded in size
    // and nesting; `status` is the HTTP status it came with. kOk, or 500 when the server could not
    // be asked or its answer could not be read.
    int askRemote(const ShardAddress& shard, httplib::Params params, nlohmann::json& answer, int& status,
                  std::string& error) const;

    // askRemote that insists on a good answer: the "response" object of a 200 reply, 500 otherwise.
    int selectRemote(const ShardAddress& shard, const httplib::Params& params, nlohmann::json& response,
                     std::string& error) const;

private:
    bool isLocal(const ShardAddress& shard) const;
    bool isAllowed(const ShardAddress& shard) const;

    std::string bindAddress_;
    int port_;
    std::vector<std::string> shardsAllow_;  // "host:port", host in lower case
};

// "http://host:port/solr/core", for messages.
std::string shardLocation(const ShardAddress& shard);

}
