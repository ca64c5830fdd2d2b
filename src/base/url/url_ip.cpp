// IPv6 and IPv4 address texts, parsed the way the WHATWG URL Standard's host parser does.
#include "base/url/url_ip.h"

#include <vector>

#include <fmt/format.h>

#include "base/ids/hex.h"
#include "base/text/ascii.h"

namespace quillmark::base {
namespace {


// The WHATWG IPv4 number parser; values are capped just above 2^32 so that they cannot wrap.
std::optional<uint64_t> parse_ipv4_number(std::string_view input) {
    // An empty part is no number, which is what rejects "1..2".
    if (input.empty()) return std::nullopt;
    int radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        // Dropping the prefix may leave nothing, and the loop then yields 0, so a bare "0x" counts
        // as zero.
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        // A leading zero means octal: "010" is 8, and "08" fails because 8 is not below the radix.
        input.remove_prefix(1);
        radix = 8;
    }
    uint64_t value = 0;
    constexpr uint64_t kCap = (uint64_t{1} << 33);
    for (char c : input) {
        int digit = hex_digit_value(c);
        if (digit < 0 || digit >= radix) return std::nullopt;
        value = value * radix + digit;
        // From the cap of 2^33, one more step reaches at most 2^37 + 15, far from the 64-bit
        // limit. A capped value also stays above 2^32, the largest limit parse_ipv4_host applies,
        // so it is still refused there.
        if (value > kCap) value = kCap;
    }
    return value;
}

// Returns at least one part, even for empty text, so callers may use back() at once. A trailing
// dot gives a final empty part: "a." splits into "a" and "".
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

// Reads the dotted IPv4 tail of an IPv6 text into two pieces; false when it is malformed.
bool read_embedded_ipv4(std::string_view text, size_t& p, Ipv6Pieces& address, int& piece) {
    int numbers_seen = 0;
    while (p < text.size()) {
        int value = -1;
        if (numbers_seen > 0) {
            // Each number after the first needs a dot before it, and anything left after the
            // fourth number fails here.
            if (text[p] != '.' || numbers_seen >= 4) return false;
            ++p;
        }
        if (p >= text.size() || !is_ascii_digit(text[p])) return false;
        while (p < text.size() && is_ascii_digit(text[p])) {
            int number = text[p] - '0';
            // A value of -1 means no digit yet. Zero may only stand alone, so "01" is refused
            // instead of being read as octal.
            if (value < 0) value = number;
            else if (value == 0) return false;
            else value = value * 10 + number;
            if (value > 255) return false;
            ++p;
        }
        // Two numbers share one piece, the first moving up a byte when the second arrives: 192 and
        // 168 give 0xC0 * 0x100 + 0xA8 = 0xC0A8.
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + value);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
    }
    return numbers_seen == 4;
}

} // namespace

std::optional<Ipv6Pieces> parse_ipv6_text(std::string_view text) {
    Ipv6Pieces address{};
    int piece = 0;
    // The index of the first piece after "::", or -1 while none was seen. Pieces are stored from
    // the left as they are read, and those after "::" are moved to the end once the count is
    // known.
    int compress = -1;
    size_t p = 0;
    if (p < text.size() && text[p] == ':') {
        if (p + 1 >= text.size() || text[p + 1] != ':') return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (p < text.size()) {
        // Stops a ninth piece before it could be written past the end of the array.
        if (piece == 8) return std::nullopt;
        if (text[p] == ':') {
            // A second "::" would leave it open how many zeros each one stands for.
            if (compress >= 0) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && p < text.size() && hex_digit_value(text[p]) >= 0) {
            value = value * 16 + hex_digit_value(text[p]);
            ++p;
            ++length;
        }
        if (p < text.size() && text[p] == '.') {
            // The dotted tail fills two pieces, so it can start at piece 6 at the latest.
            if (length == 0 || piece > 6) return std::nullopt;
            // The digits were just read as hexadecimal; going back lets the IPv4 reader take them
            // as decimal.
            p -= length;
            if (!read_embedded_ipv4(text, p, address, piece)) return std::nullopt;
            break;
        }
        if (p < text.size() && text[p] == ':') {
            ++p;
            // The text may not end in a single ':'. If another ':' follows, the next turn of the
            // loop takes it as "::".
            if (p >= text.size()) return std::nullopt;
        } else if (p < text.size()) {
            return std::nullopt;
        }
        address[piece++] = static_cast<uint16_t>(value);
    }
    if (compress >= 0) {
        // For "1::2:3" the pieces start as 1, 0, 2, 3 with compress 2 and piece 4, so swaps is 2.
        // Index 7 trades with 3, then 6 with 2, giving 1, 0, 0, 0, 0, 0, 2, 3.
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

std::string format_ipv6(const Ipv6Pieces& pieces, bool dotted_mapped) {
    if (dotted_mapped && pieces[0] == 0 && pieces[1] == 0 && pieces[2] == 0 && pieces[3] == 0 && pieces[4] == 0 &&
        pieces[5] == 0xffff)
        return "::ffff:" + format_ipv4((uint32_t{pieces[6]} << 16) | pieces[7]);
    int best_start = -1, best_len = 0;
    for (int i = 0; i < 8;) {
        if (pieces[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && pieces[j] == 0) ++j;
        // The strict comparison keeps the first of two equally long runs, and a single zero piece
        // is written as "0".
        if (j - i > best_len && j - i > 1) best_start = i, best_len = j - i;
        i = j;
    }
    std::string out;
    for (int i = 0; i < 8; ++i) {
        if (i == best_start) {
            // Inside the address the piece before the run has already written its colon, so one
            // more completes the "::".
            out += i == 0 ? "::" : ":";
            i += best_len - 1;
            continue;
        }
        out += fmt::format("{:x}", pieces[i]);
        if (i != 7) out += ':';
    }
    return out;
}

Ipv4HostParse parse_ipv4_host(std::string_view host) {
    std::vector<std::string_view> parts = split_dots(host);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return {};
    std::vector<uint64_t> numbers;
    for (std::string_view part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n) return {};
        numbers.push_back(*n);
    }
    for (size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return {};
    // The last part fills all the bytes the others leave. "127.1" has two parts, so its limit is
    // 2^24, and the address is (127 << 24) + 1, or 127.0.0.1.
    uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return {};
    uint64_t address = numbers.back();
    for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return Ipv4HostParse{true, static_cast<uint32_t>(address)};
}

bool ends_in_a_number(std::string_view host) {
    std::vector<std::string_view> parts = split_dots(host);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (last.empty()) return false;
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_ascii_digit(c);
    // True even for digits that are not a valid number, such as "09", so the host is then refused
    // by parse_ipv4_host and not kept as a domain.
    if (all_digits) return true;
    return parse_ipv4_number(last).has_value();
}

std::string format_ipv4(uint32_t address) {
    return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xff, (address >> 8) & 0xff, address & 0xff);
}

} // namespace quillmark::base
