#pragma once
// Where the compressed stored blocks of a segment come from once they are no longer held in
// memory (StoredBlocks::release). An implementation is shared by the threads that read one
// segment's documents, so `readBlock` must be safe to call from several threads at once.
#include <cstddef>
#include <string>

namespace lmindexd::seg {

class StoredBlockSource {
public:
    virtual ~StoredBlockSource() = default;
    // The compressed bytes of block `block`, exactly as StoredBlocks built them; false with a
    // reason when they cannot be read or fail their checks.
    virtual bool readBlock(size_t block, std::string& compressed, std::string& error) const = 0;
};

}
