/*
 * Validates, repairs and decodes UTF-8 in byte views, keeping no state between calls. Validation
 * and lossy conversion share one sequence check, whose signed result is either the length to
 * accept or the length of the bad prefix. Decoding a single character goes another way: it puts
 * the value together first and tests its range afterwards. Reading backwards looks for a lead byte
 * and hands it to the forward decoder.
 */
#include "base/utf8/utf8.h"

#include <cstdint>
#include <cstring>

namespace quillmark::base::utf8 {
namespace {

// Source text is mostly ASCII: eight bytes at a time are passed over while none has its high
// bit set, and only the rest goes through the sequence check.
size_t ascii_run(std::string_view s, size_t i) {
    constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
    while (i + 8 <= s.size()) {
        std::uint64_t word = 0;
        // Copying through memcpy allows a read from any alignment, and as the mask is the same in
        // each byte, byte order does not matter.
        std::memcpy(&word, s.data() + i, sizeof word);
        if ((word & kHighBits) != 0) break;
        i += 8;
    }
    return i;
}

// Length of the valid sequence at `i`, or the length of the maximal invalid prefix as a
// negative number (at least 1 byte).
int sequence_at(std::string_view s, size_t i) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) return 1;
    int need;
    // Only the second byte has narrower bounds: after E0 and F0 they shut out overlong forms,
    // after ED surrogates, and after F4 values past U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) need = 1;
    else if (c == 0xE0) { need = 2; lo = 0xA0; }
    else if (c >= 0xE1 && c <= 0xEC) need = 2;
    else if (c == 0xED) { need = 2; hi = 0x9F; }
    else if (c >= 0xEE && c <= 0xEF) need = 2;
    else if (c == 0xF0) { need = 3; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) need = 3;
    else if (c == 0xF4) { need = 3; hi = 0x8F; }
    else return -1;
    for (int k = 1; k <= need; ++k) {
        // The k bytes before this one were acceptable and form the bad prefix. The failing byte is
        // left out and examined afresh: E2 82 41 gives -2, and the 41 survives as "A".
        if (i + k >= s.size()) return -k;
        unsigned char n = b(i + k);
        unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (n < l || n > h) return -k;
    }
    return need + 1;
}

} // namespace

size_t first_invalid(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        i = ascii_run(bytes, i);
        if (i == bytes.size()) break;
        int n = sequence_at(bytes, i);
        if (n < 0) return i;
        i += static_cast<size_t>(n);
    }
    return std::string_view::npos;
}

bool is_valid(std::string_view bytes) { return first_invalid(bytes) == std::string_view::npos; }

std::string lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        int n = sequence_at(bytes, i);
        if (n > 0) {
            out.append(bytes.substr(i, static_cast<size_t>(n)));
            i += static_cast<size_t>(n);
            continue;
        }
        out += "\xEF\xBF\xBD";
        i += static_cast<size_t>(-n);
    }
    return out;
}

Decoded decode_at(std::string_view bytes, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (pos >= bytes.size()) return {};
    const unsigned char lead = byte(pos);
    if (lead < 0x80) return {lead, 1};
    const std::size_t length = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || pos + length > bytes.size()) return {};
    // The shift leaves just the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3
    // and 4.
    char32_t c = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(pos + i);
        if ((next & 0xC0) != 0x80) return {};
        c = (c << 6) | (next & 0x3F);
    }
    // Indexed by length, this refuses overlong forms: C0 80 decodes to 0, below the 0x80 that two
    // bytes must reach.
    static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kMinimum[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {};
    return {c, length};
}

// `end` must not exceed the size of `bytes`, as the byte before it is read unchecked.
Decoded decode_before(std::string_view bytes, std::size_t end) {
    std::size_t start = end;
    for (std::size_t n = 0; n < 4 && start > 0; ++n) {
        --start;
        if ((static_cast<unsigned char>(bytes[start]) & 0xC0) != 0x80) {
            const Decoded found = decode_at(bytes, start);
            // The character must finish exactly at `end`. For "A" followed by a stray 0x80,
            // decoding gives length 1 where 2 bytes were crossed, so nothing is returned.
            return found.length == end - start ? found : Decoded{};
        }
    }
    return {};
}

} // namespace quillmark::base::utf8
