// Prototype: a core as immutable segments kept as blobs in one SQLite table.
//
// A batch becomes one segment, built in memory and written in one transaction (WAL,
// synchronous=NORMAL): per field a sorted term dictionary pointing at delta-varint postings,
// numeric and date fields also as a column of fixed-width values (frame of reference) and
// eventTime as a sorted copy too (for top-k and ranges), the stored documents in zstd blocks, the contentids as sorted 64-bit hashes for replacement, and a
// deletion bitmap. A background thread merges ten adjacent segments of one size tier into one,
// writing the result in small transactions so that batches keep committing meanwhile; the
// merged segment becomes live in a last transaction that writes its meta row and drops the
// sources' meta rows (a segment without a meta row is garbage, removed at open).
//
//   storage_bench_segments --dir D [--docs N] [--batch N] [--runs N] [--replace N]
//
// With a folder that already holds segments the program first reopens them; --docs 0 then only
// reopens and answers the queries' counts (used to check what survives kill -9).
#include <sqlite3.h>
#include <zstd.h>

#include <atomic>
#include <climits>
#include <iterator>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "StorageBenchDocs.h"

using namespace storagebench;

namespace {

// ---------------------------------------------------------------- encoding helpers

void putVarint(std::string& out, uint64_t v) {
    // Seven bits per byte, least significant group first, with the high bit set on every byte
    // except the last. For example, 300 becomes 0xAC then 0x02, and any value below 128 takes a
    // single byte.
    while (v >= 0x80) {
        out.push_back(static_cast<char>((v & 0x7F) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

// Bounded: returns false instead of reading past end.
bool getVarint(const unsigned char*& p, const unsigned char* end, uint64_t& v) {
    // Adds seven bits per byte until it reaches a byte with the high bit clear. A value that runs
    // for ten bytes without ending, or that reaches the end of the input, gives false. `p` has
    // moved past the bytes it consumed either way.
    v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (p >= end) return false;
        const unsigned char b = *p++;
        v |= static_cast<uint64_t>(b & 0x7F) << shift;
        if (!(b & 0x80)) return true;
    }
    return false;
}

// A cursor over one byte range. After the first failed read `ok` stays false, every later var()
// returns 0 and every later bytes() returns an empty view. Callers can therefore chain reads and
// check `ok` once at the end.
struct Reader {
    const unsigned char* p;
    const unsigned char* end;
    bool ok = true;
    explicit Reader(std::string_view s)
        : p(reinterpret_cast<const unsigned char*>(s.data())), end(p + s.size()) {}
    uint64_t var() {
        uint64_t v = 0;
        if (ok && !getVarint(p, end, v)) ok = false;
        return ok ? v : 0;
    }
    std::string_view bytes(uint64_t n) {
        // The length is checked against the bytes that remain before the cursor moves, so a
        // damaged length cannot reach past `end`. The returned view points into the source, and
        // the source must outlive it.
        if (!ok || n > static_cast<uint64_t>(end - p)) {
            ok = false;
            return {};
        }
        std::string_view s(reinterpret_cast<const char*>(p), n);
        p += n;
        return s;
    }
    bool done() const { return p >= end; }
};

// A 64-bit xor-then-multiply hash of a contentid's bytes. Replacement compares these hashes only,
// so two ids are treated as the same whenever their hashes are equal.
uint64_t hashId(std::string_view s) {
    uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
    return h;
}

// Returns the bytes needed to hold an offset from the column minimum. A span of 200 takes 1 byte
// and a span of 300 takes 2. A span of 0 takes none: every value equals the minimum and no bytes
// are written.
int widthFor(uint64_t span) {
    if (span == 0) return 0;
    if (span < (1ULL << 8)) return 1;
    if (span < (1ULL << 16)) return 2;
    if (span < (1ULL << 32)) return 4;
    return 8;
}

// Marks a document that has no value in a numeric column. A column that holds it is stored raw at
// width 8, because an offset from a minimum of INT64_MIN would not fit the narrower widths.
constexpr int64_t kMissing = INT64_MIN;
constexpr int kIdKind = 100;  // the unique key's field: neither indexed as terms nor a column
constexpr uint32_t kTermBlock = 32;    // dictionary entries between two sparse-index points
constexpr uint32_t kDocsPerBlock = 128;  // stored documents per compressed block
// 2 << 20 is 2 MiB. putBlob splits any blob longer than this into numbered chunk rows.
constexpr size_t kChunk = 2 << 20;      // largest blob row; bigger blobs are split

// The `kind` column of the seg table. A segment is all rows that share an id. kStored chunks are
// block numbers. For the other kinds the chunks are consecutive pieces of one blob, joined again
// in chunk order.
enum BlobKind : int { kMeta = 0, kDict = 1, kPost = 2, kCols = 3, kIds = 4, kDel = 5, kStored = 6, kSorted = 7 };

// ---------------------------------------------------------------- segment (in memory = its blobs)

struct FieldIndex {
    std::string name;
    // These locate the field's entries inside Segment::dict. `terms` counts the entries, and the
    // sparse index is rebuilt from them by indexDictionaries.
    uint64_t dictOff = 0, dictLen = 0;
    uint32_t terms = 0;
    std::vector<uint32_t> sparse;  // absolute dict offsets of every kTermBlock-th entry
};

// One numeric field as maxDoc little-endian values of `width` bytes each, starting at `off` in
// colData. Each value is stored as value minus `min`, except at width 8, where the raw value is
// stored.
struct Column {
    std::string name;
    int64_t min = 0;
    int width = 0;
    uint64_t off = 0;
};

// One segment, fully in memory apart from its stored blocks. Local docs are numbered 0..maxDoc-1
// and include deleted ones. Lookups go through fields/dict/post, the numbers through cols/colData,
// replacement through ids, and the eventTime order through `sorted`.
struct Segment {
    int64_t id = 0;
    int64_t order = 0;  // the oldest batch it holds: index order across segments
    uint32_t maxDoc = 0;
    std::vector<FieldIndex> fields;
    std::vector<Column> cols;
    std::vector<uint32_t> blockFirst;  // first local doc of each stored block
    std::string dict, post, colData, ids;
    std::string sorted;  // local docs by (eventTime, doc), 4 bytes each: the sort and range order
    // One bit per local doc, 64 per word. delCount must always equal the number of set bits,
    // because live() and the count shortcuts rely on it.
    std::vector<uint64_t> del;
    uint32_t delCount = 0;
    // Set and cleared under stateMu_ by the merge thread while a merge reads this segment, so that
    // pickMerge does not choose it twice.
    bool merging = false;

    uint32_t live() const { return maxDoc - delCount; }
    // Word d >> 6, bit d & 63. For example, doc 70 is bit 6 of word 1.
    bool deleted(uint32_t d) const { return (del[d >> 6] >> (d & 63)) & 1; }
    // Returns false when the bit is already set, so delCount is never raised twice. Callers record
    // only the marks that really changed something.
    bool markDeleted(uint32_t d) {
        if (deleted(d)) return false;
        del[d >> 6] |= 1ULL << (d & 63);
        ++delCount;
        return true;
    }
    const FieldIndex* field(std::string_view name) const {
        for (const auto& f : fields)
            if (f.name == name) return &f;
        return nullptr;
    }
    const Column* column(std::string_view name) const {
        for (const auto& c : cols)
            if (c.name == name) return &c;
        return nullptr;
    }
    // Assembles `width` bytes little-endian. For example, min 1000, width 2 and bytes 0x2C 0x01
    // give 300 + 1000 = 1300. Width 0 reads nothing and yields `min`. Width 8 is returned as the
    // raw value.
    int64_t value(const Column& c, uint32_t d) const {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(colData.data()) + c.off + static_cast<uint64_t>(d) * c.width;
        uint64_t v = 0;
        for (int i = 0; i < c.width; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
        return c.width == 8 ? static_cast<int64_t>(v) : c.min + static_cast<int64_t>(v);
    }
    // memcpy reads the 4-byte entry whatever its alignment, in native byte order, the same way
    // writeSorted wrote it.
    uint32_t sortedDoc(size_t i) const {
        uint32_t d;
        std::memcpy(&d, sorted.data() + i * 4, 4);
        return d;
    }
    // (hash, doc) pairs sorted by hash, 12 bytes each.
    size_t idCount() const { return ids.size() / 12; }
    uint64_t idHash(size_t i) const {
        uint64_t h;
        std::memcpy(&h, ids.data() + i * 12, 8);
        return h;
    }
    uint32_t idDoc(size_t i) const {
        uint32_t d;
        std::memcpy(&d, ids.data() + i * 12 + 8, 4);
        return d;
    }
    // A lower-bound binary search for the first entry with hash h, then a scan over the entries
    // sharing that hash. Entries are sorted by (hash, doc), so the lowest non-deleted doc with
    // that hash is returned.
    bool findId(uint64_t h, uint32_t& doc) const {
        size_t lo = 0, hi = idCount();
        while (lo < hi) {
            const size_t mid = (lo + hi) / 2;
            if (idHash(mid) < h) lo = mid + 1;
            else hi = mid;
        }
        for (; lo < idCount() && idHash(lo) == h; ++lo) {
            if (!deleted(idDoc(lo))) {
                doc = idDoc(lo);
                return true;
            }
        }
        return false;
    }
};

// One dictionary entry: term, document frequency, postings offset and length in `post`.
struct TermEntry {
    // A view into Segment::dict, valid as long as the segment's dict string is unchanged.
    std::string_view term;
    uint64_t df = 0, off = 0, len = 0;
};

// Reads an entry in the layout DictWriter::add writes: term length, term bytes, df, postings
// offset, postings length. Returns false once any part failed to read.
bool readEntry(Reader& r, TermEntry& e) {
    e.term = r.bytes(r.var());
    e.df = r.var();
    e.off = r.var();
    e.len = r.var();
    return r.ok;
}

// `off` must be the start of an entry; the callers pass sparse points only. The reader covers the
// rest of dict, so it is bounded only by the end of the segment's dictionaries.
std::string_view firstTermAt(const Segment& s, uint32_t off) {
    Reader r(std::string_view(s.dict).substr(off));
    return r.bytes(r.var());
}

// Binary search over the sparse points for the last one whose first term is <= term, then a scan
// of at most kTermBlock entries from there. This needs the field's terms in ascending byte order.
// For example, with 100 terms the points are entries 0, 32, 64 and 96, and entry 70 is reached
// after seven reads from point 64.
bool lookupTerm(const Segment& s, const FieldIndex& f, std::string_view term, TermEntry& out) {
    if (f.sparse.empty()) return false;
    size_t lo = 0, hi = f.sparse.size();
    while (hi - lo > 1) {  // last sparse point whose term <= term
        const size_t mid = (lo + hi) / 2;
        if (firstTermAt(s, f.sparse[mid]) <= term) lo = mid;
        else hi = mid;
    }
    // The reader ends where this field's dictionary ends, so the scan of the last block cannot run
    // into the next field's entries.
    Reader r(std::string_view(s.dict).substr(f.sparse[lo], f.dictOff + f.dictLen - f.sparse[lo]));
    for (uint32_t i = 0; i < kTermBlock && !r.done(); ++i) {
        TermEntry e;
        if (!readEntry(r, e)) return false;
        if (e.term == term) {
            out = e;
            return true;
        }
        // Entries are sorted, so passing the term means it is absent. A term smaller than the
        // field's first term also ends here, on the first entry.
        if (e.term > term) return false;
    }
    return false;
}

// Postings are gaps from the previous doc, the first gap counted from 0. For example, docs 3, 7, 8
// are stored as 3, 4, 1. Decoding stops after df values or at a read failure, so `out` may be
// shorter than df.
void decodePostings(const Segment& s, const TermEntry& e, std::vector<uint32_t>& out) {
    out.clear();
    out.reserve(e.df);
    Reader r(std::string_view(s.post).substr(e.off, e.len));
    uint64_t doc = 0;
    for (uint64_t i = 0; i < e.df && r.ok; ++i) {
        doc += r.var();
        out.push_back(static_cast<uint32_t>(doc));
    }
}

// ---------------------------------------------------------------- building

struct ColumnValues {
    // Values of one numeric field indexed by local doc, holding kMissing where a document lacks
    // the field.
    std::string name;
    std::vector<int64_t> v;
};

// A field count, then a length-prefixed name and value for each field, in the document's own order
// and including repeated names.
void encodeStored(const Doc& d, std::string& out) {
    putVarint(out, d.fields.size());
    for (const Field& f : d.fields) {
        putVarint(out, f.name.size());
        out += f.name;
        putVarint(out, f.value.size());
        out += f.value;
    }
}

// Returns the value of the first field named contentid. It returns false when there is no such
// field, or when the encoding is cut short before one is found.
bool decodeStoredId(std::string_view raw, std::string& id) {
    Reader r(raw);
    const uint64_t n = r.var();
    for (uint64_t i = 0; i < n && r.ok; ++i) {
        const std::string_view name = r.bytes(r.var());
        const std::string_view value = r.bytes(r.var());
        if (r.ok && name == "contentid") {
            id = value;
            return true;
        }
    }
    return false;
}

// Stored block: varint count, then per doc varint length + bytes; all zstd-compressed.
std::string compressBlock(const std::string& raw) {
    // Compression level 1. On an error the result is empty, and readBlock later reports such a
    // block as missing or damaged.
    std::string out(ZSTD_compressBound(raw.size()), '\0');
    const size_t n = ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), 1);
    out.resize(ZSTD_isError(n) ? 0 : n);
    return out;
}

bool decompressBlock(const std::string& comp, std::string& raw) {
    // Needs the content size in the frame header, which ZSTD_compress writes. Frames that claim
    // more than 64 MiB are refused, so a damaged size cannot force a huge allocation.
    const unsigned long long size = ZSTD_getFrameContentSize(comp.data(), comp.size());
    if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN || size > (64u << 20)) return false;
    raw.resize(size);
    return !ZSTD_isError(ZSTD_decompress(raw.data(), raw.size(), comp.data(), comp.size()));
}

// The blobs of a segment ready to write, plus its stored blocks.
struct Built {
    // The segment is shared with Store::segs_ once committed. `blocks` are the compressed stored
    // blocks, numbered by position.
    std::shared_ptr<Segment> seg;
    std::string meta;
    std::vector<std::string> blocks;
};

// Field for field the same order decodeMeta reads. `min` is cast to unsigned, so a negative
// minimum takes ten varint bytes and is cast back on decode. The blobs and the sparse index are
// not part of meta.
void encodeMeta(const Segment& s, std::string& meta) {
    meta.clear();
    putVarint(meta, static_cast<uint64_t>(s.order));
    putVarint(meta, s.maxDoc);
    putVarint(meta, s.fields.size());
    for (const auto& f : s.fields) {
        putVarint(meta, f.name.size());
        meta += f.name;
        putVarint(meta, f.dictOff);
        putVarint(meta, f.dictLen);
        putVarint(meta, f.terms);
    }
    putVarint(meta, s.cols.size());
    for (const auto& c : s.cols) {
        putVarint(meta, c.name.size());
        meta += c.name;
        putVarint(meta, static_cast<uint64_t>(c.min));
        putVarint(meta, static_cast<uint64_t>(c.width));
        putVarint(meta, c.off);
    }
    putVarint(meta, s.blockFirst.size());
    for (uint32_t b : s.blockFirst) putVarint(meta, b);
}

// Rebuilds the sparse index of every field's dictionary (kept in memory, not stored).
bool indexDictionaries(Segment& s) {
    // Walks every entry of each field and records the absolute dict offset of entries 0, 32, 64
    // and so on. It fails when a field's range lies outside dict or an entry cannot be read.
    for (auto& f : s.fields) {
        f.sparse.clear();
        if (f.dictOff + f.dictLen > s.dict.size()) return false;
        Reader r(std::string_view(s.dict).substr(f.dictOff, f.dictLen));
        for (uint32_t i = 0; i < f.terms; ++i) {
            // The absolute offset is the field's start plus the bytes the reader has consumed
            // within this field so far.
            if (i % kTermBlock == 0) f.sparse.push_back(static_cast<uint32_t>(f.dictOff + (r.p - reinterpret_cast<const unsigned char*>(s.dict.data() + f.dictOff))));
            TermEntry e;
            if (!readEntry(r, e)) return false;
        }
    }
    return true;
}

// The counts are capped at 10000 fields, 10000 columns and 2^24 blocks, so damaged meta cannot
// trigger a huge resize. After the first failed read every value is 0, the vectors stay small, and
// the function returns false.
bool decodeMeta(std::string_view meta, Segment& s) {
    Reader r(meta);
    s.order = static_cast<int64_t>(r.var());
    s.maxDoc = static_cast<uint32_t>(r.var());
    s.fields.resize(r.ok ? std::min<uint64_t>(r.var(), 10000) : 0);
    for (auto& f : s.fields) {
        f.name = r.bytes(r.var());
        f.dictOff = r.var();
        f.dictLen = r.var();
        f.terms = static_cast<uint32_t>(r.var());
    }
    s.cols.resize(r.ok ? std::min<uint64_t>(r.var(), 10000) : 0);
    for (auto& c : s.cols) {
        c.name = r.bytes(r.var());
        c.min = static_cast<int64_t>(r.var());
        c.width = static_cast<int>(r.var());
        c.off = r.var();
    }
    s.blockFirst.resize(r.ok ? std::min<uint64_t>(r.var(), 1u << 24) : 0);
    for (auto& b : s.blockFirst) b = static_cast<uint32_t>(r.var());
    return r.ok;
}

// Writes sorted field dictionaries and postings; `sortedTerms` per field in term order.
struct DictWriter {
    // Appends to the segment's dict and post strings. For each field, call beginField, then add
    // once per term in ascending byte order (lookupTerm depends on it), then endField. Docs passed
    // to add must be ascending so every gap is non-negative.
    Segment& s;
    explicit DictWriter(Segment& seg) : s(seg) {}
    // Points into s.fields; only the field most recently begun is used through it, and only until
    // the next beginField.
    FieldIndex* current = nullptr;
    void beginField(const std::string& name) {
        s.fields.push_back({});
        current = &s.fields.back();
        current->name = name;
        current->dictOff = s.dict.size();
    }
    void add(std::string_view term, const uint32_t* docs, size_t n) {
        // Postings are written first so their offset and length are known when the dictionary
        // entry is appended.
        const uint64_t off = s.post.size();
        uint32_t prev = 0;
        for (size_t i = 0; i < n; ++i) {
            putVarint(s.post, docs[i] - prev);
            prev = docs[i];
        }
        putVarint(s.dict, term.size());
        s.dict.append(term.data(), term.size());
        putVarint(s.dict, n);
        putVarint(s.dict, off);
        putVarint(s.dict, s.post.size() - off);
        ++current->terms;
    }
    void endField() { current->dictLen = s.dict.size() - current->dictOff; }
};

// Frame of reference: the column minimum and the byte width of max minus min. For example, values
// 1000..1300 give min 1000, span 300 and width 2. If any value is kMissing, the minimum becomes
// INT64_MIN and the column is stored raw at width 8.
void writeColumns(Segment& s, const std::vector<ColumnValues>& cols) {
    for (const auto& cv : cols) {
        Column c;
        c.name = cv.name;
        int64_t lo = INT64_MAX, hi = INT64_MIN;
        bool missing = false;
        for (int64_t v : cv.v) {
            if (v == kMissing) missing = true;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        // Without this, an empty column would keep lo = INT64_MAX and hi = INT64_MIN.
        if (cv.v.empty()) lo = hi = 0;
        c.min = lo;
        c.width = missing ? 8 : widthFor(static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo));
        c.off = s.colData.size();
        for (int64_t v : cv.v) {
            // The offset v - lo is at most the span, so it fits in `width` bytes.
            const uint64_t x = c.width == 8 ? static_cast<uint64_t>(v) : static_cast<uint64_t>(v - lo);
            for (int i = 0; i < c.width; ++i) s.colData.push_back(static_cast<char>(x >> (8 * i)));
        }
        s.cols.push_back(std::move(c));
    }
}

// The sorted copy of the eventTime column: top-k and ranges read it in order instead of scanning.
void writeSorted(Segment& s) {
    // Sorts (value, doc) pairs, so equal times stay in doc order, and keeps only the doc numbers.
    // Deleted docs are included and checked at read time. kMissing sorts first. A segment without
    // an eventTime column gets an empty copy, which search treats as unusable.
    s.sorted.clear();
    const Column* c = s.column("eventTime");
    if (!c) return;
    std::vector<std::pair<int64_t, uint32_t>> v(s.maxDoc);
    for (uint32_t d = 0; d < s.maxDoc; ++d) v[d] = {s.value(*c, d), d};
    std::sort(v.begin(), v.end());
    s.sorted.resize(v.size() * 4);
    for (size_t i = 0; i < v.size(); ++i) std::memcpy(s.sorted.data() + i * 4, &v[i].second, 4);
}

// Sorted by hash, then doc. Each entry is 12 bytes: an 8-byte hash followed by a 4-byte doc, in
// native byte order.
void writeIds(Segment& s, std::vector<std::pair<uint64_t, uint32_t>>& ids) {
    std::sort(ids.begin(), ids.end());
    s.ids.resize(ids.size() * 12);
    for (size_t i = 0; i < ids.size(); ++i) {
        std::memcpy(s.ids.data() + i * 12, &ids[i].first, 8);
        std::memcpy(s.ids.data() + i * 12 + 8, &ids[i].second, 4);
    }
}

// Terms of one batch, all fields together, interned to dense ids: one arena and one open-addressing
// table instead of a string and a vector per term.
class Interner {
public:
    // 65536 slots. A slot holds 0 when empty, otherwise term id + 1.
    Interner() : table_(1 << 16, 0) {}
    // The hash is seeded with the field number, so the same text in two fields gets two ids. Open
    // addressing with linear probing; `mask` works because the table size is always a power of
    // two.
    uint32_t intern(uint32_t field, std::string_view t) {
        uint64_t h = 1469598103934665603ULL ^ field;
        for (unsigned char c : t) h = (h ^ c) * 1099511628211ULL;
        size_t mask = table_.size() - 1, i = h & mask;
        for (; table_[i]; i = (i + 1) & mask) {
            const uint32_t id = table_[i] - 1;
            if (field_[id] == field && term(id) == t) return id;
        }
        const uint32_t id = static_cast<uint32_t>(field_.size());
        table_[i] = id + 1;
        field_.push_back(field);
        off_.push_back(static_cast<uint32_t>(arena_.size()));
        len_.push_back(static_cast<uint32_t>(t.size()));
        arena_.append(t.data(), t.size());
        // Doubling once more than half the slots are used keeps probe runs short and guarantees
        // that every probe ends at an empty slot.
        if (field_.size() * 2 > table_.size()) grow();
        return id;
    }
    std::string_view term(uint32_t id) const { return std::string_view(arena_).substr(off_[id], len_[id]); }
    uint32_t field(uint32_t id) const { return field_[id]; }
    size_t size() const { return field_.size(); }

private:
    // Reinserts every id into a table twice the size. Ids and the arena stay as they are, so ids
    // already handed out remain valid.
    void grow() {
        std::vector<uint32_t> bigger(table_.size() * 2, 0);
        const size_t mask = bigger.size() - 1;
        for (uint32_t id = 0; id < field_.size(); ++id) {
            uint64_t h = 1469598103934665603ULL ^ field_[id];
            for (unsigned char c : term(id)) h = (h ^ c) * 1099511628211ULL;
            size_t i = h & mask;
            while (bigger[i]) i = (i + 1) & mask;
            bigger[i] = id + 1;
        }
        table_.swap(bigger);
    }
    std::string arena_;
    std::vector<uint32_t> off_, len_, field_, table_;
};

// Field numbers of a batch; documents usually list their fields in the same order, so the
// position is tried before the name is hashed.
struct FieldNumbers {
    // `names` is indexed by field number. byPosition holds the number last seen at each field
    // position.
    std::vector<std::string> names;
    std::vector<uint32_t> byPosition;
    std::unordered_map<std::string, uint32_t> byName;
    // For example, if every document lists title then body, the second and later documents match
    // title at position 0 and body at position 1 without a hash lookup. On a mismatch the name map
    // is used and the position is updated.
    uint32_t of(size_t position, const std::string& name) {
        if (position < byPosition.size() && names[byPosition[position]] == name) return byPosition[position];
        auto it = byName.find(name);
        uint32_t n;
        if (it != byName.end()) {
            n = it->second;
        } else {
            n = static_cast<uint32_t>(names.size());
            names.push_back(name);
            byName.emplace(name, n);
        }
        if (position >= byPosition.size()) byPosition.resize(position + 1, 0);
        byPosition[position] = n;
        return n;
    }
};

// A batch's documents as a segment. Within the batch a repeated contentid keeps the last copy.
Built buildSegment(const std::vector<Doc>& docs, int64_t order) {
    // For each document, its fields are numbered, the contentid is hashed into `ids`, terms are
    // recorded once per (term, doc) in occ, Long and Date values go into columns, and the stored
    // encoding goes into the current block. Afterwards the postings are grouped by term, fields
    // and terms are ordered, and the dictionaries, columns, ids and sorted copy are written.
    Built b;
    b.seg = std::make_shared<Segment>();
    Segment& s = *b.seg;
    s.order = order;
    s.maxDoc = static_cast<uint32_t>(docs.size());
    // The bitmap starts all clear. Only in-batch duplicate ids mark bits here.
    s.del.assign((s.maxDoc + 63) / 64, 0);
    FieldNumbers fields;
    Interner terms;
    std::vector<std::pair<uint32_t, uint32_t>> occ;  // (term id, doc), docs ascending
    std::vector<uint32_t> lastDoc;                   // by term id: a term counts once per doc
    std::vector<int> columnOf;                       // by field number, -1: none
    std::vector<int> kinds;                          // by field number, -1: not yet known
    std::vector<ColumnValues> cols;
    std::vector<std::pair<uint64_t, uint32_t>> ids;
    ids.reserve(docs.size());
    occ.reserve(docs.size() * 64);
    std::string raw, one;
    for (uint32_t d = 0; d < s.maxDoc; ++d) {
        const auto& fl = docs[d].fields;
        for (size_t j = 0; j < fl.size(); ++j) {
            const Field& f = fl[j];
            const uint32_t fn = fields.of(j, f.name);
            if (fn >= kinds.size()) kinds.resize(fn + 1, -1);
            // A field's kind is decided once, from its name, at its first occurrence in the batch.
            // contentid becomes kIdKind and is kept out of the terms and the columns.
            if (kinds[fn] < 0) kinds[fn] = f.name == "contentid" ? kIdKind : static_cast<int>(kindOf(f.name));
            if (kinds[fn] == kIdKind) {
                ids.emplace_back(hashId(f.value), d);
                continue;
            }
            const Kind k = static_cast<Kind>(kinds[fn]);
            auto addTerm = [&](std::string_view t) {
                const uint32_t id = terms.intern(fn, t);
                // Docs are processed in ascending order, so comparing with the last doc recorded
                // for a term is enough. A word repeated within a document, or within two of its
                // fields, enters occ once.
                if (id >= lastDoc.size()) lastDoc.resize(id + 1, UINT32_MAX);
                if (lastDoc[id] == d) return;
                lastDoc[id] = d;
                occ.emplace_back(id, d);
            };
            // Text values are tokenized into several terms. Date values get no terms, only a
            // column. Every other kind is indexed as one whole-value term.
            if (k == Kind::Text) tokens(f.value, [&](const std::string& t) { addTerm(t); });
            else if (k != Kind::Date) addTerm(f.value);
            if (k == Kind::Long || k == Kind::Date) {
                int64_t v = kMissing;
                if (k == Kind::Long) parseLong(f.value, v);
                else parseDate(f.value, v);
                // The column is created at the field's first occurrence, pre-filled with kMissing
                // for every doc, so documents lacking the field keep kMissing.
                if (fn >= columnOf.size()) columnOf.resize(fn + 1, -1);
                if (columnOf[fn] < 0) {
                    columnOf[fn] = static_cast<int>(cols.size());
                    cols.push_back({f.name, std::vector<int64_t>(s.maxDoc, kMissing)});
                }
                cols[static_cast<size_t>(columnOf[fn])].v[d] = v;
            }
        }
        // A new block starts every kDocsPerBlock docs, after compressing the previous one. For
        // example, 300 docs make blocks starting at 0, 128 and 256, the last holding 44 docs.
        if (d % kDocsPerBlock == 0) {
            if (!raw.empty()) b.blocks.push_back(compressBlock(raw));
            raw.clear();
            s.blockFirst.push_back(d);
        }
        one.clear();
        encodeStored(docs[d], one);
        // Each document is length-prefixed inside the block; splitBlock takes the block apart
        // along these lengths.
        putVarint(raw, one.size());
        raw += one;
    }
    if (!raw.empty()) b.blocks.push_back(compressBlock(raw));
    // Postings grouped by term with a counting sort; docs stay ascending within a term.
    std::vector<uint32_t> start(terms.size() + 1, 0), flat(occ.size());
    // Counting sort: the counts go in start[id + 1], and prefix sums turn start[id] into the start
    // of each term's run in flat. For example, term 0 in docs 1 and 4 and term 1 in doc 2 give
    // start 0, 2, 3 and flat 1, 4, 2.
    for (const auto& o : occ) ++start[o.first + 1];
    for (size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
    {
        std::vector<uint32_t> fill(start.begin(), start.end() - 1);
        for (const auto& o : occ) flat[fill[o.first]++] = o.second;
    }
    // Fields in name order, each field's terms in byte order.
    std::vector<uint32_t> fieldOrder(fields.names.size()), rank(fields.names.size());
    for (uint32_t i = 0; i < fieldOrder.size(); ++i) fieldOrder[i] = i;
    std::sort(fieldOrder.begin(), fieldOrder.end(), [&](uint32_t a, uint32_t c) { return fields.names[a] < fields.names[c]; });
    for (uint32_t i = 0; i < fieldOrder.size(); ++i) rank[fieldOrder[i]] = i;
    // A second counting sort groups term ids by field rank. Each group is then sorted by term
    // bytes, giving the order DictWriter needs.
    std::vector<uint32_t> sorted(terms.size()), fieldStart(fields.names.size() + 1, 0);
    for (uint32_t i = 0; i < terms.size(); ++i) ++fieldStart[rank[terms.field(i)] + 1];
    for (size_t i = 1; i < fieldStart.size(); ++i) fieldStart[i] += fieldStart[i - 1];
    {
        std::vector<uint32_t> fill(fieldStart.begin(), fieldStart.end() - 1);
        for (uint32_t i = 0; i < terms.size(); ++i) sorted[fill[rank[terms.field(i)]]++] = i;
    }
    for (size_t f = 0; f + 1 < fieldStart.size(); ++f)
        std::sort(sorted.begin() + fieldStart[f], sorted.begin() + fieldStart[f + 1],
                  [&](uint32_t a, uint32_t c) { return terms.term(a) < terms.term(c); });
    DictWriter w(s);
    // A new field begins whenever the field of the next term differs from the previous one. Fields
    // that have no terms, such as Date fields, get no dictionary.
    for (size_t i = 0; i < sorted.size(); ++i) {
        const uint32_t id = sorted[i];
        if (i == 0 || terms.field(sorted[i - 1]) != terms.field(id)) {
            if (i > 0) w.endField();
            w.beginField(fields.names[terms.field(id)]);
        }
        w.add(terms.term(id), flat.data() + start[id], start[id + 1] - start[id]);
    }
    if (!sorted.empty()) w.endField();
    writeColumns(s, cols);
    // The duplicate pass below relies on the (hash, doc) order. Equal hashes are adjacent, and the
    // lower doc of each adjacent pair is deleted, so of three copies only the last one survives.
    writeIds(s, ids);
    writeSorted(s);
    // A repeated id inside the batch: the later copy wins, as when it comes in a later batch.
    for (size_t i = 1; i < s.idCount(); ++i)
        if (s.idHash(i) == s.idHash(i - 1)) s.markDeleted(std::min(s.idDoc(i), s.idDoc(i - 1)));
    // The sparse index must exist before any lookup. Here it is built from freshly written
    // entries, and its result is not checked.
    indexDictionaries(s);
    encodeMeta(s, b.meta);
    return b;
}

// ---------------------------------------------------------------- the store

class Store {
public:
    ~Store() { close(); }

    bool open(const std::string& dir, std::string& error) {
        std::filesystem::create_directories(dir);
        const std::string path = dir + "/core.db";
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
            SQLITE_OK) {
            error = "cannot open " + path;
            return false;
        }
        // Checkpoints run on a connection of their own in the merge thread: left to the writer, the
        // commit of a batch would copy a merge's output back into the database.
        if (!exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-32768;"
                  "PRAGMA wal_autocheckpoint=0;"
                  "CREATE TABLE IF NOT EXISTS seg(id INTEGER NOT NULL, kind INTEGER NOT NULL, chunk INTEGER NOT NULL,"
                  " data BLOB NOT NULL, PRIMARY KEY(id, kind, chunk)) WITHOUT ROWID;",
                  error))
            return false;
        if (!load(error)) return false;
        if (sqlite3_open_v2(path.c_str(), &checkpointDb_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
            error = "cannot open " + path + " for checkpoints";
            return false;
        }
        // A passive checkpoint that finds the database busy waits up to 1000 ms.
        sqlite3_busy_timeout(checkpointDb_, 1000);
        merger_ = std::thread([this] { mergeLoop(); });
        return true;
    }

    // Stops the merge thread first: stop_ is set under stateMu_ and the thread is woken.
    // Statements are finalized before their connection is closed. A second call, as from the
    // destructor, finds nothing left to do.
    void close() {
        if (merger_.joinable()) {
            {
                std::lock_guard<std::mutex> g(stateMu_);
                stop_ = true;
            }
            cv_.notify_all();
            merger_.join();
        }
        for (auto& [sql, st] : stmts_) sqlite3_finalize(st);
        stmts_.clear();
        if (checkpointDb_) sqlite3_close(checkpointDb_);
        checkpointDb_ = nullptr;
        if (db_) sqlite3_close(db_);
        db_ = nullptr;
    }

    // Builds the batch's segment, marks the documents it replaces, commits; durable on return.
    bool addBatch(const std::vector<Doc>& docs, std::string& error) {
        // The segment is built before any lock is taken, so merges and searches continue
        // meanwhile. Only the CPU time of the calling thread is counted.
        double cpu = threadCpuMs();
        Built b = buildSegment(docs, nextOrder_);
        buildCpuMs_ += threadCpuMs() - cpu;
        std::lock_guard<std::mutex> state(stateMu_);
        cpu = threadCpuMs();
        // The id and order are assigned under stateMu_; merge also takes ids from nextId_ under
        // the same lock.
        b.seg->id = nextId_++;
        ++nextOrder_;
        std::vector<Segment*> touched;
        std::vector<std::pair<Segment*, uint32_t>> marked;  // undone if the commit fails
        // For each live id in the new segment, every older segment is searched. Each doc newly
        // marked is recorded in `marked` so it can be undone. `touched` lists the segments whose
        // bitmaps must be rewritten in the same transaction.
        for (size_t i = 0; i < b.seg->idCount(); ++i) {
            // An in-batch duplicate that is already deleted is skipped, since its surviving copy
            // has the same hash and is handled on its own.
            if (b.seg->deleted(b.seg->idDoc(i))) continue;
            const uint64_t h = b.seg->idHash(i);
            for (auto& old : segs_) {
                uint32_t doc;
                if (old->findId(h, doc) && old->markDeleted(doc)) {
                    marked.emplace_back(old.get(), doc);
                    if (std::find(touched.begin(), touched.end(), old.get()) == touched.end()) touched.push_back(old.get());
                }
            }
        }
        lookupCpuMs_ += threadCpuMs() - cpu;
        cpu = threadCpuMs();
        // Clears every recorded mark, and lowers delCount, when the function returns before `done`
        // is set, such as on a failed write or COMMIT. The in-memory bitmaps then match what is on
        // disk.
        struct Undo {
            std::vector<std::pair<Segment*, uint32_t>>& marked;
            bool done = false;
            ~Undo() {
                if (done) return;
                for (auto& [seg, doc] : marked) {
                    seg->del[doc >> 6] &= ~(1ULL << (doc & 63));
                    --seg->delCount;
                }
            }
        } undo{marked};
        // dbMu_ is taken while stateMu_ is held, the order the field comments require.
        std::lock_guard<std::mutex> dbg(dbMu_);
        // One transaction holds the segment's blobs, its stored blocks, the rewritten bitmaps of
        // the segments it replaces into, and its meta row last. The segment and its replacements
        // become visible together at COMMIT.
        if (!exec("BEGIN IMMEDIATE", error)) return false;
        bool ok = writeBlobs(*b.seg, error);
        for (size_t i = 0; ok && i < b.blocks.size(); ++i) ok = putRow(b.seg->id, kStored, static_cast<int64_t>(i), b.blocks[i], error);
        // Each touched segment's whole bitmap is rewritten as one row, whatever the number of bits
        // changed.
        for (Segment* t : touched) ok = ok && writeDel(*t, error);
        ok = ok && putRow(b.seg->id, kMeta, 0, b.meta, error) && exec("COMMIT", error);
        if (!ok) {
            std::string ignored;
            exec("ROLLBACK", ignored);
            return false;
        }
        undo.done = true;
        writeCpuMs_ += threadCpuMs() - cpu;
        // The segment joins segs_ only after the commit, and cv_ wakes the merge thread so it can
        // look for a due merge.
        segs_.push_back(b.seg);
        cv_.notify_all();
        return true;
    }

    // What the live segments keep in memory (the stored blocks stay on disk).
    void printMemory() {
        // Sums the sizes of the in-memory strings and vectors across live segments. Bitmap words
        // count 8 bytes each and sparse points 4 bytes each.
        std::lock_guard<std::mutex> g(stateMu_);
        size_t dict = 0, post = 0, cols = 0, ids = 0, del = 0, sparse = 0, sorted = 0;
        for (const auto& s : segs_) {
            dict += s->dict.size();
            post += s->post.size();
            cols += s->colData.size();
            ids += s->ids.size();
            sorted += s->sorted.size();
            del += s->del.size() * 8;
            for (const auto& f : s->fields) sparse += f.sparse.size() * 4;
        }
        std::printf("held in memory: dictionaries %.1f MB (+ sparse index %.1f), postings %.1f MB, columns %.1f MB, "
                    "sorted eventTime %.1f MB, ids %.1f MB, deletions %.1f MB\n", dict / 1048576.0, sparse / 1048576.0,
                    post / 1048576.0, cols / 1048576.0, sorted / 1048576.0, ids / 1048576.0, del / 1048576.0);
    }

    void printPhases() const {
        std::printf("ingest thread cpu by phase: build %.1f s, replacement lookups %.1f s, write+commit %.1f s\n",
                    buildCpuMs_ / 1000, lookupCpuMs_ / 1000, writeCpuMs_ / 1000);
    }

    // Waits until no merge is running or due.
    void waitMerges() {
        // mergeLoop notifies idleCv_ when it finds nothing to pick and when it stops. The
        // predicate is checked again under the lock, so a merge that has just become due keeps the
        // wait going.
        std::unique_lock<std::mutex> g(stateMu_);
        idleCv_.wait(g, [this] { return !merging_ && !pickMerge(); });
    }

    size_t segmentCount() {
        std::lock_guard<std::mutex> g(stateMu_);
        return segs_.size();
    }

    // These are atomics, so the main thread reads them without a lock while the merge thread
    // updates them.
    uint64_t merges() const { return mergesDone_.load(); }
    double mergeSeconds() const { return mergeMs_.load() / 1000.0; }

    bool checkpoint(std::string& error) {
        // TRUNCATE runs on the main connection under dbMu_, unlike the passive checkpoints of the
        // merge thread.
        std::lock_guard<std::mutex> g(dbMu_);
        return exec("PRAGMA wal_checkpoint(TRUNCATE)", error);
    }

    Answer search(const Query& q, std::string& error);

private:
    // `key` is the eventTime value and `order` the segment's order, used for ties. `seg` stays
    // valid while search holds its copy of the shared pointers.
    struct Hit {
        int64_t key;
        int64_t order;
        uint32_t doc;
        const Segment* seg;
    };

    // The error text is the first 40 characters of the SQL plus SQLite's message.
    bool exec(const char* sql, std::string& error) {
        char* msg = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
            error = std::string(sql).substr(0, 40) + ": " + (msg ? msg : "?");
            sqlite3_free(msg);
            return false;
        }
        return true;
    }

    // The cache is keyed by the pointer value of the SQL literal, not its text. A cached statement
    // is reset before reuse. Every statement belongs to db_.
    sqlite3_stmt* stmt(const char* sql) {
        auto it = stmts_.find(sql);
        if (it != stmts_.end()) {
            sqlite3_reset(it->second);
            return it->second;
        }
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) return nullptr;
        stmts_.emplace(sql, st);
        return st;
    }

