#pragma once
// Turns the documents of one batch into a Segment (see Segment.h for what it holds).
//
// Calling order: `add` each document of the batch, then `build` once; the builder is then empty
// and may take the next batch. Every document needs a contentid; within one batch a repeated
// contentid keeps only the later copy, in the later copy's place, as if it had come in a later
// batch. Errors are a document without a contentid (refused, the builder unchanged) and a
// compression failure in `build`. One thread at a time (`build` of a large batch runs a second
// thread of its own, which ends before it returns); the Segment built belongs to the caller.
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Segment.h"
#include "UpdateRequest.h"

namespace lmindexd::seg {

class SegmentBuilder {
public:
    bool add(IndexDocument doc, std::string& error);
    // Documents that will be in the segment (repeats not counted twice).
    size_t size() const { return byId_.size(); }
    // Whether a document of this contentid waits to be built.
    bool contains(const std::string& contentid) const { return byId_.find(contentid) != byId_.end(); }
    // On failure `out` is unusable and the builder keeps its documents.
    bool build(Segment& out, std::string& error);

private:
    // Batches of at least this many documents are stored on a second thread while their terms
    // are collected.
    static constexpr uint32_t kDocsForAStoringThread = 1024;

    bool storeDocuments(const std::vector<uint32_t>& numbers, StoredBlocks& stored, std::string& error) const;

    std::vector<IndexDocument> docs_;
    std::vector<std::string_view> ids_;  // by position in docs_, viewing its contentid
    std::vector<bool> superseded_;
    // contentid -> its latest position in docs_. The keys view the ids inside docs_: a document's
    // fields stay where they are when docs_ grows (moving a document moves its field list's
    // buffer, not the fields), and nothing leaves docs_ before `build` clears both.
    std::unordered_map<std::string_view, size_t> byId_;
};

}
