/*
 * Tests LMScan's archive handling inside the fixture's folders: jrd, logDir, a file database `db`
 * and `platform`. Archives are copied to a "/tmp//" name, unpacked through C7zip into a
 * "<name>_extracted" folder under jrd + "/LM/<policy>", and their text logs are registered in db
 * while other files and emptied folders are removed. The tests cover path computation and format
 * detection, entries that would leave the target, nested archives, re-listing, broken archives,
 * pre-existing temporary copies, and cleaning that must stay inside the extraction root.
 */
#include <sys/stat.h>

#include "ArchiveWriter.h"
#include "ScanFixture.h"
#include "platform/archive/C7zip.h"
#include "platform/files/ExclusiveFile.h"
#include "platform/files/FileHelpers.h"

using LogMonitoring::LMScan;
using namespace scantest;

namespace {

struct Extraction : ScanFixture {
    // The id is the process id reduced below 100000.
    LMScan scan{static_cast<int>(::getpid() % 100000)};
    // The pid tag keeps archive names apart in the shared /tmp folder when several runs overlap.
    std::string tag = std::to_string(::getpid());
    std::string src = tmp.file("incoming");
    std::string policyRoot() { return jrd + "/LM/5"; }

    void SetUp() override {
        ScanFixture::SetUp();
        // The member is built before SetUp runs, so it is destroyed and rebuilt in place once the
        // fixture has installed this instance's registry. The rebuild keeps the same constructor
        // argument.
        scan.~LMScan(); // read the registry of this instance
        new (&scan) LMScan(static_cast<int>(::getpid() % 100000));
        mkdirs(src);
    }
};

}

TEST_F(Extraction, TargetPaths) {
    std::string target, copy, root;
    // For an absolute source, the target mirrors the source folder under jrd/LM/5, and the name
    // loses everything from its first dot, so x.log.gz gives x_extracted. The copy goes to
    // "/tmp//" plus the base name.
    ASSERT_EQ(scan.getTargetPath("/var/log/app/x.log.gz", 5, target, copy, root), 0);
    EXPECT_EQ(target, jrd + "/LM/5/var/log/app/x_extracted");
    EXPECT_EQ(copy, "/tmp//x.log.gz");
    EXPECT_EQ(root, jrd + "/LM/5");
    // A path that is already the temporary copy, or already inside an extraction, keeps its full
    // name plus "_extracted" under the policy root or next to itself.
    ASSERT_EQ(scan.getTargetPath("/tmp//x.log.gz", 5, target, copy, root), 0);
    EXPECT_EQ(target, jrd + "/LM/5/x.log.gz_extracted");
    ASSERT_EQ(scan.getTargetPath(jrd + "/LM/5/a_extracted/in.zip", 5, target, copy, root), 0);
    EXPECT_EQ(target, jrd + "/LM/5/a_extracted/in.zip_extracted");
    root.clear();
    // A name without a folder returns 1, yet `root` is still set for policy 7.
    EXPECT_EQ(scan.getTargetPath("x.gz", 7, target, copy, root), 1);
    EXPECT_EQ(root, jrd + "/LM/7");

    struct Case {
        std::string path;
        bool inside;
    } cases[] = {{jrd + "/LM/5/a.bin", true}, {jrd + "/LM", true}, {jrd + "/LMX/a.bin", false},
                 {jrd + "/LM/5/../../../etc/passwd", false}, {"/etc/passwd", false}};
    for (auto& c : cases) EXPECT_EQ(scan.isItAnExtractedFileInJRD(c.path), c.inside) << c.path;

    std::string noSlash = "x.gz";
    EXPECT_EQ(scan.extractZipScanAndUpdateDB(noSlash, 5, db, false, platform), 1);
}

