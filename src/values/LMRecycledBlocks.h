#pragma once
// Memory for the small objects a text record makes and drops by the dozen: its cells and their
// typed values. Each thread keeps the blocks of such objects it deletes, up to a bound per size,
// and hands them out again for the next record's, so that reading a record does not go to the
// general allocator for every cell.
//
// Blocks are plain ::operator new memory rounded up to a multiple of 16 bytes; a block given
// back on another thread than the one that took it is simply kept by that thread. Requests above
// 256 bytes, and every request once the thread's shelves have been emptied at its exit, go
// straight to the general allocator. Under AddressSanitizer nothing is kept, so that a use after
// delete is still reported.
//
// take throws std::bad_alloc as operator new does; give must get the size take was asked for.
#include <cstddef>

#include "LMExport.h"

namespace LogMonitoring::RecycledBlocks {

LM_EXPORT void* take(std::size_t bytes);
LM_EXPORT void give(void* block, std::size_t bytes) noexcept;

}
