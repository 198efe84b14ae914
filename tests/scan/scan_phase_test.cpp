/*
 * Drives LMScan::ScanPhase over a folder tree and reads back from the database which files were
 * registered and which component properties were written. The cases cover folder filters and
 * subfolder settings, single files and wildcards, log-folder variables, backslash and UNC paths,
 * empty and missing input, event logs, renames between scans, and a damaged database. ScanFixture
 * supplies the temporary folder, the database, the platform, the registry and the log-capture
 * helpers that every test here relies on.
 */
#include "ScanFixture.h"

using LogMonitoring::LMScan;
using LogMonitoring::MonitoringDataSet;
using LogMonitoring::MonitoringEventLogContent;
using LogMonitoring::MonitoringTextLog;
using LogMonitoring::MonitoringTextLogNoHeader;
using namespace scantest;

namespace {

// The tree mixes matching and non-matching names, a subfolder, and the monitor's own log names. Of
// those, only LogMonitoring.log.gz ever appears in an expected set.
struct ScanPhase : ScanFixture {
    std::string logs = tmp.file("content/logs");
    // The scan number comes from the process id, reduced to below 100000.
    LMScan scan{static_cast<int>(::getpid() % 100000)};

    void SetUp() override {
        ScanFixture::SetUp();
        file(logs + "/app.log");
        file(logs + "/app.txt");
        file(logs + "/data.bin");
        file(logs + "/sub/deep.log");
        file(logs + "/LogMonitoring.log");
        file(logs + "/LogMonitorControlProcess.log.1");
        file(logs + "/LogMonitoring.log.gz");
    }

    // The helper defaults to component 9, the fixture's database and text logs. The filter is
    // taken by value because ScanPhase may rewrite it; the empty-filter case below shows it
    // becoming "*".
    int run(std::vector<std::string> paths, std::string filter, int subfolders, int component = 9,
            LogMonitoring::MonitoringType type = MonitoringTextLog, bool unc = false) {
        return scan.ScanPhase(type, paths, platform, filter, subfolders, component, db, "", "", unc, false, false);
    }
};

}

TEST_F(ScanPhase, FolderFilterAndSubfolderSettings) {
    struct Case {
        std::string filter;
        int subfolders;
        std::set<std::string> expected;
    } cases[] = {
        {"*.log*", 0, {logs + "/app.log", logs + "/LogMonitoring.log.gz"}},
        {"*.log*", 1, {logs + "/app.log", logs + "/LogMonitoring.log.gz", logs + "/sub/deep.log"}},
        {"", 0, {logs + "/app.log", logs + "/app.txt", logs + "/data.bin", logs + "/LogMonitoring.log.gz"}},
        {"Torvik logs", 1, {logs + "/app.log", logs + "/app.txt", logs + "/LogMonitoring.log.gz", logs + "/sub/deep.log"}},
    };
    for (auto& c : cases) {
        // Each case gets its own database so that one case's registrations don't leak into the
        // next. Here &c - cases is the case's index.
        LMDBInterface fresh(tmp.file("case" + std::to_string(&c - cases) + ".db"));
        std::string filter = c.filter;
        // The folder is given with a trailing slash, yet the expected paths have a single slash
        // before each name.
        ASSERT_EQ(scan.ScanPhase(MonitoringTextLog, {logs + "/"}, platform, filter, c.subfolders, 1, fresh, "", "",
                                 false, false, false),
                  0)
            << c.filter;
        std::vector<LM_ClientFiles_t2> files;
        fresh.getClientFiles(files);
        std::set<std::string> got;
        for (auto& f : files) got.insert(f.filePath);
        EXPECT_EQ(got, c.expected) << "filter [" << c.filter << "] subfolders " << c.subfolders;
        if (c.filter.empty()) {
            EXPECT_EQ(filter, "*"); // the caller's empty filter becomes "*"
        }
        std::string v;
        // The subfolder property is written only when subfolders are on. The lookup then returns 0
        // with value "1"; otherwise it returns 1 because the property is absent.
        EXPECT_EQ(fresh.getClientComponentProp(1, ComponentTypeSubfolderSetting, "Subfolder Selected", v),
                  c.subfolders ? 0 : 1);
        if (c.subfolders) {
            EXPECT_EQ(v, "1");
        }
    }
}