    bool putRow(int64_t id, int kind, int64_t chunk, std::string_view data, std::string& error) {
        // INSERT OR REPLACE lets the same (id, kind, chunk) row be written again, as each bitmap
        // rewrite does.
        sqlite3_stmt* st = stmt("INSERT OR REPLACE INTO seg(id, kind, chunk, data) VALUES(?1, ?2, ?3, ?4)");
        if (!st) {
            error = "prepare insert";
            return false;
        }
        sqlite3_bind_int64(st, 1, id);
        sqlite3_bind_int(st, 2, kind);
        sqlite3_bind_int64(st, 3, chunk);
        // SQLITE_STATIC means SQLite does not copy the bytes; `data` stays valid through the step
        // and the reset that follow.
        sqlite3_bind_blob(st, 4, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
        const int rc = sqlite3_step(st);
        sqlite3_reset(st);
        if (rc != SQLITE_DONE) {
            error = std::string("insert: ") + sqlite3_errmsg(db_);
            return false;
        }
        return true;
    }

    // A blob in rows of at most kChunk bytes. Big blobs (merges) go one chunk per transaction when
    // `ownTransactions`, so that batches commit between them.
    bool putBlob(int64_t id, int kind, const std::string& data, bool ownTransactions, std::string& error) {
        // The loop runs at least once, so an empty blob still gets row 0 and readBlob returns it
        // as empty. For example, a 5 MiB blob becomes chunks 0, 1 and 2 of 2, 2 and 1 MiB.
        for (size_t off = 0, chunk = 0; off < data.size() || chunk == 0; off += kChunk, ++chunk) {
            const std::string_view piece = std::string_view(data).substr(off, std::min(kChunk, data.size() - off));
            // In its own-transaction mode each chunk takes dbMu_, commits and releases it, then
            // runs a passive checkpoint. addBatch can commit between two chunks.
            if (ownTransactions) {
                {
                    std::lock_guard<std::mutex> g(dbMu_);
                    if (!exec("BEGIN IMMEDIATE", error)) return false;
                    if (!putRow(id, kind, static_cast<int64_t>(chunk), piece, error) || !exec("COMMIT", error)) {
                        std::string ignored;
                        exec("ROLLBACK", ignored);
                        return false;
                    }
                }
                checkpointWal();
            } else if (!putRow(id, kind, static_cast<int64_t>(chunk), piece, error)) {
                return false;
            }
            if (data.empty()) break;
        }
        return true;
    }

    // Runs inside the caller's transaction, so the blobs and the bitmap commit with the rest of
    // the batch.
    bool writeBlobs(const Segment& s, std::string& error) {
        return putBlob(s.id, kDict, s.dict, false, error) && putBlob(s.id, kPost, s.post, false, error) &&
               putBlob(s.id, kCols, s.colData, false, error) && putBlob(s.id, kIds, s.ids, false, error) &&
               putBlob(s.id, kSorted, s.sorted, false, error) &&
               writeDel(s, error);
    }

    bool writeDel(const Segment& s, std::string& error) {
        // The bitmap words are written raw, 8 bytes each in native byte order. load copies them
        // back the same way.
        std::string bits(reinterpret_cast<const char*>(s.del.data()), s.del.size() * 8);
        return putRow(s.id, kDel, 0, bits, error);
    }

    // Joins the chunks in chunk order. When there are no rows the result is empty and the call
    // still succeeds.
    bool readBlob(int64_t id, int kind, std::string& out, std::string& error) {
        out.clear();
        sqlite3_stmt* st = stmt("SELECT data FROM seg WHERE id=?1 AND kind=?2 ORDER BY chunk");
        if (!st) {
            error = "prepare select";
            return false;
        }
        sqlite3_bind_int64(st, 1, id);
        sqlite3_bind_int(st, 2, kind);
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW)
            out.append(static_cast<const char*>(sqlite3_column_blob(st, 0)), static_cast<size_t>(sqlite3_column_bytes(st, 0)));
        sqlite3_reset(st);
        if (rc != SQLITE_DONE) error = std::string("read: ") + sqlite3_errmsg(db_);
        return rc == SQLITE_DONE;
    }

