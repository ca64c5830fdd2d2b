/*
 * Decides from a request's head alone whether to refuse it, giving a finished error response, or
 * nothing when the request may go on. The count and form of Host and the transfer coding are
 * tested first, whatever address the server is bound to. When the bound host is known, Host and
 * each Origin are then split into host and port and compared with that address and the loopback
 * names. bound_address makes the value these comparisons rest on, so it has to run before the
 * first request is checked.
 */
#include "http/exchange/request_head.h"

#include <string>

#include <fmt/format.h>

#include "base/text/ascii.h"
#include "http/exchange/error_model.h"

namespace quillmark::http {
namespace {

constexpr std::uint32_t kIpv4Loopback = 0x7f000001;
constexpr base::Ipv6Pieces kIpv6Loopback{0, 0, 0, 0, 0, 0, 0, 1};

struct Authority {
    base::UrlHost host;
    std::optional<std::uint16_t> port; // nothing: none given
};

// Whether the text names a port after its host (which the URL parser drops when it is 80).
bool gives_port(std::string_view text) {
    // For "[::1]:9400" the search starts at the closing bracket, so the colons inside the address
    // are not taken for the port's. A bare trailing colon, as in "localhost:", counts as no port.
    const std::size_t host_end = text.starts_with('[') ? text.find(']') : 0;
    const std::size_t colon = host_end == std::string_view::npos ? host_end : text.find(':', host_end);
    return colon != std::string_view::npos && colon + 1 < text.size();
}

// The host and port of an authority text ("localhost:9400", "[::1]:9400"), or nothing when it is
// not one. User info, a path, a query or blanks would let the URL parser read another host out of
// it than the text names, so they make it no authority.
std::optional<Authority> parse_authority(std::string_view text) {
    if (text.empty() || text.find_first_of("/?#@\\ \t") != std::string_view::npos) return std::nullopt;
    auto url = base::parse_url("http://" + std::string(text) + "/");
    if (!url.ok() || !url->host || url->host->kind == base::UrlHost::Kind::Empty) return std::nullopt;
    std::optional<std::uint16_t> port = url->port;
    // "localhost:80" leaves the parser without a port, just like "localhost"; putting 80 back lets
    // a server on 9400 refuse the first as a Host and accept the second.
    if (!port && gives_port(text)) port = 80;
    return Authority{*std::move(url->host), port};
}

bool same_host(const base::UrlHost& a, const base::UrlHost& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
    case base::UrlHost::Kind::Ipv4: return a.ipv4 == b.ipv4;
    case base::UrlHost::Kind::Ipv6: return a.ipv6 == b.ipv6;
    default: return a.name == b.name;
    }
}

bool names_this_server(const base::UrlHost& host, const BoundAddress& bound) {
    if (bound.host && same_host(host, *bound.host)) return true;
    switch (host.kind) {
    case base::UrlHost::Kind::Domain: return host.name == "localhost"; // domains come lower-cased
    case base::UrlHost::Kind::Ipv4: return host.ipv4 == kIpv4Loopback;
    case base::UrlHost::Kind::Ipv6: return host.ipv6 == kIpv6Loopback;
    default: return false;
    }
}

bool loopback_origin(std::string_view origin, const BoundAddress& bound) {
    constexpr std::string_view kScheme = "http://";
    if (origin.size() <= kScheme.size() || !base::ascii_iequals(origin.substr(0, kScheme.size()), kScheme)) return false;
    auto authority = parse_authority(origin.substr(kScheme.size()));
    return authority && names_this_server(authority->host, bound) && authority->port.value_or(80) == bound.port;
}

// Exactly one coding, "chunked", over every Transfer-Encoding line (empty list members skipped).
bool only_chunked(const std::vector<std::string_view>& lines) {
    std::size_t codings = 0;
    bool chunked = false;
    for (std::string_view line : lines) {
        for (;;) {
            const std::size_t comma = line.find(',');
            std::string_view member = base::trim_ascii_blanks(line.substr(0, comma));
            if (!member.empty()) {
                ++codings;
                chunked = base::ascii_iequals(member, "chunked");
            }
            if (comma == std::string_view::npos) break;
            line.remove_prefix(comma + 1);
        }
    }
    // The count is needed because chunked reflects just the last member: "gzip, chunked" and a
    // repeated "chunked" both end with it true but count two.
    return codings == 1 && chunked;
}

HttpResponse refusal(unsigned status, HttpErrorCode code, std::string_view message) {
    HttpResponse answer = json_error_response(status, code, message);
    // The request's body has not been consumed here, so its bytes must not be taken for a next
    // request on this connection.
    answer.close_connection = true;
    return answer;
}

} // namespace

BoundAddress bound_address(std::string_view address_text, bool unspecified, std::uint16_t port) {
    BoundAddress bound{std::nullopt, port};
    if (unspecified) return bound;
    // A colon marks an IPv6 address, which a URL host carries in brackets: "::1" is parsed as
    // "[::1]".
    const bool ipv6 = address_text.find(':') != std::string_view::npos;
    auto host = base::parse_url_host(ipv6 ? fmt::format("[{}]", address_text) : std::string(address_text), true);
    if (host.ok()) bound.host = *std::move(host);
    return bound;
}

std::optional<HttpResponse> refuse_request_head(const RequestHead& head, const BoundAddress& bound) {
    // HTTP/1.0 may leave Host out, but two Host lines are refused in either version.
    if (head.hosts.size() > 1 || (head.hosts.empty() && head.version >= 11))
        return refusal(400, HttpErrorCode::InvalidPath, "request must carry exactly one Host header");
    std::optional<Authority> host;
    if (!head.hosts.empty()) {
        host = parse_authority(base::trim_ascii_blanks(head.hosts.front()));
        if (!host) return refusal(400, HttpErrorCode::InvalidPath, "request Host header is not a host");
    }
    if (!head.transfer_encodings.empty()) {
        // An HTTP/1.0 message cannot be framed by a transfer coding at all.
        if (head.version < 11)
            return refusal(400, HttpErrorCode::InvalidPath, "Transfer-Encoding is not allowed in an HTTP/1.0 request");
        if (!only_chunked(head.transfer_encodings))
            return refusal(501, HttpErrorCode::Internal, "the only transfer coding supported is chunked");
    }
    // A server bound to the unspecified address has no single host to compare with, so the checks
    // below do not apply to it.
    if (!bound.host) return std::nullopt;
    if (host && (!names_this_server(host->host, bound) || (host->port && *host->port != bound.port)))
        return refusal(403, HttpErrorCode::Unauthenticated, "request Host is not a loopback address of this server");
    // A request without Origin passes; with several, one mismatch is enough to refuse.
    for (std::string_view origin : head.origins) {
        if (!loopback_origin(base::trim_ascii_blanks(origin), bound))
            return refusal(403, HttpErrorCode::Unauthenticated, "request Origin is not a loopback origin of this server");
    }
    return std::nullopt;
}

} // namespace quillmark::http
