// Building the search text index: the rows' texts in one buffer, then the posting lists of every
// three-byte key in two passes (count, then fill), each list sorted because rows come in order.
#include "base/text/ascii.h"
#include "storage/query/search_index/entity_search_index.h"

#include <algorithm>
#include <limits>

namespace quillmark::storage::query::search_index {

namespace {

constexpr std::uint32_t kKeySpace = 1u << 24;
// Doubles as "no slot yet", "no row yet", "no kind" and "no row has this rowid", so no real
// ordinal may take this value; add() refuses rows before one could.
constexpr std::uint32_t kNoEntry = std::numeric_limits<std::uint32_t>::max();
// Texts beyond this are not indexed: the search then scans, as it does without an index.
constexpr std::uint64_t kMaxText = std::uint64_t{1} << 31;

// Packs three folded bytes with the first one highest, so keys sort as their lowered text does:
// "AbC" gives 0x616263. The casts to unsigned char keep a byte above 0x7F from sign-extending into
// the others. The caller makes sure that i + 2 is inside the text.
std::uint32_t key_at(const std::string& text, std::uint64_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(base::ascii_lower(text[i]))) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(base::ascii_lower(text[i + 1]))) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(base::ascii_lower(text[i + 2])));
}

} // namespace

EntityTextIndex::Builder::Builder(std::uint64_t sort_below) : m_index(new EntityTextIndex), m_sort_below(sort_below) {
    m_index->m_text_start.push_back(0);
}

bool EntityTextIndex::Builder::add(const SourceRow& row) {
    EntityTextIndex& index = *m_index;
    if (index.m_rowids.size() >= kNoEntry - 1) return false;
    const auto ordinal = static_cast<std::uint32_t>(index.m_rowids.size());
    index.m_rowids.push_back(row.rowid);
    // An inexact row gets an empty text range, so both fills and index_names() pass over it while
    // its ordinal still lines up in every per-row array.
    if (!row.exact) {
        index.m_inexact.push_back(ordinal);
        index.m_kind_of.push_back(kNoEntry);
        index.m_text_start.push_back(index.m_text.size());
        return true;
    }
    // One NUL per field and one for the row: fields "ab" and "c" add 1 + 3 + 2 = 6 bytes.
    std::uint64_t added = 1;
    for (const auto field : row.fields) added += field.size() + 1;
    // The rowid is already stored here without a matching text start, so after this refusal the
    // builder must be dropped, not finished.
    if (index.m_text.size() + added > kMaxText) return false;
    for (const auto field : row.fields) {
        index.m_text.append(field);
        index.m_text.push_back('\0');
    }
    // With this second NUL even the last byte of the last field starts a key: "c" is found as "c",
    // NUL, NUL.
    index.m_text.push_back('\0');
    index.m_text_start.push_back(index.m_text.size());
    // Kinds are few: a look along the list costs less than hashing each row's kind.
    const auto kind = std::find(index.m_kinds.begin(), index.m_kinds.end(), row.kind);
    // Taken before the list grows, since emplace_back may invalidate the iterator; a new kind gets
    // the old size as its number.
    index.m_kind_of.push_back(static_cast<std::uint32_t>(kind - index.m_kinds.begin()));
    if (kind == index.m_kinds.end()) index.m_kinds.emplace_back(row.kind);
    return true;
}

// Few texts: every (key, row) pair, sorted. Many: counted per key in tables over all keys,
// through a table from every key to its slot, which takes 64 MiB while it lives.
std::unique_ptr<EntityTextIndex> EntityTextIndex::Builder::finish() {
    if (m_index->m_text.size() < m_sort_below) fill_by_sorting();
    else fill_by_counting();
    index_rowids();
    index_names();
    m_index->m_text.shrink_to_fit();
    // The builder gives its index away and cannot be used again.
    return std::move(m_index);
}