    // Reads one stored block by number and decompresses it. A missing row, an empty row or a
    // failed decompression all give the same error.
    bool readBlock(int64_t id, size_t block, std::string& raw, std::string& error) {
        std::lock_guard<std::mutex> g(dbMu_);
        sqlite3_stmt* st = stmt("SELECT data FROM seg WHERE id=?1 AND kind=6 AND chunk=?2");
        if (!st) {
            error = "prepare block";
            return false;
        }
        sqlite3_bind_int64(st, 1, id);
        sqlite3_bind_int64(st, 2, static_cast<int64_t>(block));
        std::string comp;
        if (sqlite3_step(st) == SQLITE_ROW)
            comp.assign(static_cast<const char*>(sqlite3_column_blob(st, 0)), static_cast<size_t>(sqlite3_column_bytes(st, 0)));
        sqlite3_reset(st);
        if (comp.empty() || !decompressBlock(comp, raw)) {
            error = "stored block " + std::to_string(id) + "/" + std::to_string(block) + " missing or damaged";
            return false;
        }
        return true;
    }

    // Stored documents of one block as raw encodings, by local doc.
    static bool splitBlock(const std::string& raw, std::vector<std::string_view>& docs) {
        docs.clear();
        Reader r(raw);
        while (!r.done() && r.ok) docs.push_back(r.bytes(r.var()));
        return r.ok;
    }

