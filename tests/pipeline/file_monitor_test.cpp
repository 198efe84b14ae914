// The monitor's decisions on its own: what became of a file, its fingerprint, and where the last
// whole line of a growing file ends.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "pipeline/monitor/LMFileChange.h"
#include "pipeline/monitor/LMFileHead.h"
#include "pipeline/monitor/LMFileMonitor.h"
#include "support/TestSupport.h"

using namespace LogMonitoring;

namespace {

// An open descriptor of a file with `content`, closed with the object.
struct OpenFile {
    explicit OpenFile(const std::string& content) {
        lmtest::writeFile(dir.file("f"), content);
        fd = ::open(dir.file("f").c_str(), O_RDONLY | O_CLOEXEC);
    }
    ~OpenFile() { ::close(fd); }
    lmtest::TempDir dir;
    int fd = -1;
};

std::string utf16le(const std::string& ascii) {
    std::string out("\xFF\xFE", 2);
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
}

std::string utf16be(const std::string& ascii) {
    std::string out("\xFE\xFF", 2);
    for (char c : ascii) out += std::string{'\0', c};
    return out;
}

} // namespace

TEST(FileMonitor, WhatBecameOfAFile) {
    constexpr long long inode = 77;
    struct Case {
        const char* name;
        LMFileObservation now;
        uint64_t lastOffset;
        LMFileChange expected;
    } cases[] = {
        {"grown", {true, inode, 500, true}, 300, LMFileChange::Same},
        {"as read", {true, inode, 300, true}, 300, LMFileChange::Same},
        {"copytruncate", {true, inode, 40, true}, 300, LMFileChange::Truncated},
        {"truncated, other first bytes", {true, inode, 40, false}, 300, LMFileChange::Truncated},
        {"inode reuse", {true, inode, 900, false}, 300, LMFileChange::Replaced},
        {"rotated: another file at the path", {true, inode + 1, 900, true}, 300, LMFileChange::Departed},
        {"deleted", {false, 0, 0, true}, 300, LMFileChange::Departed},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, decideFileChange(inode, c.lastOffset, c.now)) << c.name;
}

TEST(FileMonitor, FingerprintOfTheFirstBytes) {
    // FNV-1a: stored in the local database, so it must never change.
    EXPECT_EQ(14695981039346656037ull, LMFileHeadReader::hashOf("", 0));
    EXPECT_EQ(0xaf63dc4c8601ec8cull, LMFileHeadReader::hashOf("a", 1));

    const std::string big(3000, 'x');
    OpenFile f("first line\n" + big);
    LMFileHead head;
    ASSERT_TRUE(LMFileHeadReader::take(f.fd, 3011, head));
    EXPECT_EQ(LMFileHeadReader::kHeadBytes, head.length);
    uint64_t again = 0;
    ASSERT_TRUE(LMFileHeadReader::hashFirstBytes(f.fd, head.length, again));
    EXPECT_EQ(head.hash, again);

    OpenFile small("short\n");
    ASSERT_TRUE(LMFileHeadReader::take(small.fd, 6, head));
    EXPECT_EQ(6u, head.length);
    EXPECT_FALSE(LMFileHeadReader::hashFirstBytes(small.fd, 7, again)) << "fewer bytes than the fingerprint";
    EXPECT_FALSE(LMFileHeadReader::hashFirstBytes(small.fd, LMFileHeadReader::kHeadBytes + 1, again));
}

TEST(FileMonitor, EndOfTheLastWholeLine) {
    const std::string longLine(200000, 'y'); // longer than one block read backwards
    struct Case {
        const char* name;
        std::string content;
        uint64_t from;
        int utf16;
        uint64_t bom;
        uint64_t expected;
    } cases[] = {
        {"whole lines", "a\nbb\n", 0, 0, 0, 5},
        {"a partial last line", "a\nbb\ncc", 0, 0, 0, 5},
        {"no line feed after the position", "a\nbb\ncc", 5, 0, 0, 5},
        {"nothing at all", "", 0, 0, 0, 0},
        {"a line longer than a block", "a\n" + longLine + "\n" + longLine, 0, 0, 0, 200003},
        {"UTF-16 LE", utf16le("a\nbb\ncc"), 0, 2, 2, 12},
        {"UTF-16 BE", utf16be("a\nbb\ncc"), 0, 3, 2, 12},
        // U+0A41 holds a byte 0x0A that ends no line.
        {"UTF-16 LE, a line feed byte inside a character", utf16le("a\n") + std::string("\x41\x0A", 2), 0, 2, 2, 6},
    };
    for (const Case& c : cases) {
        OpenFile f(c.content);
        EXPECT_EQ(c.expected, LMFileMonitor::lastLineEnd(f.fd, c.from, c.content.size(), c.utf16, c.bom)) << c.name;
    }
}
