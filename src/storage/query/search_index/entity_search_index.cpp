// Finding the candidate rows of a needle: for three bytes or more the rows on every posting
// list of its keys, walked from the shortest list; for one or two bytes the rows on any list
// whose key begins with them. Each row found is checked against its own texts.
#include "storage/query/search_index/entity_search_index.h"

#include <algorithm>
#include <limits>

#include "base/text/ascii.h"

namespace quillmark::storage::query::search_index {

namespace {

// Two values no real kind number may reach: kNone marks an empty place in the rowid table and a
// requested kind that no row has, kAnyKind switches the kind filter off.
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t kAnyKind = kNone - 1;

// The cast matters where char is signed: byte 0xC3 would otherwise widen to 0xFFFFFFC3 and
// overwrite the other bytes of a key.
std::uint32_t byte_of(char c) { return static_cast<unsigned char>(c); }

bool has_bit(const std::uint64_t* bits, std::uint32_t ordinal) { return (bits[ordinal / 64] >> (ordinal % 64)) & 1u; }

// Ascending ordinals of one list, skipping ahead by galloping.
class Cursor {
public:
    explicit Cursor(const Postings& list) : m_list(list) {}
    // Ordinals must be asked for in ascending order, because m_at never moves back. In the list 2,
    // 5, 9, 14, 20, 31, asking for 20 probes positions 0, 1 and 3, sets m_at to 4, and leaves only
    // positions 4 and 5 to the binary search.
    bool contains(std::uint32_t ordinal) {
        if (m_list.bits != nullptr) return has_bit(m_list.bits, ordinal);
        std::size_t step = 1;
        std::size_t high = m_at;
        while (high < m_list.count && m_list.ordinals[high] < ordinal) {
            m_at = high + 1;
            high += step;
            step *= 2;
        }
        // The probe that ended the gallop may itself be the match, hence high + 1; the minimum
        // covers a gallop that ran past the end.
        const auto* end = m_list.ordinals + std::min(high + 1, m_list.count);
        m_at = static_cast<std::size_t>(std::lower_bound(m_list.ordinals + m_at, end, ordinal) - m_list.ordinals);
        return m_at < m_list.count && m_list.ordinals[m_at] == ordinal;
    }

private:
    Postings m_list;
    std::size_t m_at = 0;
};

// Calls `each(ordinal)` for the set bits in ascending order while it returns true.
template <class F>
bool each_bit(const std::uint64_t* words, std::size_t count, F&& each) {
    for (std::size_t w = 0; w < count; ++w)
        for (std::uint64_t word = words[w]; word != 0; word &= word - 1)
            if (!each(static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(__builtin_ctzll(word))))) return false;
    return true;
}

} // namespace

std::optional<std::uint32_t> EntityTextIndex::ordinal_of_rowid(std::int64_t rowid) const {
    if (!m_ordinal_at.empty()) {
        // Subtracting as unsigned keeps far-apart rowids from overflowing; a rowid below the least
        // one wraps to a large number and is turned away by the explicit comparison.
        const auto at = static_cast<std::uint64_t>(rowid) - static_cast<std::uint64_t>(m_least_rowid);
        if (rowid < m_least_rowid || at >= m_ordinal_at.size() || m_ordinal_at[at] == kNone) return std::nullopt;
        return m_ordinal_at[at];
    }
    // Ordinal 0 makes this the smallest pair for the rowid, so the search lands on its entry
    // whatever ordinal that holds.
    const auto at = std::lower_bound(m_by_rowid.begin(), m_by_rowid.end(), std::make_pair(rowid, std::uint32_t{0}));
    if (at == m_by_rowid.end() || at->first != rowid) return std::nullopt;
    return at->second;
}

std::string_view EntityTextIndex::id_of(std::uint32_t ordinal) const {
    return std::string_view(m_text.data() + m_text_start[ordinal]); // the first field, up to its NUL
}

