/*
 * Exercises the folder and file helpers inside temporary folders. Folders can be created and
 * removed recursively. Removal deletes symbolic links without touching what they point to, and
 * refuses an empty path or the root. Copying replaces an existing target only when its flag allows
 * it, refuses folders and missing sources, and keeps the source's permission bits.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/FileHelpers.h"
#include "support/TestSupport.h"

using lmtest::TempDir;

TEST(Files, CreateAndRemoveFolders) {
    TempDir dir;
    std::string deep = dir.file("a/b/c");
    EXPECT_FALSE(CZuDirectory::Create(deep, true).IsError());
    EXPECT_TRUE(CZuPath::IsDirectory(deep));
    EXPECT_FALSE(CZuDirectory::Create(deep, true).IsError()) << "existing folder is fine";
    // With the recursive flag false, the missing parent "x" makes creation fail.
    EXPECT_TRUE(CZuDirectory::Create(dir.file("x/y"), false).IsError()) << "no parents without recursion";
    lmtest::writeFile(dir.file("a/b/c/f.txt"), "data");
    lmtest::writeFile(dir.file("plain"), "data");
    // A regular file already at the path is an error, not an existing folder.
    EXPECT_TRUE(CZuDirectory::Create(dir.file("plain"), true).IsError());

    CZuError e = CZuDirectory::Remove(dir.file("a"), true, false);
    EXPECT_FALSE(e.IsError()) << e.AsString();
    EXPECT_FALSE(CZuPath::Exists(dir.file("a")));
    // A second removal of the same folder fails and carries a non-empty message.
    CZuError missing = CZuDirectory::Remove(dir.file("a"), true, false);
    EXPECT_TRUE(missing.IsError());
    EXPECT_FALSE(missing.AsString().empty());
}

TEST(Files, RemovalNeverFollowsLinksOrTakesTheRoot) {
    TempDir dir, outside;
    lmtest::writeFile(outside.file("precious"), "keep");
    CZuDirectory::Create(dir.file("owned"), true);
    ASSERT_EQ(::symlink(outside.path().c_str(), dir.file("owned/link").c_str()), 0);
    ASSERT_EQ(::symlink(outside.path().c_str(), dir.file("toplink").c_str()), 0);

    // A link to a folder is not itself reported as a folder.
    EXPECT_FALSE(CZuPath::IsDirectory(dir.file("toplink"))) << "a link to a folder is not a folder";
    // The folder holds a link to the other temporary folder; removing it must leave "precious" in
    // place, as checked below.
    EXPECT_FALSE(CZuDirectory::Remove(dir.file("owned"), true, true).IsError());
    // RemoveFolder on the link succeeds and removes only the link itself.
    EXPECT_FALSE(FXFile::RemoveFolder(dir.file("toplink"), 113).IsError());
    EXPECT_EQ(lmtest::readFile(outside.file("precious")), "keep");
    EXPECT_FALSE(CZuPath::Exists(dir.file("toplink")));

    // Each of these spellings names either nothing or the root, and every one must be refused.
    for (const char* bad : {"", "/", "//", "/./"}) {
        CZuError e = CZuDirectory::Remove(bad, true, false);
        EXPECT_TRUE(e.IsError()) << "[" << bad << "]";
    }
}

TEST(Files, CopyReplacesOnlyWhenAskedAndKeepsMode) {
    TempDir dir;
    lmtest::writeFile(dir.file("src"), std::string(200000, 'z'));
    ::chmod(dir.file("src").c_str(), 0640);
    // A 200000-byte source with mode 0640 is copied with the replace flag 1. The copy must have
    // the full size and the same permission bits.
    EXPECT_FALSE(FXFile::KQCopyFile(dir.file("src"), dir.file("dst"), 1).IsError());
    EXPECT_EQ(lmtest::readFile(dir.file("dst")).size(), 200000u);
    struct stat st {};
    ::stat(dir.file("dst").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    lmtest::writeFile(dir.file("dst"), "old");
    // With flag 0 an existing target is an error, and its old content stays.
    EXPECT_TRUE(FXFile::KQCopyFile(dir.file("src"), dir.file("dst"), 0).IsError());
    EXPECT_EQ(lmtest::readFile(dir.file("dst")), "old");
    EXPECT_TRUE(FXFile::KQCopyFile(dir.file("missing"), dir.file("dst2"), 1).IsError());
    // A missing source and a folder as the source both fail, even with replacing allowed.
    EXPECT_TRUE(FXFile::KQCopyFile(dir.path(), dir.file("dst3"), 1).IsError()) << "folders are not copied";
}