    // Live segments are those with a meta row; anything else is a merge that did not finish.
    bool load(std::string& error) {
        std::vector<int64_t> live, all;
        for (auto [sql, out] : {std::pair{"SELECT id FROM seg WHERE kind=0", &live}, std::pair{"SELECT DISTINCT id FROM seg", &all}}) {
            sqlite3_stmt* st = stmt(sql);
            while (st && sqlite3_step(st) == SQLITE_ROW) out->push_back(sqlite3_column_int64(st, 0));
            if (st) sqlite3_reset(st);
        }
        for (int64_t id : all) {
            if (std::find(live.begin(), live.end(), id) != live.end()) continue;
            sqlite3_stmt* st = stmt("DELETE FROM seg WHERE id=?1");
            sqlite3_bind_int64(st, 1, id);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        for (int64_t id : live) {
            auto s = std::make_shared<Segment>();
            s->id = id;
            std::string meta, del;
            if (!readBlob(id, kMeta, meta, error) || !decodeMeta(meta, *s) || !readBlob(id, kDict, s->dict, error) ||
                !readBlob(id, kPost, s->post, error) || !readBlob(id, kCols, s->colData, error) ||
                !readBlob(id, kIds, s->ids, error) || !readBlob(id, kSorted, s->sorted, error) || !readBlob(id, kDel, del, error) || !indexDictionaries(*s)) {
                if (error.empty()) error = "segment " + std::to_string(id) + " is damaged";
                return false;
            }
            // The bitmap is sized from maxDoc. A shorter stored bitmap leaves the remaining docs
            // live, and delCount is recounted from the set bits.
            s->del.assign((s->maxDoc + 63) / 64, 0);
            std::memcpy(s->del.data(), del.data(), std::min(del.size(), s->del.size() * 8));
            for (uint64_t w : s->del) s->delCount += static_cast<uint32_t>(__builtin_popcountll(w));
            nextId_ = std::max(nextId_, id + 1);
            nextOrder_ = std::max(nextOrder_, s->order + 1);
            segs_.push_back(std::move(s));
        }
        // Sorting by order restores index order, which pickMerge's adjacency and the search
        // tie-break both depend on.
        std::sort(segs_.begin(), segs_.end(), [](const auto& a, const auto& b) { return a->order < b->order; });
        // Merged segments take their sources' order; the next batch goes after all of them.
        for (const auto& s : segs_) nextOrder_ = std::max(nextOrder_, s->order + static_cast<int64_t>(s->maxDoc) + 1);
        return true;
    }

    // ------------------------------------------------------------ merging

    static int tierOf(const Segment& s) {
        // Tiers grow tenfold from 50000 live docs. For example, 49999 is tier 0, 120000 is tier 1,
        // and 500000 is tier 2. Counting live rather than total docs lets a segment with many
        // deletions drop a tier.
        int t = 0;
        for (uint64_t n = s.live(); n >= 10 * 5000ULL; n /= 10) ++t;
        return t;
    }

    // Ten adjacent segments of one tier, oldest first; called with stateMu_ held.
    bool pickMerge(size_t* first = nullptr) const {
        // Slides a window of ten consecutive segments over segs_ and picks the first window where
        // none is merging and all share the tier of the window's first segment. Only adjacent
        // segments are merged, so a merged segment fits its place in the order.
        for (size_t i = 0; i + 10 <= segs_.size(); ++i) {
            bool same = true;
            for (size_t j = i; j < i + 10 && same; ++j) same = !segs_[j]->merging && tierOf(*segs_[j]) == tierOf(*segs_[i]);
            if (same) {
                if (first) *first = i;
                return true;
            }
        }
        return false;
    }

    void mergeLoop() {
        // stateMu_ is held except during a merge and during the checkpoints.
        std::unique_lock<std::mutex> g(stateMu_);
        while (!stop_) {
            size_t first = 0;
            if (!pickMerge(&first)) {
                // With nothing due, waiters are released, then the loop sleeps up to 200 ms or
                // until addBatch or a merge wakes it, and checkpoints without the lock.
                idleCv_.notify_all();
                cv_.wait_for(g, std::chrono::milliseconds(200));
                g.unlock();
                checkpointWal();
                g.lock();
                continue;
            }
            // Copies of the shared pointers keep the sources alive, and their data readable, until
            // the merge is over.
            std::vector<std::shared_ptr<Segment>> src(segs_.begin() + first, segs_.begin() + first + 10);
            std::vector<std::vector<uint64_t>> delAtStart;
            for (auto& s : src) {
                s->merging = true;
                // The bitmaps as they were at the start decide the renumbering. Deletions that
                // addBatch makes while the merge runs are found later by comparing against this
                // snapshot.
                delAtStart.push_back(s->del);
            }
            merging_ = true;
            g.unlock();
            const double t = nowMs();
            std::string error;
            // After a failure the sources stay in segs_. The output's rows have no meta row and
            // are removed at the next open.
            if (!merge(src, delAtStart, error)) std::fprintf(stderr, "merge failed: %s\n", error.c_str());
            mergeMs_ += static_cast<uint64_t>(nowMs() - t);
            checkpointWal();
            g.lock();
            merging_ = false;
            // `merging` is cleared whatever the outcome, so failed sources can be picked again.
            for (auto& s : src) s->merging = false;
        }
        idleCv_.notify_all();
    }

    bool merge(const std::vector<std::shared_ptr<Segment>>& src, const std::vector<std::vector<uint64_t>>& delAtStart,
               std::string& error);
    bool mergeStored(const std::vector<std::shared_ptr<Segment>>& src, const std::vector<std::vector<uint64_t>>& delAtStart,
                     const std::vector<std::vector<uint32_t>>& remap, Segment& out, std::string& error);

    // Passive: copies what no reader needs from the WAL without blocking the writer.
    void checkpointWal() {
        int log = 0, done = 0;
        // Passive mode copies what it can and never waits for readers or the writer. Its result is
        // not checked.
        sqlite3_wal_checkpoint_v2(checkpointDb_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &done);
    }

    sqlite3* db_ = nullptr;
    sqlite3* checkpointDb_ = nullptr;  // used by the merge thread only
    std::unordered_map<const char*, sqlite3_stmt*> stmts_;
    std::mutex stateMu_;  // segs_, deletion bitmaps; taken before dbMu_
    std::mutex dbMu_;     // the connection
    std::condition_variable cv_, idleCv_;
    std::vector<std::shared_ptr<Segment>> segs_;
    // Ids and orders start at 1 in an empty folder. load raises them past every segment it reads.
    int64_t nextId_ = 1, nextOrder_ = 1;
    bool stop_ = false, merging_ = false;
    std::thread merger_;
    std::atomic<uint64_t> mergesDone_{0}, mergeMs_{0};
    // Written only by addBatch's caller and read by printPhases, so they are not atomics.
    double buildCpuMs_ = 0, lookupCpuMs_ = 0, writeCpuMs_ = 0;
};

// Postings: k-way merge of the sources' dictionaries per field, docs renumbered without deleted ones.
struct DictCursor {
    // Walks one source's dictionary for one field. `e` holds the current entry, and `left` stops
    // the cursor at the field's last entry so it never reads into the next field.
    const Segment* s;
    size_t src;
    Reader r;
    uint32_t left;
    TermEntry e;
    DictCursor(const Segment* seg, size_t i, const FieldIndex& f)
        : s(seg), src(i), r(std::string_view(seg->dict).substr(f.dictOff, f.dictLen)), left(f.terms) {}
    // Returns false once the field is exhausted or an entry cannot be read; the caller then drops
    // the cursor.
    bool next() { return left-- > 0 && readEntry(r, e); }
};

// Renumbers the live docs, then builds postings field by field, columns, ids, the sorted copy and
// the sparse index in memory. It writes the blobs and stored blocks in small transactions, then
// under stateMu_ carries over deletions made meanwhile and commits meta, bitmap and the removal of
// the sources at once. Finally it puts the result in the sources' place in segs_.
bool Store::merge(const std::vector<std::shared_ptr<Segment>>& src, const std::vector<std::vector<uint64_t>>& delAtStart,
                  std::string& error) {
    auto out = std::make_shared<Segment>();
    // The merged segment takes the oldest source's order, so ties against other segments keep
    // ranking as before.
    out->order = src.front()->order;
    std::vector<std::vector<uint32_t>> remap(src.size());
    auto wasDeleted = [&](size_t i, uint32_t d) { return (delAtStart[i][d >> 6] >> (d & 63)) & 1; };
    uint32_t next = 0;
    // Live docs are numbered consecutively across the sources in segs_ order; deleted ones map to
    // UINT32_MAX. For example, with two sources of three docs each and doc 1 of the first deleted,
    // remap is {0, MAX, 1} and {2, 3, 4}, and next is 5.
    for (size_t i = 0; i < src.size(); ++i) {
        remap[i].assign(src[i]->maxDoc, UINT32_MAX);
        for (uint32_t d = 0; d < src[i]->maxDoc; ++d)
            if (!wasDeleted(i, d)) remap[i][d] = next++;
    }
    out->maxDoc = next;
    out->del.assign((next + 63) / 64, 0);
    // The union of the sources' field names, sorted, giving the same name order buildSegment
    // writes.
    std::vector<std::string> names;
    for (auto& s : src)
        for (auto& f : s->fields)
            if (std::find(names.begin(), names.end(), f.name) == names.end()) names.push_back(f.name);
    std::sort(names.begin(), names.end());
    DictWriter w(*out);
    std::vector<uint32_t> docs, one;
    for (const std::string& name : names) {
        std::vector<DictCursor> cur;
        for (size_t i = 0; i < src.size(); ++i)
            if (const FieldIndex* f = src[i]->field(name)) {
                cur.emplace_back(src[i].get(), i, *f);
                // A cursor that has no first entry is dropped at once, so every cursor left in
                // `cur` holds a valid entry.
                if (!cur.back().next()) cur.pop_back();
            }
        w.beginField(name);
        while (!cur.empty()) {
            // The term is copied into a string because the cursors holding it move on while its
            // postings are gathered.
            std::string_view smallest = cur[0].e.term;
            for (auto& c : cur) smallest = std::min(smallest, c.e.term);
            const std::string term(smallest);
            docs.clear();
            for (size_t k = 0; k < cur.size();) {  // sources in order: renumbered docs stay ascending
                // Every cursor holding the smallest term contributes its remapped live docs and
                // then advances. Erasing keeps the remaining cursors in source order, which keeps
                // the appended docs ascending.
                if (cur[k].e.term == term) {
                    decodePostings(*cur[k].s, cur[k].e, one);
                    for (uint32_t d : one)
                        if (remap[cur[k].src][d] != UINT32_MAX) docs.push_back(remap[cur[k].src][d]);
                    if (!cur[k].next()) {
                        cur.erase(cur.begin() + static_cast<long>(k));
                        continue;
                    }
                }
                ++k;
            }
            // A term whose documents were all deleted gets no entry.
            if (!docs.empty()) w.add(term, docs.data(), docs.size());
        }
        w.endField();
    }
    std::vector<ColumnValues> cols;
    // The column list comes from the first source. Each source that has a column of the same name
    // supplies values for its live docs, and kMissing fills the rest.
    for (auto& c : src.front()->cols) {
        ColumnValues cv{c.name, std::vector<int64_t>(next, kMissing)};
        for (size_t i = 0; i < src.size(); ++i)
            if (const Column* sc = src[i]->column(c.name))
                for (uint32_t d = 0; d < src[i]->maxDoc; ++d)
                    if (remap[i][d] != UINT32_MAX) cv.v[remap[i][d]] = src[i]->value(*sc, d);
        cols.push_back(std::move(cv));
    }
    writeColumns(*out, cols);
    // Only live docs carry their (hash, doc) pairs over, under their new numbers.
    std::vector<std::pair<uint64_t, uint32_t>> ids;
    for (size_t i = 0; i < src.size(); ++i)
        for (size_t k = 0; k < src[i]->idCount(); ++k)
            if (remap[i][src[i]->idDoc(k)] != UINT32_MAX) ids.emplace_back(src[i]->idHash(k), remap[i][src[i]->idDoc(k)]);
    writeIds(*out, ids);
    writeSorted(*out);
    if (!indexDictionaries(*out)) {
        error = "merged dictionary";
        return false;
    }
    {
        // nextId_ is shared with addBatch, so the id is taken under stateMu_.
        std::lock_guard<std::mutex> g(stateMu_);
        out->id = nextId_++;
    }
    // The big blobs in their own transactions; the segment is invisible until its meta row exists.
    if (!putBlob(out->id, kDict, out->dict, true, error) || !putBlob(out->id, kPost, out->post, true, error) ||
        !putBlob(out->id, kCols, out->colData, true, error) || !putBlob(out->id, kIds, out->ids, true, error) ||
        !putBlob(out->id, kSorted, out->sorted, true, error) ||
        !mergeStored(src, delAtStart, remap, *out, error))
        return false;
    // Meta is encoded only after mergeStored has filled out->blockFirst.
    std::string meta;
    encodeMeta(*out, meta);
    // stateMu_ is held until the end, so addBatch cannot mark new deletions between the
    // reconciliation below and the swap in segs_.
    std::lock_guard<std::mutex> state(stateMu_);
    // Documents replaced while the merge ran are deleted in the merged segment too.
    for (size_t i = 0; i < src.size(); ++i)
        for (uint32_t d = 0; d < src[i]->maxDoc; ++d)
            if (src[i]->deleted(d) && !wasDeleted(i, d)) out->markDeleted(remap[i][d]);
    {
        // One transaction writes the reconciled bitmap and the meta row and deletes every row of
        // the sources. If it fails or the process dies first, the sources stay live and the output
        // has no meta row.
        std::lock_guard<std::mutex> db(dbMu_);
        bool ok = exec("BEGIN IMMEDIATE", error) && writeDel(*out, error) && putRow(out->id, kMeta, 0, meta, error);
        for (auto& s : src) {
            sqlite3_stmt* st = stmt("DELETE FROM seg WHERE id=?1");
            sqlite3_bind_int64(st, 1, s->id);
            ok = ok && sqlite3_step(st) == SQLITE_DONE;
            sqlite3_reset(st);
        }
        if (!ok || !exec("COMMIT", error)) {
            std::string ignored;
            exec("ROLLBACK", ignored);
            return false;
        }
    }
    // The sources are still contiguous in segs_: addBatch only appends, and segments are removed
    // only here. The ten are replaced by the merged segment at the first source's position.
    auto pos = std::find(segs_.begin(), segs_.end(), src.front());
    pos = segs_.erase(pos, pos + static_cast<long>(src.size()));
    segs_.insert(pos, out);
    ++mergesDone_;
    cv_.notify_all();
    return true;
}

// Stored blocks without deleted documents are copied as they are; others are rewritten.
bool Store::mergeStored(const std::vector<std::shared_ptr<Segment>>& src, const std::vector<std::vector<uint64_t>>& delAtStart,
                        const std::vector<std::vector<uint32_t>>& remap, Segment& out, std::string& error) {
    // Output blocks are buffered and written up to 256 per transaction. `written` numbers the
    // output blocks across all flushes.
    std::vector<std::string> pending;
    int64_t written = 0;
    auto write = [&]() {
        std::lock_guard<std::mutex> g(dbMu_);
        if (!exec("BEGIN IMMEDIATE", error)) return false;
        for (auto& p : pending)
            if (!putRow(out.id, kStored, written++, p, error)) {
                std::string ignored;
                exec("ROLLBACK", ignored);
                return false;
            }
        pending.clear();
        return exec("COMMIT", error);
    };
    auto flush = [&]() {
        if (!write()) return false;
        checkpointWal();
        return true;
    };
    std::vector<std::string_view> docs;
    for (size_t i = 0; i < src.size(); ++i) {
        const Segment& s = *src[i];
        for (size_t b = 0; b < s.blockFirst.size(); ++b) {
            // The block covers docs from its blockFirst up to the next block's first doc, or up to
            // maxDoc for the last block.
            const uint32_t from = s.blockFirst[b], to = b + 1 < s.blockFirst.size() ? s.blockFirst[b + 1] : s.maxDoc;
            bool anyDeleted = false, allDeleted = true;
            for (uint32_t d = from; d < to; ++d) {
                const bool gone = (delAtStart[i][d >> 6] >> (d & 63)) & 1;
                anyDeleted |= gone;
                allDeleted &= gone;
            }
            // A block whose docs are all deleted produces neither an output block nor a blockFirst
            // entry.
            if (allDeleted) continue;
            std::string comp;
            {
                std::lock_guard<std::mutex> g(dbMu_);
                sqlite3_stmt* st = stmt("SELECT data FROM seg WHERE id=?1 AND kind=6 AND chunk=?2");
                sqlite3_bind_int64(st, 1, s.id);
                sqlite3_bind_int64(st, 2, static_cast<int64_t>(b));
                if (sqlite3_step(st) == SQLITE_ROW)
                    comp.assign(static_cast<const char*>(sqlite3_column_blob(st, 0)), static_cast<size_t>(sqlite3_column_bytes(st, 0)));
                sqlite3_reset(st);
            }
            // The block has at least one live doc, so this scan stops inside it.
            uint32_t firstLive = from;
            while (remap[i][firstLive] == UINT32_MAX) ++firstLive;
            // A block's live docs map to consecutive new numbers, so the output block starts at
            // the first one's new number and its docs stay contiguous.
            out.blockFirst.push_back(remap[i][firstLive]);
            if (anyDeleted) {
                std::string raw, kept;
                // The documents the block holds must match its doc range exactly, or the positions
                // used below would point at the wrong docs.
                if (!decompressBlock(comp, raw) || !splitBlock(raw, docs) || docs.size() != to - from) {
                    error = "damaged block in merge";
                    return false;
                }
                for (uint32_t d = from; d < to; ++d)
                    if (remap[i][d] != UINT32_MAX) {
                        putVarint(kept, docs[d - from].size());
                        kept += docs[d - from];
                    }
                // Only the live docs are kept, in order, and recompressed. A block with no
                // deletions is copied compressed as it is.
                comp = compressBlock(kept);
            }
            pending.push_back(std::move(comp));
            // Flushing every 256 blocks bounds memory and lets addBatch commit between flushes.
            if (pending.size() >= 256 && !flush()) return false;
        }
    }
    return pending.empty() || flush();
}

// Many matches: count them, then walk the sorted copy from the best end until no later document
// can enter the top ten (equal times are still read: ties go to the lower index order).
template <class Better, class HitT>
void searchSorted(const Segment& s, const Column& when, const Query& q, bool all, const std::vector<uint32_t>& cand,
                  uint64_t& numFound, std::vector<HitT>& top, const Better& better) {
    // [lo, hi) is a range of positions in the sorted copy. A ranged query finds the first position
    // with value >= q.lo and the first with value > q.hi. For example, values 5, 7, 7, 9 with lo 7
    // and hi 8 give [1, 3).
    size_t lo = 0, hi = s.maxDoc;
    auto valueAt = [&](size_t i) { return s.value(when, s.sortedDoc(i)); };
    if (q.ranged) {
        size_t a = 0, b = s.maxDoc;
        while (a < b) {
            const size_t m = (a + b) / 2;
            if (valueAt(m) < q.lo) a = m + 1;
            else b = m;
        }
        lo = a;
        b = s.maxDoc;
        while (a < b) {
            const size_t m = (a + b) / 2;
            if (valueAt(m) <= q.hi) a = m + 1;
            else b = m;
        }
        hi = a;
    }
    std::vector<uint64_t> member;
    if (!all) {
        // The candidates become a bitmap, so a membership test during the walk costs one bit read.
        member.assign((s.maxDoc + 63) / 64, 0);
        for (uint32_t d : cand) member[d >> 6] |= 1ULL << (d & 63);
    }
    auto in = [&](uint32_t d) { return all || ((member[d >> 6] >> (d & 63)) & 1); };
    // Without a term filter and without deletions the count is just the width of the range.
    if (all && s.delCount == 0) {
        numFound += hi - lo;
    } else if (all || q.ranged) {
        for (size_t i = lo; i < hi; ++i) {
            const uint32_t d = s.sortedDoc(i);
            numFound += in(d) && !s.deleted(d);
        }
    } else {
        // Not ranged: the count comes from the candidate list itself, which is shorter than a walk
        // over the sorted copy.
        for (uint32_t d : cand) numFound += !s.deleted(d);
    }
    for (size_t k = 0; k < hi - lo; ++k) {
        // Descending queries walk from the high end. Equal values are walked in descending doc
        // order.
        const size_t i = q.descending ? hi - 1 - k : lo + k;
        const uint32_t d = s.sortedDoc(i);
        if (!in(d) || s.deleted(d)) continue;
        const int64_t v = s.value(when, d);
        // Once the tenth hit is full, a strictly worse value ends the walk, because every later
        // position is at least as bad. An equal value is still tried, since a lower order or doc
        // can win the tie.
        if (top.size() == 10 && (q.descending ? v < top.back().key : v > top.back().key)) break;
        const HitT h{v, s.order, d, &s};
        if (top.size() == 10 && !better(h, top.back())) continue;
        // upper_bound keeps `top` sorted best first, with equal hits after those already present.
        top.insert(std::upper_bound(top.begin(), top.end(), h, better), h);
        if (top.size() > 10) top.pop_back();
    }
}

// segs_ is copied under stateMu_ and searched without the lock; the shared pointers keep each
// segment alive. In each segment the postings of the query terms are intersected. A segment
// lacking any term contributes nothing. Then either the sorted copy is walked or the candidates
// are visited directly.
Answer Store::search(const Query& q, std::string& error) {
    Answer a;
    std::vector<std::shared_ptr<Segment>> segs;
    {
        std::lock_guard<std::mutex> g(stateMu_);
        segs = segs_;
    }
    std::vector<Hit> top;  // best first, at most 10
    // Ranks by key in the query's direction, then by the lower segment order, then by the lower
    // local doc.
    auto better = [&](const Hit& x, const Hit& y) {
        if (x.key != y.key) return q.descending ? x.key > y.key : x.key < y.key;
        if (x.order != y.order) return x.order < y.order;
        return x.doc < y.doc;
    };
    std::vector<uint32_t> cand, list, both;
    for (const auto& sp : segs) {
        const Segment& s = *sp;
        const Column* when = s.column("eventTime");
        if (!when) continue;
        bool all = true, none = false;
        for (const auto& [field, value] : q.terms) {
            const FieldIndex* f = s.field(field);
            TermEntry e;
            if (!f || !lookupTerm(s, *f, value, e)) {
                none = true;
                break;
            }
            // df equal to maxDoc counts deleted docs too, so the term's list is every local doc
            // and would not narrow the candidates.
            if (e.df == s.maxDoc) continue;  // every document has it
            decodePostings(s, e, list);
            // The first term that narrows the result becomes the candidate set; later ones are
            // intersected with it.
            if (all) {
                cand.swap(list);
                all = false;
                continue;
            }
            both.clear();
            std::set_intersection(cand.begin(), cand.end(), list.begin(), list.end(), std::back_inserter(both));
            cand.swap(both);
        }
        if (none) continue;
        // The sorted copy is used only when it covers all maxDoc docs, and only for all docs or
        // more than one in eight of them. For example, a 10000-doc segment uses it above 1250
        // candidates.
        if (s.sorted.size() == static_cast<size_t>(s.maxDoc) * 4 && (all || cand.size() * 8 > s.maxDoc)) {
            searchSorted(s, *when, q, all, cand, a.numFound, top, better);
            continue;
        }
        auto visit = [&](uint32_t d) {
            if (s.deleted(d)) return;
            const int64_t v = s.value(*when, d);
            if (q.ranged && (v < q.lo || v > q.hi)) return;
            ++a.numFound;
            const Hit h{v, s.order, d, &s};
            if (top.size() == 10 && !better(h, top.back())) return;
            top.insert(std::upper_bound(top.begin(), top.end(), h, better), h);
            if (top.size() > 10) top.pop_back();
        };
        // Without terms every local doc is visited; otherwise only the candidates are, in
        // ascending order.
        if (all)
            for (uint32_t d = 0; d < s.maxDoc; ++d) visit(d);
        else
            for (uint32_t d : cand) visit(d);
    }
    // Only the returned documents are read.
    std::string raw;
    std::vector<std::string_view> docs;
    for (const Hit& h : top) {
        // The block is the last one whose first doc is <= doc. For example, with blockFirst 0,
        // 128, 256, doc 200 falls in block 1 at position 72.
        const auto it = std::upper_bound(h.seg->blockFirst.begin(), h.seg->blockFirst.end(), h.doc);
        const size_t block = static_cast<size_t>(it - h.seg->blockFirst.begin()) - 1;
        std::string id;
        // Each returned hit costs one block read and decompression; a block shared by several hits
        // is read again for each.
        if (!readBlock(h.seg->id, block, raw, error) || !splitBlock(raw, docs) ||
            h.doc - h.seg->blockFirst[block] >= docs.size() || !decodeStoredId(docs[h.doc - h.seg->blockFirst[block]], id)) {
            if (error.empty()) error = "stored document not found";
            return a;
        }
        a.ids.push_back(id);
    }
    return a;
}

}  // namespace

