// A core's segments are read back from its file at every start; a file damaged on disk, or a
// hostile one, must give a segment whose every reader stays in bounds, or an error.
//
// The input is a list of blobs, each: kind (1 byte), chunk (1 byte), length (2 bytes, little
// endian), data. The seeds are the blobs of real segments in that form. A blob's checksum is set
// right before reading, so that changes reach the readers behind it, unless its kind byte has the
// high bit set: then the checksum stays as given and the frame check itself is tried. A segment
// that is accepted then reads its terms and postings again from the chunks as given, as a
// committed one reads them from its file, and must find the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

#include "segments/ChunkedStream.h"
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
            if (!dict.postings(i, postings, error)) __builtin_trap();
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
        if (int64_t doc = -1; ids.doc(k) >= docs || !s.findContentId(ids.id(k), doc, error) || doc != ids.doc(k))
            __builtin_trap();
}

// The chunks of one kind of accepted blobs, served as the core's file serves them.
class BlobChunks : public ChunkSource {
public:
    BlobChunks(const std::vector<SegmentBlob>& blobs, SegmentBlobKind kind) {
        for (const SegmentBlob& b : blobs) {
            std::string_view payload;
            std::string error;
            if (b.kind != kind || !unframeBlob(b.data, static_cast<uint64_t>(kind), payload, error)) continue;
            if (chunks_.size() <= static_cast<size_t>(b.chunk)) chunks_.resize(static_cast<size_t>(b.chunk) + 1);
            chunks_[static_cast<size_t>(b.chunk)] = std::make_shared<const std::string>(payload);
        }
    }
    bool readChunk(size_t chunk, std::shared_ptr<const std::string>& bytes, std::string& error) const override {
        if (chunk >= chunks_.size() || !chunks_[chunk]) {
            error = "no chunk";
            return false;
        }
        bytes = chunks_[chunk];
        return true;
    }

private:
    std::vector<std::shared_ptr<const std::string>> chunks_;
};

// Every term (its frequency, its place, its postings) and every contentid, held and then released,
// are the same.
void readReleased(Segment& s, const std::vector<SegmentBlob>& blobs) {
    struct Held {
        std::string term;
        uint32_t freq;
        std::vector<uint32_t> docs;
    };
    std::vector<Held> held;
    std::string error;
    for (const auto& [field, dict] : s.dictionaries())
        for (size_t i = 0; i < dict.size(); ++i) {
            held.push_back({std::string(dict.term(i)), dict.documentFrequency(i), {}});
            dict.postings(i, held.back().docs, error);
        }
    std::vector<std::pair<std::string, uint32_t>> ids;
    for (size_t k = 0; k < s.contentIds().size(); ++k) ids.emplace_back(s.contentIds().id(k), s.contentIds().doc(k));
    s.releaseTerms(std::make_shared<BlobChunks>(blobs, SegmentBlobKind::Terms),
                   std::make_shared<BlobChunks>(blobs, SegmentBlobKind::Postings));
    s.releaseContentIds(std::make_shared<BlobChunks>(blobs, SegmentBlobKind::ContentIds));
    ContentIdList::Reader ir(s.contentIds());
    for (size_t k = 0; k < ids.size(); ++k) {
        int64_t doc = -1;
        if (!ir.seek(k, error) || ir.id() != ids[k].first || ir.doc() != ids[k].second ||
            !s.findContentId(ids[k].first, doc, error) || doc != ids[k].second)
            __builtin_trap();
    }
    size_t at = 0;
    std::vector<uint32_t> postings;
    for (const auto& [field, dict] : s.dictionaries()) {
        TermDictionary::Reader r(dict);
        for (size_t i = 0; i < dict.size(); ++i) {
            const Held& h = held[at++];
            size_t found = 0;
            if (!r.seek(i, error) || r.term() != h.term || r.frequency() != h.freq || !r.postings(postings, error) ||
                postings != h.docs || !dict.lowerBound(h.term, false, found, error) || found != i)
                __builtin_trap();
        }
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    Segment segment;
    std::string error;
    const std::vector<SegmentBlob> blobs = blobsOf(data, size);
    if (SegmentCodec::read(blobs, segment, error)) {
        readAll(segment);
        readReleased(segment, blobs);
    }
    return 0;
}
