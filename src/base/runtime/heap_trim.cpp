// glibc keeps freed memory in its arenas, one per thread that allocated; mallopt fixes the
// thresholds, malloc_trim releases the whole free pages of every arena.
#include "base/runtime/heap_trim.h"

#include <cstdlib> // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quillmark::base {

namespace {

// An arena gives its top back once that much of it is free, keeping the pad, so the writer's
// statements, whose scratch tables and sorters take and free a few hundred kilobytes each, reuse
// the same pages instead of faulting them in again after every trim. A phase's large frees still
// go back: blocks from kMapBytes up are mapped on their own, and release_free_memory ends each
// phase. At the C library's own 128 KiB for all three, a run's host took about a sixth more
// page faults for the same peak.
constexpr int kTrimBytes = 2 * 1024 * 1024;
constexpr int kTopPadBytes = 256 * 1024;
constexpr int kMapBytes = 1024 * 1024;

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