// Opens the next slot and reserves its room; place() fills it afterwards. Both fills call this in
// ascending key order, which keeps m_keys sorted. With 1000 rows, 31 entries stay a list (992) and
// 32 become a bitmap (1024).
void EntityTextIndex::Builder::add_slot(std::uint32_t key, std::uint32_t count) {
    EntityTextIndex& index = *m_index;
    const auto rows = static_cast<std::uint64_t>(index.m_rowids.size());
    // A bitmap costs rows/8 bytes, a list four bytes an entry.
    const bool dense = std::uint64_t{count} * 32 > rows;
    index.m_keys.push_back(key);
    index.m_slot_count.push_back(count);
    index.m_slot_dense.push_back(dense);
    // Counts 64-bit words for a bitmap, entries for a list.
    index.m_slot_start.push_back(dense ? index.m_bits.size() : index.m_ordinals.size());
    // The words must start at zero because place() only sets bits. 100 rows take (100 + 63) / 64 =
    // 2 words.
    if (dense) index.m_bits.resize(index.m_bits.size() + (rows + 63) / 64, 0);
    else index.m_ordinals.resize(index.m_ordinals.size() + count);
}

void EntityTextIndex::Builder::fill_by_sorting() {
    EntityTextIndex& index = *m_index;
    const auto rows = static_cast<std::uint32_t>(index.m_rowids.size());
    // Key in the upper half, row in the lower, so one sort orders by key and then by row.
    std::vector<std::uint64_t> pairs;
    for (std::uint32_t r = 0; r < rows; ++r)
        for (std::uint64_t i = index.m_text_start[r]; i + 2 < index.m_text_start[r + 1]; ++i)
            pairs.push_back(std::uint64_t{key_at(index.m_text, i)} << 32 | r);
    std::sort(pairs.begin(), pairs.end());
    // A key met twice in a row's text, as in "aaaa", must be listed once.
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    for (std::size_t begin = 0; begin < pairs.size();) {
        const auto key = static_cast<std::uint32_t>(pairs[begin] >> 32);
        std::size_t end = begin;
        while (end < pairs.size() && pairs[end] >> 32 == key) ++end;
        add_slot(key, static_cast<std::uint32_t>(end - begin));
        const std::size_t slot = index.m_keys.size() - 1;
        // The cast drops the key and leaves the row's ordinal.
        for (std::size_t i = begin; i < end; ++i) index.place(slot, static_cast<std::uint32_t>(pairs[i]), i - begin);
        begin = end;
    }
}

