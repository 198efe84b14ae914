#pragma once
// Small helpers the segment tests share: documents from name/value lists, a segment built from
// them, and a term's postings or a contentid's document, the test failing (with the reason) when
// the builder or the read refuses.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "UpdateRequest.h"
#include "segments/Segment.h"
#include "segments/SegmentBuilder.h"

namespace segtest {

using Fields = std::vector<std::pair<std::string, std::string>>;

inline lmindexd::IndexDocument doc(Fields fields) {
    lmindexd::IndexDocument d;
    d.fields = std::move(fields);
    return d;
}

inline bool build(std::vector<lmindexd::IndexDocument> docs, lmindexd::seg::Segment& out) {
    lmindexd::seg::SegmentBuilder b;
    std::string error;
    for (auto& d : docs) {
        if (!b.add(std::move(d), error)) {
            ADD_FAILURE() << error;
            return false;
        }
    }
    if (!b.build(out, error)) {
        ADD_FAILURE() << error;
        return false;
    }
    return true;
}

inline int64_t contentIdOf(const lmindexd::seg::Segment& s, std::string_view id) {
    int64_t doc = -1;
    std::string error;
    if (!s.findContentId(id, doc, error)) ADD_FAILURE() << error;
    return doc;
}

inline std::vector<uint32_t> postingsOf(const lmindexd::seg::Segment& s, std::string_view field, std::string_view term) {
    std::vector<uint32_t> docs;
    std::string error;
    if (!s.postings(field, term, docs, error)) ADD_FAILURE() << error;
    return docs;
}

}
