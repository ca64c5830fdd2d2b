/*
 * Escapes single URL components byte by byte and strips trailing slashes from base URLs.
 */
#include "federation/percent_encode.h"

namespace quillmark::federation {
namespace {

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

} // namespace

std::string percent_encode_component(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    // Taking each byte as unsigned keeps `c >> 4` within 0..15 for bytes above 0x7F: 0xE9 becomes
    // "%E9".
    for (unsigned char c : value) {
        if (is_unreserved(c)) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        out.push_back('%');
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
    return out;
}

// A text of slashes alone, such as "//", comes back empty.
std::string trim_base_url(std::string_view url) {
    while (url.ends_with('/')) url.remove_suffix(1);
    return std::string(url);
}

} // namespace quillmark::federation
