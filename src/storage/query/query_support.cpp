// Shared pieces of the typed reads: parameter checks, strict text, limits and character classes.
#include "storage/query/query_support.h"

#include <algorithm>

#include <sqlite3.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <limits>

#include <fmt/format.h>

#include "base/text/unicode_trim.h"
#include "base/utf8/utf8.h"

namespace quillmark::storage::query {

// SQLite reports the highest parameter index, so a ?1 used three times counts once. A parameter
// left unbound reads as NULL and the query would run with wrong rows instead of failing, hence the
// exact match.
Result<void> check_parameter_count(const Statement& stmt, int given) {
    const int needed = sqlite3_bind_parameter_count(stmt.raw());
    if (needed == given) return base::ok();
    return sqlite_error(SQLITE_RANGE, SQLITE_RANGE,
                        fmt::format("wrong number of parameters passed to query: got {}, needed {}", given, needed));
}

namespace {

base::Error invalid_utf8(const Statement& row, int index) {
    // SQLite returns a null name when it runs out of memory, and formatting a null C string is not
    // allowed.
    const char* name = sqlite3_column_name(row.raw(), index);
    return sqlite_error(SQLITE_MISMATCH, SQLITE_MISMATCH,
                        fmt::format("invalid UTF-8 text at index {}, name {}", index, name != nullptr ? name : "?"));
}

} // namespace

Result<std::string> read_text(const Statement& row, int index) {
    std::string text = QM_TRY(row.column_text(index));
    if (base::utf8::is_valid(text)) return text;
    return invalid_utf8(row, index);
}

Result<std::string_view> read_text_view(const Statement& row, int index) {
    // The type has to be tested before sqlite3_column_text, which converts a number or blob to
    // text in place and would hide the mismatch.
    if (sqlite3_column_type(row.raw(), index) != SQLITE_TEXT) {
        auto refused = row.column_text(index); // the layer's own type error
        return std::move(refused).take_error();
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row.raw(), index));
    // Asked for after the text call, so the size is that of the UTF-8 bytes just fetched; it also
    // keeps embedded NULs inside the view.
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(row.raw(), index));
    // The column is known to be TEXT, and even empty text has a non-null pointer, so null can only
    // mean a failed allocation.
    if (text == nullptr) return sqlite_error(SQLITE_NOMEM, SQLITE_NOMEM, std::string(sqlite3_errstr(SQLITE_NOMEM)));
    const std::string_view view(text, size);
    if (!base::utf8::is_valid(view)) return invalid_utf8(row, index);
    return view;
}

Result<std::optional<std::string>> read_opt_text(const Statement& row, int index) {
    // Only NULL becomes an empty optional; a wrong type or invalid UTF-8 still fails through
    // read_text.
    if (row.column_is_null(index)) return std::optional<std::string>{};
    return std::optional<std::string>{QM_TRY(read_text(row, index))};
}

std::int64_t limit_plus_one(std::size_t limit) {
    // A limit of 20 becomes 21, and the 21st row is what lets collect_capped set `truncated`. The
    // largest size_t is kept as it is, since adding one would wrap to LIMIT 0.
    const std::size_t bumped = limit == std::numeric_limits<std::size_t>::max() ? limit : limit + 1;
    constexpr auto kMax = static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max());
    // Clamped before the cast because a negative LIMIT means no limit to SQLite.
    return static_cast<std::int64_t>(bumped > kMax ? kMax : bumped);
}

