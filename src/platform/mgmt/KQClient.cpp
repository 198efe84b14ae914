/*
 * Loads one row of the clients table into a KQClient and serves its columns through getters. The
 * row is looked up by id or by name. Both constructors go through load, which opens a new
 * management database connection and runs one query. The six columns are copied into the fields
 * only when a row comes back. Otherwise found_ stays false, so every getter returns 1 and leaves
 * its string output as it was. getClientHostName builds a temporary KQClient by name and copies
 * its host name into the caller's buffer.
 */
#include "platform/mgmt/KQClient.h"

#include <algorithm>

#include "platform/log/EvLMDebug.h"
#include "platform/mgmt/KQManagementDB.h"
#include "platform/mgmt/KQSqlStatement.h"

KQClient::KQClient(uint64_t clientId) { load("KQClient::KQClient(id)", clientId, nullptr); }

KQClient::KQClient(const std::string& clientName, int, int) { load("KQClient::KQClient(name)", 0, &clientName); }

// A failed open leaves found_ false without a log line. Only a failing query is logged, under the
// caller's label; a missing row is not logged.
void KQClient::load(const char* where, uint64_t id, const std::string* name) {
    KQManagementDB db;
    if (db.open() != 0) return;
    const char* sql = name ? "SELECT id, name, short_name, network_host_name, kqd_port, host_name FROM clients WHERE name = ?"
                           : "SELECT id, name, short_name, network_host_name, kqd_port, host_name FROM clients WHERE id = ?";
    KQSqlStatement q(db.handle(), sql);
    if (name) q.bind(1, *name);
    else q.bind(1, static_cast<int64_t>(id));
    if (q.step()) {
        found_ = true;
        id_ = static_cast<uint64_t>(q.getInt(0));
        name_ = q.getText(1);
        shortName_ = q.getText(2);
        networkHostName_ = q.getText(3);
        kqdPort_ = static_cast<int>(q.getInt(4));
        hostName_ = q.getText(5);
    } else if (q.failed()) {
        EvLMDebug().Error(where, "cannot read clients: %s", db.lastError().c_str());
    }
}

int KQClient::getClientId(uint64_t& id) const {
    // The numeric getters set their output to 0 on a miss, while the string getters below leave
    // theirs unchanged.
    id = found_ ? id_ : 0;
    return found_ ? 0 : 1;
}

int KQClient::getClientName(std::string& name) const {
    if (found_) name = name_;
    return found_ ? 0 : 1;
}

int KQClient::getNetworkHostnameMangled(std::string& name) const {
    if (found_) name = networkHostName_;
    return found_ ? 0 : 1;
}

int KQClient::getKQDPort(int& port) const {
    port = found_ ? kqdPort_ : 0;
    return found_ ? 0 : 1;
}

int KQClient::getShortName(std::string& name) const {
    if (found_) name = shortName_;
    return found_ ? 0 : 1;
}

int KQClient::getHostName(std::string& name) const {
    if (found_) name = hostName_;
    return found_ ? 0 : 1;
}

int KQClient::getClientHostName(const std::string& clientName, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return 0;
    buffer[0] = '\0';
    std::string host;
    if (KQClient(clientName, 0, 0).getHostName(host) != 0 || host.empty()) return 0;
    // Truncates to fit: with size 4 and host "alpha", n is 3 and the buffer holds "alp" followed
    // by a NUL.
    const size_t n = std::min(host.size(), size - 1);
    host.copy(buffer, n);
    buffer[n] = '\0';
    return 1;
}
