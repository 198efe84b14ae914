#pragma once
// Byte-level encoding shared by the segment store: varints, a bounded reader, and the frame every
// blob of a segment carries (CRC32, format version, blob kind).
//
// The reader never reads past its end: every length it is given is checked against what remains,
// and the first failure sticks, so a caller may read a whole record and test `ok()` once.
// No state is shared: all of it may be used from any thread.
#include <cstdint>
#include <string>
#include <string_view>

namespace lmindexd::seg {

void putVarint(std::string& out, uint64_t v);
// The bytes putVarint writes for `v`.
constexpr uint64_t varintLength(uint64_t v) {
    uint64_t n = 1;
    for (; v >= 0x80; v >>= 7) ++n;
    return n;
}
// Signed values (deltas, negative numbers) as varints of their zigzag form, so small magnitudes
// stay short whatever their sign.
void putSignedVarint(std::string& out, int64_t v);
void putFixed64(std::string& out, uint64_t v);
// A length-prefixed byte string.
void putBytes(std::string& out, std::string_view bytes);

class ByteReader {
public:
    explicit ByteReader(std::string_view data) : p_(data.data()), end_(data.data() + data.size()) {}

    uint64_t varint();
    int64_t signedVarint();
    uint64_t fixed64();
    // `n` bytes, or an empty view and a failure when fewer remain.
    std::string_view raw(uint64_t n);
    // A length-prefixed byte string.
    std::string_view bytes() { return raw(varint()); }
    // A count of items each at least `minItemBytes` long: a count the remaining bytes cannot hold
    // fails here, before the caller sizes anything by it.
    uint64_t count(uint64_t minItemBytes = 1);

    bool ok() const { return ok_; }
    bool atEnd() const { return p_ == end_; }
    size_t remaining() const { return static_cast<size_t>(end_ - p_); }
    void fail() { ok_ = false; }

private:
    const char* p_;
    const char* end_;
    bool ok_ = true;
};

// Every blob: CRC32 (4 bytes, little-endian) of what follows, then varint format version, varint
// blob kind, then the payload.
constexpr uint64_t kSegmentFormatVersion = 1;

std::string frameBlob(uint64_t kind, std::string_view payload);
// The payload of a framed blob of the expected kind; false with a reason when the checksum, the
// version or the kind does not match.
bool unframeBlob(std::string_view blob, uint64_t expectedKind, std::string_view& payload, std::string& error);

}
