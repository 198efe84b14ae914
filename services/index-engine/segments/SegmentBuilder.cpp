#include "SegmentBuilder.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "CoreTables.h"
#include "DateMath.h"
#include "TermCollector.h"

namespace lmindexd::seg {
namespace {


// The indexing state of one batch while its documents are numbered and taken apart.
class BatchIndex {
public:
    explicit BatchIndex(uint32_t docCount) : docCount_(docCount) {}

    // Documents of one batch mostly name their fields in the same order: the field at a position
    // is checked against the previous document's before the name is looked up.
    uint32_t fieldNumber(size_t position, const std::string& name) {
        if (position < lastOrder_.size() && fields_[lastOrder_[position]].name == name) return lastOrder_[position];
        const uint32_t f = lookUp(name);
        if (position >= lastOrder_.size()) lastOrder_.resize(position + 1);
        lastOrder_[position] = f;
        return f;
    }

    uint32_t lookUp(const std::string& name) {
        const auto [it, inserted] = numbers_.try_emplace(name, static_cast<uint32_t>(fields_.size()));
        if (inserted) {
            fields_.push_back({name, fieldTypeFor(name).kind});
            terms_.emplace_back();
        }
        return it->second;
    }

    void index(uint32_t doc, uint32_t field, const std::string& value) {
        switch (fields_[field].kind) {
        case FieldKind::Text:
            forEachToken(value, token_, [&](std::string_view t) { addTerm(doc, field, t); });
            return;
        case FieldKind::String: addTerm(doc, field, value); return;
        case FieldKind::Long: {
            int64_t v = 0;
            if (parseLong(value, v)) return column(field, NumericColumn::Type::Long).addLong(doc, v);
            break;
        }
        case FieldKind::Date: {
            int64_t v = 0;
            if (parseIsoDate(value, v)) return column(field, NumericColumn::Type::Long).addLong(doc, v);
            break;
        }
        case FieldKind::Double: {
            double v = 0;
            if (parseDouble(value, v)) return column(field, NumericColumn::Type::Double).addDouble(doc, v);
            break;
        }
        }
        // A value its field's type cannot read stays findable as an exact term, as in the tables.
        addTerm(doc, field, value);
    }

    // Hands over the collected parts, each field's terms sorted into its dictionary.
    void finish(std::map<uint32_t, TermDictionary>& dictionaries, std::map<uint32_t, NumericColumn>& columns,
                std::vector<SegmentField>& fields) {
        for (uint32_t f = 0; f < terms_.size(); ++f)
            if (!terms_[f].empty()) terms_[f].finish(dictionaries[f]);
        for (auto& [field, col] : columns_) col.seal();
        columns = std::move(columns_);
        fields = std::move(fields_);
    }

private:
    void addTerm(uint32_t doc, uint32_t field, std::string_view term) { terms_[field].add(term, doc); }

    NumericColumn& column(uint32_t field, NumericColumn::Type type) {
        return columns_.try_emplace(field, type, docCount_).first->second;
    }

    uint32_t docCount_;
    std::vector<SegmentField> fields_;
    std::unordered_map<std::string, uint32_t> numbers_;
    std::vector<TermCollector> terms_;  // by field number
    std::map<uint32_t, NumericColumn> columns_;
    std::vector<uint32_t> lastOrder_;  // the previous document's field numbers by position
    std::string token_;
};

// Takes the documents that stay apart into terms and columns, numbered from 0 in order; gives
// their contentids with those numbers.
std::vector<ContentIdList::Entry> indexDocuments(const std::vector<IndexDocument>& docs,
                                                 const std::vector<bool>& superseded,
                                                 const std::vector<std::string_view>& ids,
                                                 const std::vector<uint32_t>& numbers, BatchIndex& index) {
    std::vector<ContentIdList::Entry> entries;
    const std::string_view key(kUniqueKeyField);
    size_t at = 0;
    uint32_t doc = 0;
    for (size_t i = 0; i < docs.size(); ++i) {
        if (superseded[i]) continue;
        for (const auto& [name, value] : docs[i].fields) {
            const uint32_t f = numbers[at++];
            // The unique key is found through the contentid list, not as a term.
            if (std::string_view(name) != key) index.index(doc, f, value);
        }
        entries.push_back({ids[i], doc});
        ++doc;
    }
    return entries;
}

}  // namespace

bool SegmentBuilder::add(IndexDocument doc, std::string& error) {
    if (!doc.value(kUniqueKeyField)) {
        error = std::string("document has no ") + kUniqueKeyField;
        return false;
    }
    docs_.push_back(std::move(doc));
    ids_.push_back(*docs_.back().value(kUniqueKeyField));
    superseded_.push_back(false);
    const size_t position = docs_.size() - 1;
    const auto [it, inserted] = byId_.try_emplace(ids_.back(), position);
    if (!inserted) {
        superseded_[it->second] = true;
        it->second = position;
    }
    return true;
}

// The stored form of the documents that stay, in order: per field its number and its value.
bool SegmentBuilder::storeDocuments(const std::vector<uint32_t>& numbers, StoredBlocks& stored,
                                    std::string& error) const {
    std::string encoded;
    size_t at = 0;
    for (size_t i = 0; i < docs_.size(); ++i) {
        if (superseded_[i]) continue;
        encoded.clear();
        for (const auto& field : docs_[i].fields) {
            putVarint(encoded, numbers[at++]);
            putBytes(encoded, field.second);
        }
        if (!stored.add(encoded, error)) return false;
    }
    return stored.finish(error);
}

bool SegmentBuilder::build(Segment& out, std::string& error) {
    out = Segment();
    out.docCount_ = static_cast<uint32_t>(byId_.size());
    BatchIndex index(out.docCount_);
    // Field numbers first: the stored documents and the dictionaries both name fields by them.
    std::vector<uint32_t> numbers;
    for (size_t i = 0; i < docs_.size(); ++i) {
        if (superseded_[i]) continue;
        const auto& fields = docs_[i].fields;
        for (size_t k = 0; k < fields.size(); ++k) numbers.push_back(index.fieldNumber(k, fields[k].first));
    }
    // A large batch compresses its stored documents on a thread of its own while its terms are
    // collected here: the request waits for both, and another core is mostly free meanwhile.
    std::string storedError;
    bool stored = true;
    std::thread storing;
    auto store = [&] { stored = storeDocuments(numbers, out.stored_, storedError); };
    if (out.docCount_ >= kDocsForAStoringThread) {
        try {
            storing = std::thread(store);
        } catch (const std::system_error&) {
            // No thread to be had: the documents are stored here, after the terms.
        }
    }
    out.ids_ = ContentIdList::fromUnsorted(indexDocuments(docs_, superseded_, ids_, numbers, index));
    if (storing.joinable()) storing.join();
    else store();
    if (!stored) {
        error = storedError;
        return false;
    }
    index.finish(out.dictionaries_, out.columns_, out.fields_);
    docs_.clear();
    ids_.clear();
    superseded_.clear();
    byId_.clear();
    return true;
}

}
