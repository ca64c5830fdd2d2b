// UUIDs: random version 4 ids (run ids, instance ids) and the hyphenated lower-case text
// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors/result.h"

namespace quillmark::base {

struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    // A random version 4, variant 1 UUID; fails only when the kernel gives no random bytes.
    static Result<Uuid> v4();
    // The 36-character hyphenated form, hex digits of either case; anything else is refused.
    static Result<Uuid> parse(std::string_view text);
    // Any of four forms, hex digits of either case: 32 digits, the hyphenated form, the
    // hyphenated form in braces, or "urn:uuid:" and the hyphenated form.
    static Result<Uuid> parse_any_form(std::string_view text);

    std::string to_string() const;
    auto operator<=>(const Uuid&) const = default;
};

// The text of a fresh version 4 UUID.
Result<std::string> new_uuid_v4_text();

} // namespace quillmark::base
