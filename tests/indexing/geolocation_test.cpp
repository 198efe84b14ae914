// IPv4 discovery and geolocation against a peer that plays both the location service (a get
// answered with coordinates) and the reverse-geocoding service (a post answered with XML), with
// the local database on a temporary file.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "indexing/LMCIHelper.h"
#include "indexing/LMHttpPeer.h"
#include "platform/localdb/LMDBInterface.h"
#include "platform/log/EvLMDebug.h"
#include "support/TestSupport.h"

namespace {

using LogMonitoring::LMCIHelper;

// Builds one field in the exact text the helper appends, with the name quoted after "name = " and
// a newline after the closing tag. Expected documents are concatenations of these and are compared
// byte for byte, so this spacing must match the helper's.
std::string field(const std::string& name, const std::string& value) {
    return "<field name = \"" + name + "\">" + value + "</field>\n";
}

// Each test gets its own temporary folder, local database file, peer and helper. Members are built
// in declaration order: the peer's handler reads locationReply and reverseFails, both declared
// above it, and db needs dir first. The helper is only wired to db and the peer in SetUp, once
// every member exists.
class GeolocationTest : public ::testing::Test {
protected:
    lmtest::TempDir dir{"lmgeo"};
    std::string locationReply = "status=ok latitude: 37.7749, longitude: -122.4194 accuracy=30";
    // Written by the test body and read inside the peer's handler, hence atomic.
    std::atomic<bool> reverseFails{false};
    // Any path other than "/locate" is treated as the reverse-geocoding post. Its reply names
    // country code "US" and state "California". The expected fields carry them lowercased, while
    // the local table keeps them as sent.
    lmtest::HttpPeer peer{[this](const httplib::Request& req, httplib::Response& res) {
        if (req.path == "/locate") {
            res.set_content(locationReply, "text/plain");
        } else if (reverseFails) {
            res.status = 503;
        } else {
            res.set_content("<ReverseGeoRS><location><country code=\"US\">United States</country>"
                            "<state code=\"CA\">California</state></location></ReverseGeoRS>",
                            "text/xml");
        }
    }};
    LMDBInterface db{dir.file("local.db")};
    LMCIHelper helper;
    EvLogCapture capture;

    void SetUp() override {
        ASSERT_TRUE(peer.running());
        configure(helper);
    }

    // The location URL already carries "version=2", and the helper appends ip, key, user and
    // timestamp after it, as the second test checks. An empty key gives a helper with no service
    // key.
    void configure(LMCIHelper& h, const std::string& key = "key1") {
        h.geoDiscoveryEnabled = true;
        h.setDBInterface(&db);
        h.setGeolocationService(peer.url("/locate?version=2"), peer.url("/reverse"), key, "user1");
    }

