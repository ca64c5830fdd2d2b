// glibc keeps freed memory in its arenas, one per thread that allocated; mallopt fixes the
// thresholds at their defaults, malloc_trim releases the whole free pages of every arena.
#include "base/runtime/heap_trim.h"

#include <cstdlib> // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quillmark::base {

namespace {

constexpr int kThresholdBytes = 128 * 1024; // the C library's own starting value

} // namespace

void return_free_memory_promptly() {
#if defined(__GLIBC__)
    ::mallopt(M_TRIM_THRESHOLD, kThresholdBytes);
    ::mallopt(M_MMAP_THRESHOLD, kThresholdBytes);
#endif
}

void release_free_memory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

} // namespace quillmark::base
