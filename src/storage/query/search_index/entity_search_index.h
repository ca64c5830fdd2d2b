// An in-memory index of the texts the substring search looks at, in entity id order: each row's
// id, name, short name, summary and (when not briefing-blocked) docstring, with the rows that
// hold each three-byte sequence (ASCII letters folded). It narrows the substring search to the
// rows that can match; the store's own LIKE still decides every row returned.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmark::storage::query::search_index {

// One entities row as the index is given it, rows in id order. `exact` says that the index's
// own comparison gives LIKE's answer for the row: its five texts are valid UTF-8 TEXT (numbers
// as LIKE sees them) without NUL bytes or the two code points LIKE reads as U+FFFD, and the
// whole row decodes. Every other row is a candidate of every search.
struct SourceRow {
    std::int64_t rowid = 0;
    std::string_view kind;
    std::array<std::string_view, 5> fields;
    bool exact = false;
};

// The posting list of one three-byte key: ordinals in ascending order, or a bitmap over all
// rows when that is smaller.
struct Postings {
    const std::uint32_t* ordinals = nullptr;
    const std::uint64_t* bits = nullptr;
    std::size_t count = 0;
};

class EntityTextIndex {
public:
    class Builder;

    std::size_t size() const { return m_rowids.size(); }
    std::int64_t rowid(std::uint32_t ordinal) const { return m_rowids[ordinal]; }
    std::optional<std::uint32_t> ordinal_of_rowid(std::int64_t rowid) const;
    bool has_inexact_rows() const { return !m_inexact.empty(); }
    // The id of an exact row.
    std::string_view id_of(std::uint32_t ordinal) const;
    // True when an exact row has kind `kind`.
    bool has_kind(std::uint32_t ordinal, std::string_view kind) const;

    // Set when every row of the full-text table is keyed by the rowid of the entity whose id it
    // holds, one row per entity: joining the two by rowid is then joining them by id.
    bool keyed_like_full_text() const { return m_keyed_like_full_text; }
    void mark_keyed_like_full_text() { m_keyed_like_full_text = true; }

    // Visits in id order every row that may match: the exact rows of the kind (when given) whose
    // texts hold `needle` compared with ASCII letters folded (`certain` true), and every inexact
    // row (`certain` false). The visitor returns false to stop.
    void visit_candidates(std::string_view needle, const std::optional<std::string>& kind,
                          const std::function<bool(std::uint32_t ordinal, bool certain)>& visit) const;

    // Visits in id order every exact row whose short name, or whose name's last "."-segment,
    // equals one of `keys` with ASCII letters folded, and every inexact row. Keys are compared
    // through a hash, so a visited row may not match: the caller checks each one.
    void visit_name_candidates(const std::vector<std::string>& keys,
                               const std::function<bool(std::uint32_t ordinal)>& visit) const;

private:
    friend class Builder;
    bool holds(std::uint32_t ordinal, std::string_view folded) const;
    void place(std::size_t slot, std::uint32_t ordinal, std::size_t nth);
    std::optional<Postings> postings_of(std::uint32_t key) const;
    std::vector<std::uint64_t> union_of_range(std::uint32_t first_key, std::uint32_t last_key) const;
    void visit_exact(std::string_view folded, std::uint32_t kind,
                     const std::function<bool(std::uint32_t)>& visit) const;

    std::vector<std::int64_t> m_rowids;
    // Rowid to ordinal: a table from the least rowid when rowids are close to dense (as they are
    // unless many rows were deleted), else pairs in ascending rowid order.
    std::int64_t m_least_rowid = 0;
    std::vector<std::uint32_t> m_ordinal_at;
    std::vector<std::pair<std::int64_t, std::uint32_t>> m_by_rowid;
    bool m_keyed_like_full_text = false;
    std::vector<std::uint64_t> m_text_start; // row i's texts are m_text[m_text_start[i], m_text_start[i + 1])
    std::string m_text;                      // each field ends with NUL, each row with one more NUL
    std::vector<std::uint32_t> m_kind_of;    // index into m_kinds; kNoKind for inexact rows
    std::vector<std::string> m_kinds;
    std::vector<std::uint32_t> m_inexact;    // ordinals, ascending
    std::vector<std::uint32_t> m_keys;       // ascending
    std::vector<std::uint64_t> m_slot_start; // per key: offset into m_ordinals, or into m_bits when dense
    std::vector<std::uint32_t> m_slot_count;
    std::vector<bool> m_slot_dense;
    std::vector<std::uint32_t> m_ordinals;
    std::vector<std::uint64_t> m_bits;
    // Name keys: the hashes of each exact row's folded short name and folded last name segment,
    // ascending, with the row of each beside it (ascending among equal hashes).
    std::vector<std::uint64_t> m_name_hashes;
    std::vector<std::uint32_t> m_name_ordinals;
};

// The hash a name key is filed under: FNV-1a over the bytes with ASCII letters folded.
std::uint64_t name_key_hash(std::string_view text);

class EntityTextIndex::Builder {
public:
    // Posting lists are made by sorting pairs while the texts hold fewer than `sort_below`
    // bytes, and by counting in tables over every key from there on.
    explicit Builder(std::uint64_t sort_below = std::uint64_t{1} << 22);
    // False once the texts outgrow what one index holds; the caller then gives up the build.
    bool add(const SourceRow& row);
    std::unique_ptr<EntityTextIndex> finish();

private:
    void add_slot(std::uint32_t key, std::uint32_t count);
    void index_rowids();
    void index_names();
    void fill_by_sorting();
    void fill_by_counting();

    std::unique_ptr<EntityTextIndex> m_index;
    std::uint64_t m_sort_below;
};

} // namespace quillmark::storage::query::search_index
