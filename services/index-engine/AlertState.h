#pragma once
// What the alert handler remembers of each alert between requests (AlertMemory by alert id), in a
// SQLite file of its own in the data folder. A change is durable when store() returns.
// Thread-safe: one mutex serialises the file's use.
#include <cstdint>
#include <mutex>
#include <string>

#include "AlertEvaluation.h"

struct sqlite3;

namespace lmindexd {

class AlertState {
public:
    AlertState() = default;
    ~AlertState();
    AlertState(const AlertState&) = delete;
    AlertState& operator=(const AlertState&) = delete;

    // The file's name in the data folder. '#' is in no core name, so no core can ever claim the
    // same path, and the registry's scan of the folder (folders holding index.db) passes it by.
    static constexpr const char* kFileName = "#alert-state.db";

    bool open(const std::string& path, std::string& error);
    void close();

    // The memory of an alert; a never-seen alert gets the default (nothing pending, never fired).
    bool load(int64_t alertId, AlertMemory& out, std::string& error);
    bool store(int64_t alertId, const AlertMemory& memory, std::string& error);

private:
    std::mutex mu_;
    sqlite3* db_ = nullptr;
};

}
