// The savepoint around one writer command and the cached statement it runs on: below the batch
// transaction (writer_batch.h) and the deferred full-text rows, which both use them.
#pragma once

#include <string_view>
#include <utility>

#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::writer {

// Runs one statement through the connection's statement cache.
Result<void> run_cached(Connection& conn, std::string_view sql);

// Runs `fn` inside a savepoint: on failure its statements are undone and the enclosing batch
// (or autocommit) sees none of them.
Result<void> begin_savepoint(Connection& conn);
Result<void> release_savepoint(Connection& conn);
void undo_savepoint(Connection& conn);

template <class F>
auto in_savepoint(Connection& conn, F&& fn) -> decltype(fn()) {
    if (auto begun = begin_savepoint(conn); !begun.ok()) return std::move(begun).take_error();
    auto outcome = std::forward<F>(fn)();
    if (outcome.ok()) {
        auto released = release_savepoint(conn);
        if (released.ok()) return outcome;
        outcome = std::move(released).take_error();
    }
    undo_savepoint(conn);
    return outcome;
}

} // namespace quillmark::storage::writer