TEST_F(ScanPhase, SingleFilesWildcardsAndInodes) {
    file(tmp.file("single.log"));
    // A plain file plus a wildcard: without subfolders, app* matches only app.log and app.txt at
    // the top level.
    ASSERT_EQ(run({tmp.file("single.log"), logs + "/app*"}, "*", 0), 0);
    auto files = registered();
    EXPECT_EQ(registeredPaths(), (std::set<std::string>{tmp.file("single.log"), logs + "/app.log", logs + "/app.txt"}));
    struct stat st {};
    ::stat((logs + "/app.log").c_str(), &st);
    // The stored file reference number is the file's inode number.
    EXPECT_EQ(files[logs + "/app.log"].fileReferenceNumber, static_cast<long long>(st.st_ino));

    // A wildcard with subfolders matches the last component at any depth.
    LMDBInterface other(tmp.file("other.db"));
    std::string filter = "*";
    // With subfolders set to 1, the wildcard's last component matches at any depth, so
    // sub/deep.log is included. LogMonitoring.log is still not registered.
    ASSERT_EQ(scan.ScanPhase(MonitoringTextLogNoHeader, {logs + "/*.log"}, platform, filter, 1, 1, other, "", "",
                             false, false, false),
              0);
    std::vector<LM_ClientFiles_t2> v;
    other.getClientFiles(v);
    std::set<std::string> got;
    for (auto& f : v) got.insert(f.filePath);
    EXPECT_EQ(got, (std::set<std::string>{logs + "/app.log", logs + "/sub/deep.log"}));
}

TEST_F(ScanPhase, LogDirectoryVariablesAndInvalidPaths) {
    file(logDir + "/app.log");
    file(logDir + "/q.log");
    EvLogCapture log;
    // Both variable forms resolve to logDir, whether followed by a slash or a backslash. The UNC
    // path is dropped before processing because the UNC flag is off. The backslash path fails in
    // processContent, but ScanPhase still returns 0 because the other paths succeeded.
    ASSERT_EQ(run({"%LOG_DIR%/app.log", "%QUILMAR_LOG_DIR%\\q.log", "\\\\server\\share\\x.log", logs + "\\bad"}, "*", 0),
              0);
    EXPECT_EQ(registeredPaths(), (std::set<std::string>{logDir + "/app.log", logDir + "/q.log"}));
    EXPECT_TRUE(log.contains("LMScan::ScanPhase", "Log Dir Path [" + logDir + "]"));
    EXPECT_TRUE(log.contains("LMScan::processContent",
                             "Content path is invalid, it contains backward slash, it may be a windows path"));
    EXPECT_TRUE(log.contains("LMScan::ScanPhase", "Process Content Failed, returning 1"));
    // The UNC path was skipped before processing; with the flag on it reaches processContent and fails there.
    EXPECT_FALSE(log.contains("", "Processing Content : \\\\server"));
    log.clear();
    // With the flag on and the UNC path as the only entry, every path fails and ScanPhase returns
    // 1.
    ASSERT_EQ(run({"\\\\server\\share\\x.log"}, "*", 0, 9, MonitoringTextLog, true), 1);
    EXPECT_TRUE(log.contains("", "Process Content failed for all  paths"));

    // "%LOG_DIR%" alone is the log folder itself.
    LMDBInterface whole(tmp.file("whole.db"));
    std::string filter = "*.log";
    // A variable on its own names the log folder, which is then stored as the content path
    // property of component 1.
    ASSERT_EQ(scan.ScanPhase(MonitoringTextLog, {"%TORVIK_LOG_DIR%"}, platform, filter, 0, 1, whole, "", "", false,
                             false, false),
              0);
    std::string v;
    EXPECT_EQ(whole.getClientComponentProp(1, ComponentTypeContentPath, logDir, v), 0);

    // Without a log folder in the registry the scan gives up at once.
    lmtest::writeFile(registry, "[Platform]\nsPhysicalMachine = scanhost\n");
    KQPlatformInfo::bindInstance(instance, registry);
    log.clear();
    EXPECT_EQ(run({"%LOG_DIR%/app.log"}, "*", 0), 1);
    EXPECT_TRUE(log.contains("LMScan::ScanPhase", -1, "Failed to get log dir"));
}

