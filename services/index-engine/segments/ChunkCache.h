#pragma once
// The chunks of segment files read most recently, up to a budget of bytes: the postings of the
// terms a core is asked about again and again stay in memory, the others are read when asked.
//
// Least recently used goes first. A chunk larger than the budget is handed out but not kept.
// Entries are shared: one evicted while a reader still views it lives on in that reader.
// Not thread-safe: its owner serialises calls.
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <tuple>

namespace lmindexd::seg {

class ChunkCache {
public:
    explicit ChunkCache(uint64_t budgetBytes) : budget_(budgetBytes) {}

    // Chunk `chunk` of the blobs of kind `kind` of segment `segment`, or null.
    std::shared_ptr<const std::string> find(int64_t segment, int kind, size_t chunk);
    void put(int64_t segment, int kind, size_t chunk, std::shared_ptr<const std::string> bytes);

    uint64_t bytes() const { return bytes_; }

private:
    using Key = std::tuple<int64_t, int, size_t>;
    struct Entry {
        Key key;
        std::shared_ptr<const std::string> bytes;
    };

    uint64_t budget_;
    uint64_t bytes_ = 0;
    std::list<Entry> order_;  // most recent first
    std::map<Key, std::list<Entry>::iterator> byKey_;
};

}
