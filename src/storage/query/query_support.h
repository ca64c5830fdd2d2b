// What every typed read of the index shares: binding exactly the parameters a statement has,
// strict text reads, the limit-plus-one of capped lists, IN-list placeholders and refusals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/text/unicode_trim.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::query {

// A list that stopped at a caller's limit; `truncated` is true exactly when more rows exist.
template <class T>
struct Capped {
    std::vector<T> items;
    bool truncated = false;

    bool operator==(const Capped&) const = default;
};

// Steps `stmt`, decoding rows with `decode(stmt)` until `limit` are collected; a further row is
// not decoded, only noted as `truncated`.
template <class T, class F>
Result<Capped<T>> collect_capped(Statement& stmt, std::size_t limit, F&& decode) {
    Capped<T> out;
    while (QM_TRY(stmt.step())) {
        if (out.items.size() >= limit) {
            out.truncated = true;
            break;
        }
        out.items.push_back(QM_TRY(decode(stmt)));
    }
    return out;
}

// The SQLite layer's refusal of a statement whose parameter count differs from the values given.
Result<void> check_parameter_count(const Statement& stmt, int given);

// Binds every argument from parameter 1, after checking that the statement has exactly as many.
template <class... A>
Result<void> bind_checked(Statement& stmt, const A&... args) {
    QM_TRY(check_parameter_count(stmt, static_cast<int>(sizeof...(A))));
    return stmt.bind_all(args...);
}

// Text columns accept only TEXT that is valid UTF-8; anything else is a conversion error.
Result<std::string> read_text(const Statement& row, int index);
Result<std::optional<std::string>> read_opt_text(const Statement& row, int index);
// As read_text, without a copy: the view lives until the statement steps or resets.
Result<std::string_view> read_text_view(const Statement& row, int index);

// The LIMIT bound for a capped list: limit plus one, saturating, at most the largest int64.
std::int64_t limit_plus_one(std::size_t limit);

// "?" once per value, joined with ", ".
std::string placeholders(std::size_t count);

// The largest number of values one IN-list statement binds.
inline constexpr std::size_t kInListChunk = 500;

// Runs the statement `sql_of(n)`, which has exactly n placeholders, once per chunk of at most
// kInListChunk values in list order, binding the chunk's values, and hands every row to
// `on_row`. A short chunk is bound to the statement of the next power of two (or of a full
// chunk), its last value repeated in the spare places, which an IN-list reads as the same set;
// so every statement comes from the connection's cache. An empty list runs nothing.
Result<void> for_each_in_list_row(Connection& conn, std::string (*sql_of)(std::size_t),
                                  std::span<const std::string> values,
                                  const std::function<Result<void>(const Statement&)>& on_row);

// `sql` without its "INDEXED BY name" when `error` is SQLite's refusal of that index as absent;
// nothing for any other failure.
std::optional<std::string> without_absent_index(std::string_view sql, const base::Error& error);

// Runs `read(stmt)` on the cached statement `sql`, which names an index in INDEXED BY, and where
// the file lacks that index (a run filling an empty index builds the edge indexes only once its
// rows are in), runs it again on the statement without the name, which the planner then serves
// as it can. The absence shows before any row: at the prepare, or at the first step of a
// statement cached while the index stood, which SQLite compiles again for the changed schema.
template <class F>
std::invoke_result_t<F&, Statement&> read_on_named_index(Connection& conn, std::string_view sql, F&& read) {
    std::optional<base::Error> failure;
    if (auto stmt = conn.prepare_cached(sql); stmt.ok()) {
        auto out = read(*stmt.value());
        if (out.ok()) return out;
        failure.emplace(std::move(out).take_error());
    } else {
        failure.emplace(std::move(stmt).take_error());
    }
    const std::optional<std::string> plain = without_absent_index(sql, *failure);
    if (!plain) return std::move(*failure);
    auto stmt = QM_TRY(conn.prepare_cached(*plain));
    return read(*stmt);
}

// An `InvalidQuery` refusal carrying `text`.
base::Error invalid_query(std::string text);

using base::is_blank;

// A letter or digit in the Unicode sense (Alphabetic, or general category Nd, Nl or No).
bool is_unicode_alphanumeric(char32_t c);
// Unicode White_Space.
bool is_unicode_white_space(char32_t c);

// Every character of `text` is alphanumeric or "_" (and, when `allow_space`, white space); false
// for text that is not valid UTF-8.
bool is_word_text(std::string_view text, bool allow_space);

} // namespace quillmark::storage::query
