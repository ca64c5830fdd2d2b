// glibc keeps freed memory in its arenas, one per thread that allocated; mallopt fixes the
// thresholds, malloc_trim releases the whole free pages of every arena.
#include "base/runtime/heap_trim.h"

#include <cstdlib> // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quillmark::base {

namespace {

constexpr int kMapBytes = 128 * 1024; // the C library's own starting value
// An arena gives its top back once that much of it is free, keeping the pad. The writer's
// statements take and free a few hundred kilobytes each (scratch tables, sorters); trimmed at
// 128 KiB, those pages were given back and faulted in again at every statement. A phase's large
// frees still go back, as its large blocks are mapped on their own and release_free_memory ends
// each phase.
constexpr int kTrimBytes = 2 * 1024 * 1024;
constexpr int kTopPadBytes = 256 * 1024;

} // namespace

void return_free_memory_promptly() {
#if defined(__GLIBC__)
    ::mallopt(M_TRIM_THRESHOLD, kTrimBytes);
    ::mallopt(M_TOP_PAD, kTopPadBytes);
    ::mallopt(M_MMAP_THRESHOLD, kMapBytes);
#endif
}

void release_free_memory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

} // namespace quillmark::base
