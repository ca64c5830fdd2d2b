// SQLite's allocator: blocks in 16-byte size classes up to 8 KiB, each thread keeping the blocks it
// frees on a list per class (within a budget) for its next request of that size.
#include "storage/sqlite_heap/sqlite_heap.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace quillmark::storage {

namespace sqlite_heap {

namespace {

// Each block starts with its usable size, as SQLite's own allocator keeps it (Debian's build asks
// the system allocator for none), so what SQLite gets stays 8-byte aligned.
constexpr std::size_t kHeader = 8;
constexpr std::size_t kStep = 16;
// (8184 + 8) / 16 + 1 is 513, so the largest class, 512, is a valid index. Index 0 stays empty,
// since even one byte falls in class 1.
constexpr std::size_t kClasses = (kLargestCached + kHeader) / kStep + 1;
constexpr std::size_t kLeastKept = 8;

// Rounds up with the header included: 100 bytes give (100 + 23) / 16 = 7, a block of 112 bytes
// with 104 usable.
std::size_t class_of(std::size_t bytes) { return (bytes + kHeader + kStep - 1) / kStep; }
std::size_t block_bytes(std::size_t size_class) { return size_class * kStep; }
// Allows 16384 blocks of 16 bytes, but 32 of 8192. The class must not be 0, which would divide by
// zero; class_of does not return it.
std::size_t kept_at_most(std::size_t size_class) {
    return std::max(kLeastKept, kClassBudget / block_bytes(size_class));
}

std::size_t& header(void* raw) { return *static_cast<std::size_t*>(raw); }
void* user(void* raw) { return static_cast<char*>(raw) + kHeader; }
void* raw_of(void* block) { return static_cast<char*>(block) - kHeader; }

// Laid over the start of a free block, so the link overwrites the size header there.
struct FreeBlock {
    FreeBlock* next;
};

struct ThreadCache {
    std::array<FreeBlock*, kClasses> heads{};
    std::array<std::uint32_t, kClasses> counts{};
    // Whole blocks, headers included, as compared with kThreadBudget.
    std::size_t bytes = 0;
    ~ThreadCache();
};

// Trivially destructible, so a block freed by another thread-local's destructor after the cache
// has gone still finds out.
thread_local bool t_cache_gone = false;

ThreadCache::~ThreadCache() {
    // Set before anything is freed, so that from here on thread_cache returns null and release
    // hands blocks to the system.
    t_cache_gone = true;
    for (FreeBlock* head : heads) {
        while (head != nullptr) {
            FreeBlock* next = head->next;
            std::free(head);
            head = next;
        }
    }
}

ThreadCache* thread_cache() {
    // Tested before the cache is named, because using a thread-local after its destruction is
    // undefined.
    if (t_cache_gone) return nullptr;
    thread_local ThreadCache cache;
    return &cache;
}

void* direct(std::size_t bytes) {
    // The smallest request that comes here, 8185, becomes 8192, so the stored size is above
    // kLargestCached and release can tell the two kinds of block apart by the header alone.
    const std::size_t usable = (bytes + 7) & ~std::size_t{7};
    void* raw = std::malloc(usable + kHeader);
    if (raw == nullptr) return nullptr;
    header(raw) = usable;
    return user(raw);
}

} // namespace

// Must agree with the size allocate stores in the header, because resize compares the two to
// decide whether a block can stay.
std::size_t rounded(std::size_t bytes) {
    if (bytes > kLargestCached) return (bytes + 7) & ~std::size_t{7};
    return block_bytes(class_of(bytes)) - kHeader;
}

void* allocate(std::size_t bytes) {
    if (bytes == 0) bytes = 1;
    if (bytes > kLargestCached) return direct(bytes);
    const std::size_t size_class = class_of(bytes);
    void* raw = nullptr;
    if (ThreadCache* cache = thread_cache(); cache != nullptr && cache->heads[size_class] != nullptr) {
        FreeBlock* block = cache->heads[size_class];
        cache->heads[size_class] = block->next;
        --cache->counts[size_class];
        cache->bytes -= block_bytes(size_class);
        raw = block;
    } else {
        raw = std::malloc(block_bytes(size_class));
        if (raw == nullptr) return nullptr;
    }
    // Needed for a reused block too, whose header was overwritten by the free list's link.
    header(raw) = block_bytes(size_class) - kHeader;
    return user(raw);
}

// The block joins the list of the thread that frees it, whichever thread allocated it, so the
// lists need no lock.
void release(void* block) {
    if (block == nullptr) return;
    void* raw = raw_of(block);
    const std::size_t usable = header(raw);
    if (usable > kLargestCached) {
        std::free(raw);
        return;
    }
    // The stored size leads back to the same class: 104 gives (104 + 23) / 16 = 7.
    const std::size_t size_class = class_of(usable);
    ThreadCache* cache = thread_cache();
    if (cache == nullptr || cache->counts[size_class] >= kept_at_most(size_class) ||
        cache->bytes + block_bytes(size_class) > kThreadBudget) {
        std::free(raw);
        return;
    }
    auto* free_block = static_cast<FreeBlock*>(raw);
    free_block->next = cache->heads[size_class];
    cache->heads[size_class] = free_block;
    ++cache->counts[size_class];
    cache->bytes += block_bytes(size_class);
}

void* resize(void* block, std::size_t bytes) {
    if (block == nullptr) return allocate(bytes);
    const std::size_t usable = size_of(block);
    // Growing from 100 to 104 bytes stays in place; a shrink into a smaller class moves, which
    // frees the larger block.
    if (rounded(bytes) == usable) return block;
    if (usable > kLargestCached && bytes > kLargestCached) {
        const std::size_t wanted = rounded(bytes);
        void* raw = std::realloc(raw_of(block), wanted + kHeader);
        // A failed realloc leaves the old block valid and still the caller's, as does the failed
        // allocate below.
        if (raw == nullptr) return nullptr;
        header(raw) = wanted;
        return user(raw);
    }
    void* moved = allocate(bytes);
    if (moved == nullptr) return nullptr;
    // The smaller of the two sizes, so a shrink does not write past the new block.
    std::memcpy(moved, block, std::min(usable, bytes));
    release(block);
    return moved;
}

std::size_t size_of(void* block) { return block == nullptr ? 0 : header(raw_of(block)); }

std::size_t cached_bytes() {
    const ThreadCache* cache = thread_cache();
    return cache == nullptr ? 0 : cache->bytes;
}

} // namespace sqlite_heap

namespace {

// The lower bound keeps a negative size from turning into a huge one in the cast.
void* x_malloc(int bytes) { return sqlite_heap::allocate(static_cast<std::size_t>(std::max(bytes, 1))); }
void x_free(void* block) { sqlite_heap::release(block); }
void* x_realloc(void* block, int bytes) {
    return sqlite_heap::resize(block, static_cast<std::size_t>(std::max(bytes, 1)));
}
int x_size(void* block) { return static_cast<int>(sqlite_heap::size_of(block)); }
int x_roundup(int bytes) { return static_cast<int>(sqlite_heap::rounded(static_cast<std::size_t>(std::max(bytes, 1)))); }
int x_init(void*) { return SQLITE_OK; }
void x_shutdown(void*) {}

} // namespace

void install_sqlite_heap() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return;
#endif
#endif
    // The final null is the argument SQLite passes to x_init and x_shutdown, which ignore it.
    static const sqlite3_mem_methods methods = {x_malloc, x_free, x_realloc, x_size, x_roundup, x_init, x_shutdown,
                                                nullptr};
    (void)sqlite3_config(SQLITE_CONFIG_MALLOC, &methods);
}

} // namespace quillmark::storage
