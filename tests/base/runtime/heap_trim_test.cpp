// The allocator settings of a long run: a few hundred kilobytes freed at the top of an arena stay
// for the next allocations, megabytes go back to the system.
#include "base/runtime/heap_trim.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quillmark::base {
namespace {

#if defined(__GLIBC__)
constexpr std::size_t kKiB = 1024;

// The bytes the arenas hold from the system (mapped blocks apart) while `total` bytes are taken
// in blocks of 32 KiB, and after they are freed, last first, so each free joins the arena's top.
struct Held {
    std::size_t before;
    std::size_t during;
    std::size_t after;
};
Held take_and_free(std::size_t total) {
    const std::size_t before = mallinfo2().arena;
    std::vector<void*> blocks;
    blocks.reserve(total / (32 * kKiB) + 1); // nothing of the vector's lands above the blocks
    for (std::size_t taken = 0; taken < total; taken += 32 * kKiB) {
        void* block = std::malloc(32 * kKiB);
        if (block == nullptr) break;
        std::memset(block, 1, 32 * kKiB);
        blocks.push_back(block);
    }
    const std::size_t during = mallinfo2().arena;
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) std::free(*it);
    return Held{before, during, mallinfo2().arena};
}

TEST(HeapTrim, AnArenaKeepsWhatAStatementFreesAndGivesBackMegabytes) {
    return_free_memory_promptly();

    // A phase's worth goes back, down to the pad.
    release_free_memory();
    const Held phase = take_and_free(8 * 1024 * kKiB);
    if (phase.during < phase.before + 4 * 1024 * kKiB)
        GTEST_SKIP() << "the C library's allocator is not the one in use (a sanitizer or valgrind replaces it)";
    EXPECT_LE(phase.after + 6 * 1024 * kKiB, phase.during);

    // A statement's scratch memory: under the C library's own 128 KiB threshold it went back at
    // once and was faulted in again by the next statement.
    release_free_memory();
    const Held scratch = take_and_free(1536 * kKiB);
    EXPECT_GE(scratch.after + 64 * kKiB, scratch.during);
}
#endif

} // namespace
} // namespace quillmark::base
