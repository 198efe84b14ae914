#include "SegmentMerger.h"

#include <algorithm>
#include <bit>
#include <optional>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "ByteCodec.h"

namespace lmindexd::seg {

class SegmentMerger::Run {
public:
    Run(const std::vector<MergeInput>& inputs, Segment& out, const std::atomic<bool>* stop)
        : in_(inputs), out_(out), stop_(stop) {}

    bool merge(std::string& error) {
        out_ = Segment();
        if (!checkInputs(error) || !mapDocuments(error) || !copyStored(error)) return false;
        mapFieldsByName();
        for (uint32_t f = 0; f < out_.fields_.size(); ++f) {
            if (stopped(error) || !mergeTerms(f, error)) return false;
        }
        for (uint32_t f = 0; f < out_.fields_.size(); ++f) {
            if (stopped(error) || !copyColumn(f, error)) return false;
        }
        return true;
    }

    std::vector<std::vector<uint32_t>>& docMap() { return map_; }

private:
    const Segment& seg(size_t i) const { return *in_[i].segment; }
    bool stopped(std::string& error) const {
        if (!stop_ || !stop_->load(std::memory_order_relaxed)) return false;
        error = "merge stopped";
        return true;
    }
    bool live(size_t i, uint32_t doc) const { return !in_[i].live || in_[i].live->isLive(doc); }

    bool checkInputs(std::string& error) {
        uint64_t total = 0;
        for (size_t i = 0; i < in_.size(); ++i) {
            if (!in_[i].segment) {
                error = "merge input " + std::to_string(i) + " has no segment";
                return false;
            }
            if (in_[i].live && in_[i].live->documentCount() != seg(i).documentCount()) {
                error = "deletions of merge input " + std::to_string(i) + " do not fit its segment";
                return false;
            }
            if (seg(i).stored().documentCount() != seg(i).documentCount()) {
                error = "stored documents of merge input " + std::to_string(i) + " do not fit its segment";
                return false;
            }
            total += seg(i).documentCount();
        }
        // Kept documents are at most all of them; kDropped must stay out of range too.
        if (total >= std::numeric_limits<uint32_t>::max()) {
            error = "merged segment would exceed the largest document count";
            return false;
        }
        return true;
    }

    // One input's contentid list, read in id order; `reader` is at `pos` unless done.
    struct IdCursor {
        size_t input = 0;
        const ContentIdList* ids = nullptr;
        ContentIdList::Reader reader;
        size_t pos = 0;
        bool done() const { return pos >= ids->size(); }
    };

    // Walks every input's contentids at once in id order. A copy is kept when it is live and no
    // later input holds a live copy of its id; the kept copies are numbered afterwards, in input
    // and local order. The merged contentid list comes out of the same walk, already sorted, and
    // is given the merged numbers once they are known.
    bool mapDocuments(std::string& error) {
        std::vector<IdCursor> cursors;
        std::vector<std::vector<bool>> kept(in_.size()), seen(in_.size());
        for (size_t i = 0; i < in_.size(); ++i) {
            kept[i].assign(seg(i).documentCount(), false);
            seen[i].assign(seg(i).documentCount(), false);
            const ContentIdList& ids = seg(i).contentIds();
            if (ids.size() == 0) continue;
            cursors.push_back({i, &ids, ContentIdList::Reader(ids), 0});
            if (!cursors.back().reader.seek(0, error)) return inputFailed(i, error);
        }
        std::vector<std::pair<size_t, uint32_t>> keptAt;  // per merged id: input, local document
        std::vector<IdCursor*> holders;
        for (;;) {
            std::optional<std::string_view> least;
            for (const IdCursor& c : cursors) {
                if (!c.done() && (!least || c.reader.id() < *least)) least = c.reader.id();
            }
            if (!least) break;
            if (stopped(error)) return false;
            holders.clear();
            IdCursor* winner = nullptr;  // the last input holding a live copy
            for (IdCursor& c : cursors) {
                if (c.done() || c.reader.id() != *least) continue;
                holders.push_back(&c);
                seen[c.input][c.reader.doc()] = true;
                if (live(c.input, c.reader.doc())) winner = &c;
            }
            if (winner) {
                kept[winner->input][winner->reader.doc()] = true;
                out_.ids_.append(*least, 0);
                keptAt.push_back({winner->input, winner->reader.doc()});
            }
            for (IdCursor* c : holders) {
                if (++c->pos < c->ids->size() && !c->reader.seek(c->pos, error)) return inputFailed(c->input, error);
            }
        }
        return numberKept(kept, seen, keptAt, error);
    }

