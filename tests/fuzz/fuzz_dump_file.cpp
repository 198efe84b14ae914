// Dump files are read back when a time range is re-indexed; a file damaged on disk or written by
// an older build must give pieces within the bound or an error, never a crash or a piece that
// grows without limit.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "indexing/dumpstore/LMDumpFileReader.h"

namespace {
constexpr size_t kMaxInput = 1u << 16;
constexpr uint64_t kPieceLimit = 512;
// Inflated data is bounded by zlib's ratio over the input; far more pieces than that is a loop.
constexpr size_t kMaxPieces = 1u << 20;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    __builtin_trap();
}

size_t endTags(const std::string& text) {
    size_t n = 0;
    for (size_t at = text.find("</doc>"); at != std::string::npos; at = text.find("</doc>", at + 6)) ++n;
    return n;
}

// The input as a file of its own, removed when done.
struct TemporaryFile {
    std::string path;
    explicit TemporaryFile(const uint8_t* data, size_t size) {
        const char* dir = std::getenv("TMPDIR");
        path = std::string(dir && *dir ? dir : "/tmp") + "/fuzz_dump_file_XXXXXX";
        const int fd = ::mkstemp(path.data());
        if (fd < 0) fail("no temporary file");
        if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) fail("temporary file not written");
        ::close(fd);
    }
    ~TemporaryFile() { ::unlink(path.c_str()); }
};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    TemporaryFile file(data, size);
    LogMonitoring::LMDumpFileReader reader(file.path, kPieceLimit);
    std::string piece;
    for (size_t pieces = 0;; ++pieces) {
        if (pieces > kMaxPieces) fail("pieces without end");
        const int rc = reader.next(piece);
        if (rc == 0 || rc == -1) break;
        if (rc != 1) fail("an answer other than 1, 0 or -1");
        if (piece.size() > kPieceLimit && endTags(piece) > 1) fail("a piece above the limit with several documents");
    }
    return 0;
}