TEST_F(Extraction, EveryFormatUnpacksWithFullPaths) {
    struct Case {
        const char* kind;
        const char* name;
        const char* expected; // relative to the target folder
    } cases[] = {{"tar", "t.tar", "d/f.log"},       {"tar.gz", "t.tar.gz", "d/f.log"}, {"tar.bz2", "t.tar.bz2", "d/f.log"},
                 {"zip", "t.zip", "d/f.log"},       {"7z", "t.7z", "d/f.log"},         {"gz", "single.log.gz", "single.log"},
                 {"bz2", "single.log.bz2", "single.log"}};
    C7zip zip("", C7zip::kFormatDetect);
    // Extraction needs Initialize first. The uninitialized instance below must fail.
    ASSERT_FALSE(zip.Initialize().IsError());
    for (auto& c : cases) {
        std::string archive = src + "/" + c.name;
        // gz and bz2 hold a single stream. Its output is named after the archive minus the
        // extension, whatever entry name was given.
        bool single = std::string(c.kind) == "gz" || std::string(c.kind) == "bz2";
        std::vector<Entry> entries = single ? std::vector<Entry>{{"x", "hello\n"}}
                                            : std::vector<Entry>{{"d", "", 'd'}, {"d/f.log", "hello\n"}};
        ASSERT_TRUE(writeArchive(archive, c.kind, entries)) << c.kind;
        std::string target = tmp.file(std::string("out_") + c.name);
        CZuError e = zip.ExtractFilesWithFullPathsFromArchive(archive, target);
        ASSERT_FALSE(e.IsError()) << c.kind << ": " << e.AsString();
        EXPECT_EQ(lmtest::readFile(target + "/" + c.expected), "hello\n") << c.kind;
    }
    lmtest::writeFile(src + "/plain.gz", "not compressed at all");
    // A .gz whose bytes are not compressed must fail.
    EXPECT_TRUE(zip.ExtractFilesWithFullPathsFromArchive(src + "/plain.gz", tmp.file("out_plain")).IsError());
    C7zip uninitialized("", C7zip::kFormatDetect);
    EXPECT_TRUE(uninitialized.ExtractFilesWithFullPathsFromArchive(src + "/t.zip", tmp.file("out_u")).IsError());
}

TEST_F(Extraction, AHostileArchiveWritesNothingOutsideItsTarget) {
    std::string outside = tmp.file("a");
    std::string target = outside + "/b/target";
    std::string victim = tmp.file("victim.txt");
    lmtest::writeFile(victim, "precious");
    for (const char* kind : {"tar", "zip"}) {
        std::string archive = src + "/hostile." + kind;
        // Entries carry a name, contents, a type ('d' folder, 'l' symbolic link, 'h' hard link)
        // and a link target. Each tries to place data outside the target: through "..", an
        // absolute path, a link to tmp followed by a file through it, a link climbing up, or a
        // hard link to the victim. ok.log and the relative link sub/rel stay inside.
        ASSERT_TRUE(writeArchive(archive, kind,
                                 {{"../../x", "escaped"},
                                  {"d/../../../y", "escaped"},
                                  {tmp.file("abs.txt"), "escaped"},
                                  {"evil", "", 'l', tmp.path()},
                                  {"evil/z", "escaped"},
                                  {"up", "", 'l', "../../.."},
                                  {"hard", "", 'h', "../../../victim.txt"},
                                  {"ok.log", "fine\n"},
                                  {"sub/rel", "", 'l', "../ok.log"}}));
        C7zip zip("", C7zip::kFormatDetect);
        ASSERT_FALSE(zip.Initialize().IsError());
        EvLogCapture log;
        CZuError e = zip.ExtractFilesWithFullPathsFromArchive(archive, target);
        // Refused entries do not fail the whole extraction. At least five are counted and logged,
        // and outside is removed so the next kind starts clean.
        EXPECT_FALSE(e.IsError()) << e.AsString();
        EXPECT_EQ(lmtest::readFile(target + "/ok.log"), "fine\n") << kind;
        EXPECT_EQ(lmtest::readFile(target + "/sub/rel"), "fine\n") << kind; // a link that stays inside is kept
        EXPECT_FALSE(exists(outside + "/x"));
        EXPECT_FALSE(exists(tmp.file("x")));
        EXPECT_FALSE(exists(tmp.file("y")));
        EXPECT_FALSE(exists(outside + "/y"));
        EXPECT_FALSE(exists(tmp.file("abs.txt")));
        EXPECT_FALSE(exists(tmp.file("z")));
        struct stat st {};
        EXPECT_FALSE(::lstat((target + "/evil").c_str(), &st) == 0 && S_ISLNK(st.st_mode));
        EXPECT_FALSE(exists(target + "/up"));
        EXPECT_EQ(lmtest::readFile(victim), "precious");
        EXPECT_GE(zip.RefusedEntries(), 5) << kind;
        EXPECT_TRUE(log.contains("C7zip::ExtractFilesWithFullPathsFromArchive", -1, "refused"));
        CZuDirectory::Remove(outside, true);
    }
    // A manifest that names files of the local disk is no archive.
    std::string manifest = src + "/manifest.tar";
    // The file holds only text naming a local file, so extraction must fail without creating the
    // entry.
    lmtest::writeFile(manifest, "#mtree\n./stolen type=file contents=" + victim + "\n");
    C7zip zip("", C7zip::kFormatDetect);
    ASSERT_FALSE(zip.Initialize().IsError());
    EXPECT_TRUE(zip.ExtractFilesWithFullPathsFromArchive(manifest, target).IsError());
    EXPECT_FALSE(exists(target + "/stolen"));
}

