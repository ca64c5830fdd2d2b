// The one error type of the index store: sixteen variants, each with one fixed message, carried
// inside base::Error so callers can add context and still find it with find<StorageError>().
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "base/errors/result.h"

namespace quillmark::storage {

// What the store's calls return: a value, or an error carrying a StorageError.
template <class T>
using Result = base::Result<T>;

// A failure reported by SQLite (or by the thin layer over it while binding, stepping or reading
// a column): the primary and extended result codes and SQLite's own message when it gave one.
struct SqliteFailure {
    int code = 0;
    int extended_code = 0;
    std::optional<std::string> message;

    // SQLite's message, or the library's description of the extended code when there is none.
    std::string text() const;
    std::string debug() const;
};

// SQLite's extended code for a failed FOREIGN KEY constraint.
inline constexpr int kForeignKeyConstraintCode = 787;

struct StorageError {
    struct Sqlite { SqliteFailure failure; };
    struct Pool { std::string text; };
    struct PoolBuild { std::string text; };
    struct PoolInteract { std::string text; };
    struct PragmaInvariant { std::string text; };
    struct ForeignDatabase { std::uint32_t application_id = 0; };
    struct FutureUserVersion { std::uint32_t found = 0; std::uint32_t current = 0; };
    struct UnmigratedIndex {};
    struct Migration { std::uint32_t version = 0; SqliteFailure source; };
    struct Io { int errnum = 0; };
    struct InvalidQuery { std::string text; };
    struct Corruption { std::string text; };
    struct InvalidSourcePath { std::string text; };
    struct WriterGone {};
    struct WriterProtocol { std::string text; };
    struct WriterNoResponse {};

    using Variant = std::variant<Sqlite, Pool, PoolBuild, PoolInteract, PragmaInvariant, ForeignDatabase,
                                 FutureUserVersion, UnmigratedIndex, Migration, Io, InvalidQuery, Corruption,
                                 InvalidSourcePath, WriterGone, WriterProtocol, WriterNoResponse>;

    template <class V>
        requires std::is_constructible_v<Variant, V&&>
    StorageError(V&& v) : value(std::forward<V>(v)) {}

    Variant value;

    // The Display form: the variant's message, nothing before or after it.
    std::string message() const;
    // The variant name followed by its fields by name.
    std::string debug() const;
    std::string_view variant_name() const;

    template <class V>
    bool is() const { return std::holds_alternative<V>(value); }
    template <class V>
    const V* get() const { return std::get_if<V>(&value); }

    // True for a SQLite failure whose extended code is a foreign-key constraint failure, the one
    // failure the MCP tools mark as not retryable.
    bool is_foreign_key_violation() const;
};

// A base::Error carrying `e`.
inline base::Error storage_error(StorageError e) { return base::Error::typed(std::move(e)); }

// A base::Error carrying a `Sqlite` variant built from SQLite's codes and message.
base::Error sqlite_error(int code, int extended_code, std::optional<std::string> message);
// What SQLite answers for a row naming a parent that does not exist, for the rows whose
// reference the schema leaves to the writer to enforce.
base::Error foreign_key_violation();

// The StorageError inside `error`, or nullptr.
inline const StorageError* find_storage_error(const base::Error& error) { return error.find<StorageError>(); }

// The SQLite failure behind `error` when it is a `Sqlite` variant, else nothing.
std::optional<SqliteFailure> sqlite_failure_of(const base::Error& error);

} // namespace quillmark::storage
