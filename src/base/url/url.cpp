// The basic URL parser of the WHATWG URL Standard for absolute URLs (no base URL), and the URL
// serialiser.
#include "base/url/url.h"

#include <fmt/format.h>

#include "base/text/ascii.h"

namespace quillmark::base {

Error url_error(std::string description) { return Error::typed(UrlParseError{std::move(description)}); }

namespace {

// Leading and trailing C0 controls and spaces go, and so does every tab and newline.
std::string clean_input(std::string_view raw) {
    // The bytes are compared as unsigned below because UTF-8 bytes are negative where char is
    // signed and would be trimmed as controls.
    size_t begin = 0, end = raw.size();
    while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20) --end;
    std::string out;
    for (char c : raw.substr(begin, end - begin))
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    return out;
}

// In special schemes a backslash separates like a slash; in others it is an ordinary character.
bool is_separator(char c, bool special) { return c == '/' || (special && c == '\\'); }

// A dot written as %2e counts as a dot, in either case, so encoding it does not keep a segment
// from being resolved.
bool single_dot(std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); }
bool double_dot(std::string_view s) {
    return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") || ascii_iequals(s, "%2e%2e");
}

// The path, query and fragment that follow the host (or the scheme, for host-less URLs).
void parse_tail(Url& url, std::string_view tail, bool special, bool opaque) {
    // The fragment is cut off before the query is sought, so a '?' after the '#' belongs to the
    // fragment, and a slash in either never splits the path.
    size_t hash = tail.find('#');
    if (hash != std::string_view::npos) {
        url.fragment = percent_encode(tail.substr(hash + 1), PercentSet::Fragment);
        tail = tail.substr(0, hash);
    }
    size_t question = tail.find('?');
    if (question != std::string_view::npos) {
        url.query = percent_encode(tail.substr(question + 1), special ? PercentSet::SpecialQuery : PercentSet::Query);
        tail = tail.substr(0, question);
    }
    // An opaque path is kept as one text: its slashes and dots mean nothing.
    if (opaque) {
        url.has_opaque_path = true;
        url.opaque_path = percent_encode(tail, PercentSet::C0Control);
        return;
    }
    // Without this a non-special URL with no path would gain a slash. Special ones go on and get
    // one empty segment, which href writes as "/".
    if (!special && tail.empty()) return;
    // href writes a slash before every segment, so the leading one is not stored.
    if (!tail.empty() && is_separator(tail[0], special)) tail.remove_prefix(1);
    for (;;) {
        size_t end = 0;
        while (end < tail.size() && !is_separator(tail[end], special)) ++end;
        std::string_view segment = tail.substr(0, end);
        bool last = end == tail.size();
        if (double_dot(segment)) {
            // At the root there is nothing to remove, and the ".." is dropped.
            if (!url.path.empty()) url.path.pop_back();
            // A dot segment at the end leaves an empty segment, which keeps the trailing slash:
            // "/a/b/.." becomes "/a/".
            if (last) url.path.emplace_back();
        } else if (single_dot(segment)) {
            if (last) url.path.emplace_back();
        } else {
            url.path.push_back(percent_encode(segment, PercentSet::Path));
        }
        if (last) return;
        // When the separator was the last character, the empty rest makes one more round and adds
        // the empty segment of a trailing slash.
        tail.remove_prefix(end + 1);
    }
}

