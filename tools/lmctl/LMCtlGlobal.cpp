// The login of a policy at a global monitoring web service: `policy set-global`. The password is
// read from a file or standard input, never from the command line (which every user of the
// machine can read), and stored only in its protected form.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "LMCtl.h"
#include "platform/messages/pstring.h"
#include "platform/mgmt/KQManagementDB.h"
#include "platform/mgmt/KQMgmtAdmin.h"

namespace {

// The longest password the engine can decrypt for a login.
constexpr size_t kMaxPasswordBytes = 511;

// The first line of `in`, without its line break; false when it is empty or too long.
bool readPasswordLine(std::istream& in, std::string& password) {
    std::string line;
    line.reserve(kMaxPasswordBytes + 2);
    char c = 0;
    while (line.size() <= kMaxPasswordBytes && in.get(c) && c != '\n') line.push_back(c);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const bool ok = !line.empty() && line.size() <= kMaxPasswordBytes;
    if (ok) password = line;
    std::fill(line.begin(), line.end(), '\0');
    return ok;
}

bool readPassword(const std::string& source, std::string& password) {
    if (source == "-") return readPasswordLine(std::cin, password);
    std::ifstream f(source, std::ios::binary);
    return f && readPasswordLine(f, password);
}

} // namespace

int LMCtl::policySetGlobal(const Options& o) {
    const std::string user = o.get("user");
    const std::string source = o.get("password-file");
    if (user.empty() || source.empty()) return refuse("--user and --password-file are needed", {"policy", "set-global"});
    std::string password;
    if (!readPassword(source, password))
        return fail("cannot read a password (one line of 1 to 511 bytes) from " +
                    (source == "-" ? std::string("standard input") : source));
    std::string stored = KQPassword::encrypt(password);
    std::fill(password.begin(), password.end(), '\0');
    if (int r = openInstance()) return r;
    KQManagementDB db;
    if (db.open() != 0) return fail("cannot open the management database: " + db.lastError());
    KQMgmtAdmin admin(db);
    std::string error;
    if (admin.setPolicyProperty(o.words[0], "Global Monitoring User Name", user, 0, error) != 0 ||
        admin.setPolicyProperty(o.words[0], "Global Monitoring Password", stored, 0, error) != 0)
        return fail(error);
    std::printf("policy %s: global monitoring user %s and password set\n", o.words[0].c_str(), user.c_str());
    return 0;
}
