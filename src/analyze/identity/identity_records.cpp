// The compact record table: texts in an arena, slots in a deque, so that growing the table never
// copies what it already holds.
#include "analyze/identity/identity_records.h"

#include <algorithm>

#include "base/ids/hex.h"

namespace quillmark::analyze::identity {

namespace {

// The 32 bytes of a digest written as 64 lower-case hex digits; none for any other text, which
// is kept as it stands so that it reads back unchanged.
std::optional<std::array<std::uint8_t, 32>> digest_bytes(std::string_view text) {
    if (text.size() != 64) return std::nullopt;
    std::array<std::uint8_t, 32> bytes{};
    for (std::size_t i = 0; i < 32; ++i) {
        const char hi = text[2 * i], lo = text[2 * i + 1];
        if (base::hex_digit_value(hi) < 0 || base::hex_digit_value(lo) < 0) return std::nullopt;
        // Upper-case digits are valid hex but are refused: the bytes are written back in lower
        // case, so a hash with "AB" would return as "ab".
        if ((hi >= 'A' && hi <= 'F') || (lo >= 'A' && lo <= 'F')) return std::nullopt;
        // The first digit of a pair is the high half: "a3" gives 10 << 4 | 3, which is 163.
        bytes[i] = static_cast<std::uint8_t>(base::hex_digit_value(hi) << 4 | base::hex_digit_value(lo));
    }
    return bytes;
}

} // namespace

IdentityRecords::IdentityRecords(const std::vector<storage::sei::SeiCandidate>& inputs) {
    // Inputs are added one for one, so record i of a table built this way is inputs[i].
    for (const auto& input : inputs) add(input.locator, input.body_hash, input.signature, kIdentityInput);
}

void IdentityRecords::add_inserted(std::string_view locator, const std::optional<std::string>& body_hash,
                                   const std::optional<std::string>& signature) {
    // A record without a body hash must not be marked as a prior-index row, because
    // take_prior_index_rows dereferences the hash of each row it takes.
    add(locator, body_hash, signature, body_hash ? kIdentityInput | kPriorIndexRow : kIdentityInput);
}

void IdentityRecords::add_carried(std::string_view locator, std::string_view body_hash,
                                  const std::optional<std::string>& signature) {
    add(locator, std::string(body_hash), signature, kPriorIndexRow);
}

void IdentityRecords::withdraw_carried(const std::set<std::string, std::less<>>& locators) {
    if (locators.empty()) return;
    // The use must be exactly kPriorIndexRow, so an inserted record that has both uses (3) stays
    // as it is even when its locator is listed. Withdrawn slots remain in the table with no use,
    // which keeps the indices of the other records valid.
    for (std::size_t i = 0; i < m_slots.size(); ++i)
        if (m_slots[i].uses == kPriorIndexRow && locators.contains(locator(i))) m_slots[i].uses = 0;
}

void IdentityRecords::add(std::string_view locator, const std::optional<std::string>& body_hash,
                          const std::optional<std::string>& signature, std::uint8_t uses) {
    Slot slot;
    slot.uses = uses;
    std::string_view hash_text;
    if (body_hash) {
        // Set for both forms of the hash; kHashBytes is added when the 32 bytes sit in the slot,
        // and hash_text then stays empty.
        slot.flags |= kHasHash;
        if (auto bytes = digest_bytes(*body_hash)) {
            slot.flags |= kHashBytes;
            slot.hash = *bytes;
        } else {
            hash_text = *body_hash;
        }
    }
    // An absent and an empty signature both have size 0; only this flag tells them apart.
    if (signature) slot.flags |= kHasSignature;
    const std::string_view signature_text = signature ? std::string_view(*signature) : std::string_view();
    slot.locator_size = static_cast<std::uint32_t>(locator.size());
    slot.hash_size = static_cast<std::uint32_t>(hash_text.size());
    slot.signature_size = static_cast<std::uint32_t>(signature_text.size());
    // The order of the three texts must match the walk in record(). A 5-byte locator, a digest
    // hash and a 7-byte signature take 12 bytes, with the signature at offset 5.
    slot.text = m_texts.keep({locator, hash_text, signature_text}).data();
    m_slots.push_back(slot);
}

std::string_view IdentityRecords::locator(std::size_t i) const {
    const Slot& slot = m_slots[i];
    return {slot.text, slot.locator_size};
}

IdentityRecords::Record IdentityRecords::record(std::size_t i) const {
    const Slot& slot = m_slots[i];
    const char* at = slot.text;
    Record out;
    out.locator = std::string_view(at, slot.locator_size);
    at += slot.locator_size;
    // kHashBytes is tested first because a digest sets both flags; in the other order it would
    // read back as an empty text.
    if (slot.flags & kHashBytes)
        out.body_hash = base::to_hex(std::span<const std::uint8_t>(slot.hash));
    else if (slot.flags & kHasHash)
        out.body_hash = std::string(at, slot.hash_size);
    // hash_size is 0 for a digest and for a missing hash, so this lands on the signature in every
    // case.
    at += slot.hash_size;
    if (slot.flags & kHasSignature) out.signature = std::string_view(at, slot.signature_size);
    return out;
}

std::vector<storage::prior_index::PriorIndexEntry> IdentityRecords::take_prior_index_rows() {
    std::vector<storage::prior_index::PriorIndexEntry> rows;
    // Counting first gives the exact capacity, so the vector does not regrow and hold its rows
    // twice for a while.
    rows.reserve(static_cast<std::size_t>(
        std::count_if(m_slots.begin(), m_slots.end(), [](const Slot& s) { return (s.uses & kPriorIndexRow) != 0; })));
    while (!m_slots.empty()) {
        if (m_slots.front().uses & kPriorIndexRow) {
            Record r = record(0);
            std::optional<std::string> signature;
            if (r.signature) signature.emplace(*r.signature);
            // The row owns copies of its texts, which it needs because the arena may release the
            // originals just below.
            rows.push_back({std::string(r.locator), std::move(*r.body_hash), std::move(signature)});
        }
        m_slots.pop_front();
        // Everything before the next slot's text belongs to records already taken. This holds
        // because add() keeps the texts in the same order as the slots.
        if (!m_slots.empty()) m_texts.release_before(m_slots.front().text);
    }
    m_texts.clear();
    return rows;
}

} // namespace quillmark::analyze::identity