void EntityTextIndex::Builder::fill_by_counting() {
    EntityTextIndex& index = *m_index;
    const auto rows = static_cast<std::uint32_t>(index.m_rowids.size());
    // Keys get slots as first met; per slot its key, its rows so far and the last row counted.
    std::vector<std::uint32_t> slot_of(kKeySpace, kNoEntry);
    std::vector<std::uint32_t> keys;
    std::vector<std::uint32_t> counts;
    std::vector<std::uint32_t> last_row;
    for (std::uint32_t r = 0; r < rows; ++r)
        for (std::uint64_t i = index.m_text_start[r]; i + 2 < index.m_text_start[r + 1]; ++i) {
            const std::uint32_t key = key_at(index.m_text, i);
            std::uint32_t& slot = slot_of[key];
            if (slot == kNoEntry) {
                slot = static_cast<std::uint32_t>(keys.size());
                keys.push_back(key);
                counts.push_back(0);
                last_row.push_back(kNoEntry);
            }
            // Rows are walked in order, so remembering the last row alone is enough to count each
            // row once per key.
            if (last_row[slot] == r) continue;
            last_row[slot] = r;
            ++counts[slot];
        }
    std::vector<std::uint32_t> by_key(keys.size());
    for (std::uint32_t met = 0; met < by_key.size(); ++met) by_key[met] = met;
    std::sort(by_key.begin(), by_key.end(), [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
    // Uses the same density test as add_slot(), so the reserved room matches what the slots will
    // take.
    std::uint64_t sparse = 0;
    std::uint64_t dense = 0;
    for (const std::uint32_t count : counts) {
        if (std::uint64_t{count} * 32 > rows) ++dense;
        else sparse += count;
    }
    index.m_ordinals.reserve(sparse);
    index.m_bits.reserve(dense * ((std::uint64_t{rows} + 63) / 64));
    // Leads from the order of meeting to the order of keys: if "foo" is met before "bar", by_key
    // is {1, 0} and final_slot is {1, 0}.
    std::vector<std::uint32_t> final_slot(keys.size());
    for (const std::uint32_t met : by_key) {
        add_slot(keys[met], counts[met]);
        final_slot[met] = static_cast<std::uint32_t>(index.m_keys.size() - 1);
    }
    std::vector<std::uint32_t> filled(keys.size(), 0);
    // Without this reset, a key last counted in row 7 would skip row 7 in the second pass and
    // leave its list one short.
    std::fill(last_row.begin(), last_row.end(), kNoEntry);
    for (std::uint32_t r = 0; r < rows; ++r)
        for (std::uint64_t i = index.m_text_start[r]; i + 2 < index.m_text_start[r + 1]; ++i) {
            const std::uint32_t met = slot_of[key_at(index.m_text, i)];
            if (last_row[met] == r) continue;
            last_row[met] = r;
            index.place(final_slot[met], r, filled[met]++);
        }
}

void EntityTextIndex::Builder::index_rowids() {
    EntityTextIndex& index = *m_index;
    const auto& rowids = index.m_rowids;
    // minmax_element would return end iterators here, which must not be dereferenced.
    if (rowids.empty()) return;
    const auto [least, most] = std::minmax_element(rowids.begin(), rowids.end());
    // Subtracted as unsigned, since the signed difference of far-apart rowids could overflow.
    const auto span = static_cast<std::uint64_t>(*most) - static_cast<std::uint64_t>(*least);
    // Close rowids get a table indexed by distance from the least, others sorted pairs. For 1000
    // rows the table is used up to a span of 3023.
    if (span < 2 * std::uint64_t{rowids.size()} + 1024) {
        index.m_least_rowid = *least;
        index.m_ordinal_at.assign(span + 1, kNoEntry);
        for (std::uint32_t r = 0; r < rowids.size(); ++r)
            index.m_ordinal_at[static_cast<std::uint64_t>(rowids[r]) - static_cast<std::uint64_t>(*least)] = r;
        return;
    }
    index.m_by_rowid.reserve(rowids.size());
    for (std::uint32_t r = 0; r < rowids.size(); ++r) index.m_by_rowid.emplace_back(rowids[r], r);
    std::sort(index.m_by_rowid.begin(), index.m_by_rowid.end());
}

// A bitmap ignores `nth`: ordinal 130 sets bit 2 of word 2. A list needs `nth` to rise with the
// ordinal to stay sorted.
void EntityTextIndex::place(std::size_t slot, std::uint32_t ordinal, std::size_t nth) {
    if (m_slot_dense[slot]) m_bits[m_slot_start[slot] + ordinal / 64] |= std::uint64_t{1} << (ordinal % 64);
    else m_ordinals[m_slot_start[slot] + nth] = ordinal;
}

// Folds case first, so "Run" and "run" hash alike. Different names can share a hash, so equal
// hashes alone don't prove equal names.
std::uint64_t name_key_hash(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(base::ascii_lower(c));
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Each exact row's texts are its id, name, short name, summary and docstring, each ending in NUL.
void EntityTextIndex::Builder::index_names() {
    EntityTextIndex& index = *m_index;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> keys;
    const auto rows = static_cast<std::uint32_t>(index.m_rowids.size());
    keys.reserve(std::size_t{rows} * 2);
    for (std::uint32_t r = 0; r < rows; ++r) {
        if (index.m_text_start[r + 1] == index.m_text_start[r]) continue; // inexact: always a candidate
        const char* at = index.m_text.data() + index.m_text_start[r];
        // Each view ends at the first NUL, so the next text begins one byte after it.
        const std::string_view id(at);
        const std::string_view name(at + id.size() + 1);
        const std::string_view short_name(name.data() + name.size() + 1);
        // "pkg.mod.run" is filed under "run"; a name without a dot is filed whole.
        const std::size_t dot = name.rfind('.');
        keys.emplace_back(name_key_hash(dot == std::string_view::npos ? name : name.substr(dot + 1)), r);
        keys.emplace_back(name_key_hash(short_name), r);
    }
    std::sort(keys.begin(), keys.end());
    // The last part of the name and the short name are often equal, which yields the same pair
    // twice.
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    index.m_name_hashes.reserve(keys.size());
    index.m_name_ordinals.reserve(keys.size());
    // Split into two arrays that share positions; rows with equal hashes stay adjacent, in
    // ascending order.
    for (const auto& [hash, ordinal] : keys) {
        index.m_name_hashes.push_back(hash);
        index.m_name_ordinals.push_back(ordinal);
    }
}

} // namespace quillmark::storage::query::search_index
