#pragma once
// The audit trail of the management server: who did what, and when. Administrative tools write an
// entry per action; the audit data set ("LMGetGUIAuditDataSetForCI") reads them back.
//
// Stateless; an entry is written on the caller's connection, on the caller's thread.
#include <cstdint>
#include <string>

class KQManagementDB;

namespace KQAuditTrail {

// The management server (Vestry) this instance records under: registry keys "nVestryId"
// (default 1) and "sVestryName" (default the management server's client name, else this
// machine's name), section "Platform".
void currentVestry(int64_t& id, std::string& name);

struct Entry {
    std::string user;          // the OS user who acted
    int64_t userId = 0;        // the OS user id
    std::string operation;     // what kind of action: "policy add", "template add", ...
    std::string details;       // the action as given, e.g. the command line
    std::string level = "Normal";
    int64_t time = 0;          // seconds since the epoch; 0: now
};

// Appends an entry; 0 on success, otherwise the error text says why.
int record(KQManagementDB& db, const Entry& entry, std::string& error);

}
