// Classifying the first UTF-8 fault: a bad byte inside a sequence, or the text ending early.
#include "plugin/wire/utf8_error.h"

#include <fmt/format.h>

#include "base/utf8/utf8.h"

namespace quillmark::plugin::wire {
namespace {

// Bytes in the sequence that starts with `lead`, and the range its second byte must fall in
// (the later ones are always 80..BF); 0 for a byte that cannot start a sequence.
int sequence_length(unsigned char lead, unsigned char& lo, unsigned char& hi) {
    lo = 0x80;
    hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

} // namespace

std::optional<std::string> utf8_error_description(std::string_view bytes) {
    std::size_t at = base::utf8::first_invalid(bytes);
    if (at == std::string_view::npos) return std::nullopt;
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    unsigned char lo = 0;
    unsigned char hi = 0;
    int length = sequence_length(byte(at), lo, hi);
    // The bad sequence is every byte before the first one that breaks it.
    int bad = 1;
    for (int k = 1; k < length; ++k) {
        if (at + k >= bytes.size()) return fmt::format("incomplete utf-8 byte sequence from index {}", at);
        unsigned char next = byte(at + k);
        if (next < (k == 1 ? lo : 0x80) || next > (k == 1 ? hi : 0xBF)) break;
        bad = k + 1;
    }
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", bad, at);
}

} // namespace quillmark::plugin::wire
