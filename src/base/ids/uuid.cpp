// Making, writing and reading UUIDs.
#include "base/ids/uuid.h"

#include <fmt/format.h>

#include "base/ids/hex.h"
#include "base/ids/random.h"
#include "base/json/json.h"

namespace quillmark::base {
namespace {

// Converts between 16 raw bytes and hyphenated text. A random id is 16 kernel bytes with six bits
// overwritten. Text is read by one strict routine, which the more lenient reader calls after
// adding hyphens or cutting off a wrapper, so digits and hyphen places are checked in a single
// spot.
constexpr std::size_t kTextLength = 36;

bool is_hyphen_position(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

} // namespace

Result<Uuid> Uuid::v4() {
    Uuid id;
    QM_TRY_CTX(fill_random(id.bytes), "generate UUID");
    // The high half of byte 6 becomes 4, the version, and the top two bits of byte 8 become 10,
    // the variant: 0xFF turns into 0x4F and 0xBF.
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
    return id;
}

Result<Uuid> Uuid::parse(std::string_view text) {
    auto refuse = [&] { return Error(fmt::format("invalid UUID {}: expected 8-4-4-4-12 hex digits", debug_quote(text))); };
    if (text.size() != kTextLength) return refuse();
    Uuid id;
    std::size_t nibble = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_hyphen_position(i)) {
            if (text[i] != '-') return refuse();
            continue;
        }
        int value = hex_digit_value(text[i]);
        if (value < 0) return refuse();
        auto& byte = id.bytes[nibble / 2];
        // An even nibble sets the high half and an odd one adds the low half: 'a' then '5' gives
        // 0xA0, then 0xA5.
        byte = static_cast<std::uint8_t>(nibble % 2 == 0 ? value << 4 : byte | value);
        ++nibble;
    }
    return id;
}

Result<Uuid> Uuid::parse_any_form(std::string_view text) {
    if (text.size() == 32 && text.find('-') == std::string_view::npos) {
        return parse(fmt::format("{}-{}-{}-{}-{}", text.substr(0, 8), text.substr(8, 4), text.substr(12, 4),
                                 text.substr(16, 4), text.substr(20)));
    }
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') return parse(text.substr(1, 36));
    // 45 is the nine characters of the prefix plus 36; the prefix matches in lower case only.
    if (text.size() == 45 && text.starts_with("urn:uuid:")) return parse(text.substr(9));
    if (text.size() == kTextLength) return parse(text);
    return Error(fmt::format("invalid UUID {}: expected 32 hex digits, the 8-4-4-4-12 form, that form in braces or a "
                             "urn:uuid: name",
                             debug_quote(text)));
}

std::string Uuid::to_string() const {
    std::string hex = to_hex(bytes);
    return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4), hex.substr(16, 4),
                       hex.substr(20));
}

Result<std::string> new_uuid_v4_text() {
    Uuid id = QM_TRY(Uuid::v4());
    return id.to_string();
}

} // namespace quillmark::base