bool EntityTextIndex::has_kind(std::uint32_t ordinal, std::string_view kind) const {
    const std::uint32_t id = m_kind_of[ordinal];
    return id < m_kinds.size() && m_kinds[id] == kind;
}

// Expects a non-empty needle that is already folded, as only the row's side is folded here. The
// NUL after each field stops a needle without NUL from matching across two fields.
bool EntityTextIndex::holds(std::uint32_t ordinal, std::string_view folded) const {
    const std::string_view text(m_text.data() + m_text_start[ordinal], m_text_start[ordinal + 1] - m_text_start[ordinal]);
    if (folded.size() > text.size()) return false;
    const char first = folded[0];
    for (std::size_t i = 0; i + folded.size() <= text.size(); ++i) {
        if (base::ascii_lower(text[i]) != first) continue;
        std::size_t k = 1;
        while (k < folded.size() && base::ascii_lower(text[i + k]) == folded[k]) ++k;
        if (k == folded.size()) return true;
    }
    return false;
}

std::optional<Postings> EntityTextIndex::postings_of(std::uint32_t key) const {
    const auto at = std::lower_bound(m_keys.begin(), m_keys.end(), key);
    if (at == m_keys.end() || *at != key) return std::nullopt;
    const auto slot = static_cast<std::size_t>(at - m_keys.begin());
    Postings list;
    list.count = m_slot_count[slot];
    // The slot's start counts 64-bit words for a dense list and ordinals for a sparse one, so the
    // flag must be read first.
    if (m_slot_dense[slot]) list.bits = m_bits.data() + m_slot_start[slot];
    else list.ordinals = m_ordinals.data() + m_slot_start[slot];
    return list;
}

// Both ends of the key range are included. Collecting into a bitmap drops rows found under several
// keys and gives them back in ascending order.
std::vector<std::uint64_t> EntityTextIndex::union_of_range(std::uint32_t first_key, std::uint32_t last_key) const {
    // Rounds up to whole words: 130 rows take 3.
    std::vector<std::uint64_t> words((size() + 63) / 64, 0);
    const auto begin = std::lower_bound(m_keys.begin(), m_keys.end(), first_key);
    const auto end = std::upper_bound(begin, m_keys.end(), last_key);
    for (auto at = begin; at != end; ++at) {
        const auto slot = static_cast<std::size_t>(at - m_keys.begin());
        if (m_slot_dense[slot]) {
            const std::uint64_t* bits = m_bits.data() + m_slot_start[slot];
            for (std::size_t w = 0; w < words.size(); ++w) words[w] |= bits[w];
            continue;
        }
        const std::uint32_t* ordinals = m_ordinals.data() + m_slot_start[slot];
        for (std::uint32_t i = 0; i < m_slot_count[slot]; ++i) words[ordinals[i] / 64] |= std::uint64_t{1} << (ordinals[i] % 64);
    }
    return words;
}

void EntityTextIndex::visit_exact(std::string_view folded, std::uint32_t kind,
                                  const std::function<bool(std::uint32_t)>& visit) const {
    auto accept = [&](std::uint32_t ordinal) {
        if (kind != kAnyKind && m_kind_of[ordinal] != kind) return true;
        // Sharing every key does not prove a match: a row with "abc bcd" is on both lists of
        // "abcd" without holding it.
        if (!holds(ordinal, folded)) return true;
        return visit(ordinal);
    };
    if (folded.size() < 3) {
        // The missing low bytes span their full range: "ab" covers keys 0x616200 to 0x6162FF, "a"
        // covers 0x610000 to 0x61FFFF.
        const std::uint32_t first = byte_of(folded[0]) << 16 | (folded.size() == 2 ? byte_of(folded[1]) << 8 : 0);
        const std::uint32_t last = first | (folded.size() == 2 ? 0xFFu : 0xFFFFu);
        const auto words = union_of_range(first, last);
        each_bit(words.data(), words.size(), accept);
        return;
    }
    std::vector<Postings> lists;
    for (std::size_t i = 0; i + 2 < folded.size(); ++i) {
        const auto list = postings_of(byte_of(folded[i]) << 16 | byte_of(folded[i + 1]) << 8 | byte_of(folded[i + 2]));
        // A key without a list means no exact row can hold the needle.
        if (!list) return;
        lists.push_back(*list);
    }
    // The shortest list bounds how many rows are walked; the longer ones are only probed.
    std::sort(lists.begin(), lists.end(), [](const Postings& a, const Postings& b) { return a.count < b.count; });
    std::vector<Cursor> others;
    for (std::size_t i = 1; i < lists.size(); ++i) others.emplace_back(lists[i]);
    // Returning true here means go on to the next row. The cursors are captured by reference so
    // that their positions carry over, which relies on both walks below being ascending.
    auto on_all = [&](std::uint32_t ordinal) {
        for (auto& other : others)
            if (!other.contains(ordinal)) return true;
        return accept(ordinal);
    };
    if (lists[0].bits != nullptr) {
        each_bit(lists[0].bits, (size() + 63) / 64, on_all);
        return;
    }
    for (std::size_t i = 0; i < lists[0].count; ++i)
        if (!on_all(lists[0].ordinals[i])) return;
}

