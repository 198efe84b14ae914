#pragma once
// The management database of a platform test: a registry in the test's folder that names it, and
// policies entered the same way by the suites that need a few of them.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "platform/mgmt/KQManagementDB.h"
#include "platform/mgmt/KQMgmtAdmin.h"
#include "platform/registry/KQPlatformInfo.h"
#include "support/TestSupport.h"

namespace mgmttest {

// Points the process at `dir`/management.db through a registry of instance `instance` and opens it.
inline void openManagementDB(const lmtest::TempDir& dir, const std::string& instance, KQManagementDB& db) {
    lmtest::writeFile(dir.file("registry.ini"), "[Platform]\nsInstanceName = " + instance + "\nsManagementDB = " +
                                                    dir.file("management.db") + "\n");
    KQPlatformInfo::useRegistryFile(dir.file("registry.ini"));
    ASSERT_EQ(0, db.open());
}

// Policies "p<id>" through template `templateName`, each indexing into its cloud ("" for none).
inline void addPolicies(KQMgmtAdmin& admin, const std::string& templateName,
                        std::initializer_list<std::pair<int64_t, const char*>> policies) {
    for (auto [pid, cloud] : policies) {
        KQMgmtAdmin::Policy p;
        p.id = pid;
        p.name = "p" + std::to_string(pid);
        p.templates = {templateName};
        p.cloud = cloud;
        std::string err;
        int64_t id = 0;
        ASSERT_EQ(0, admin.addPolicy(p, id, err)) << err;
    }
}

}
