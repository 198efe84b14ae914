#pragma once
// A prepared statement of the segment store's tables that finalizes itself, so every early return
// releases it. Used on the thread that owns the connection, like the connection.
#include <sqlite3.h>

namespace lmindexd::seg {

class SqlStatement {
public:
    SqlStatement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &st_, nullptr); }
    ~SqlStatement() { sqlite3_finalize(st_); }
    SqlStatement(const SqlStatement&) = delete;
    SqlStatement& operator=(const SqlStatement&) = delete;

    bool ok() const { return rc_ == SQLITE_OK; }
    sqlite3_stmt* get() const { return st_; }

private:
    sqlite3_stmt* st_ = nullptr;
    int rc_ = SQLITE_ERROR;
};

}
