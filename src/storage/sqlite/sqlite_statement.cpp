// Statements: binding, stepping and strictly typed column reads over sqlite3_stmt.
#include <fmt/format.h>
#include <sqlite3.h>

#include "storage/sqlite/sqlite.h"

namespace quillmark::storage {

namespace {

std::string_view type_name(int type) {
    switch (type) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
    }
}

} // namespace

// The source is left null, which sqlite3_finalize takes as a no-op, so each handle is finalized
// once.
Statement::Statement(Statement&& other) noexcept : m_stmt(std::exchange(other.m_stmt, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    // Without this test a self-move would finalize the very handle it is meant to keep.
    if (this != &other) {
        sqlite3_finalize(m_stmt);
        m_stmt = std::exchange(other.m_stmt, nullptr);
    }
    return *this;
}

Statement::~Statement() { sqlite3_finalize(m_stmt); }

base::Error Statement::last_error(int code) const {
    // Connections report extended codes, so `code` is the extended one. The handle's message
    // belongs to this failure only when the handle reports the same code.
    sqlite3* db = sqlite3_db_handle(m_stmt);
    if (db != nullptr && sqlite3_extended_errcode(db) == code)
        return sqlite_error(code & 0xff, code, std::string(sqlite3_errmsg(db)));
    // The low byte of an extended code is its primary code: 2067 (a UNIQUE violation) & 0xff gives
    // 19, SQLITE_CONSTRAINT.
    return sqlite_error(code & 0xff, code, std::string(sqlite3_errstr(code)));
}

base::Error Statement::column_type_error(int index) const {
    const char* name = sqlite3_column_name(m_stmt, index);
    return sqlite_error(SQLITE_MISMATCH, SQLITE_MISMATCH,
                        fmt::format("invalid column type {} at index {}, name {}",
                                    type_name(sqlite3_column_type(m_stmt, index)), index,
                                    name != nullptr ? name : "?"));
}

Result<void> Statement::bind_int64(int index, std::int64_t value) {
    // SQLite refuses a bind with SQLITE_MISUSE once the statement has been stepped and not yet
    // reset, so reuse goes through reset() first. The same holds for the other binds.
    const int rc = sqlite3_bind_int64(m_stmt, index, value);
    if (rc != SQLITE_OK) return last_error(rc);
    return base::ok();
}

Result<void> Statement::bind_double(int index, double value) {
    const int rc = sqlite3_bind_double(m_stmt, index, value);
    if (rc != SQLITE_OK) return last_error(rc);
    return base::ok();
}

Result<void> Statement::bind_text(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes before returning, so the caller's buffer may go
    // at once. The length is passed, so no terminator is needed. A view whose data() is null binds
    // NULL, not an empty text.
    const int rc = sqlite3_bind_text64(m_stmt, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) return last_error(rc);
    return base::ok();
}

Result<void> Statement::bind_text_borrowed(int index, std::string_view value) {
    // SQLITE_STATIC makes SQLite keep the pointer itself, which it reads during step(); reset()
    // drops it by clearing the bindings.
    const int rc = sqlite3_bind_text64(m_stmt, index, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8);
    if (rc != SQLITE_OK) return last_error(rc);
    return base::ok();
}

Result<void> Statement::bind_blob(int index, std::string_view bytes) {
    const int rc = sqlite3_bind_blob64(m_stmt, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) return last_error(rc);
    return base::ok();
}

Result<void> Statement::bind_null(int index) {
    const int rc = sqlite3_bind_null(m_stmt, index);
    if (rc != SQLITE_OK) return last_error(rc);
    return base::ok();
}

Result<bool> Statement::step() {
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // The error is built before the reset, while the handle still describes this failure. The
    // reset ends the failed run but keeps the bindings.
    base::Error error = last_error(rc);
    sqlite3_reset(m_stmt);
    return error;
}

Result<std::int64_t> Statement::execute() {
    const bool row = QM_TRY(step());
    if (row) {
        // The statement has already run as far as its first row; resetting it keeps it from
        // staying active with a read or write still open.
        sqlite3_reset(m_stmt);
        return sqlite_error(SQLITE_MISUSE, SQLITE_MISUSE, "execute returned results; the statement must be queried");
    }
    sqlite3* db = sqlite3_db_handle(m_stmt);
    // Counts the rows the latest INSERT, UPDATE or DELETE changed directly, without those changed
    // by triggers. Other statements leave the count alone: a CREATE TABLE after an UPDATE of 3
    // rows still gives 3.
    return static_cast<std::int64_t>(sqlite3_changes64(db));
}

void Statement::reset() {
    // The result is ignored because sqlite3_reset only repeats the error of the last step, which
    // step() has already returned. It leaves the parameters bound, hence the second call.
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

int Statement::column_count() const { return sqlite3_column_count(m_stmt); }

bool Statement::column_is_null(int index) const { return sqlite3_column_type(m_stmt, index) == SQLITE_NULL; }

Result<std::int64_t> Statement::column_int64(int index) const {
    // The type is tested before the value is read, since SQLite would otherwise convert silently:
    // the text "abc" would read as 0.
    if (sqlite3_column_type(m_stmt, index) != SQLITE_INTEGER) return column_type_error(index);
    return static_cast<std::int64_t>(sqlite3_column_int64(m_stmt, index));
}

Result<std::optional<std::int64_t>> Statement::column_opt_int64(int index) const {
    // Only NULL becomes an empty optional; a value of another wrong type still fails in the strict
    // reader below.
    if (column_is_null(index)) return std::optional<std::int64_t>{};
    return std::optional<std::int64_t>{QM_TRY(column_int64(index))};
}

Result<double> Statement::column_double(int index) const {
    const int type = sqlite3_column_type(m_stmt, index);
    // An INTEGER is let through because it widens to a double, 3 reading as 3.0; text, blobs and
    // NULL are refused.
    if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return column_type_error(index);
    return sqlite3_column_double(m_stmt, index);
}

Result<std::optional<double>> Statement::column_opt_double(int index) const {
    if (column_is_null(index)) return std::optional<double>{};
    return std::optional<double>{QM_TRY(column_double(index))};
}

Result<std::string> Statement::column_text(int index) const {
    if (sqlite3_column_type(m_stmt, index) != SQLITE_TEXT) return column_type_error(index);
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, index));
    // Asked for after the text, so that it is the byte length of the UTF-8 form just fetched. The
    // copy below is needed because SQLite's buffer lasts only until the next step or reset.
    const int size = sqlite3_column_bytes(m_stmt, index);
    // The type is known to be TEXT here, so a null pointer means SQLite ran out of memory, not a
    // NULL value.
    if (text == nullptr) return sqlite_error(SQLITE_NOMEM, SQLITE_NOMEM, std::string(sqlite3_errstr(SQLITE_NOMEM)));
    return std::string(text, static_cast<std::size_t>(size));
}

Result<std::optional<std::string>> Statement::column_opt_text(int index) const {
    if (column_is_null(index)) return std::optional<std::string>{};
    return std::optional<std::string>{QM_TRY(column_text(index))};
}

Result<std::string> Statement::column_blob(int index) const {
    const int type = sqlite3_column_type(m_stmt, index);
    if (type != SQLITE_BLOB && type != SQLITE_NULL) return column_type_error(index);
    const auto* data = static_cast<const char*>(sqlite3_column_blob(m_stmt, index));
    const int size = sqlite3_column_bytes(m_stmt, index);
    // SQLite gives a null pointer for a zero-length blob as well as for NULL, so both read as an
    // empty string; column_is_null() tells them apart.
    if (data == nullptr) return std::string();
    return std::string(data, static_cast<std::size_t>(size));
}

} // namespace quillmark::storage
