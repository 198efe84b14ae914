// A core's segments are read back from its file at every start; a file damaged on disk, or a
// hostile one, must give a segment whose every reader stays in bounds, or an error.
//
// The input is a list of blobs, each: kind (1 byte), chunk (1 byte), length (2 bytes, little
// endian), data. The seeds are the blobs of real segments in that form. A blob's checksum is set
// right before reading, so that changes reach the readers behind it, unless its kind byte has the
// high bit set: then the checksum stays as given and the frame check itself is tried.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <zlib.h>

#include "segments/Segment.h"
#include "segments/SegmentCodec.h"

using namespace lmindexd;
using namespace lmindexd::seg;

namespace {

constexpr size_t kMaxInput = 1u << 16;
constexpr uint32_t kMaxDocsVisited = 4096;

// The frame's CRC32 (little endian) over the bytes after it.
void setChecksum(std::string& blob) {
    if (blob.size() < 4) return;
    const auto* body = reinterpret_cast<const Bytef*>(blob.data() + 4);
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), body, static_cast<uInt>(blob.size() - 4));
    for (int i = 0; i < 4; ++i) blob[i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
}

std::vector<SegmentBlob> blobsOf(const uint8_t* data, size_t size) {
    std::vector<SegmentBlob> blobs;
    size_t at = 0;
    while (size - at >= 4) {
        SegmentBlob b;
        const bool keepChecksum = (data[at] & 0x80) != 0;
        b.kind = static_cast<SegmentBlobKind>(data[at] & 0x7F);
        b.chunk = data[at + 1];
        const size_t length = data[at + 2] | (size_t{data[at + 3]} << 8);
        at += 4;
        if (length > size - at) break;
        b.data.assign(reinterpret_cast<const char*>(data + at), length);
        at += length;
        if (!keepChecksum) setChecksum(b.data);
        blobs.push_back(std::move(b));
    }
    return blobs;
}

// Everything a query or a merge could read of a segment that was accepted.
void readAll(const Segment& s) {
    std::string error;
    const uint32_t docs = s.documentCount();
    for (uint32_t d = 0; d < docs && d < kMaxDocsVisited; ++d) {
        IndexDocument doc;
        s.loadDocument(d, doc, error);
    }
    std::vector<uint32_t> postings;
    for (const auto& [field, dict] : s.dictionaries()) {
        for (size_t i = 0; i < dict.size(); ++i) {
            dict.postings(i, postings);
            if (postings.size() != dict.documentFrequency(i)) __builtin_trap();
            for (uint32_t d : postings)
                if (d >= docs) __builtin_trap();
            if (dict.find(dict.term(i)) != static_cast<int64_t>(i)) __builtin_trap();
        }
    }
    for (const auto& [field, column] : s.columns())
        for (uint32_t d = 0; d < column.documentCount() && d < kMaxDocsVisited; ++d) {
            if (column.type() == NumericColumn::Type::Long) (void)column.longs(d);
            else (void)column.doubles(d);
        }
    const ContentIdList& ids = s.contentIds();
    for (size_t k = 0; k < ids.size(); ++k)
        if (ids.doc(k) >= docs || s.findContentId(ids.id(k)) < 0) __builtin_trap();
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    Segment segment;
    std::string error;
    if (SegmentCodec::read(blobsOf(data, size), segment, error)) readAll(segment);
    return 0;
}
