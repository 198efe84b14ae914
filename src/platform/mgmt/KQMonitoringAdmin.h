#pragma once
#include <cstdint>
#include <string>
#include <vector>

class KQManagementDB;

// The administrator's edits of what a policy monitors: its content paths (folders with a file
// filter, or single files), whether folders are followed into their subfolders, and which clients
// (engine hosts) follow them. Every operation returns 0 on success, else an LMMgmt result code with
// `error` set; a write is all or nothing.
//
// Works on a connection of the caller's thread, like KQMgmtAdmin.
class KQMonitoringAdmin {
public:
    struct ContentPath {
        std::string path;       // absolute: a folder, or one file
        std::string fileFilter; // for a folder: "*.log"; empty: every file (and always for a file)
        bool operator==(const ContentPath&) const = default;
    };
    struct MonitoringClient {
        int64_t id = 0;
        std::string name; // empty when the client is not in the clients table
    };
    struct Monitoring {
        int64_t policyId = 0;
        std::string policyName;
        int64_t policyType = 0; // policies.type: 0, 2 and 9 are the text-log types
        std::vector<ContentPath> paths; // in the order they were given
        bool includeSubfolders = false;
        std::vector<MonitoringClient> clients; // by id
    };
    // One edit: the new content paths and flag, and a client to add (0: none).
    struct Setup {
        std::vector<ContentPath> paths;
        bool includeSubfolders = false;
        int64_t addClientId = 0;
    };

    explicit KQMonitoringAdmin(KQManagementDB& db) : db_(db) {}

    // Splits what a user writes into a content path: "/var/log/app/*.log" is the folder
    // "/var/log/app" with the filter "*.log"; a last part without a wildcard (* ? [) names one
    // file, or a folder whose every file counts: the path itself, no filter. Refused (kBadRequest)
    // when the path is not absolute or a part before the last holds a wildcard.
    static int parseGlob(const std::string& glob, ContentPath& out, std::string& error);
    // "/var/log/app/*.log" again, for listings.
    static std::string toGlob(const ContentPath& p);

    // A client by name or, when none has that name and the text is a number, by id.
    int findClient(const std::string& nameOrId, int64_t& id, std::string& error);

    // Replaces the policy's content paths and flag and adds the client, in one transaction. The
    // policy is a name or an id.
    int configure(const std::string& policy, const Setup& setup, std::string& error);
    int setContentPaths(const std::string& policy, const std::vector<ContentPath>& paths, std::string& error);
    int setIncludeSubfolders(const std::string& policy, bool include, std::string& error);
    int addMonitoringClient(const std::string& policy, int64_t clientId, std::string& error);
    // Removing a client that does not monitor the policy is not an error.
    int removeMonitoringClient(const std::string& policy, int64_t clientId, std::string& error);

    // What one policy monitors (also when nothing).
    int get(const std::string& policy, Monitoring& out, std::string& error);
    // The policies that `clientId` monitors and that have content paths, by policy id.
    int listForClient(int64_t clientId, std::vector<Monitoring>& out, std::string& error);

private:
    // Each runs inside the caller's transaction.
    int writePaths(int64_t policyId, const std::vector<ContentPath>& paths, std::string& error);
    int writeFlag(int64_t policyId, bool include, std::string& error);
    int writeClient(int64_t policyId, int64_t clientId, std::string& error);
    int load(int64_t policyId, Monitoring& out, std::string& error);
    // Resolves the policy, then runs `write` in a transaction.
    template <class Write> int edit(const std::string& policy, std::string& error, Write write);
    int dbFailure(const std::string& what, std::string& error);

    KQManagementDB& db_;
};