void EntityTextIndex::visit_candidates(std::string_view needle, const std::optional<std::string>& kind,
                                       const std::function<bool(std::uint32_t, bool)>& visit) const {
    std::string folded(needle);
    for (char& c : folded) c = base::ascii_lower(c);
    std::uint32_t kind_id = kAnyKind;
    if (kind) {
        const auto at = std::find(m_kinds.begin(), m_kinds.end(), *kind);
        // An unknown kind rules out the exact rows only; inexact rows are visited whatever kind
        // was asked for, so the caller has to check theirs.
        kind_id = at == m_kinds.end() ? kNone : static_cast<std::uint32_t>(at - m_kinds.begin());
    }
    std::size_t next_inexact = 0;
    bool stopped = false;
    // Merges two ascending sequences to keep id order: with inexact rows 3 and 8 and exact hits 5
    // and 9, the visitor gets 3, 5, 8, 9.
    auto in_order = [&](std::uint32_t ordinal) {
        for (; next_inexact < m_inexact.size() && m_inexact[next_inexact] < ordinal; ++next_inexact)
            if (!visit(m_inexact[next_inexact], false)) return !(stopped = true);
        if (!visit(ordinal, true)) return !(stopped = true);
        return true;
    };
    // The empty needle is held back because visit_exact reads the first byte unconditionally.
    if (kind_id != kNone && !folded.empty()) visit_exact(folded, kind_id, in_order);
    // Delivers the inexact rows after the last exact hit, or all of them when there was none;
    // `stopped` prevents another call once the visitor has returned false.
    for (; !stopped && next_inexact < m_inexact.size(); ++next_inexact)
        stopped = !visit(m_inexact[next_inexact], false);
}

void EntityTextIndex::visit_name_candidates(const std::vector<std::string>& keys,
                                            const std::function<bool(std::uint32_t)>& visit) const {
    std::vector<std::uint32_t> rows(m_inexact);
    for (const auto& key : keys) {
        // Hashes and ordinals are parallel arrays, so the positions of the equal hashes also bound
        // their rows.
        const auto [first, last] = std::equal_range(m_name_hashes.begin(), m_name_hashes.end(), name_key_hash(key));
        const auto from = static_cast<std::size_t>(first - m_name_hashes.begin());
        const auto to = static_cast<std::size_t>(last - m_name_hashes.begin());
        rows.insert(rows.end(), m_name_ordinals.begin() + static_cast<std::ptrdiff_t>(from),
                    m_name_ordinals.begin() + static_cast<std::ptrdiff_t>(to));
    }
    // Each run is ascending but their concatenation is not, and one row can come from two keys:
    // inexact 4 with runs 2, 7 and 2 becomes 2, 4, 7.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (const std::uint32_t ordinal : rows)
        if (!visit(ordinal)) return;
}

} // namespace quillmark::storage::query::search_index