namespace {

// The placeholders of the statement that serves `count` values: four statement texts per
// query, each compiled once per connection, so a handful of IN-list queries cannot fill the
// connection's statement cache and push the constant statements out of it.
std::size_t in_list_width(std::size_t count) {
    // Five values take width 8, nine take 64, and 65 or more take the full chunk.
    for (const std::size_t width : {std::size_t{1}, std::size_t{8}, std::size_t{64}})
        if (count <= width) return width;
    return kInListChunk;
}

Result<void> run_in_list_chunk(Statement& stmt, std::span<const std::string> values, std::size_t begin,
                               std::size_t end, std::size_t width,
                               const std::function<Result<void>(const Statement&)>& on_row) {
    QM_TRY(check_parameter_count(stmt, static_cast<int>(width)));
    // Values a, b, c at width 8 bind a, b and then c six times. `end - 1` needs a chunk of at
    // least one value, which the loop in for_each_in_list_row guarantees.
    for (std::size_t slot = 0; slot < width; ++slot)
        QM_TRY(stmt.bind_text(static_cast<int>(slot + 1), values[std::min(begin + slot, end - 1)]));
    while (QM_TRY(stmt.step())) QM_TRY(on_row(stmt));
    return base::ok();
}

} // namespace

Result<void> for_each_in_list_row(Connection& conn, std::string (*sql_of)(std::size_t),
                                  std::span<const std::string> values,
                                  const std::function<Result<void>(const Statement&)>& on_row) {
    // 1200 values run as 500, 500 and 200, the last padded to 500. Each chunk is a separate query,
    // so an ORDER BY holds only within a chunk, and a value repeated in two chunks can deliver its
    // rows twice.
    for (std::size_t begin = 0; begin < values.size(); begin += kInListChunk) {
        const std::size_t end = std::min(values.size(), begin + kInListChunk);
        const std::size_t width = in_list_width(end - begin);
        auto stmt = QM_TRY(conn.prepare_cached(sql_of(width)));
        QM_TRY(run_in_list_chunk(*stmt, values, begin, end, width, on_row));
    }
    return base::ok();
}

std::string placeholders(std::size_t count) {
    std::string out;
    // n values need 3n - 2 characters: three give "?, ?, ?", which is 7 of the 9 reserved.
    out.reserve(count * 3);
    for (std::size_t i = 0; i < count; ++i) out += i == 0 ? "?" : ", ?";
    return out;
}

std::optional<std::string> without_absent_index(std::string_view sql, const base::Error& error) {
    constexpr std::string_view kClause = "INDEXED BY ";
    const std::size_t at = sql.find(kClause);
    const std::optional<SqliteFailure> failure = sqlite_failure_of(error);
    if (at == std::string_view::npos || !failure || failure->code != SQLITE_ERROR || !failure->message) return {};
    const std::size_t name_at = at + kClause.size();
    // A name that ends the statement has no separator after it; the minimum turns npos into the
    // end of the text.
    const std::size_t name_end = std::min(sql.find_first_of(" \n", name_at), sql.size());
    const std::string_view name = sql.substr(name_at, name_end - name_at);
    // The message must name this very index, so a missing table or a syntax error is not retried
    // without the clause.
    if (*failure->message != fmt::format("no such index: {}", name)) return {};
    std::string plain(sql.substr(0, at));
    // One separator goes with the name: "FROM t INDEXED BY i WHERE x" becomes "FROM t WHERE x",
    // keeping the space before the clause.
    plain += sql.substr(std::min(name_end + 1, sql.size()));
    return plain;
}

base::Error invalid_query(std::string text) { return storage_error(StorageError::InvalidQuery{std::move(text)}); }

bool is_unicode_alphanumeric(char32_t c) {
    const auto code = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(code, UCHAR_ALPHABETIC)) return true;
    const auto category = u_charType(code);
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

bool is_unicode_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

bool is_word_text(std::string_view text, bool allow_space) {
    // U8_NEXT works with 32-bit signed offsets, so longer text is refused before its size is
    // narrowed.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        // U8_NEXT yields a negative value for an ill-formed sequence.
        if (c < 0) return false;
        const auto ch = static_cast<char32_t>(c);
        if (ch == U'_' || is_unicode_alphanumeric(ch)) continue;
        if (allow_space && is_unicode_white_space(ch)) continue;
        return false;
    }
    // Empty text also ends here, so a caller that needs at least one character checks that itself.
    return true;
}

} // namespace quillmark::storage::query
