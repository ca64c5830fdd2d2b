// Messages and debug forms of the store's errors.
#include "storage/sqlite/errors.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include "base/errors/os_error.h"
#include "base/json/json.h"
#include "base/variant/overloaded.h"
#include "storage/sqlite/application_id.h"

namespace quillmark::storage {

namespace {

std::string debug_text(std::string_view text) { return base::debug_quote(text); }

std::string prefixed(std::string_view prefix, std::string_view text) {
    std::string out;
    // Sized for both parts, so the appends need at most one allocation.
    out.reserve(prefix.size() + text.size());
    out.append(prefix).append(text);
    return out;
}

} // namespace

std::string SqliteFailure::text() const {
    // A message that is present wins even when it is empty; only an absent one falls back to the
    // library's text.
    if (message) return *message;
    // An extended code of 0 counts as not set, and the primary code is described instead. With
    // code 19 and extended code 787, it is 787 that is looked up.
    return sqlite3_errstr(extended_code != 0 ? extended_code : code);
}

std::string SqliteFailure::debug() const {
    // Doubled braces print as single ones. The message appears as Some(...) or None, so an absent
    // message can be told from an empty one.
    return fmt::format("SqliteFailure {{ code: {}, extended_code: {}, message: {} }}", code, extended_code,
                       message ? fmt::format("Some({})", debug_text(*message)) : std::string("None"));
}

std::string StorageError::message() const {
    // There is no catch-all here, so a variant added to StorageError does not compile until it is
    // given a message. Each lambda must return std::string, as std::visit needs one result type.
    return std::visit(
        base::Overloaded{
            [](const Sqlite& v) { return prefixed("sqlite error: ", v.failure.text()); },
            [](const Pool& v) { return prefixed("connection-pool error: ", v.text); },
            [](const PoolBuild& v) { return prefixed("pool build error: ", v.text); },
            [](const PoolInteract& v) { return prefixed("pool interact error: ", v.text); },
            [](const PragmaInvariant& v) { return prefixed("PRAGMA invariant violated: ", v.text); },
            [](const ForeignDatabase& v) {
                // Both ids are padded to eight hex digits: a file with id 0 shows as 0x00000000,
                // beside this index's 0x514B524E.
                return fmt::format("QKRN-INFRA-STORAGE-FOREIGN-DB: refusing to open SQLite file with "
                                   "application_id=0x{:08x}; Quillmark databases carry application_id=0x{:08X} "
                                   "(\"QKRN\")",
                                   v.application_id, kApplicationId);
            },
            [](const FutureUserVersion& v) {
                // The version found in the file comes first and the build's own second, as
                // read_user_version_checked fills them in.
                return fmt::format("QKRN-INFRA-STORAGE-FUTURE-DB: refusing to open SQLite file with user_version={} "
                                   "(greater than current schema version {}); the database was written by a newer "
                                   "Quillmark build",
                                   v.found, v.current);
            },
            [](const UnmigratedIndex&) {
                // The explicit std::string matches the other lambdas' result type; a bare literal
                // would return a const char pointer.
                return std::string(
                    "QKRN-INFRA-STORAGE-UNMIGRATED-DB: refusing to open an unmigrated SQLite file (user_version=0 "
                    "\u2014 no Quillmark schema applied). This is an empty or externally-created file, not a "
                    "Quillmark index. Run `quillmark install --path <project>` then `quillmark analyze <project>` "
                    "to build the index");
            },
            [](const Migration& v) { return fmt::format("migration {} failed: {}", v.version, v.source.text()); },
            [](const Io& v) { return prefixed("io error: ", base::os_error_text(v.errnum)); },
            [](const InvalidQuery& v) { return prefixed("invalid query: ", v.text); },
            [](const Corruption& v) { return prefixed("storage integrity failure: ", v.text); },
            [](const InvalidSourcePath& v) { return prefixed("invalid source path: ", v.text); },
            [](const WriterGone&) { return std::string("channel closed \u2014 writer actor has exited"); },
            [](const WriterProtocol& v) { return prefixed("writer protocol violation: ", v.text); },
            [](const WriterNoResponse&) { return std::string("writer actor returned no response"); },
        },
        value);
}

std::string_view StorageError::variant_name() const {
    // The names stand in the order of Variant's alternatives, because value.index() picks the
    // entry: Sqlite is 0 and WriterNoResponse is 15. Whoever reorders or inserts an alternative
    // must do the same here.
    static constexpr std::string_view kNames[] = {
        "Sqlite",          "Pool",         "PoolBuild",         "PoolInteract", "PragmaInvariant", "ForeignDatabase",
        "FutureUserVersion", "UnmigratedIndex", "Migration",   "Io",           "InvalidQuery",    "Corruption",
        "InvalidSourcePath", "WriterGone",   "WriterProtocol",    "WriterNoResponse",
    };
    // Compares only the number of entries, so a changed order still compiles.
    static_assert(std::size(kNames) == std::variant_size_v<Variant>);
    return kNames[value.index()];
}

std::string StorageError::debug() const {
    const std::string name(variant_name());
    // Serves the variants whose single field is named text; that field name is written into the
    // output.
    auto with_text = [&](const std::string& text) { return fmt::format("{} {{ text: {} }}", name, debug_text(text)); };
    // The generic lambda at the end takes the variants without fields (UnmigratedIndex, WriterGone
    // and WriterNoResponse) and gives the bare name. A new variant with fields would also land
    // there, and print without them, until it has its own lambda.
    return std::visit(
        base::Overloaded{
            [&](const Sqlite& v) { return fmt::format("{} {{ failure: {} }}", name, v.failure.debug()); },
            [&](const Pool& v) { return with_text(v.text); },
            [&](const PoolBuild& v) { return with_text(v.text); },
            [&](const PoolInteract& v) { return with_text(v.text); },
            [&](const PragmaInvariant& v) { return with_text(v.text); },
            [&](const ForeignDatabase& v) { return fmt::format("{} {{ application_id: {} }}", name, v.application_id); },
            [&](const FutureUserVersion& v) {
                return fmt::format("{} {{ found: {}, current: {} }}", name, v.found, v.current);
            },
            [&](const Migration& v) {
                // The SQLite failure is nested in its own debug form, codes included, whereas
                // message() shows only its text.
                return fmt::format("{} {{ version: {}, source: {} }}", name, v.version, v.source.debug());
            },
            [&](const Io& v) { return fmt::format("{} {{ errnum: {} }}", name, v.errnum); },
            [&](const InvalidQuery& v) { return with_text(v.text); },
            [&](const Corruption& v) { return with_text(v.text); },
            [&](const InvalidSourcePath& v) { return with_text(v.text); },
            [&](const WriterProtocol& v) { return with_text(v.text); },
            [&](const auto&) { return name; },
        },
        value);
}

bool StorageError::is_foreign_key_violation() const {
    const auto* sqlite = get<Sqlite>();
    // Looks at the extended code, since the primary code 19 is shared by all constraint failures.
    // A Migration error is not a Sqlite variant, so it gives false even when its source holds 787.
    return sqlite != nullptr && sqlite->failure.extended_code == kForeignKeyConstraintCode;
}

base::Error sqlite_error(int code, int extended_code, std::optional<std::string> message) {
    return storage_error(StorageError::Sqlite{SqliteFailure{code, extended_code, std::move(message)}});
}

base::Error foreign_key_violation() {
    // The low byte of an extended code is its primary code: 787 is 3 * 256 + 19, and 19 is
    // SQLITE_CONSTRAINT. With the extended code set, is_foreign_key_violation holds for this error
    // as for one from SQLite itself.
    return sqlite_error(kForeignKeyConstraintCode & 0xff, kForeignKeyConstraintCode, "FOREIGN KEY constraint failed");
}

std::optional<SqliteFailure> sqlite_failure_of(const base::Error& error) {
    // An error of another type gives nothing, and so does a StorageError of another variant,
    // Migration included. The failure is returned as a copy, so it may outlive the error.
    const auto* e = find_storage_error(error);
    if (e == nullptr) return std::nullopt;
    if (const auto* sqlite = e->get<StorageError::Sqlite>()) return sqlite->failure;
    return std::nullopt;
}

} // namespace quillmark::storage