Result<void> parse_authority(Url& url, std::string_view rest, bool special) {
    size_t end = 0;
    while (end < rest.size() && rest[end] != '?' && rest[end] != '#' && !is_separator(rest[end], special)) ++end;
    std::string_view authority = rest.substr(0, end);
    // The last '@' ends the user info, so in "a@b@host" the user name is "a@b", before encoding.
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        std::string_view userinfo = authority.substr(0, at);
        // The first colon splits name from password; later colons belong to the password.
        size_t colon = userinfo.find(':');
        url.username = percent_encode(userinfo.substr(0, colon), PercentSet::Userinfo);
        if (colon != std::string_view::npos)
            url.password = percent_encode(userinfo.substr(colon + 1), PercentSet::Userinfo);
        authority = authority.substr(at + 1);
        if (authority.empty()) return url_error("empty host");
    }
    // Colons inside brackets belong to an IPv6 address: "[::1]:8080" splits into "[::1]" and
    // "8080".
    bool in_brackets = false;
    size_t colon = std::string_view::npos;
    for (size_t i = 0; i < authority.size() && colon == std::string_view::npos; ++i) {
        if (authority[i] == '[') in_brackets = true;
        else if (authority[i] == ']') in_brackets = false;
        else if (authority[i] == ':' && !in_brackets) colon = i;
    }
    std::string_view host_text = authority.substr(0, colon);
    if (host_text.empty() && (special || colon != std::string_view::npos)) return url_error("empty host");
    if (colon != std::string_view::npos) {
        std::string_view port_text = authority.substr(colon + 1);
        uint32_t port = 0;
        for (char c : port_text) {
            if (!is_ascii_digit(c)) return url_error("invalid port number");
            port = port * 10 + static_cast<uint32_t>(c - '0');
            // Checked after each digit, so port never exceeds 655'359 and cannot overflow however
            // long the text is.
            if (port > 65535) return url_error("invalid port number");
        }
        if (!port_text.empty() && default_port(url.scheme) != port) url.port = static_cast<uint16_t>(port);
    }
    url.host = QM_TRY(parse_url_host(host_text, special));
    // The rest still starts with the character that ended the authority, which parse_tail needs to
    // tell path, query and fragment apart.
    parse_tail(url, rest.substr(end), special, false);
    return ok();
}

Result<void> parse_file(Url& url, std::string_view rest) {
    // Set even when no host is written, so that href puts "//" after the scheme.
    url.host = UrlHost{};
    if (rest.size() >= 2 && is_separator(rest[0], true) && is_separator(rest[1], true)) {
        rest.remove_prefix(2);
        size_t end = 0;
        while (end < rest.size() && rest[end] != '?' && rest[end] != '#' && !is_separator(rest[end], true)) ++end;
        std::string_view host_text = rest.substr(0, end);
        bool drive_letter = host_text.size() == 2 && is_ascii_alpha(host_text[0]) && (host_text[1] == ':' || host_text[1] == '|');
        if (!host_text.empty() && !drive_letter) {
            UrlHost host = QM_TRY(parse_url_host(host_text, true));
            // localhost means the same as no host here, so the default set above stays.
            if (!(host.kind == UrlHost::Kind::Domain && host.name == "localhost")) url.host = std::move(host);
            rest.remove_prefix(end);
        }
    }
    parse_tail(url, rest, true, false);
    return ok();
}

} // namespace

// Compares exactly, so the scheme must already be in lower case, as parse_url makes it.
bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

std::optional<uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme); }

Result<Url> parse_url(std::string_view raw) {
    std::string input = clean_input(raw);
    if (input.empty() || !is_ascii_alpha(input[0])) return url_error("relative URL without a base");
    size_t i = 1;
    while (i < input.size() && (is_ascii_alpha(input[i]) || is_ascii_digit(input[i]) || input[i] == '+' || input[i] == '-' || input[i] == '.'))
        ++i;
    if (i >= input.size() || input[i] != ':') return url_error("relative URL without a base");
    Url url;
    url.scheme = ascii_lower(std::string_view(input).substr(0, i));
    std::string_view rest = std::string_view(input).substr(i + 1);
    // Handled before the other special schemes, whose branch would demand a host.
    if (url.scheme == "file") {
        QM_TRY(parse_file(url, rest));
        return url;
    }
    if (url.is_special()) {
        while (!rest.empty() && is_separator(rest[0], true)) rest.remove_prefix(1);
        QM_TRY(parse_authority(url, rest, true));
        return url;
    }
    if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
        QM_TRY(parse_authority(url, rest.substr(2), false));
        return url;
    }
    // Without a leading slash the path is opaque: "mailto:x" is, "foo:/x" is not, and "foo:?q" has
    // an empty opaque path and a query.
    parse_tail(url, rest, false, rest.empty() || rest[0] != '/');
    return url;
}

std::string Url::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += host->serialize();
        if (port) out += fmt::format(":{}", *port);
    } else if (!has_opaque_path && path.size() > 1 && path[0].empty()) {
        // Without a host, a path that begins with an empty segment would print as "//" and be read
        // back as a host. The "/." prevents that and vanishes on parsing: "foo:/.//x" survives the
        // round trip.
        out += "/.";
    }
    if (has_opaque_path) out += opaque_path;
    else
        for (const auto& segment : path) out += "/" + segment;
    // Presence is tested, not content, so an empty query keeps its "?".
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

} // namespace quillmark::base
