// The description of the first invalid UTF-8 sequence in a byte string, in the words the
// system uses when it refuses a header line or a manifest that is not UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmark::plugin::wire {

// "invalid utf-8 sequence of {} bytes from index {}" (the length of the bad sequence, 1 to 3,
// and the offset of its first byte) or "incomplete utf-8 byte sequence from index {}" when the
// text ends inside a sequence; nothing when the bytes are valid UTF-8.
std::optional<std::string> utf8_error_description(std::string_view bytes);

} // namespace quillmark::plugin::wire
