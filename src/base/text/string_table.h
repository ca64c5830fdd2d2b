// A set of texts, each numbered in the order it was first added: the texts kept once in an
// arena, looked up through an open-addressing table of numbers, for sets of hundreds of
// thousands of short ids that a node-based map would hold at several times their size; no hash
// is kept beside a text, growing hashes every text again.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text/text_arena.h"

namespace quillmark::base {

class StringTable {
public:
    // The number of `text` and whether it was added now; numbers run from 0 without gaps.
    std::pair<std::uint32_t, bool> intern(std::string_view text);
    std::optional<std::uint32_t> find(std::string_view text) const;
    bool contains(std::string_view text) const { return find(text).has_value(); }

    // The text of a number this table gave out; valid as long as the table.
    std::string_view text(std::uint32_t number) const { return m_texts[number]; }
    std::size_t size() const { return m_texts.size(); }
    bool empty() const { return m_texts.empty(); }
    void clear();

private:
    // The slot where `text`, of hash `hash`, is, or the empty slot where it would go.
    std::size_t slot_of(std::string_view text, std::uint32_t hash) const;
    void grow();

    TextArena m_arena;
    std::vector<std::string_view> m_texts;
    std::vector<std::uint32_t> m_slots;  // number + 1; 0 is an empty slot
};

// Whether the table holds exactly the texts of the set, in whatever order it numbered them.
bool operator==(const StringTable& table, const std::set<std::string>& texts);

} // namespace quillmark::base
