// A SQLite VFS that wraps the default one and gathers a write-ahead log's frame writes into one
// write a transaction, so a commit of many frames costs one system call instead of two a frame.
#pragma once

#include <cstdint>

#include "storage/sqlite/errors.h"

namespace quillmark::storage {

// Registers the buffering VFS beside the default one (never as the default) on first use, from
// any thread; later calls return the same name. The name is what sqlite3_open_v2 takes.
Result<const char*> wal_write_buffer_vfs();

// Process-wide counts, for tests and benchmarks.
struct WalWriteBufferStats {
    std::uint64_t wal_writes = 0;        // writes SQLite asked for on write-ahead logs
    std::uint64_t underlying_writes = 0; // writes handed to the wrapped files
    // Times a shared-memory call on a database found its log's buffer still holding frames,
    // which every commit should have written out already.
    std::uint64_t late_flushes = 0;
};
WalWriteBufferStats wal_write_buffer_stats();

// For tests: while `code` is non-zero, every write to a wrapped write-ahead log after the first
// `writes_before` fails with this code (an SQLite result code such as SQLITE_IOERR_WRITE) and
// writes nothing.
void set_wal_write_fault_for_tests(int code, std::uint64_t writes_before = 0);

} // namespace quillmark::storage
