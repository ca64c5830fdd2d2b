// Absolute URLs parsed the way the WHATWG URL Standard's basic URL parser does (without a base):
// special schemes with their default ports, hosts as domains, IPv4 addresses in every number
// form ("0x7f.1"), bracketed IPv6 addresses or opaque hosts, ports up to 65535, and the path,
// query and fragment percent-encoded. Domains are lower-cased and checked for forbidden code
// points; international domain names are kept as decoded UTF-8 rather than mapped to ASCII.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/result.h"
#include "base/url/url_ip.h"

namespace quillmark::base {

struct UrlHost {
    enum class Kind { Domain, Ipv4, Ipv6, Opaque, Empty };
    Kind kind = Kind::Empty;
    std::string name;   // Domain and Opaque
    uint32_t ipv4 = 0;  // Ipv4
    Ipv6Pieces ipv6{};  // Ipv6

    // The host as a URL writes it: a domain, "a.b.c.d", "[::1]", or the empty text.
    std::string serialize() const;
};

struct Url {
    std::string scheme; // lower case, without the colon
    std::string username;
    std::string password;
    std::optional<UrlHost> host; // nothing for URLs such as "mailto:x" or "localhost:11434"
    std::optional<uint16_t> port; // nothing also when the port is the scheme's default
    bool has_opaque_path = false;
    std::string opaque_path;
    std::vector<std::string> path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool is_special() const;
    // The whole URL in its serialised form.
    std::string href() const;
};

// Why a text is not an absolute URL, worded as "relative URL without a base", "empty host",
// "invalid port number", "invalid IPv4 address", "invalid IPv6 address", "invalid domain
// character".
struct UrlParseError {
    std::string description;
    std::string message() const { return description; }
};

// A typed UrlParseError with its description.
Error url_error(std::string description);

// Parses an absolute URL; the error is a typed UrlParseError.
Result<Url> parse_url(std::string_view input);

// The scheme's default port (http 80, https 443, ws 80, wss 443, ftp 21), if it has one.
std::optional<uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

// localhost, localhost.localdomain (in any ASCII case), an IPv4 address in 127.0.0.0/8, or ::1.
bool loopback_host(const UrlHost& host);

// Whether an http or https URL names a loopback host: no proxy can reach it, and nothing sent
// to it leaves the machine. A text that is not such a URL is not one.
bool is_loopback_url(const Url& url);
bool is_loopback_url(std::string_view url);

// Host parsing of the URL parser, exposed for the parser's own pieces and tests.
Result<UrlHost> parse_url_host(std::string_view input, bool special);

// Percent-encoding sets of the URL Standard.
enum class PercentSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };
std::string percent_encode(std::string_view bytes, PercentSet set);
std::string percent_decode(std::string_view text);

} // namespace quillmark::base
