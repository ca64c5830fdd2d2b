// What the run keeps of each entity for the passes after its commit (the locator, the body hash
// and the signature), once, in one compact table: the texts in an arena, and a body hash
// written as 64 lower-case hex digits kept as its 32 bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/text/text_arena.h"
#include "storage/prior_index/prior_index.h"
#include "storage/sei/sei.h"

namespace quillmark::analyze::identity {

class IdentityRecords {
public:
    // What a record stands for: an input of the identity pass, a row of the prior index, or both.
    enum Use : std::uint8_t { kIdentityInput = 1, kPriorIndexRow = 2 };

    struct Record {
        std::string_view locator;
        std::optional<std::string> body_hash; // the text it was given
        std::optional<std::string_view> signature;
    };

    IdentityRecords() = default;
    // Each an identity input only, in order.
    IdentityRecords(const std::vector<storage::sei::SeiCandidate>& inputs); // NOLINT: converting on purpose

    // An entity the run stored: an identity input, and a prior-index row when it has a body hash.
    void add_inserted(std::string_view locator, const std::optional<std::string>& body_hash,
                      const std::optional<std::string>& signature);
    // A prior-index row carried from an unchanged file.
    void add_carried(std::string_view locator, std::string_view body_hash, const std::optional<std::string>& signature);
    // The carried records of `locators` stand for nothing any more: their file is analysed after
    // all, and what it stores is added again.
    void withdraw_carried(const std::set<std::string, std::less<>>& locators);

    std::size_t size() const { return m_slots.size(); }
    bool empty() const { return m_slots.empty(); }
    bool has_use(std::size_t i, Use use) const { return (m_slots[i].uses & use) != 0; }
    std::string_view locator(std::size_t i) const;
    Record record(std::size_t i) const;

    // The prior-index rows in order. The table is emptied as they are taken, block by block, so
    // that the rows and the table are never both whole.
    std::vector<storage::prior_index::PriorIndexEntry> take_prior_index_rows();

private:
    enum Flag : std::uint8_t { kHasHash = 1, kHashBytes = 2, kHasSignature = 4 };

    // The texts of one record lie side by side in the arena: locator, hash text (unless kept as
    // bytes), signature.
    struct Slot {
        const char* text = nullptr;
        std::uint32_t locator_size = 0;
        std::uint32_t hash_size = 0;
        std::uint32_t signature_size = 0;
        std::uint8_t uses = 0;
        std::uint8_t flags = 0;
        std::array<std::uint8_t, 32> hash{};
    };

    void add(std::string_view locator, const std::optional<std::string>& body_hash,
             const std::optional<std::string>& signature, std::uint8_t uses);

    std::deque<Slot> m_slots;
    base::TextArena m_texts;
};

} // namespace quillmark::analyze::identity
