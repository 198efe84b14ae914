/*
 * Tests the core-name helpers: building a core name from a UTC time, factor and policy id, reading
 * the factor back from a URL, checking week and day cores against a time range, and filtering a
 * policy-to-shards map to that range. It also tests filling that map from the engine's core
 * listing over HTTP, using a local peer that answers with canned bodies. A fixture writes a
 * registry file and a management database with two clients, then tests where the analytics host
 * and port come from: the registry's port key or the node property procedure. FarZone sets a
 * process-wide TZ for one test and restores it afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "LMHttpPeer.h"
#include "indexing/LMCoreNames.h"
#include "platform/log/EvLMDebug.h"
#include "platform/mgmt/KQManagementDB.h"
#include "platform/mgmt/KQMgmtAdmin.h"
#include "platform/registry/KQPlatformInfo.h"
#include "support/TestSupport.h"

using namespace LogMonitoring;

namespace {

constexpr time_t kMarch7At0030 = 1615077000; // 2021-03-07 00:30:00 UTC, a Sunday
constexpr time_t kJan1 = 1609459200;         // 2021-01-01 00:00:00 UTC, a Friday

// Runs the body with the process's zone set to one far from UTC, then restores it.
class FarZone {
public:
    // Saves any existing TZ so the destructor can put it back; tzset makes the C time functions
    // read the new value.
    FarZone() {
        const char* tz = std::getenv("TZ");
        had_ = tz != nullptr;
        if (had_) old_ = tz;
        setenv("TZ", "Pacific/Kiritimati", 1); // UTC+14: 00:30 UTC is already the afternoon there
        tzset();
    }
    // Unsets TZ if none was set before, so the process ends up as it started.
    ~FarZone() {
        if (had_) setenv("TZ", old_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    bool had_ = false;
    std::string old_;
};

// The expected names follow the UTC date even though the process zone is UTC+14.
TEST(CoreNames, NamesComeFromTheUtcCalendar) {
    FarZone zone;
    struct Case {
        time_t time;
        int factor;
        const char* name;
    };
    // The day name has no zero padding, while the week number is two digits; 1 January 2021 falls
    // in week 00, and the unknown factor 7 yields just the prefix and policy id.
    const Case cases[] = {
        {kMarch7At0030, kLMFactorDay, "kqcorelm_12_2021_3_7"},
        {kMarch7At0030, kLMFactorWeek, "kqcorelm_12_W09_2021"},
        {kMarch7At0030, kLMFactorMonth, "kqcorelm_12_M3_2021"},
        {kJan1, kLMFactorWeek, "kqcorelm_12_W00_2021"},
        {kJan1, 7, "kqcorelm_12_"},
    };
    for (const Case& c : cases) {
        std::string name;
        getCoreName(c.time, name, c.factor, 12);
        EXPECT_EQ(c.name, name);
        // A name built with factor 7 has no date part and reads back as a day core.
        EXPECT_EQ(c.factor == 7 ? kLMFactorDay : c.factor, getFactorForCoreName("127.0.0.1:8983/solr/" + name));
    }
    // Week 9 here agrees with the W09 name built above.
    int day = 0, week = 0, month = 0, year = 0;
    getFactorsForGivenTime(kMarch7At0030, day, week, month, year);
    EXPECT_EQ(7, day);
    EXPECT_EQ(9, week);
    EXPECT_EQ(3, month);
    EXPECT_EQ(2021, year);
    // The part is seeded with -5 to show that the day factor leaves it unchanged, while the month
    // factor sets it to 3.
    int part = -5;
    getFactorParts(kMarch7At0030, kLMFactorDay, year, part);
    EXPECT_EQ(-5, part);
    getFactorParts(kMarch7At0030, kLMFactorMonth, year, part);
    EXPECT_EQ(3, part);
}

// Both ranges include their end points and cross a year boundary.
TEST(CoreNames, RangeTestsOfWeekMonthAndDayCores) {
    const std::string base = "127.0.0.1:8983/solr/";
    struct Case {
        std::string core;
        bool valid;
    };
    // Week 50 of 2020 to week 2 of 2021.
    for (const Case& c : {Case{"kqcorelm_7_W51_2020", true}, Case{"kqcorelm_7_W01_2021", true},
                          Case{"kqcorelm_7_W50_2020", true}, Case{"kqcorelm_7_W02_2021", true},
                          Case{"kqcorelm_7_W03_2021", false}, Case{"kqcorelm_7_W49_2020", false}}) {
        // The arguments are start week and year, then end week and year.
        EXPECT_EQ(c.valid, checkWhetherUrlIsValidForGivenTime(base + c.core, 50, 2020, 2, 2021, kLMFactorWeek))
            << c.core;
    }
    // 2020-12-30 to 2021-01-02; a plain core has too few pieces to be a day core.
    for (const Case& c : {Case{"kqcorelm_7_2020_12_31", true}, Case{"kqcorelm_7_2021_1_1", true},
                          Case{"kqcorelm_7_2020_12_30", true}, Case{"kqcorelm_7_2021_1_3", false},
                          Case{"kqcorelm_7_2020_12_29", false}, Case{"kqcorelm2", false}}) {
        // The arguments are day, month and year of the start, then of the end.
        EXPECT_EQ(c.valid, checkWhetherDayCoreUrlIsValidForGivenTime(base + c.core, 30, 12, 2020, 2, 1, 2021))
            << c.core;
    }
    // A host whose name holds a marker does not make a day core a month core.
    EXPECT_EQ(kLMFactorDay, getFactorForCoreName("my_Mhost:8983/solr/kqcorelm_7_2021_1_1"));

    // Policy 7 holds one in-range day core, one out-of-range day core and a plain core; policy 8
    // holds a week and a month core in range and a month core past the end.
    LMShardsMap shards{{7, {base + "kqcorelm_7_2020_12_31", base + "kqcorelm_7_2021_1_3", base + "kqcorelm2"}},
                       {8, {base + "kqcorelm_8_W00_2021", base + "kqcorelm_8_M12_2020", base + "kqcorelm_8_M2_2021"}}};
    const time_t start = 1609286400; // 2020-12-30
    const time_t end = 1609545600;   // 2021-01-02
    std::string all, only8;
    // Only in-range URLs are kept, joined by commas, with policy 7 before policy 8.
    filterTimeOnCompleteShardsList(shards, all, start, end);
    EXPECT_EQ(base + "kqcorelm_7_2020_12_31," + base + "kqcorelm_8_W00_2021," + base + "kqcorelm_8_M12_2020", all);
    // Only the listed policies are searched; 99 is not in the map and adds nothing.
    filterTimeOnAssociatedShardsList(shards, {8, 99}, only8, start, end);
    EXPECT_EQ(base + "kqcorelm_8_W00_2021," + base + "kqcorelm_8_M12_2020", only8);
}

// The first body mixes plain names, policies 0 and x, a name with no date and a bare number; only
// policies 12 and 13 produce map entries.
TEST(CoreNames, ShardsMapFromTheEnginesCoreList) {
    struct Case {
        const char* name;
        std::string body;
        size_t policies;
        const char* log;
    };
    const Case cases[] = {
        {"partitioned cores",
         R"({"response":["kqcorelm0","kqcorelm_12_2021_3_7","kqcorelm_12_W09_2021","kqcorelm_0_2021_1_1",
             "kqcorelm_x_2021_1_1","kqcorelm_5",7,"kqcorelm_13_M3_2021"]})",
         2, nullptr},
        {"plain cores only", R"({"response":["kqcorelm0","kqcorelm1","kqcorelm2","kqcorelm3"]})", 0, nullptr},
        {"no list", R"({"response":{"a":1}})", 0, "No cores returned as output"},
        {"not json", "<html>oops</html>", 0, "failed to unserialize json response"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The peer answers every request with the current case's body.
        lmtest::HttpPeer peer([&](const httplib::Request&, httplib::Response& res) {
            res.set_content(c.body, "application/json");
        });
        EvLogCapture capture;
        LMShardsMap shards;
        populateLMScalePolicyToShardsMap("127.0.0.1", std::to_string(peer.port()), shards);
        EXPECT_EQ(c.policies, shards.size());
        if (c.log) {
            EXPECT_TRUE(capture.contains("", c.log));
        }
        // Whatever the body, at least one request is made, and the first is a GET of the cores
        // listing.
        ASSERT_FALSE((peer.requestCount() == 0));
        EXPECT_EQ("GET", peer.requests()[0].method);
        EXPECT_EQ("/solr/api/admin/cores", peer.requests()[0].path);
        if (c.policies == 2) {
            const std::string prefix = "127.0.0.1:" + std::to_string(peer.port()) + "/solr/";
            // Each URL is host:port/solr/ plus the core name, kept in the order the listing gave.
            EXPECT_EQ((std::vector<std::string>{prefix + "kqcorelm_12_2021_3_7", prefix + "kqcorelm_12_W09_2021"}),
                      shards[12]);
            EXPECT_EQ(std::vector<std::string>{prefix + "kqcorelm_13_M3_2021"}, shards[13]);
        }
    }
    // With nothing listening on the port, the existing entry for policy 4 is kept and the failure
    // is logged.
    EvLogCapture capture;
    LMShardsMap shards{{4, {"kept"}}};
    populateLMScalePolicyToShardsMap("127.0.0.1", std::to_string(lmtest::freeLoopbackPort()), shards);
    EXPECT_EQ(1u, shards.size());
    EXPECT_TRUE(capture.contains("", "failed to get status query for host:[127.0.0.1]"));
}

// The registry names engine1 as the physical machine; SetUp registers client 9 for it and client
// 10, "bare", with no properties.
class AnalyticsAddress : public ::testing::Test {
protected:
    void write(const std::string& extra) {
        lmtest::writeFile(dir_.file("registry.ini"), "[Platform]\nsInstanceName = CoreNamesTest\nsManagementDB = " +
                                                         dir_.file("mgmt.db") + "\nsPhysicalMachine = engine1\n" +
                                                         extra);
        // Points platform lookups at the new file, so each rewrite takes effect for the calls that
        // follow.
        KQPlatformInfo::useRegistryFile(dir_.file("registry.ini"));
    }
    void SetUp() override {
        write("");
        KQManagementDB db;
        ASSERT_EQ(0, db.open());
        std::string err;
        int64_t id = 0;
        ASSERT_EQ(0, KQMgmtAdmin(db).addClient({9, "engine1", "", "analytics.example", 8400}, id, err)) << err;
        ASSERT_EQ(0, KQMgmtAdmin(db).addClient({10, "bare", "", "bare.example", 8401}, id, err)) << err;
    }
    // Returns -1 when the database cannot be opened, otherwise the admin call's own result.
    int setProperty(const std::string& client, const std::string& name, const std::string& value) {
        KQManagementDB db;
        if (db.open() != 0) return -1;
        std::string err;
        return KQMgmtAdmin(db).setNodeProperty(client, name, value, err);
    }
    lmtest::TempDir dir_{"lmcorenames"};
};

// The host and client id come from client 9, which matches engine1, and the port comes from the
// registry; neither the procedure nor its log lines appear.
TEST_F(AnalyticsAddress, RegistryPortNeedsNoManagementRequest) {
    write("[Analytics]\nanalyticsPort = 8985\n");
    EvLogCapture capture;
    std::string host;
    int port = 0;
    uint64_t clientId = 0;
    ASSERT_EQ(0, getHostAndPortInfo(host, port, clientId));
    EXPECT_EQ("analytics.example", host);
    EXPECT_EQ(8985, port);
    EXPECT_EQ(9u, clientId);
    EXPECT_FALSE(capture.contains("", "So making API call"));
    EXPECT_FALSE(capture.contains("getAnalyticsPortNumber", ""));
}

// The second analyticsPort value replaces the first, and setting a property on an unknown client
// fails.
TEST_F(AnalyticsAddress, PortFromTheNodeMetadataProcedure) {
    ASSERT_EQ(0, setProperty("engine1", "otherThing", "x"));
    ASSERT_EQ(0, setProperty("engine1", "analyticsPort", "8990"));
    ASSERT_EQ(0, setProperty("engine1", "analyticsPort", "8991")); // replaces
    ASSERT_EQ(0, setProperty("bare", "unrelated", "1"));
    EXPECT_NE(0, setProperty("nobody", "analyticsPort", "1"));
    struct Case {
        uint64_t client;
        int rc; // 0, or just "non-zero"
        int port;
        const char* log;
    };
    const Case cases[] = {
        {9, 0, 8991, "Analytics Port number is 8991"},
        {10, 1, -1, "There is no analytics port number"},
        {77, 1, -1, "failed to execute SP[AppGetNodeMetaProp]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.client);
        EvLogCapture capture;
        int port = -1;
        const int rc = getAnalyticsPortNumber(c.client, port);
        // Only zero or non-zero is compared, since the failing return codes are not pinned.
        EXPECT_EQ(c.rc == 0, rc == 0);
        EXPECT_EQ(c.port, port);
        EXPECT_TRUE(capture.contains("", c.log));
    }
    // Without the registry key the whole address comes through the procedure.
    EvLogCapture capture;
    std::string host;
    int port = 0;
    uint64_t clientId = 0;
    ASSERT_EQ(0, getHostAndPortInfo(host, port, clientId));
    EXPECT_EQ(8991, port);
    EXPECT_TRUE(capture.contains("", "Not able to find analytics port number from registry. So making API call"));
}

// Client 10 has no properties at all here, unlike the previous test where it has one unrelated
// property.
TEST_F(AnalyticsAddress, ANodeWithoutPropertiesIsNotConfigured) {
    int port = -1;
    EvLogCapture capture;
    EXPECT_NE(0, getAnalyticsPortNumber(10, port));
    EXPECT_TRUE(capture.contains("", "Analayitcs service is not configured"));
    // A registry with no analytics section sends the lookup to the procedure, and engine1 has no
    // port property in this test.
    write("\n"); // no analytics port in the registry: getHostAndPortInfo fails with the procedure
    std::string host;
    uint64_t clientId = 0;
    EXPECT_EQ(1, getHostAndPortInfo(host, port, clientId));
}

} // namespace
