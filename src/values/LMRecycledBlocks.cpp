#include "values/LMRecycledBlocks.h"

#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LM_BLOCKS_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define LM_BLOCKS_UNDER_ASAN 1
#endif

namespace LogMonitoring::RecycledBlocks {

namespace {

constexpr std::size_t kGrain = 16;
constexpr std::size_t kLargestBlock = 256;
constexpr std::size_t kSizes = kLargestBlock / kGrain;
// A record has a few dozen cells and values; this bounds what an idle thread holds on to.
constexpr unsigned kKeptPerSize = 512;

struct FreeBlock {
    FreeBlock* next;
};

// One list of free blocks per size. Trivially destructible, so that a delete that runs after the
// thread's shelves were emptied (a later thread-local or static destructor) still finds `closed`.
struct Shelves {
    FreeBlock* head[kSizes];
    unsigned count[kSizes];
    bool drainArmed;
    bool closed;
};
thread_local Shelves shelves;

// Gives every kept block back to the general allocator when the thread ends.
struct Drain {
    ~Drain() {
        for (std::size_t s = 0; s < kSizes; ++s) {
            while (FreeBlock* b = shelves.head[s]) {
                shelves.head[s] = b->next;
                ::operator delete(b);
            }
            shelves.count[s] = 0;
        }
        shelves.closed = true;
    }
};

// The shelf of a request of 1 to kLargestBlock bytes; it holds blocks of (shelf + 1) * kGrain.
std::size_t shelfOf(std::size_t bytes) { return (bytes - 1) / kGrain; }

// What a block of `bytes` is allocated as. Every block a shelf may take holds a whole multiple of
// kGrain, even one taken while its thread kept nothing (at its exit): it may be given back on a
// thread that keeps it, and handed out there for any request of its shelf.
std::size_t roundedUp(std::size_t bytes) {
#if defined(LM_BLOCKS_UNDER_ASAN)
    return bytes;
#else
    return bytes != 0 && bytes <= kLargestBlock ? (shelfOf(bytes) + 1) * kGrain : bytes;
#endif
}

bool recycled(std::size_t bytes) {
#if defined(LM_BLOCKS_UNDER_ASAN)
    (void)bytes;
    return false;
#else
    return bytes != 0 && bytes <= kLargestBlock && !shelves.closed;
#endif
}

}

void* take(std::size_t bytes) {
    if (!recycled(bytes)) return ::operator new(roundedUp(bytes));
    const std::size_t s = shelfOf(bytes);
    if (FreeBlock* b = shelves.head[s]) {
        shelves.head[s] = b->next;
        --shelves.count[s];
        return b;
    }
    return ::operator new((s + 1) * kGrain);
}

void give(void* block, std::size_t bytes) noexcept {
    if (!block) return;
    if (!recycled(bytes)) {
        ::operator delete(block);
        return;
    }
    const std::size_t s = shelfOf(bytes);
    if (shelves.count[s] >= kKeptPerSize) {
        ::operator delete(block);
        return;
    }
    if (!shelves.drainArmed) {
        // Constructing the thread's Drain registers its destructor for the thread's exit.
        thread_local Drain drain;
        (void)drain;
        shelves.drainArmed = true;
    }
    FreeBlock* b = ::new (block) FreeBlock{shelves.head[s]};
    shelves.head[s] = b;
    ++shelves.count[s];
}

}