// Opens the store, adds the generated batches, printing "acked" after each commit, then waits for
// merges and reports memory. Each query runs once to warm up plus the timed runs. The optional
// replace check follows, then a checkpoint before the disk size is measured. The exit code is 2
// for bad options, 1 for an error, 3 for a wrong answer, and 0 otherwise.
int main(int argc, char** argv) {
    Options o;
    if (!parseOptions(argc, argv, o)) return 2;
    setvbuf(stdout, nullptr, _IOLBF, 0);  // "acked" lines must be out before a kill -9
    Store store;
    std::string error;
    if (!store.open(o.dir, error)) {
        std::fprintf(stderr, "open: %s\n", error.c_str());
        return 1;
    }
    std::printf("segments: %llu docs, batches of %llu, folder %s, reopened with %zu segments\n",
                static_cast<unsigned long long>(o.docs), static_cast<unsigned long long>(o.batch), o.dir.c_str(),
                store.segmentCount());
    Generator gen;
    IngestLog log;
    std::vector<size_t> segCounts;
    // For example, 1000 docs in batches of 300 make batches of 300, 300, 300 and 100.
    for (uint64_t first = 0; first < o.docs; first += o.batch) {
        const std::vector<Doc> docs = gen.batch(first, std::min(o.batch, o.docs - first));
        if (first == 0) reportXmlParse(docs);
        const double t = nowMs(), cpu = threadCpuMs();
        if (!store.addBatch(docs, error)) {
            std::fprintf(stderr, "batch at %llu: %s\n", static_cast<unsigned long long>(first), error.c_str());
            return 1;
        }
        log.add(nowMs() - t, threadCpuMs() - cpu, docs.size());
        segCounts.push_back(store.segmentCount());
        // Printed only after addBatch has returned true, so every acked count is already
        // committed.
        std::printf("acked %llu\n", static_cast<unsigned long long>(first + docs.size()));
    }
    log.print();
    store.printPhases();
    size_t maxSegs = 0;
    for (size_t n : segCounts) maxSegs = std::max(maxSegs, n);
    std::printf("merges during ingest: %llu (%.1f s of merge thread), most segments at once %zu\n",
                static_cast<unsigned long long>(store.merges()), store.mergeSeconds(), maxSegs);
    const double w = nowMs();
    // The query timings below are taken with merging settled.
    store.waitMerges();
    std::printf("waited %.1f s for merges to settle: %zu segments, %llu merges\n", (nowMs() - w) / 1000,
                store.segmentCount(), static_cast<unsigned long long>(store.merges()));
    store.printMemory();
    bool right = true;
    const auto& qs = gen.queries();
    for (size_t k = 0; k < qs.size(); ++k) {
        std::vector<double> times;
        Answer a;
        // Runs runs + 1 times; only the last `runs` are timed, and the answer kept is the last
        // one.
        for (int run = 0; run <= o.runs; ++run) {  // the first run warms, and is not counted
            const double t = nowMs();
            a = store.search(qs[k], error);
            if (!error.empty()) {
                std::fprintf(stderr, "query: %s\n", error.c_str());
                return 1;
            }
            if (run > 0) times.push_back(nowMs() - t);
        }
        // With --docs 0 there are no expected answers to compare against, so only the counts are
        // printed.
        if (o.docs > 0) right = reportQuery(qs[k], gen.expected().q[k], a, times) && right;
        else std::printf("%s: numFound %llu\n", qs[k].label, static_cast<unsigned long long>(a.numFound));
    }
    if (o.replace > 0 && o.docs > 0) {
        // The first documents again, with their contentids: replaced, so *:* counts the same.
        Generator again;
        const std::vector<Doc> docs = again.batch(0, std::min(o.replace, o.docs));
        const double t = nowMs();
        if (!store.addBatch(docs, error)) {
            std::fprintf(stderr, "replace: %s\n", error.c_str());
            return 1;
        }
        const double ms = nowMs() - t;
        // Each replaced document is deleted in its older segment by addBatch, so the count of this
        // query should equal the expected count from before the replacement.
        const Answer a = store.search(qs[3], error);
        std::printf("replaced %zu documents in %.1f ms: *:* numFound %llu (expected %llu) %s\n", docs.size(), ms,
                    static_cast<unsigned long long>(a.numFound), static_cast<unsigned long long>(gen.expected().q[3].count),
                    a.numFound == gen.expected().q[3].count ? "RIGHT" : "WRONG");
        right = right && a.numFound == gen.expected().q[3].count;
    }
    // A truncating checkpoint folds the WAL into the database before the disk size is measured.
    if (!store.checkpoint(error)) std::fprintf(stderr, "checkpoint: %s\n", error.c_str());
    std::printf("peak RSS %ld MB, on disk %.1f MB\n", peakRssMb(), diskMb(o.dir));
    store.close();
    return right ? 0 : 3;
}
