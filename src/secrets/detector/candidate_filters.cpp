// The shapes that pass the entropy test without being secrets.
#include "secrets/detector/candidate_filters.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "base/text/ascii.h"
#include "secrets/detector/text_bytes.h"

namespace quillmark::secrets {
namespace {

unsigned char folded(char c) { return static_cast<unsigned char>(base::ascii_lower(c)); }

bool ascii_alnum(char c) { return base::is_ascii_alpha(c) || base::is_ascii_digit(c); }
bool ascii_lower_letter(char c) { return c >= 'a' && c <= 'z'; }
bool ascii_upper_letter(char c) { return c >= 'A' && c <= 'Z'; }

// Bytes that can stand inside a URL written in text: no blank, control byte, quote or angle
// bracket ends it before them.
bool url_byte(char c) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7f) return false;
    return c != '"' && c != '\'' && c != '`' && c != '<' && c != '>';
}

bool scheme_byte(char c) { return ascii_alnum(c) || c == '+' || c == '-' || c == '.'; }

// How far back a URL's scheme is looked for; longer tokens are not URLs anyone writes.
constexpr std::size_t kMaxUrlPrefix = 2048;

// The offset just after the "://" nearest before `at` in the unbroken URL token around it.
std::optional<std::size_t> authority_start(std::string_view text, std::size_t at) {
    const std::size_t floor = at > kMaxUrlPrefix ? at - kMaxUrlPrefix : 0;
    for (std::size_t i = at; i > floor && url_byte(text[i - 1]); --i) {
        // "://" whose colon sits at i - 1, after at least one scheme byte.
        if (text[i - 1] == ':' && i >= 2 && text.substr(i, 2) == "//" && scheme_byte(text[i - 2])) return i + 2;
    }
    return std::nullopt;
}

// Webhook URLs carry their credential in the path.
bool holds_hook(std::string_view url) {
    for (std::size_t i = 0; i + 4 <= url.size(); ++i)
        if (base::ascii_iequals(url.substr(i, 4), "hook")) return true;
    return false;
}

// Lengths, in hex digits, of MD5, SHA-1, SHA-224, SHA-256, SHA-384 and SHA-512 digests (and of
// the truncated and BLAKE2 forms that share them).
constexpr std::array<std::size_t, 6> kDigestLengths = {32, 40, 56, 64, 96, 128};

constexpr std::array<std::string_view, 20> kDigestWords = {
    "sha",      "sha1",   "sha224",   "sha256", "sha384", "sha512", "sha3", "shake",       "md5",      "blake2",
    "hash",     "digest", "hexdigest", "checksum", "commit", "revision", "rev", "etag", "oid", "fingerprint"};

constexpr std::size_t kLongestDigestWord = 11;

// A plural names the same thing: hashes, digests, commits, shas.
std::string_view singular(std::string_view part) {
    if (part.size() > 2 && base::ascii_iequals(part.substr(part.size() - 2), "es")) {
        const std::string_view stem = part.substr(0, part.size() - 2);
        if (base::ascii_iequals(stem, "hash")) return stem;
    }
    if (part.size() > 1 && base::ascii_lower(part.back()) == 's') return part.substr(0, part.size() - 1);
    return part;
}

bool is_digest_word(std::string_view part) {
    if (part.size() > kLongestDigestWord + 2) return false;
    for (std::string_view word : kDigestWords)
        if (base::ascii_iequals(part, word) || base::ascii_iequals(singular(part), word)) return true;
    return false;
}

// Runs of letters and digits longer than this are data (encoded bytes, digests), not names, and
// the parts they happen to split into name nothing.
constexpr std::size_t kLongestNameRun = 48;

// Whether one run of ASCII letters and digits holds a digest word as one of its parts: the run
// is cut where a lower-case letter meets an upper-case one (gitCommit) and where a digit meets
// a letter (sha256sum, blake2b), so that an algorithm's name keeps its digits.
bool run_holds_digest_word(std::string_view run) {
    std::size_t part_start = 0;
    for (std::size_t i = 1; i <= run.size(); ++i) {
        const bool cut = i == run.size() || (ascii_lower_letter(run[i - 1]) && ascii_upper_letter(run[i])) ||
                         (base::is_ascii_digit(run[i - 1]) && base::is_ascii_alpha(run[i]));
        if (!cut) continue;
        if (is_digest_word(run.substr(part_start, i - part_start))) return true;
        part_start = i;
    }
    return false;
}

bool string_prefix(char c) { return c == 'b' || c == 'B' || c == 'r' || c == 'R' || c == 'u' || c == 'U'; }

// Whether the candidate's line holds nothing but it, bare or as a string literal (with a
// prefix such as b or r), and perhaps the comma that ends a list item.
bool alone_on_its_line(std::string_view text, std::size_t start, std::size_t end) {
    std::size_t before = start;
    const bool quoted = before > 0 && is_quote(text[before - 1]);
    if (quoted) {
        --before;
        for (int letters = 0; letters < 2 && before > 0 && string_prefix(text[before - 1]); ++letters) --before;
    }
    while (before > 0 && is_blank(text[before - 1])) --before;
    if (before > 0 && text[before - 1] != '\n') return false;
    std::size_t after = end;
    if (quoted) {
        if (after == text.size() || !is_quote(text[after])) return false;
        ++after;
    }
    if (after < text.size() && text[after] == ',') ++after;
    while (after < text.size() && is_blank(text[after])) ++after;
    return after == text.size() || text[after] == '\n';
}

