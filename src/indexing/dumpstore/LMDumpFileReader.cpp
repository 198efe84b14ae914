#include "indexing/dumpstore/LMDumpFileReader.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace LogMonitoring {

namespace {

constexpr size_t kReadChunk = 1 << 20;
constexpr size_t kInflateChunk = 1 << 16;
constexpr size_t kGroupsPerDecode = 16384; // 48 KiB of compressed bytes per inflate call
constexpr const char* kDocEnd = "</doc>";
constexpr size_t kDocEndLength = 6;

bool isBlank(int c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Base64 digit values; -1 for anything else ('=' is handled by the caller).
const std::array<int8_t, 256>& base64Values() {
    static const std::array<int8_t, 256> table = [] {
        std::array<int8_t, 256> t{};
        t.fill(-1);
        const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(digits[i])] = static_cast<int8_t>(i);
        return t;
    }();
    return table;
}

} // namespace

// One zlib stream at a time; a compressed bucket is one stream. The decoded bytes not yet
// inflated stay in `in`, since the end of one stream may be followed at once by the next bucket's.
struct LMDumpFileReader::Inflater {
    Inflater() { ok = inflateInit(&zs) == Z_OK; }
    ~Inflater() {
        if (ok) inflateEnd(&zs);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    z_stream zs{};
    bool ok = false;
    bool active = false;
    std::string in;
    size_t consumed = 0;
};

LMDumpFileReader::LMDumpFileReader(const std::string& path, uint64_t pieceLimit)
    : limit_(pieceLimit < kDocEndLength ? kDocEndLength : pieceLimit), inflater_(std::make_unique<Inflater>()) {
    file_ = std::fopen(path.c_str(), "re");
    if (!file_) error_ = "cannot open " + path + ": " + std::strerror(errno);
}

LMDumpFileReader::~LMDumpFileReader() {
    if (file_) std::fclose(file_);
}

bool LMDumpFileReader::fill() {
    if (eof_ || !file_) return false;
    raw_.erase(0, pos_);
    pos_ = 0;
    const size_t had = raw_.size();
    raw_.resize(had + kReadChunk);
    const size_t got = std::fread(raw_.data() + had, 1, kReadChunk, file_);
    raw_.resize(had + got);
    if (got == 0) {
        eof_ = true;
        if (std::ferror(file_)) error_ = "read error";
    }
    return got > 0;
}

int LMDumpFileReader::peek() {
    while (pos_ >= raw_.size())
        if (!fill()) return EOF;
    return static_cast<unsigned char>(raw_[pos_]);
}

bool LMDumpFileReader::appendOneDocument() {
    for (;;) {
        const size_t end = raw_.find(kDocEnd, pos_);
        if (end != std::string::npos) {
            pending_.append(raw_, pos_, end + kDocEndLength - pos_);
            pos_ = end + kDocEndLength;
            return true;
        }
        // The end tag may straddle two reads: keep its possible start.
        if (raw_.size() - pos_ > kDocEndLength) {
            const size_t keep = raw_.size() - (kDocEndLength - 1);
            pending_.append(raw_, pos_, keep - pos_);
            pos_ = keep;
        }
        if (!fill()) {
            pending_.append(raw_, pos_, std::string::npos);
            pos_ = raw_.size();
            return error_.empty();
        }
    }
}

// A document inflated in many rounds is searched for its end tag once, not once per round.
bool LMDumpFileReader::pendingHasDocEnd() {
    if (pending_.find(kDocEnd, std::min(docEndScan_, pending_.size())) != std::string::npos) return true;
    docEndScan_ = pending_.size() < kDocEndLength ? 0 : pending_.size() - (kDocEndLength - 1);
    return false;
}

bool LMDumpFileReader::decodeGroups(std::string& bytes, bool& bucketEnds) {
    const auto& values = base64Values();
    bucketEnds = false;
    int group[4];
    int have = 0, padding = 0;
    size_t groups = 0;
    while (groups < kGroupsPerDecode) {
        const int c = peek();
        if (c == EOF || (c == '<' && have == 0)) break;
        ++pos_;
        if (isBlank(c)) continue;
        if (c == '=') {
            if (have < 2) break;
            group[have++] = 0;
            ++padding;
        } else {
            if (padding > 0 || values[static_cast<unsigned char>(c)] < 0) {
                error_ = "a compressed bucket holds a character that is not Base64";
                return false;
            }
            group[have++] = values[static_cast<unsigned char>(c)];
        }
        if (have < 4) continue;
        const uint32_t v = (static_cast<uint32_t>(group[0]) << 18) | (static_cast<uint32_t>(group[1]) << 12) |
                           (static_cast<uint32_t>(group[2]) << 6) | static_cast<uint32_t>(group[3]);
        bytes.push_back(static_cast<char>(v >> 16));
        if (padding < 2) bytes.push_back(static_cast<char>((v >> 8) & 0xFF));
        if (padding < 1) bytes.push_back(static_cast<char>(v & 0xFF));
        have = 0;
        ++groups;
        // Padding only ever ends a bucket's text.
        if (padding > 0) {
            bucketEnds = true;
            break;
        }
    }
    if (have != 0) {
        error_ = "a compressed bucket ends inside a Base64 group";
        return false;
    }
    return error_.empty();
}

bool LMDumpFileReader::pumpCompressed() {
    Inflater& z = *inflater_;
    char out[kInflateChunk];
    // A document larger than the limit is inflated to its end tag: a piece holds at least one.
    while (pending_.size() < limit_ || !pendingHasDocEnd()) {
        if (z.consumed >= z.in.size()) {
            z.in.clear();
            z.consumed = 0;
            bool bucketEnds = false;
            if (!decodeGroups(z.in, bucketEnds)) return false;
            if (z.in.empty()) {
                error_ = "a compressed bucket ends before its stream does";
                return false;
            }
        }
        z.zs.next_in = reinterpret_cast<Bytef*>(z.in.data() + z.consumed);
        z.zs.avail_in = static_cast<uInt>(z.in.size() - z.consumed);
        z.zs.next_out = reinterpret_cast<Bytef*>(out);
        z.zs.avail_out = sizeof out;
        const int rc = inflate(&z.zs, Z_NO_FLUSH);
        z.consumed = z.in.size() - z.zs.avail_in;
        pending_.append(out, sizeof out - z.zs.avail_out);
        if (rc == Z_STREAM_END) {
            inflateReset(&z.zs);
            // Bytes beyond the stream are the next compressed bucket's (its text followed without
            // padding at the end of this one).
            z.active = z.consumed < z.in.size();
            return true;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            error_ = std::string("a compressed bucket cannot be inflated: ") + (z.zs.msg ? z.zs.msg : "zlib error");
            return false;
        }
    }
    return true;
}

void LMDumpFileReader::cut(std::string& piece) {
    size_t end = std::string::npos;
    if (pending_.size() > limit_) {
        const size_t last = pending_.rfind(kDocEnd, limit_ - kDocEndLength);
        end = last != std::string::npos ? last : pending_.find(kDocEnd);
        if (end != std::string::npos) end += kDocEndLength;
    }
    if (end == std::string::npos || end >= pending_.size()) {
        piece.swap(pending_);
        pending_.clear();
        docEndScan_ = 0;
        return;
    }
    piece.assign(pending_, 0, end);
    pending_.erase(0, end);
    docEndScan_ = 0;
}

// A damaged compressed bucket (a bucket stored without being decoded, a torn write) must not cost
// the buckets after it: what it inflated up to its last whole document stays, the rest of its text
// up to the next plain bucket is passed over.
void LMDumpFileReader::skipDamagedBucket() {
    ++damaged_;
    damage_ = error_;
    error_.clear();
    Inflater& z = *inflater_;
    inflateReset(&z.zs);
    z.in.clear();
    z.consumed = 0;
    z.active = false;
    const size_t lastEnd = pending_.rfind(kDocEnd);
    pending_.resize(lastEnd == std::string::npos ? 0 : lastEnd + kDocEndLength);
    docEndScan_ = 0;
    for (int c = peek(); c != EOF && c != '<'; c = peek()) ++pos_;
}

int LMDumpFileReader::next(std::string& piece) {
    piece.clear();
    if (!file_ || !inflater_->ok) {
        if (error_.empty()) error_ = "cannot start inflating";
        return -1;
    }
    for (;;) {
        // A piece ends after a document: one that is still open waits for its end tag.
        if (pending_.size() >= limit_ && pendingHasDocEnd()) {
            cut(piece);
            return 1;
        }
        if (inflater_->active) {
            if (!pumpCompressed()) {
                if (!error_.empty() && eof_ && std::ferror(file_)) return -1;
                skipDamagedBucket();
            }
            continue;
        }
        int c = peek();
        while (c != EOF && isBlank(c)) {
            ++pos_;
            c = peek();
        }
        if (!error_.empty()) return -1;
        if (c == EOF) {
            if (pending_.empty()) return 0;
            cut(piece);
            return 1;
        }
        if (c == '<') {
            if (!appendOneDocument()) return -1;
            continue;
        }
        inflater_->active = true;
    }
}

} // namespace LogMonitoring
