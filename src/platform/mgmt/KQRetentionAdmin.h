#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class KQManagementDB;

// The administrator's view of retention: how many days a policy's documents stay (or that all of
// them go), where its dump store lies, the time ranges users asked to keep searchable, and the
// partitioned cores the index engines were last seen holding. Used by lmctl. Every operation
// returns 0 on success, else an LMMgmt result code (kBadRequest, kNotFound, kDatabaseError) with
// `error` set. A policy is named by name or, when none has that name and the text is a number, by
// id. Not thread-safe, as the connection it works on.
class KQRetentionAdmin {
public:
    static constexpr int64_t kModeKeepDays = 0;
    static constexpr int64_t kModeRemoveAll = 3;

    struct Interval {
        int64_t start = 0, end = 0; // seconds since 1970, both ends included
        bool operator==(const Interval&) const = default;
    };
    struct Retention {
        int64_t policyId = 0;
        std::string policyName;
        bool isSet = false;             // false: no retention row, everything is kept
        int64_t days = 0, mode = 0;     // when set; days 0 keeps everything
        std::optional<std::string> dumpLocation;
        std::vector<Interval> reIndexIntervals; // by start
    };
    struct Core {
        int64_t clientId = 0;
        std::string clientName; // empty when the client is gone from the clients table
        std::string coreName;
        int64_t policyId = 0;   // the policy may no longer exist
        std::string firstSeen, lastSeen; // "YYYY-MM-DDTHH:MM:SSZ"
    };

    explicit KQRetentionAdmin(KQManagementDB& db) : db_(db) {}

    // Keeps the policy's documents for `days` (0: for ever). With `removeAll` the engine removes
    // all of the policy's data at its next space check instead (mode 3); since the engine leaves a
    // policy with 0 days alone, removeAll needs days >= 1.
    int setRetention(const std::string& policy, int64_t days, bool removeAll, std::string& error);
    // The policy's retention, dump location and re-index requests.
    int getRetention(const std::string& policy, Retention& out, std::string& error);
    // The folder under which the policy's dump store lies: an absolute path without "..".
    int setDumpLocation(const std::string& policy, const std::string& location, std::string& error);
    // Clearing a location that is not set is not an error.
    int clearDumpLocation(const std::string& policy, std::string& error);
    // Asks that documents between `start` and `end` (0 <= start <= end) stay searchable.
    int addReIndexInterval(const std::string& policy, int64_t start, int64_t end, std::string& error);
    // The intervals an engine re-indexed for the policy from its dump store, by start.
    int listReIndexed(const std::string& policy, std::vector<Interval>& out, std::string& error);
    // The known partitioned cores, by client id and core name; of one policy when `policy` is not
    // empty (a number that names no policy any more still lists that id's cores).
    int listCores(const std::string& policy, std::vector<Core>& cores, std::string& error);

private:
    int resolve(const std::string& policy, int64_t& id, std::string& name, std::string& error);
    int dbFailure(const std::string& what, std::string& error);

    KQManagementDB& db_;
};
