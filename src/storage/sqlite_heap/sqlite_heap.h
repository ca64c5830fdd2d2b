// SQLite's own allocations, served from free lists each thread keeps of the block sizes it has
// freed. Debian's SQLite is built without lookaside memory, so every register, cursor, statement
// journal chunk and temporary b-tree of every statement is a malloc and a free; most of them come
// back within the same statement, at the same sizes.
#pragma once

#include <cstddef>

namespace quillmark::storage {

// Hands SQLite the allocator below; called once, before SQLite starts (a later call is refused by
// SQLite and changes nothing). Builds with a sanitizer keep SQLite's own allocator, so that the
// sanitizer sees every block of it.
void install_sqlite_heap();

namespace sqlite_heap {

// What one block holds: a request rounded up to its size class, as SQLite's xRoundup and xSize
// report it. Requests above kLargestCached go to the system allocator as they are.
inline constexpr std::size_t kLargestCached = 8192 - 8;
std::size_t rounded(std::size_t bytes);

// A statement's journal chunks and registers come back within the statement, a temporary
// b-tree's pages within a command, a sorter's records at its end: a thread keeps about that much
// of each size, and no more than this in all.
inline constexpr std::size_t kClassBudget = 256 * 1024;
inline constexpr std::size_t kThreadBudget = 2 * 1024 * 1024;

void* allocate(std::size_t bytes);
void release(void* block);
void* resize(void* block, std::size_t bytes);
std::size_t size_of(void* block);

// The bytes the calling thread keeps in its free lists.
std::size_t cached_bytes();

} // namespace sqlite_heap

} // namespace quillmark::storage
