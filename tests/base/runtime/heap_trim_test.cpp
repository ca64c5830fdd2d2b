// The allocator settings of a long run: mid-sized blocks come from the arenas and are reused,
// large ones are mapped on their own and go back to the system when freed.
#include "base/runtime/heap_trim.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quillmark::base {
namespace {

#if defined(__GLIBC__)
TEST(HeapTrim, MidSizedBlocksStayInTheArenasAndLargeOnesAreMapped) {
    return_free_memory_promptly();
    struct Case {
        std::size_t bytes;
        bool mapped;
    };
    const Case cases[] = {
        {64 * 1024, false},
        // Above the C library's own starting threshold, under the run's: a statement's scratch
        // tables and a plug-in reply's text are this size, and were mapped and unmapped each time.
        {512 * 1024, false},
        {900 * 1024, false},
        {1536 * 1024, true},
        {8 * 1024 * 1024, true},
    };
    for (const Case& c : cases) {
        const std::size_t mapped_before = mallinfo2().hblkhd;
        void* block = std::malloc(c.bytes);
        ASSERT_NE(block, nullptr);
        std::memset(block, 1, c.bytes);
        const std::size_t mapped_during = mallinfo2().hblkhd;
        std::free(block);
        EXPECT_EQ(mapped_during >= mapped_before + c.bytes, c.mapped) << c.bytes << " bytes";
        EXPECT_EQ(mallinfo2().hblkhd, mapped_before) << c.bytes << " bytes";
    }
}
#endif

} // namespace
} // namespace quillmark::base
