/*
 * Tests LMDBInterface against a real SQLite file in a temporary folder. It covers the schema and
 * journal mode, taking the path from the registry, and failures for a file that is not a database
 * or is locked by another process. It also covers component properties, transactions, merging scan
 * rows into lasting file ids, forgetting content, committed and pending offsets, the geolocation
 * cache and the queries a monitoring pass uses. Errors come back as kErrorBase plus the SQLite
 * result code, while several lookups return 1 when no row matches. Some tests open the file
 * directly with sqlite3 to inspect or change what the interface stored.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "platform/localdb/LMDBInterface.h"
#include "platform/log/EvLMDebug.h"
#include "platform/registry/KQPlatformInfo.h"
#include "support/TestSupport.h"

namespace {

// Members are initialised in declaration order: the folder, then the path inside it, then the
// interface on that path. Reordering them would build db from an empty path. Tests call methods
// without connect(), and the file appears anyway, as PathComesFromTheRegistry checks.
struct DB : ::testing::Test {
    lmtest::TempDir dir{"lmdb"};
    std::string path = dir.file("local.db");
    LMDBInterface db{path};

    // Adds a row to the scan table for path p with identifier frn, leaving the other columns empty
    // or zero.
    int scanRow(const std::string& p, long long frn) {
        std::string s = p;
        return db.insertFileInClientFileScanTable(s, frn, "", 0, 0);
    }
    // Rows of the client files table, keyed by path. Two rows with the same path would collapse
    // into one entry.
    std::map<std::string, LM_ClientFiles_t2> files() {
        std::vector<LM_ClientFiles_t2> v;
        EXPECT_EQ(db.getClientFiles(v), 0);
        std::map<std::string, LM_ClientFiles_t2> m;
        for (auto& f : v) m[f.filePath] = f;
        return m;
    }
};

}

// After connect and disconnect, a separate connection must find each of the seven tables exactly
// once. It must also report journal mode "wal", which SQLite keeps in the file itself.
TEST_F(DB, CreatesTheSevenTablesInWalMode) {
    ASSERT_EQ(db.connect(), 0);
    ASSERT_EQ(db.disconnect(), 0);
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    for (const char* t : {"LM_ClientFiles", "LM_ClientFilesForScan", "LM_ClientFilesForScanUNC", "LM_ClientFilesProp",
                          "LM_ClientComponentProp", "LM_ClientIPGeoLocation", "LM_ClientRunningStatus"}) {
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name=?", -1, &st,
                                     nullptr),
                  SQLITE_OK);
        sqlite3_bind_text(st, 1, t, -1, SQLITE_STATIC);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(st, 0), 1) << t;
        sqlite3_finalize(st);
    }
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(raw, "PRAGMA journal_mode", -1, &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "wal");
    sqlite3_finalize(st);
    sqlite3_close(raw);
}

// bindInstance ties an instance name to a registry file, and setFocus picks the instance that a
// default-constructed LMDBInterface reads sLocalDB from. Writing a property creates the database
// at that path.
TEST_F(DB, PathComesFromTheRegistry) {
    std::string reg = dir.file("registry.ini");
    lmtest::writeFile(reg, "[Platform]\nsLocalDB = " + dir.file("fromreg.db") + "\n");
    KQPlatformInfo::bindInstance("lmdbRegistryTest", reg);
    KQPI_Focus::setFocus("lmdbRegistryTest");
    LMDBInterface fromRegistry;
    EXPECT_EQ(fromRegistry.updateClientComponentProp(1, ComponentTypeSubfolderSetting, "Subfolder Selected", "1"), 0);
    EXPECT_EQ(fromRegistry.path(), dir.file("fromreg.db"));
    EXPECT_EQ(::access(dir.file("fromreg.db").c_str(), F_OK), 0);
    // An instance name that was never bound has no local database. connect() returns kErrorBase
    // plus nothing and logs the reason.
    KQPI_Focus::setFocus("lmdbNoRegistry");
    LMDBInterface unconfigured;
    EvLogCapture log;
    EXPECT_EQ(unconfigured.connect(), LMDBInterface::kErrorBase);
    EXPECT_TRUE(log.contains("", "no local database configured"));
    // Leaves an empty focus behind, so the instance chosen here does not remain selected after the
    // test.
    KQPI_Focus::setFocus("");
}

// 8192 bytes of 'x' carry no SQLite header, so connect fails with kErrorBase plus SQLITE_NOTADB.
// Later calls fail as well.
TEST_F(DB, AFileThatIsNotADatabaseFailsWithALogLine) {
    lmtest::writeFile(path, std::string(8192, 'x'));
    EvLogCapture log;
    int rc = db.connect();
    EXPECT_EQ(rc, LMDBInterface::kErrorBase + SQLITE_NOTADB);
    EXPECT_NE(db.cleanClientTableForScan(), 0);
    std::string v;
    int prop = db.getClientComponentProp(1, ComponentTypeContentPath, "/x", v);
    EXPECT_NE(prop, 0);
    // A return of 1 means "no such property", so an open failure must give a different non-zero
    // code.
    EXPECT_NE(prop, 1); // never mistaken for "no such property"
    EXPECT_TRUE(log.contains("LMDBInterface::connect", -1, "not a database"));
}

// A forked child holds an exclusive transaction on the file. The "ready" pipe reports whether the
// lock was taken, and the "release" pipe keeps the child waiting until the parent has finished its
// checks.
TEST_F(DB, ADatabaseLockedByAnotherProcessFailsAfterTheTimeout) {
    ASSERT_EQ(db.connect(), 0);
    ASSERT_EQ(db.disconnect(), 0);
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sqlite3* raw = nullptr;
        sqlite3_open(path.c_str(), &raw);
        int rc = sqlite3_exec(raw, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
        // 'y' only when BEGIN EXCLUSIVE succeeded; the parent stops otherwise, because the timing
        // check below would mean nothing.
        char c = rc == SQLITE_OK ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        (void)!read(release[0], &c, 1); // until the parent is done
        // _exit ends the forked child without running the test framework's exit handlers a second
        // time. Closing the process releases its lock.
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    // With a 200 ms busy timeout the insert must wait and then fail with SQLITE_BUSY. The check
    // asks for at least 150 ms, which leaves room for timer slack.
    db.setBusyTimeout(200);
    EvLogCapture log;
    auto start = std::chrono::steady_clock::now();
    std::string p = "/var/log/a.log";
    int rc = db.insertFileInClientFileScanTable(p, 1, "", 0, 0);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(rc, LMDBInterface::kErrorBase + SQLITE_BUSY);
    EXPECT_GE(waited, std::chrono::milliseconds(150));
    // Starting a transaction also fails while the other process holds the lock.
    EXPECT_NE(db.beginTransaction(), 0);
    EXPECT_TRUE(log.contains("LMDBInterface::insertFileInClientFileScanTable", -1, "locked"));
    (void)!write(release[1], "x", 1);
    int status = 0;
    waitpid(child, &status, 0);
    // Once the child has exited and its lock is gone, the same insert succeeds.
    EXPECT_EQ(db.insertFileInClientFileScanTable(p, 1, "", 0, 0), 0);
    close(ready[0]); close(ready[1]); close(release[0]); close(release[1]);
}

TEST_F(DB, ComponentPropertiesAndTransactions) {
    std::string v;
    // Before any write, the lookup returns 1 for a missing property.
    EXPECT_EQ(db.getClientComponentProp(3, ComponentTypeContentPath, "/logs", v), 1);
    EXPECT_EQ(db.updateClientComponentProp(3, ComponentTypeContentPath, "/logs", "1"), 0);
    EXPECT_EQ(db.updateClientComponentProp(3, ComponentTypeSubfolderSetting, "Subfolder Selected", "0"), 0);
    // Writing "0" and then "1" for the same key leaves one value, the last one.
    EXPECT_EQ(db.updateClientComponentProp(3, ComponentTypeSubfolderSetting, "Subfolder Selected", "1"), 0);
    EXPECT_EQ(db.getClientComponentProp(3, ComponentTypeContentPath, "/logs", v), 0);
    EXPECT_EQ(v, "1");
    EXPECT_EQ(db.getClientComponentProp(3, ComponentTypeSubfolderSetting, "Subfolder Selected", v), 0);
    EXPECT_EQ(v, "1");
    // Properties are kept per component: component 4 does not see component 3's entry.
    EXPECT_EQ(db.getClientComponentProp(4, ComponentTypeContentPath, "/logs", v), 1);

    bool empty = false;
    // A rolled-back insert leaves the scan table empty, while the same insert ended with
    // endTransaction stays.
    ASSERT_EQ(db.beginTransaction(), 0);
    EXPECT_EQ(scanRow("/a", 1), 0);
    EXPECT_EQ(db.rollBackTransaction(), 0);
    EXPECT_EQ(db.isFilesScanTableEmpty(empty, false), 0);
    EXPECT_TRUE(empty);
    ASSERT_EQ(db.beginTransaction(), 0);
    EXPECT_EQ(scanRow("/a", 1), 0);
    EXPECT_EQ(db.endTransaction(), 0);
    EXPECT_EQ(db.isFilesScanTableEmpty(empty, false), 0);
    EXPECT_FALSE(empty);
    // With the second argument true, the check reports empty although the plain check still sees
    // the committed row.
    EXPECT_EQ(db.isFilesScanTableEmpty(empty, true), 0);
    EXPECT_TRUE(empty);
    EXPECT_EQ(db.cleanClientTableForScan(), 0);
    EXPECT_EQ(db.isFilesScanTableEmpty(empty, false), 0);
    EXPECT_TRUE(empty);
    // endTransaction fails when no transaction is open.
    EXPECT_NE(db.endTransaction(), 0); // none open
}

// The first scan lists app.log twice, and merge must keep a single row for it, giving 3 files.
// Then 500 is committed as app.log's position under policy 1.
TEST_F(DB, MergeKeepsIdentityThroughRenamesAndRotation) {
    ASSERT_EQ(scanRow("/l/app.log", 100), 0);
    ASSERT_EQ(scanRow("/l/other.log", 200), 0);
    ASSERT_EQ(scanRow("/l/gone.log", 300), 0);
    ASSERT_EQ(scanRow("/l/app.log", 100), 0); // overlapping content paths list a file twice
    ASSERT_EQ(db.merge(), 0);
    auto first = files();
    ASSERT_EQ(first.size(), 3u);
    ASSERT_EQ(db.setPendingOffsets(1, first["/l/app.log"].fileId, 500, 10), 0);
    ASSERT_EQ(db.updateLastKnownGoodOffsets({first["/l/app.log"].fileId}), 0);

    // app.log rotated to app.log.1 and a new app.log started; other.log renamed to renamed.log;
    // gone.log replaced by a different file of the same name.
    ASSERT_EQ(db.cleanClientTableForScan(), 0);
    // Second scan: identifier 100 now sits at app.log.1 and 200 at renamed.log. app.log has a new
    // identifier 101, and gone.log keeps its name but has 301.
    ASSERT_EQ(scanRow("/l/app.log", 101), 0);
    ASSERT_EQ(scanRow("/l/app.log.1", 100), 0);
    ASSERT_EQ(scanRow("/l/renamed.log", 200), 0);
    ASSERT_EQ(scanRow("/l/gone.log", 301), 0);
    ASSERT_EQ(db.merge(), 0);
    auto second = files();
    // Merge follows each identifier to its new path, so app.log.1 and renamed.log keep the old ids
    // and app.log.1 keeps offset 500. The new app.log and the replaced gone.log get fresh ids
    // above the earlier ones, giving 4 rows, and the new app.log has no offsets, hence 1.
    ASSERT_EQ(second.size(), 4u);
    EXPECT_EQ(second["/l/app.log.1"].fileId, first["/l/app.log"].fileId);
    EXPECT_EQ(second["/l/renamed.log"].fileId, first["/l/other.log"].fileId);
    EXPECT_GT(second["/l/app.log"].fileId, first["/l/gone.log"].fileId);
    EXPECT_GT(second["/l/gone.log"].fileId, first["/l/gone.log"].fileId);
    EXPECT_EQ(second["/l/gone.log"].fileReferenceNumber, 301);
    LMFileOffsets off;
    ASSERT_EQ(db.getFileOffsets(1, second["/l/app.log.1"].fileId, off), 0);
    EXPECT_EQ(off.lastOffset, 500);
    EXPECT_EQ(db.getFileOffsets(1, second["/l/app.log"].fileId, off), 1);

    // Event logs are matched by name only: they all carry the same identifier.
    ASSERT_EQ(db.cleanClientTableForScan(), 0);
    // Both event-log rows carry identifier 1, so they can only be told apart by name. Merging them
    // twice must add exactly two rows, 6 in all, and must leave the earlier file rows and their
    // ids alone.
    ASSERT_EQ(scanRow("Application", 1), 0);
    ASSERT_EQ(scanRow("System", 1), 0);
    ASSERT_EQ(db.mergeForWindowsEvents(), 0);
    ASSERT_EQ(db.mergeForWindowsEvents(), 0);
    auto third = files();
    EXPECT_EQ(third.size(), 6u);
    EXPECT_EQ(third["/l/app.log.1"].fileId, first["/l/app.log"].fileId);
}

TEST_F(DB, DeleteOldContentForgetsOnlyWhatNoPathCovers) {
    for (const char* p : {"/a", "/b/", "/c/*.log"}) ASSERT_EQ(db.updateClientComponentProp(1, ComponentTypeContentPath, p, "1"), 0);
    ASSERT_EQ(db.updateClientComponentProp(2, ComponentTypeContentPath, "/b/keep", "1"), 0);
    long long frn = 1;
    for (const char* p : {"/a/x.log", "/ab/y.log", "/b/z.log", "/b/keep/k.log", "/c/w.log", "/c/w.txt"}) ASSERT_EQ(scanRow(p, frn++), 0);
    ASSERT_EQ(db.merge(), 0);
    int zId = files()["/b/z.log"].fileId;
    ASSERT_EQ(db.setPendingOffsets(7, zId, 10, 1), 0);
    ASSERT_EQ(db.updateLastKnownGoodOffsets({zId}), 0);

    ASSERT_EQ(db.deleteOldContent(1, {"/a/"}), 0);
    auto left = files();
    EXPECT_TRUE(left.count("/a/x.log"));
    EXPECT_TRUE(left.count("/ab/y.log"));     // not under "/a"
    // z.log is forgotten because no remaining path covers it, and so are its offsets under policy
    // 7. k.log stays because component 2 still covers it. w.txt stays because it never matched
    // "*.log".
    EXPECT_FALSE(left.count("/b/z.log"));
    EXPECT_TRUE(left.count("/b/keep/k.log")); // component 2 still has it
    EXPECT_FALSE(left.count("/c/w.log"));
    EXPECT_TRUE(left.count("/c/w.txt"));
    std::string v;
    EXPECT_EQ(db.getClientComponentProp(1, ComponentTypeContentPath, "/a", v), 0);
    EXPECT_EQ(db.getClientComponentProp(1, ComponentTypeContentPath, "/b/", v), 1);
    EXPECT_EQ(db.getClientComponentProp(2, ComponentTypeContentPath, "/b/keep", v), 0);
    LMFileOffsets off;
    EXPECT_EQ(db.getFileOffsets(7, zId, off), 1);
}

TEST_F(DB, OffsetsAdvanceOnSuccessAndRollBackOnFailure) {
    std::string a = "/l/a.log", b = "/l/b.log";
    // Under policy 5, a.log gets identifier 11 and b.log gets 12. The repeated registration of
    // a.log must not add a row, so files() counts 2.
    ASSERT_EQ(db.insertNewFile(a, 5, 11, 1000), 0);
    ASSERT_EQ(db.insertNewFile(b, 5, 12, 1000), 0);
    ASSERT_EQ(db.insertNewFile(a, 5, 11, 1000), 0); // registering twice changes nothing
    FileNameAndFRN ra, rb;
    ASSERT_TRUE(db.doesThisFileExistInDB(a, ra));
    ASSERT_TRUE(db.doesThisFileExistInDB(b, rb));
    EXPECT_EQ(ra.fileReferenceNumber, 11);
    // For an unknown path the lookup may return false or a record for some other name, but never a
    // record for that path. rb is refilled on the next line.
    EXPECT_FALSE(db.doesThisFileExistInDB("/l/c.log", rb) && rb.fileName == "/l/c.log");
    ASSERT_TRUE(db.doesThisFileExistInDB(b, rb));
    EXPECT_EQ(files().size(), 2u);

    LMFileOffsets off;
    ASSERT_EQ(db.getFileOffsets(5, ra.fileId, off), 0);
    EXPECT_EQ(off.lastOffset, 0);
    // Offsets are kept per policy and file: policy 6 has no row for a.log yet, hence 1.
    EXPECT_EQ(db.getFileOffsets(6, ra.fileId, off), 1);

    // 5 << 30 is 5368709120, so the offset and the line number 70000 must survive storage without
    // being cut to 32 bits.
    const long long big = 5ll << 30; // beyond 32 bits
    ASSERT_EQ(db.setPendingOffsets(5, ra.fileId, big, 70000), 0);
    ASSERT_EQ(db.setPendingOffsets(5, rb.fileId, 200, 2), 0);
    ASSERT_EQ(db.setPendingOffsets(6, ra.fileId, 300, 3), 0);
    // Committing a.log moves its pending position to the last known good one under both policies 5
    // and 6. The unknown id 99999 does not fail the call, and b.log, not listed, keeps lastOffset
    // 0 with pending 200.
    ASSERT_EQ(db.updateLastKnownGoodOffsets({ra.fileId, 99999}), 0);
    ASSERT_EQ(db.getFileOffsets(5, ra.fileId, off), 0);
    EXPECT_EQ(off.lastOffset, big);
    EXPECT_EQ(off.lastLineNum, 70000);
    EXPECT_GT(off.lastProcessedTime, 0);
    ASSERT_EQ(db.getFileOffsets(6, ra.fileId, off), 0);
    EXPECT_EQ(off.lastOffset, 300);
    ASSERT_EQ(db.getFileOffsets(5, rb.fileId, off), 0);
    EXPECT_EQ(off.lastOffset, 0);
    EXPECT_EQ(off.pendingOffset, 200);

    // The next batch of a fails: it goes back to where the index is; b's failure goes to 0.
    ASSERT_EQ(db.setPendingOffsets(5, ra.fileId, big + 100, 70010), 0);
    // The reset puts pending back to the last committed position. For a.log that is big and 70000;
    // b.log never committed anything, so it returns to 0.
    ASSERT_EQ(db.resetToLastKnownGoodOffsets({ra.fileId, rb.fileId}), 0);
    ASSERT_EQ(db.getFileOffsets(5, ra.fileId, off), 0);
    EXPECT_EQ(off.pendingOffset, big);
    EXPECT_EQ(off.pendingLineNum, 70000);
    EXPECT_EQ(off.lastOffset, big);
    ASSERT_EQ(db.getFileOffsets(5, rb.fileId, off), 0);
    EXPECT_EQ(off.pendingOffset, 0);
    EXPECT_EQ(off.pendingLineNum, 0);

    // A copy (a send worker's) sees and changes the same file.
    LMDBInterface copy(db);
    // The copy writes through to the same file: its commit of 900 is read back through the
    // original object.
    ASSERT_EQ(copy.setPendingOffsets(5, rb.fileId, 900, 9), 0);
    ASSERT_EQ(copy.updateLastKnownGoodOffsets({rb.fileId}), 0);
    ASSERT_EQ(db.getFileOffsets(5, rb.fileId, off), 0);
    EXPECT_EQ(off.lastOffset, 900);
}

TEST_F(DB, GeolocationCache) {
    std::string lat, lon, cc, st;
    EXPECT_FALSE(db.wasIPCachedRecently("10.0.0.1", 7));
    EXPECT_EQ(db.selectGeoIPLocation("10.0.0.1", lat, lon, cc, st), 1);
    // A second insert for the same address replaces the first. The lookup then returns the second
    // row's values, in the output order latitude, longitude, country, state.
    ASSERT_EQ(db.insertIPGeoLocation("10.0.0.1", "NL", "NH", "52.3", "4.9"), 0);
    ASSERT_EQ(db.insertIPGeoLocation("10.0.0.1", "NL", "UT", "52.1", "5.1"), 0);
    EXPECT_TRUE(db.wasIPCachedRecently("10.0.0.1", 7));
    ASSERT_EQ(db.selectGeoIPLocation("10.0.0.1", lat, lon, cc, st), 0);
    EXPECT_EQ(lat, "52.1");
    EXPECT_EQ(lon, "5.1");
    EXPECT_EQ(cc, "NL");
    EXPECT_EQ(st, "UT");
    // An entry last used 8 days ago is stale.
    ASSERT_EQ(db.disconnect(), 0);
    // The raw connection backdates the entry by 8 days after the interface has disconnected. The
    // next call then opens the file again.
    sqlite3* raw = nullptr;
    sqlite3_open(path.c_str(), &raw);
    sqlite3_exec(raw, "UPDATE LM_ClientIPGeoLocation SET lastAccessedTime = strftime('%s','now') - 8*86400", nullptr,
                 nullptr, nullptr);
    sqlite3_close(raw);
    // The second argument is an age in days: 8 days is stale for a 7-day window and fresh for a
    // 9-day one.
    EXPECT_FALSE(db.wasIPCachedRecently("10.0.0.1", 7));
    EXPECT_TRUE(db.wasIPCachedRecently("10.0.0.1", 9));
}

// What a monitoring pass reads and changes: a policy's files with positions and fingerprints,
// the files the last scan listed, a file followed to a new name, a file let go.
TEST_F(DB, PolicyFilesMovesAndForgetting) {
    std::string a = "/logs/a.log", b = "/logs/b.log";
    ASSERT_EQ(0, db.insertNewFile(a, 41, 100, 1));
    ASSERT_EQ(0, db.insertNewFile(b, 41, 200, 1));
    FileNameAndFRN ra, rb;
    ASSERT_TRUE(db.doesThisFileExistInDB(a, ra));
    ASSERT_TRUE(db.doesThisFileExistInDB(b, rb));
    ASSERT_EQ(0, db.setFileHead(ra.fileId, 1024, -5));
    ASSERT_EQ(0, db.setPendingOffsets(41, ra.fileId, 700, 12));
    ASSERT_EQ(0, db.updateLastKnownGoodOffsets({ra.fileId}));

    std::vector<LMPolicyFile> files;
    ASSERT_EQ(0, db.getPolicyFiles(41, files));
    ASSERT_EQ(2u, files.size());
    EXPECT_EQ(a, files[0].filePath);
    EXPECT_EQ(100, files[0].fileReferenceNumber);
    EXPECT_EQ(700, files[0].lastOffset);
    EXPECT_EQ(12, files[0].lastLineNum);
    EXPECT_EQ(1024, files[0].headLength);
    EXPECT_EQ(-5, files[0].headHash);
    // b.log has no fingerprint yet, so its head length reads 0. Policy 42 owns no files, so its
    // list is empty.
    EXPECT_EQ(0, files[1].headLength) << "no fingerprint yet";
    ASSERT_EQ(0, db.getPolicyFiles(42, files));
    EXPECT_TRUE(files.empty());

    ASSERT_EQ(0, db.cleanClientTableForScan());
    ASSERT_EQ(0, scanRow(b, 200));
    ASSERT_EQ(0, scanRow("/logs/unregistered.log", 300));
    std::vector<FileNameAndFRN> scanned;
    // The scan table lists b.log and an unregistered path. getScannedFiles returns only the row
    // that matches a registered file, and gives that file's id.
    ASSERT_EQ(0, db.getScannedFiles(scanned));
    ASSERT_EQ(1u, scanned.size());
    EXPECT_EQ(rb.fileId, scanned[0].fileId);

    // a.log is renamed over b.log's name: it keeps its id, position and fingerprint, and the row
    // that was registered at that name goes.
    ASSERT_EQ(0, db.moveFile(ra.fileId, b, 101));
    // After the move, a.log's row carries b.log's path and identifier 101 while keeping its id,
    // its position and its fingerprint. The row that was registered at b.log is gone.
    ASSERT_EQ(0, db.getPolicyFiles(41, files));
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ(ra.fileId, files[0].fileId);
    EXPECT_EQ(b, files[0].filePath);
    EXPECT_EQ(101, files[0].fileReferenceNumber);
    EXPECT_EQ(700, files[0].lastOffset);
    EXPECT_EQ(1024, files[0].headLength);

    // Forgetting the file removes it from the policy's list and from the client files table.
    ASSERT_EQ(0, db.forgetRegisteredFile(ra.fileId));
    ASSERT_EQ(0, db.getPolicyFiles(41, files));
    EXPECT_TRUE(files.empty());
    EXPECT_TRUE(this->files().empty());
    // Registered again, the path is a new file: a new id, no fingerprint, position 0.
    ASSERT_EQ(0, db.insertNewFile(b, 41, 101, 2));
    // Registering the path again creates a new row: an id above the old ones, position 0 and no
    // fingerprint.
    ASSERT_EQ(0, db.getPolicyFiles(41, files));
    ASSERT_EQ(1u, files.size());
    EXPECT_GT(files[0].fileId, rb.fileId);
    EXPECT_EQ(0, files[0].headLength);
    EXPECT_EQ(0, files[0].lastOffset);
}