    bool numberKept(const std::vector<std::vector<bool>>& kept, const std::vector<std::vector<bool>>& seen,
                    const std::vector<std::pair<size_t, uint32_t>>& keptAt, std::string& error) {
        map_.assign(in_.size(), {});
        uint32_t next = 0;
        for (size_t i = 0; i < in_.size(); ++i) {
            map_[i].assign(seg(i).documentCount(), kDropped);
            for (uint32_t d = 0; d < map_[i].size(); ++d) {
                if (live(i, d) && !seen[i][d]) {
                    error = "document " + std::to_string(d) + " of merge input " + std::to_string(i) + " has no contentid";
                    return false;
                }
                if (kept[i][d]) map_[i][d] = next++;
            }
        }
        out_.docCount_ = next;
        for (size_t k = 0; k < keptAt.size(); ++k) out_.ids_.setDoc(k, map_[keptAt[k].first][keptAt[k].second]);
        out_.ids_.shrinkToFit();
        return true;
    }

    // The merged number of a field, given a name first met in a kept document: numbers follow
    // first appearance, as the builder gives them.
    uint32_t fieldFor(const SegmentField& f) {
        const auto [it, inserted] = byName_.try_emplace(f.name, static_cast<uint32_t>(out_.fields_.size()));
        if (inserted) out_.fields_.push_back(f);
        return it->second;
    }

    // One stored document, its field numbers turned into the merged ones.
    bool renumber(std::string_view doc, const std::vector<SegmentField>& fields, std::string& encoded) {
        encoded.clear();
        ByteReader r(doc);
        while (r.ok() && !r.atEnd()) {
            const uint64_t f = r.varint();
            const std::string_view value = r.bytes();
            if (!r.ok() || f >= fields.size()) return false;
            putVarint(encoded, fieldFor(fields[f]));
            putBytes(encoded, value);
        }
        return r.ok();
    }

    bool blockHasKept(size_t i, size_t block) const {
        const size_t first = block * StoredBlocks::kDocsPerBlock;
        const size_t end = std::min(map_[i].size(), first + StoredBlocks::kDocsPerBlock);
        return std::any_of(map_[i].begin() + static_cast<std::ptrdiff_t>(first),
                           map_[i].begin() + static_cast<std::ptrdiff_t>(end), [](uint32_t m) { return m != kDropped; });
    }

    bool copyStored(std::string& error) {
        std::string raw, encoded;
        std::vector<std::string_view> docs;
        for (size_t i = 0; i < in_.size(); ++i) {
            const StoredBlocks& stored = seg(i).stored();
            for (size_t b = 0; b < stored.blockCount(); ++b) {
                if (!blockHasKept(i, b)) continue;  // a block of deleted documents is never opened
                if (stopped(error)) return false;
                if (!stored.blockDocuments(b, raw, docs, error)) {
                    error = "merge input " + std::to_string(i) + ": " + error;
                    return false;
                }
                const size_t first = b * StoredBlocks::kDocsPerBlock;
                for (size_t k = 0; k < docs.size(); ++k) {
                    if (map_[i][first + k] == kDropped) continue;
                    if (!renumber(docs[k], seg(i).fields(), encoded)) {
                        error = "merge input " + std::to_string(i) + ": stored document " + std::to_string(first + k) +
                                " is damaged";
                        return false;
                    }
                    if (!out_.stored_.add(encoded, error)) return false;
                }
            }
        }
        return out_.stored_.finish(error);
    }

    // Per input, its number of each merged field, or -1. By name, not only through the kept
    // documents: an input's field used only by its dropped documents maps too, and its postings
    // then simply all drop.
    void mapFieldsByName() {
        oldField_.assign(in_.size(), std::vector<int64_t>(out_.fields_.size(), -1));
        for (size_t i = 0; i < in_.size(); ++i) {
            const auto& fields = seg(i).fields();
            for (size_t f = 0; f < fields.size(); ++f) {
                const auto it = byName_.find(fields[f].name);
                if (it != byName_.end()) oldField_[i][it->second] = static_cast<int64_t>(f);
            }
        }
    }

    // One input's dictionary of a field, read in term order; `reader` is at `pos` unless done.
    struct TermCursor {
        size_t input = 0;
        const TermDictionary* dict = nullptr;
        TermDictionary::Reader reader;
        size_t pos = 0;
        bool done() const { return pos >= dict->size(); }
    };

