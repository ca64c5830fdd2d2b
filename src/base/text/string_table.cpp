// The string table's probing: linear, over a power-of-two table kept at most three quarters full.
// Hashes are not kept: growing hashes every text again, a cost spread over the texts added.
#include "base/text/string_table.h"

#include <functional>

namespace quillmark::base {

namespace {

// Must stay a power of two, since the probes wrap by masking with capacity - 1; doubling keeps it
// one.
constexpr std::size_t kFirstCapacity = 16;

std::uint32_t hash_of(std::string_view text) {
    const std::size_t h = std::hash<std::string_view>{}(text);
    // Folds the upper half of a 64-bit hash into the low bits the mask keeps; the cast keeps the
    // shift defined where size_t has 32 bits.
    return static_cast<std::uint32_t>(h ^ (static_cast<std::uint64_t>(h) >> 32));
}

} // namespace

std::size_t StringTable::slot_of(std::string_view text, std::uint32_t hash) const {
    const std::size_t mask = m_slots.size() - 1;
    // Ends because intern grows the table before it can fill, so an empty slot is always reached.
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const std::uint32_t held = m_slots[at];
        if (held == 0) return at;
        if (m_texts[held - 1] == text) return at;
    }
}

void StringTable::grow() {
    const std::size_t capacity = m_slots.empty() ? kFirstCapacity : m_slots.size() * 2;
    std::vector<std::uint32_t> slots(capacity, 0);
    const std::size_t mask = capacity - 1;
    for (std::uint32_t number = 0; number < m_texts.size(); ++number) {
        // The texts are already distinct, so the first empty slot will do and none is compared.
        std::size_t at = hash_of(m_texts[number]) & mask;
        while (slots[at] != 0) at = (at + 1) & mask;
        slots[at] = number + 1;
    }
    m_slots = std::move(slots);
}

std::pair<std::uint32_t, bool> StringTable::intern(std::string_view text) {
    // Growing comes before probing, because it moves the slots and a table without slots has no
    // usable mask. With 16 slots the 13th text doubles them: 13 * 4 = 52 exceeds 48.
    if ((m_texts.size() + 1) * 4 > m_slots.size() * 3) grow();
    const std::uint32_t hash = hash_of(text);
    const std::size_t at = slot_of(text, hash);
    if (m_slots[at] != 0) return {m_slots[at] - 1, false};
    const auto number = static_cast<std::uint32_t>(m_texts.size());
    m_texts.push_back(m_arena.keep(text));
    m_slots[at] = number + 1;
    return {number, true};
}

std::optional<std::uint32_t> StringTable::find(std::string_view text) const {
    if (m_slots.empty()) return std::nullopt;
    const std::size_t at = slot_of(text, hash_of(text));
    if (m_slots[at] == 0) return std::nullopt;
    return m_slots[at] - 1;
}

bool operator==(const StringTable& table, const std::set<std::string>& texts) {
    // Neither side holds duplicates, so equal counts and every text found mean equal sets.
    if (table.size() != texts.size()) return false;
    for (const std::string& text : texts)
        if (!table.contains(text)) return false;
    return true;
}

// Views and numbers given out earlier end here; numbering restarts at 0.
void StringTable::clear() {
    m_arena.clear();
    m_texts = {};
    m_slots = {};
}

} // namespace quillmark::base
