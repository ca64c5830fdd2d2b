// URL hosts (domains, IPv4, IPv6, opaque hosts) and the percent-encoding they and the other URL
// parts use.
#include "base/url/url.h"

#include <fmt/format.h>

#include "base/ids/hex.h"
#include "base/text/ascii.h"

namespace quillmark::base {
namespace {

// Opaque hosts are checked against this set alone, so a '%' is let through there and escapes
// already in the text survive.
bool forbidden_host(unsigned char c) {
    switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
        return true;
    default:
        return false;
    }
}

// Runs on text that is already percent-decoded, so a '%' seen here is either a broken escape such
// as "a%2" or a decoded "%25"; both are refused.
bool forbidden_domain(unsigned char c) { return forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

bool in_set(unsigned char c, PercentSet set) {
    // Bytes above 0x7E belong to every set, which is why a UTF-8 character comes out as one escape
    // per byte: C3 A9 becomes "%C3%A9". The switch below therefore only decides printable ASCII.
    if (c <= 0x1F || c > 0x7E) return true;
    auto query = [](unsigned char q) { return q == ' ' || q == '"' || q == '#' || q == '<' || q == '>'; };
    auto path = [&](unsigned char p) { return query(p) || p == '?' || p == '^' || p == '`' || p == '{' || p == '}'; };
    switch (set) {
    case PercentSet::C0Control: return false;
    case PercentSet::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case PercentSet::Query: return query(c);
    case PercentSet::SpecialQuery: return query(c) || c == '\'';
    case PercentSet::Path: return path(c);
    case PercentSet::Userinfo:
        // The range from '[' to ']' also takes in the backslash, which sits between them in ASCII.
        return path(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= ']') ||
               c == '|';
    }
    return false;
}


} // namespace

// No set contains '%', so text that already holds escapes passes through without being escaped
// twice: "a%20b" stays as it is, while "a b" becomes "a%20b" under PercentSet::Path.
std::string percent_encode(std::string_view bytes, PercentSet set) {
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        if (in_set(c, set)) out += fmt::format("%{:02X}", c);
        else out += ch;
    }
    return out;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text. A '%' without two hex digits after it is copied
        // literally, so decoding cannot fail.
        if (text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 && hex_digit_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
            i += 2;
            continue;
        }
        out += text[i];
    }
    return out;
}

// Brackets are tested first and mean IPv6 for special and other schemes alike. Only after that
// does `special` choose between an opaque host, kept undecoded, and a domain that is decoded,
// lower-cased and possibly read as IPv4.
Result<UrlHost> parse_url_host(std::string_view input, bool special) {
    if (!input.empty() && input.front() == '[') {
        // A lone "[" fails here too, as its last character is the same '[', so the size() - 2
        // below cannot wrap.
        if (input.back() != ']') return url_error("invalid IPv6 address");
        auto pieces = parse_ipv6_text(input.substr(1, input.size() - 2));
        if (!pieces) return url_error("invalid IPv6 address");
        UrlHost host;
        host.kind = UrlHost::Kind::Ipv6;
        host.ipv6 = *pieces;
        return host;
    }
    if (!special) {
        for (char c : input)
            if (forbidden_host(static_cast<unsigned char>(c))) return url_error("invalid domain character");
        UrlHost host;
        host.kind = input.empty() ? UrlHost::Kind::Empty : UrlHost::Kind::Opaque;
        host.name = percent_encode(input, PercentSet::C0Control);
        return host;
    }
    // Domain to ASCII here is lower-casing only: names outside ASCII stay as decoded UTF-8.
    std::string domain = ascii_lower(percent_decode(input));
    if (domain.empty()) return url_error("empty host");
    // The check comes after decoding, so "a%2Fb" is refused just as a literal "a/b" would be.
    for (char c : domain)
        if (forbidden_domain(static_cast<unsigned char>(c))) return url_error("invalid domain character");
    UrlHost host;
    if (ends_in_a_number(domain)) {
        Ipv4HostParse v4 = parse_ipv4_host(domain);
        if (!v4.valid) return url_error("invalid IPv4 address");
        host.kind = UrlHost::Kind::Ipv4;
        host.ipv4 = v4.address;
        return host;
    }
    host.kind = UrlHost::Kind::Domain;
    host.name = std::move(domain);
    return host;
}

std::string UrlHost::serialize() const {
    switch (kind) {
    case Kind::Ipv4: return format_ipv4(ipv4);
    case Kind::Ipv6: {
        std::string out = "[";
        out += format_ipv6(ipv6);
        out += ']';
        return out;
    }
    case Kind::Domain:
    case Kind::Opaque: return name;
    case Kind::Empty: return {};
    }
    return {};
}

bool loopback_host(const UrlHost& host) {
    switch (host.kind) {
    case UrlHost::Kind::Domain:
        return ascii_iequals(host.name, "localhost") || ascii_iequals(host.name, "localhost.localdomain");
    case UrlHost::Kind::Ipv4: return (host.ipv4 >> 24) == 127;
    case UrlHost::Kind::Ipv6: return host.ipv6 == Ipv6Pieces{0, 0, 0, 0, 0, 0, 0, 1};
    default: return false;
    }
}

bool is_loopback_url(const Url& url) {
    return (url.scheme == "http" || url.scheme == "https") && url.host && loopback_host(*url.host);
}

bool is_loopback_url(std::string_view url) {
    auto parsed = parse_url(url);
    // ok() has to come first, since the result holds a Url to dereference only when parsing
    // succeeded.
    return parsed.ok() && is_loopback_url(*parsed);
}

} // namespace quillmark::base
