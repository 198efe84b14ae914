/*
 * Serves a byte range by finding the chunk that holds its first byte, then fetching chunks from
 * the source until the range is covered. The result is a view into a single chunk, or a copy
 * joined from several.
 */
#include "ChunkedStream.h"

#include <algorithm>

namespace lmindexd::seg {

bool ChunkedStream::read(uint64_t offset, uint64_t length, StreamBytes& out, std::string& error) const {
    const uint64_t streamEnd = ends_.empty() ? 0 : ends_.back();
    // Written as a subtraction so that offset + length cannot overflow; for an empty stream, only
    // a zero-length read at offset 0 passes.
    if (offset > streamEnd || length > streamEnd - offset) {
        error = "segment stream ends before the range read";
        return false;
    }
    // upper_bound finds the first end strictly above offset: with ends {100, 250}, offset 100
    // falls in chunk 1, which starts at 100.
    size_t chunk = static_cast<size_t>(std::upper_bound(ends_.begin(), ends_.end(), offset) - ends_.begin());
    std::string joined;
    for (uint64_t at = offset, left = length; left > 0; ++chunk) {
        std::shared_ptr<const std::string> bytes;
        if (!source_->readChunk(chunk, bytes, error)) return false;
        const uint64_t start = chunkStart(chunk);
        // Without this check, a short chunk would let the view below reach past its bytes.
        if (bytes->size() != ends_[chunk] - start) {
            error = "segment chunk " + std::to_string(chunk) + " changed its length";
            return false;
        }
        const uint64_t take = std::min(left, ends_[chunk] - at);
        const std::string_view piece(bytes->data() + (at - start), take);
        // take can equal length only on the first pass. A zero-length read skips the loop and
        // answers an empty owned string.
        if (take == length) {  // the whole range in one chunk: a view, no copy
            out.holder = std::move(bytes);
            out.bytes = piece;
            return true;
        }
        joined.append(piece);
        at += take;
        left -= take;
    }
    auto owned = std::make_shared<const std::string>(std::move(joined));
    out.bytes = *owned;
    out.holder = std::move(owned);
    return true;
}

}