    // Expects 1 even when nothing is found, so the returned text, not the result code, tells
    // whether an address was resolved.
    static std::string discover(LMCIHelper& h, const std::string& text) {
        h.currentDoc.clear();
        EXPECT_EQ(h.discoverIPAndAddToCIDoc(text, h.currentDoc), 1);
        return h.currentDoc;
    }
};

const std::string kResolvedFields =
    field("countrycode_ss", "us") + field("state_ss", "california") +
    field("countrystate_tp", "us\\california\\37.7749,-122.4194") + field("keys", "State") +
    field("keyVals", "StateKQ_DIS_DELcalifornia") + field("keys", "Country") + field("keyVals", "CountryKQ_DIS_DELus") +
    field("ipAddress_ss", "8.8.8.8") + field("keys", "IpAddress") + field("keyVals", "IpAddressKQ_DIS_DEL8.8.8.8");

// Covers 10/8, 172.16 to 172.31 and 192.168 addresses between different delimiters, an address
// inside a revision marker and a three-part number. None may produce fields or reach the peer.
TEST_F(GeolocationTest, PrivateAndRevisionAddressesAreNotLookedUp) {
    for (const char* text : {"from 10.1.2.3 port 22", "via 172.16.0.9 ", "via 172.31.255.1)", "at [192.168.1.1]",
                             "$Revision: 1.2.3.4 $", "no address 1.2.3 here"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(discover(helper, text), "");
    }
    EXPECT_EQ(peer.requestCount(), 0u);
}

// The first sighting costs exactly two requests: a get for coordinates, then a post of XML
// carrying the key, the user and the parsed point. The timestamp in the get varies, so only the
// text before its value is matched.
TEST_F(GeolocationTest, PublicAddressIsResolvedOnceThenAnsweredFromMemoryAndTheLocalTable) {
    EXPECT_EQ(discover(helper, "accepted connection from 8.8.8.8 port 53"), kResolvedFields);

    const std::vector<lmtest::SeenRequest> seen = peer.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_NE(seen[0].target.find("version=2&ip=8.8.8.8&key=key1&user=user1&timestamp="), std::string::npos)
        << seen[0].target;
    EXPECT_EQ(seen[1].method, "POST");
    EXPECT_EQ(seen[1].header("Content-Type"), "text/xml");
    EXPECT_NE(seen[1].body.find(" <key key=\"key1\" username=\"user1\" />"), std::string::npos) << seen[1].body;
    EXPECT_NE(seen[1].body.find(" <point> <latitude>37.7749</latitude> <longitude>-122.4194</longitude> </point>"),
              std::string::npos)
        << seen[1].body;

    std::string latitude, longitude, country, state;
    // The 7 is a window in days; the address was stored just now, so it falls inside it.
    ASSERT_TRUE(db.wasIPCachedRecently("8.8.8.8", 7));
    ASSERT_EQ(db.selectGeoIPLocation("8.8.8.8", latitude, longitude, country, state), 0);
    EXPECT_EQ(latitude + " " + longitude + " " + country + " " + state, "37.7749 -122.4194 US California");

    // Seen again by the same helper: from its memory.
    EXPECT_EQ(discover(helper, "again from '8.8.8.8'"), kResolvedFields);
    // A second helper over the same database: from the local table, which was used this week.
    LMCIHelper second;
    // A fresh helper starts with an empty memory. It is answered with no third request and holds
    // the address in geoCache afterwards, which shows it read the shared table and then remembered
    // the result.
    configure(second);
    EXPECT_EQ(discover(second, "later from \"8.8.8.8\""), kResolvedFields);
    EXPECT_EQ(second.geoCache.count("8.8.8.8"), 1u);
    EXPECT_EQ(peer.requestCount(), 2u);
}

// With an empty key, neither the address lookup nor the coordinate lookup sends or stores
// anything. The coordinate call still returns 1, and an error naming the reverse-geocoding URL is
// logged.
TEST_F(GeolocationTest, NothingIsRequestedWithoutAServiceKey) {
    LMCIHelper keyless;
    configure(keyless, "");
    EXPECT_EQ(discover(keyless, "from 8.8.8.8 "), "");
    keyless.currentDoc.clear();
    EXPECT_EQ(keyless.discoverAndAddLatLng("lat=1.5 lng=2.5", keyless.currentDoc, ""), 1);
    EXPECT_EQ(keyless.currentDoc, "");
    EXPECT_EQ(peer.requestCount(), 0u);
    EXPECT_FALSE(db.wasIPCachedRecently("8.8.8.8", 7));
    EXPECT_TRUE(capture.contains("", -1, "ERROR calling SkyhookURL: " + peer.url("/reverse")));
}

// A 503 from reverse geocoding leaves the document empty and nothing in the table or in memory, so
// the retry asks again. Two requests per attempt make the four counted below.
TEST_F(GeolocationTest, FailedReverseGeocodingIsNotRemembered) {
    reverseFails = true;
    EXPECT_EQ(discover(helper, "from 8.8.8.8 "), "");
    EXPECT_FALSE(db.wasIPCachedRecently("8.8.8.8", 7));
    EXPECT_EQ(helper.geoCache.count("8.8.8.8"), 0u);

    // Once the service answers again, the address is resolved.
    reverseFails = false;
    EXPECT_EQ(discover(helper, "from 8.8.8.8 "), kResolvedFields);
    EXPECT_EQ(peer.requestCount(), 4u);
}

// Accepted spellings: lat=/lng= separated by a tab, quoted Latitude:/Longitude: values across a
// line break, and JSON-style "lat"/"long" with escaped quotes, which the raw string keeps.
// Upper-case LAT/LNG with blanks return 0 and send nothing, and so do whole numbers.
TEST_F(GeolocationTest, CoordinatesAreReadInTheServicesSpellings) {
    struct Case {
        std::string text;
        int result;
        std::string point; // what the reverse-geocoding request carries
    };
    const std::vector<Case> cases = {
        {"lat=1.5\tlng=-2.25", 1, "<latitude>1.5</latitude> <longitude>-2.25</longitude>"},
        {"Latitude:\"51.5074\",\nLongitude:\"-0.1278\"", 1, "<latitude>51.5074</latitude> <longitude>-0.1278</longitude>"},
        {R"({\"lat\":48.85,\"long\":2.35})", 1, "<latitude>48.85</latitude> <longitude>2.35</longitude>"},
        {"LAT 10.0 ; LNG 20.0", 0, ""},
        {"lat=12 lng=13", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The peer's count grows across cases, so each case compares against its own starting
        // count.
        const size_t before = peer.requestCount();
        helper.currentDoc.clear();
        EXPECT_EQ(helper.discoverAndAddLatLng(c.text, helper.currentDoc, ""), c.result);
        if (c.result == 0) {
            EXPECT_EQ(peer.requestCount(), before);
            continue;
        }
        ASSERT_EQ(peer.requestCount(), before + 1);
        EXPECT_NE(peer.requests().back().body.find(c.point), std::string::npos) << peer.requests().back().body;
        // No address: the location fields without the address ones, and nothing remembered.
        EXPECT_NE(helper.currentDoc.find(field("countrycode_ss", "us")), std::string::npos);
        EXPECT_EQ(helper.currentDoc.find("ipAddress_ss"), std::string::npos);
    }
    EXPECT_TRUE(helper.geoCache.empty());
}

// The addresses just outside each private range are public. Malformed text (three or five parts,
// an empty part, an empty string) counts as private, so it is never looked up. Leading zeros are
// tolerated only up to a length: the 19-byte address is public and the 20-byte one private.
TEST(GeolocationPrivateAddress, Table) {
    struct Case {
        const char* ip;
        bool isPrivate;
    };
    const std::vector<Case> cases = {
        {"10.0.0.1", true},     {"10.255.255.255", true}, {"172.15.0.1", false},  {"172.16.0.1", true},
        {"172.31.9.9", true},   {"172.32.0.1", false},    {"192.168.0.1", true},  {"192.169.0.1", false},
        {"8.8.8.8", false},     {"11.0.0.1", false},      {"1.2.3", true},        {"1.2.3.4.5", true},
        {"1..2.3", true},       {"", true},               {"0000000001.2.3.4444", false},
        {"00000000001.2.3.4444", true}, // 20 bytes
    };
    // The helper needs neither a database nor a service for this check.
    LMCIHelper helper;
    for (const Case& c : cases) EXPECT_EQ(helper.isPrivateIPAddress(c.ip), c.isPrivate) << c.ip;
}

}