TEST_F(ScanPhase, EmptyListsMissingFilesAndOtherTypes) {
    EvLogCapture log;
    // An empty list of text logs still returns 0, although the log reports that all paths failed.
    EXPECT_EQ(run({}, "*", 0), 0);
    EXPECT_TRUE(log.contains("LMScan::ScanPhase", "Process Content failed for all  paths"));
    ::mkdir(tmp.file("empty").c_str(), 0755);
    // An empty folder scanned with subfolders returns -5 and writes neither the content path
    // property nor the subfolder property.
    EXPECT_EQ(run({tmp.file("empty")}, "*", 1), -5);
    std::string v;
    EXPECT_EQ(db.getClientComponentProp(9, ComponentTypeContentPath, tmp.file("empty"), v), 1); // not marked
    EXPECT_EQ(db.getClientComponentProp(9, ComponentTypeSubfolderSetting, "Subfolder Selected", v), 1);
    // A path that doesn't exist returns 1.
    EXPECT_EQ(run({tmp.file("does-not-exist")}, "*", 0), 1);
    // The data-set type returns 0 but registers nothing from the folder.
    EXPECT_EQ(run({logs}, "*", 0, 9, MonitoringDataSet), 0);
    EXPECT_TRUE(registered().empty());
}

TEST_F(ScanPhase, NewPathsMergeRenamesAndForgetting) {
    std::string other = tmp.file("content/other");
    file(other + "/o.log");
    EvLogCapture log;
    // The first scan of a folder logs it as new, so its files start from offset 0, and sets its
    // content path property to "1".
    ASSERT_EQ(run({logs, other}, "*.log", 0), 0);
    EXPECT_TRUE(log.contains("LMScan::ScanPhase", "Found New path,will set offset=0 for all files under path [" + logs + "]"));
    std::string v;
    ASSERT_EQ(db.getClientComponentProp(9, ComponentTypeContentPath, logs, v), 0);
    EXPECT_EQ(v, "1");
    auto first = registered();
    ASSERT_EQ(first.size(), 2u);

    ASSERT_EQ(::rename((logs + "/app.log").c_str(), (logs + "/renamed.log").c_str()), 0);
    log.clear();
    // The second scan lists only logs. The renamed file keeps the file id it had under its old
    // name. Both the file under other and other's content path property are removed.
    ASSERT_EQ(run({logs}, "*.log", 0), 0); // "other" is no longer configured
    EXPECT_FALSE(log.contains("", "Found New path"));
    auto second = registered();
    EXPECT_EQ(second.size(), 1u);
    ASSERT_TRUE(second.count(logs + "/renamed.log"));
    EXPECT_EQ(second[logs + "/renamed.log"].fileId, first[logs + "/app.log"].fileId);
    EXPECT_EQ(db.getClientComponentProp(9, ComponentTypeContentPath, other, v), 1);
}

TEST_F(ScanPhase, EventLogsAreRegisteredByName) {
    ASSERT_EQ(run({"Application", "System"}, "*", 0, 9, MonitoringEventLogContent), 0);
    auto files = registered();
    ASSERT_EQ(files.size(), 2u);
    // Event logs are registered by their names rather than by paths; Application gets reference
    // number 1.
    EXPECT_EQ(files["Application"].fileReferenceNumber, 1);
    // An empty list of event logs returns -5, unlike the empty list of text logs, which returned
    // 0.
    EXPECT_EQ(run({}, "*", 0, 9, MonitoringEventLogContent), -5);
}

TEST_F(ScanPhase, ADatabaseFailureIsReturnedAsIs) {
    // A file of 4096 'z' bytes can't be opened as a database. ScanPhase hands back the database
    // layer's error code, kErrorBase + 26, unchanged.
    lmtest::writeFile(tmp.file("broken.db"), std::string(4096, 'z'));
    LMDBInterface broken(tmp.file("broken.db"));
    std::string filter = "*";
    int rc = scan.ScanPhase(MonitoringTextLog, {logs}, platform, filter, 0, 1, broken, "", "", false, false, false);
    EXPECT_EQ(rc, LMDBInterface::kErrorBase + 26);
}