TEST_F(Extraction, NestedArchivesAreUnpackedTextLogsRegisteredTheRestCleaned) {
    std::string inner = tmp.file("inner.zip");
    // The inner zip's bytes become an entry of the outer tar.gz, so the inner archive has to be
    // unpacked from inside the first extraction.
    ASSERT_TRUE(writeArchive(inner, "zip", {{"z/inner.log", "in\n"}, {"z/pic.png", "png"}}));
    std::string innerBytes = lmtest::readFile(inner);
    std::string archive = src + "/bundle" + tag + ".tar.gz";
    ASSERT_TRUE(writeArchive(archive, "tar.gz",
                             {{"app/a.log", "a\n"},
                              {"app/readme.bin", "bin"},
                              {"other/deep/only.csv", "c,s,v"},
                              {"x.logs/a.bin", "counts as a text log"},
                              {"nested/inner.zip", innerBytes}}));
    EvLogCapture log;
    ASSERT_EQ(scan.extractZipScanAndUpdateDB(archive, 5, db, false, platform), 0);
    std::string out = policyRoot() + "/bundle" + tag + ".tar.gz_extracted";
    // Registered are .log files and anything under a folder named x.logs. The csv, bin and png
    // files are removed, as is the inner archive once unpacked.
    EXPECT_EQ(registeredPaths(), (std::set<std::string>{out + "/app/a.log", out + "/x.logs/a.bin",
                                                         out + "/nested/inner.zip_extracted/z/inner.log"}));
    EXPECT_FALSE(exists(out + "/app/readme.bin"));
    EXPECT_FALSE(exists(out + "/nested/inner.zip"));
    EXPECT_FALSE(exists(out + "/nested/inner.zip_extracted/z/pic.png"));
    EXPECT_FALSE(exists(out + "/other")); // emptied folders go, up to the policy root
    EXPECT_TRUE(exists(jrd + "/LM"));
    EXPECT_FALSE(exists("/tmp//bundle" + tag + ".tar.gz")); // the temporary copy is gone
    EXPECT_TRUE(exists(archive));                             // the original stays
    // Registered for the policy, at offset 0.
    FileNameAndFRN rec;
    ASSERT_TRUE(db.doesThisFileExistInDB(out + "/app/a.log", rec));
    struct stat st {};
    ::stat((out + "/app/a.log").c_str(), &st);
    // The record's reference number is the file's inode, and offsets exist for policy 5 from the
    // start.
    EXPECT_EQ(rec.fileReferenceNumber, static_cast<long long>(st.st_ino));
    LMFileOffsets off;
    EXPECT_EQ(db.getFileOffsets(5, rec.fileId, off), 0);

    // Listed again (already extracted, under the name of its temporary copy): the known text logs
    // are not inserted twice, a new one is.
    file(out + "/app/new.log");
    size_t before = registered().size();
    std::string asCopy = "/tmp//bundle" + tag + ".tar.gz";
    // With the flag set, the folder already extracted is scanned again: known logs are skipped and
    // only new.log is added.
    ASSERT_EQ(scan.extractZipScanAndUpdateDB(asCopy, 5, db, true, platform), 0);
    EXPECT_EQ(registered().size(), before + 1);
    EXPECT_TRUE(registered().count(out + "/app/new.log"));
    // With the flag and no extraction folder for the archive, there is nothing to do.
    std::string never = src + "/never.tar.gz";
    EXPECT_EQ(scan.extractZipScanAndUpdateDB(never, 6, db, true, platform), 0);
}

