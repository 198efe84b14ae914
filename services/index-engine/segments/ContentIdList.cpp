#include "ContentIdList.h"

#include <algorithm>

#include "SortedSearch.h"

namespace lmindexd::seg {

ContentIdList ContentIdList::fromUnsorted(std::vector<Entry> entries) {
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.id < b.id; });
    ContentIdList out;
    size_t bytes = 0;
    for (const Entry& e : entries) bytes += e.id.size();
    out.text_.reserve(bytes);
    out.docs_.reserve(entries.size());
    for (const Entry& e : entries) out.append(e.id, e.doc);
    return out;
}

void ContentIdList::append(std::string_view id, uint32_t doc) {
    text_.append(id);
    start_.push(text_.size());
    docs_.push_back(doc);
}

void ContentIdList::shrinkToFit() {
    text_.shrink_to_fit();
    start_.shrinkToFit();
    docs_.shrink_to_fit();
}

int64_t ContentIdList::find(std::string_view id) const {
    const int64_t at = findSorted(size(), id, [this](size_t i) { return this->id(i); });
    return at < 0 ? int64_t{-1} : int64_t{docs_[static_cast<size_t>(at)]};
}

}