    bool termCursors(uint32_t field, std::vector<TermCursor>& cursors, std::string& error) const {
        for (size_t i = 0; i < in_.size(); ++i) {
            if (oldField_[i][field] < 0) continue;
            const auto& dicts = seg(i).dictionaries();
            const auto it = dicts.find(static_cast<uint32_t>(oldField_[i][field]));
            if (it == dicts.end() || it->second.size() == 0) continue;
            cursors.push_back({i, &it->second, TermDictionary::Reader(it->second), 0});
            if (!cursors.back().reader.seek(0, error)) return inputFailed(i, error);
        }
        return true;
    }

    static bool inputFailed(size_t input, std::string& error) {
        error = "merge input " + std::to_string(input) + ": " + error;
        return false;
    }

    // Walks the inputs' dictionaries of one field in merged term order. Inputs are in document
    // order and each map is increasing, so a term's renumbered postings, taken input by input,
    // come out ascending without sorting.
    bool mergeTerms(uint32_t field, std::string& error) {
        std::vector<TermCursor> cursors;
        if (!termCursors(field, cursors, error)) return false;
        TermDictionary* dict = nullptr;
        std::vector<uint32_t> merged, docs;
        std::vector<TermCursor*> taken;
        for (;;) {
            std::optional<std::string_view> least;
            for (const TermCursor& c : cursors) {
                if (!c.done() && (!least || c.reader.term() < *least)) least = c.reader.term();
            }
            if (!least) {
                if (dict) dict->shrinkToFit();
                return true;
            }
            // A view into a cursor's current block: the cursors move on only once it is appended.
            const std::string_view term = *least;
            merged.clear();
            taken.clear();
            for (TermCursor& c : cursors) {
                if (c.done() || c.reader.term() != term) continue;
                if (!c.reader.postings(docs, error)) return inputFailed(c.input, error);
                for (uint32_t d : docs) {
                    if (map_[c.input][d] != kDropped) merged.push_back(map_[c.input][d]);
                }
                taken.push_back(&c);
            }
            // When every holder was dropped the builder would not know the term.
            if (!merged.empty()) {
                if (!dict) dict = &out_.dictionaries_[field];
                dict->append(term, merged);
            }
            for (TermCursor* c : taken) {
                if (++c->pos < c->dict->size() && !c->reader.seek(c->pos, error)) return inputFailed(c->input, error);
            }
        }
    }

    bool copyColumn(uint32_t field, std::string& error) {
        const FieldKind kind = out_.fields_[field].kind;
        const auto type = kind == FieldKind::Double ? NumericColumn::Type::Double : NumericColumn::Type::Long;
        NumericColumn* col = nullptr;
        for (size_t i = 0; i < in_.size(); ++i) {
            if (oldField_[i][field] < 0) continue;
            const auto& cols = seg(i).columns();
            const auto it = cols.find(static_cast<uint32_t>(oldField_[i][field]));
            if (it == cols.end()) continue;
            const NumericColumn& from = it->second;
            if (from.type() != type) {
                error = "merge inputs disagree about the column type of " + out_.fields_[field].name;
                return false;
            }
            for (uint32_t d = 0; d < map_[i].size(); ++d) {
                const uint32_t to = map_[i][d];
                if (to == kDropped || !from.has(d)) continue;
                if (!col) col = &out_.columns_.try_emplace(field, type, out_.docCount_).first->second;
                copyValues(from, d, *col, to);
            }
        }
        if (col) col->seal();
        return true;
    }

    // Every value of a document in the order sent, without a list per document.
    static void copyValues(const NumericColumn& from, uint32_t doc, NumericColumn& to, uint32_t toDoc) {
        if (from.type() == NumericColumn::Type::Double) {
            double first = 0;
            if (from.firstDouble(doc, first)) to.addDouble(toDoc, first);
            for (int64_t c : from.laterCells(doc)) to.addDouble(toDoc, std::bit_cast<double>(c));
        } else {
            int64_t first = 0;
            if (from.firstLong(doc, first)) to.addLong(toDoc, first);
            for (int64_t c : from.laterCells(doc)) to.addLong(toDoc, c);
        }
    }

    const std::vector<MergeInput>& in_;
    Segment& out_;
    const std::atomic<bool>* stop_;
    std::vector<std::vector<uint32_t>> map_;         // per input: old document -> merged, or kDropped
    std::unordered_map<std::string, uint32_t> byName_;  // merged field numbers
    std::vector<std::vector<int64_t>> oldField_;     // per input: merged field -> its own, or -1
};

bool SegmentMerger::merge(const std::vector<MergeInput>& inputs, Segment& out, std::string& error,
                          std::vector<std::vector<uint32_t>>* docMap, const std::atomic<bool>* stop) {
    Run run(inputs, out, stop);
    if (!run.merge(error)) return false;
    if (docMap) *docMap = std::move(run.docMap());
    return true;
}

}