TEST_F(Extraction, ArchivesInTheLogFolderAndBrokenArchives) {
    std::string inLogs = logDir + "/old.tar.gz";
    ASSERT_TRUE(writeArchive(inLogs, "tar.gz", {{"a.log", "a\n"}}));
    // An archive inside logDir is skipped and returns 0, so no policy folder appears.
    EXPECT_EQ(scan.extractZipScanAndUpdateDB(inLogs, 5, db, false, platform), 0);
    EXPECT_FALSE(exists(jrd + "/LM/5"));

    std::string broken = src + "/broken" + tag + ".zip";
    lmtest::writeFile(broken, "PK\x03\x04 this is no zip");
    EvLogCapture log;
    // The corrupt zip returns 1 and logs the failure. Its temporary copy remains as the engine's
    // own private file.
    EXPECT_EQ(scan.extractZipScanAndUpdateDB(broken, 5, db, false, platform), 1);
    EXPECT_TRUE(log.contains("LMScan::extract7z", -1, "Decompressing the log file [/tmp//broken" + tag + ".zip] failed"));
    // The copy is kept for a later run, which unpacks it again.
    EXPECT_TRUE(ExclusiveFile::isOwnPrivateFile("/tmp//broken" + tag + ".zip"));
    ::unlink(("/tmp//broken" + tag + ".zip").c_str());
}

TEST_F(Extraction, APlantedTemporaryCopyIsRefused) {
    std::string archive = src + "/planted" + tag + ".tar.gz";
    ASSERT_TRUE(writeArchive(archive, "tar.gz", {{"a.log", "a\n"}}));
    std::string evil = tmp.file("evil.tar.gz");
    ASSERT_TRUE(writeArchive(evil, "tar.gz", {{"evil.log", "planted\n"}}));
    std::string copy = "/tmp//planted" + tag + ".tar.gz";
    // Both a symbolic link and a plain file readable by others at the copy path must be refused,
    // with 1 returned, nothing registered, and the copy left where it is.
    for (bool link : {true, false}) {
        ::unlink(copy.c_str());
        if (link) {
            ASSERT_EQ(::symlink(evil.c_str(), copy.c_str()), 0);
        } else {
            lmtest::writeFile(copy, lmtest::readFile(evil));
            ::chmod(copy.c_str(), 0644); // readable by others: not one this engine made
        }
        EvLogCapture log;
        EXPECT_EQ(scan.extractZipScanAndUpdateDB(archive, 5, db, false, platform), 1);
        EXPECT_TRUE(log.contains("LMScan::extractCompressedFile", "refusing [" + copy + "]"));
        EXPECT_TRUE(registered().empty());
        EXPECT_TRUE(exists(copy));
    }
    ::unlink(copy.c_str());
    // Once the pre-existing copy is gone, the same archive unpacks and registers its one log.
    EXPECT_EQ(scan.extractZipScanAndUpdateDB(archive, 5, db, false, platform), 0);
    EXPECT_EQ(registered().size(), 1u);
}

TEST_F(Extraction, CleaningStaysInsideTheExtractionRoot) {
    std::string keep = tmp.file("keep.bin");
    file(keep);
    std::string sibling = jrd + "/LMX/a.bin";
    file(sibling);
    std::string climbing = jrd + "/LM/5/../../keep.bin";
    // Paths outside jrd/LM, whether a sibling folder or a climb through "..", are left untouched.
    scan.cleanIfItsAnExtractedFile(sibling);
    scan.cleanIfItsAnExtractedFile(climbing);
    EXPECT_TRUE(exists(sibling));
    EXPECT_TRUE(exists(keep));

    std::string lone = policyRoot() + "/a/b/c/report.csv";
    file(lone);
    file(policyRoot() + "/a/stay.log");
    // Removing report.csv also removes the folders it leaves empty, b and c, but stops at a, which
    // still holds stay.log.
    scan.cleanIfItsAnExtractedFile(lone);
    EXPECT_FALSE(exists(policyRoot() + "/a/b"));
    EXPECT_TRUE(exists(policyRoot() + "/a/stay.log"));
    std::string emptyFolder = policyRoot() + "/e/f";
    mkdirs(emptyFolder);
    // Only a folder with no entries counts as empty. A folder holding a file, or a file itself,
    // does not.
    EXPECT_TRUE(scan.isItAnEmptyFolder(emptyFolder));
    EXPECT_FALSE(scan.isItAnEmptyFolder(policyRoot() + "/a"));
    EXPECT_FALSE(scan.isItAnEmptyFolder(policyRoot() + "/a/stay.log"));
    // Cleaning an empty folder also removes its emptied parent e, but jrd/LM remains.
    scan.cleanIfItsAnExtractedFile(emptyFolder);
    EXPECT_FALSE(exists(policyRoot() + "/e"));
    EXPECT_TRUE(exists(jrd + "/LM"));
}
