/*
 * Writes and reads the segment store's primitive encodings and wraps each blob in a checked frame.
 * The put functions append to a string, and ByteReader consumes the same encodings in the same
 * order. Any reader failure sets a flag that stays set, so every later read answers zero or an
 * empty view. frameBlob puts the CRC ahead of version, kind and payload; unframeBlob checks that
 * CRC before it trusts the varints it parses.
 */
#include "ByteCodec.h"

#include <zlib.h>

#include <algorithm>

namespace lmindexd::seg {

// Seven bits per byte, low group first, with the high bit set on every byte but the last: 300
// (0x12C) is written as 0xAC 0x02.
void putVarint(std::string& out, uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<char>((v & 0x7F) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

void putSignedVarint(std::string& out, int64_t v) {
    const uint64_t u = static_cast<uint64_t>(v);
    // Zigzag: shifting left and XORing with all ones for negatives maps 0, -1, 1, -2 to 0, 1, 2,
    // 3, and maps -3 to 5.
    putVarint(out, (u << 1) ^ (v < 0 ? ~uint64_t{0} : 0));
}

void putFixed64(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void putBytes(std::string& out, std::string_view bytes) {
    putVarint(out, bytes.size());
    out.append(bytes);
}

uint64_t ByteReader::varint() {
    uint64_t v = 0;
    // At most ten bytes (shifts 0 to 63); running out of input or a prior failure falls through to
    // the failure below.
    for (int shift = 0; ok_ && shift < 64; shift += 7) {
        if (p_ == end_) break;
        const auto b = static_cast<unsigned char>(*p_++);
        // The tenth byte may only carry the top bit of a 64-bit value.
        if (shift == 63 && b > 1) break;
        v |= static_cast<uint64_t>(b & 0x7F) << shift;
        if (!(b & 0x80)) return v;
    }
    ok_ = false;
    return 0;
}

int64_t ByteReader::signedVarint() {
    const uint64_t u = varint();
    // Undoes zigzag: ~(u & 1) + 1 is zero for even u and all ones for odd u, so 5 gives 2 XOR all
    // ones, which is -3.
    return static_cast<int64_t>((u >> 1) ^ (~(u & 1) + 1));
}

uint64_t ByteReader::fixed64() {
    const std::string_view b = raw(8);
    if (!ok_) return 0;
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(static_cast<unsigned char>(b[static_cast<size_t>(i)])) << (8 * i);
    return v;
}

std::string_view ByteReader::raw(uint64_t n) {
    // Comparing n with remaining() before any pointer arithmetic keeps a huge n from moving p_
    // past end_.
    if (!ok_ || n > remaining()) {
        ok_ = false;
        return {};
    }
    std::string_view s(p_, static_cast<size_t>(n));
    p_ += n;
    return s;
}

uint64_t ByteReader::count(uint64_t minItemBytes) {
    const uint64_t n = varint();
    // A division rather than n * minItemBytes cannot overflow: with 10 bytes left and minItemBytes
    // 4, any count above 2 fails.
    if (ok_ && minItemBytes > 0 && n > remaining() / minItemBytes) ok_ = false;
    return ok_ ? n : 0;
}

namespace {

uint32_t checksum(std::string_view data) {
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes a 32-bit length; blobs are split far below that, but stay correct anyway.
    while (!data.empty()) {
        const size_t n = std::min<size_t>(data.size(), 1u << 30);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(n));
        data.remove_prefix(n);
    }
    return static_cast<uint32_t>(crc);
}

}  // namespace

std::string frameBlob(uint64_t kind, std::string_view payload) {
    std::string body;
    putVarint(body, kSegmentFormatVersion);
    putVarint(body, kind);
    body.append(payload);
    const uint32_t crc = checksum(body);
    std::string out;
    out.reserve(body.size() + 4);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((crc >> (8 * i)) & 0xFF));
    return out + body;
}

bool unframeBlob(std::string_view blob, uint64_t expectedKind, std::string_view& payload, std::string& error) {
    if (blob.size() < 4) {
        error = "segment blob too short";
        return false;
    }
    uint32_t stored = 0;
    for (int i = 0; i < 4; ++i) stored |= static_cast<uint32_t>(static_cast<unsigned char>(blob[static_cast<size_t>(i)])) << (8 * i);
    const std::string_view body = blob.substr(4);
    // The checksum also covers the version and the kind, so it is tested before either of them is
    // parsed.
    if (checksum(body) != stored) {
        error = "segment blob checksum mismatch";
        return false;
    }
    ByteReader r(body);
    const uint64_t version = r.varint();
    const uint64_t kind = r.varint();
    if (!r.ok() || version != kSegmentFormatVersion) {
        error = "segment blob has unknown format version";
        return false;
    }
    if (kind != expectedKind) {
        error = "segment blob of kind " + std::to_string(kind) + " where kind " + std::to_string(expectedKind) +
                " was expected";
        return false;
    }
    // The payload is whatever the reader left after the two varints, viewed inside `blob` without
    // a copy.
    payload = body.substr(body.size() - r.remaining());
    return true;
}

}