// A digest word on one of the two lines above the line that starts at `line_start`.
bool digest_word_above(std::string_view text, std::size_t line_start) {
    std::size_t end = line_start;
    for (int line = 0; line < 2 && end > 0; ++line) {
        const std::size_t start = line_start_of(text, end - 1);
        if (holds_digest_word(text.substr(start, end - 1 - start))) return true;
        end = start;
    }
    return false;
}

} // namespace

bool digest_length(std::size_t length) {
    return std::find(kDigestLengths.begin(), kDigestLengths.end(), length) != kDigestLengths.end();
}

bool holds_ordered_run(std::string_view candidate) {
    std::size_t run = 1;
    for (std::size_t i = 1; i < candidate.size(); ++i) {
        run = folded(candidate[i]) >= folded(candidate[i - 1]) ? run + 1 : 1;
        if (run >= kOrderedRunMin) return true;
    }
    return false;
}

bool lies_in_url_path(std::string_view text, std::size_t start, std::size_t end) {
    const auto authority = authority_start(text, start);
    if (!authority) return false;
    // The authority runs to the first '/', '?' or '#'; a candidate that ends before its '/' lies
    // in the host or the user-info.
    std::size_t path = *authority;
    while (path < end && url_byte(text[path]) && text[path] != '/' && text[path] != '?' && text[path] != '#') ++path;
    if (path >= end || text[path] != '/') return false;
    const std::string_view authority_text = text.substr(*authority, path - *authority);
    const std::size_t at = authority_text.rfind('@');
    const std::size_t host = at == std::string_view::npos ? *authority : *authority + at + 1;
    if (start < host) return false;
    const std::string_view path_before = text.substr(path, start > path ? start - path : 0);
    if (path_before.find_first_of("?#") != std::string_view::npos) return false;
    return !holds_hook(text.substr(host, end - host));
}

bool is_counting_digits(std::string_view candidate) {
    std::size_t others = 0;
    int previous = -1;
    for (char c : candidate) {
        if (!base::is_ascii_digit(c)) {
            if (++others > kCountingRunOthers) return false;
            continue;
        }
        const int digit = c - '0';
        if (previous >= 0) {
            const int step = (digit - previous + 10) % 10;
            if (step != 0 && step != 1 && step != 9) return false;
        }
        previous = digit;
    }
    return previous >= 0;
}

bool follows_vcs_revision(std::string_view text, std::size_t start) {
    if (start == 0 || text[start - 1] != '@') return false;
    std::size_t token = start - 1;
    const std::size_t floor = token > kMaxUrlPrefix ? token - kMaxUrlPrefix : 0;
    while (token > floor && url_byte(text[token - 1])) --token;
    const std::string_view url = text.substr(token, start - token);
    for (std::string_view scheme : {"git+", "hg+", "svn+", "bzr+"})
        if (url.size() > scheme.size() && base::ascii_iequals(url.substr(0, scheme.size()), scheme)) return true;
    return false;
}

bool holds_digest_word(std::string_view span) {
    for (std::size_t i = 0; i < span.size();) {
        if (!ascii_alnum(span[i])) {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j < span.size() && ascii_alnum(span[j])) ++j;
        if (j - i <= kLongestNameRun && run_holds_digest_word(span.substr(i, j - i))) return true;
        i = j;
    }
    return false;
}

bool is_named_digest(std::string_view text, std::size_t start, std::size_t end) {
    if (!digest_length(end - start)) return false;
    const std::size_t line_start = line_start_of(text, start);
    if (holds_digest_word(text.substr(line_start, start - line_start))) return true;
    return alone_on_its_line(text, start, end) && digest_word_above(text, line_start);
}

bool NamedDigests::named(std::size_t start, std::size_t end) {
    if (!digest_length(end - start)) return false;
    // A new line since the last candidate starts the reading again.
    const void* feed = start > m_read_to ? ::memrchr(m_text.data() + m_read_to, '\n', start - m_read_to) : nullptr;
    if (feed != nullptr) {
        m_line_start = static_cast<std::size_t>(static_cast<const char*>(feed) - m_text.data()) + 1;
        m_read_to = m_line_start;
        m_word_seen = false;
    }
    // A hex candidate starts after a byte that is no ASCII letter or digit, so the words read up
    // to one candidate's start never run on into the next stretch.
    if (!m_word_seen && start > m_read_to) m_word_seen = holds_digest_word(m_text.substr(m_read_to, start - m_read_to));
    m_read_to = std::max(m_read_to, start);
    if (m_word_seen) return true;
    return alone_on_its_line(m_text, start, end) && digest_word_above(m_text, m_line_start);
}

} // namespace quillmark::secrets
