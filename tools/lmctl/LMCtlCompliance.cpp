// lmctl compliance: indexes an archived file as compliance records by running the engine's
// compliance matcher on this machine, and sets which policy does that for an application.
#include <cstdio>
#include <string>
#include <vector>

#include "LMCtl.h"
#include "LMCtlEngine.h"
#include "platform/mgmt/KQManagementDB.h"
#include "platform/mgmt/handlers/ComplianceApplications.h"

namespace {

using MatchFn = int (*)(char*, char**, int);

} // namespace

int LMCtl::compliance(const Options& o) {
    if (int r = openInstance()) return r;
    std::string why;
    LMCtlEngine lib;
    auto match = reinterpret_cast<MatchFn>(lib.function("documentMatcherMIFID", why));
    if (!match) return fail(why);
    // The matcher takes writable texts, as hosts hand them over.
    std::vector<std::string> args = o.all("arg");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    std::string file = o.words[0];
    const int r = match(file.data(), argv.data(), static_cast<int>(argv.size()));
    std::printf("compliance matcher: result %d for %s\n", r, o.words[0].c_str());
    return r == 0 ? 0 : 1;
}

int LMCtl::policySetComplianceApp(const Options& o) {
    if (int r = openInstance()) return r;
    long long appId = 0;
    if (!toNumber(o.words[1], appId) || appId < 0) return fail("bad APPID: " + o.words[1]);
    KQManagementDB db;
    if (db.open() != 0) return fail("cannot open the management database: " + db.lastError());
    std::string error;
    if (LMMgmt::setComplianceApplication(db, o.words[0], appId, error) != 0) return fail(error);
    std::printf("application %lld: compliance policy %s\n", appId, o.words[0].c_str());
    return 0;
}
