// A plain rendering of the detector's algorithm for differential tests.
#include "reference_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "secrets/detector/candidate_context.h"
#include "secrets/detector/candidate_filters.h"
#include "secrets/detector/entropy.h"
#include "secrets/detector/placeholder_value.h"

namespace quillmark::secrets::testing {
namespace {

// Finds secrets by direct search and checks the real scan against the result. reference_scan runs
// every pattern row over the text first, then the base64 and hex candidates, which are dropped
// where they overlap a pattern detection; the rows therefore have to come first. all_matches
// supplies the spans, make turns a span into a detection, and the list is sorted at the end.
// expect_scans ties this to the tests: it runs scan with the shared scanner, compares the rule ids
// with the table, then compares the full detections with those of reference_scan.
struct Match {
    std::size_t start;
    std::size_t end;
    Span secret;
};

std::vector<Match> all_matches(const Regex& regex, std::string_view text, std::optional<int> group) {
    MatchScratch scratch;
    std::vector<Match> out;
    std::size_t pos = 0;
    // The end of the text is a valid start too, so an empty match there is still found.
    while (pos <= text.size()) {
        auto found = scratch.find(regex, text, pos);
        if (!found.ok()) throw std::runtime_error(found.error().joined());
        if (!*found) break;
        Span whole = scratch.group(0);
        Span secret = group ? scratch.group(*group) : whole;
        // A group inside an optional part may take no part in the match; the whole match then
        // stands as the secret.
        if (!secret.set()) secret = whole;
        out.push_back({whole.start, whole.end, secret});
        // Matches do not overlap. An empty match at 4 continues at 5, since searching from 4 again
        // would find it for ever.
        pos = whole.end > whole.start ? whole.end : whole.end + 1;
    }
    return out;
}

// Looks at the text between the line's start and the match. In "ab\n# k" with start 5 the line
// begins at 3, the text before is "# ", and the answer is true. A match that itself begins with
// '#' has nothing before it and does not count.
bool comment_line(std::string_view text, std::size_t start) {
    // The search begins one before the match, so a line feed at the match's own first byte is not
    // taken for the start of its line.
    std::size_t line = text.rfind('\n', start == 0 ? 0 : start - 1);
    line = (line == std::string_view::npos || start == 0) ? 0 : line + 1;
    std::string_view before = text.substr(line, start - line);
    std::size_t first = before.find_first_not_of(" \t\n\f\r");
    return first != std::string_view::npos && before[first] == '#';
}

SecretDetection make(std::string_view text, std::size_t start, std::size_t end, DetectorKind kind, DetectorFamily family) {
    SecretDetection d;
    d.rule_id = rule_id(kind);
    d.start = start;
    d.len = end - start;
    d.hashed_secret = SecretHash::of(text.substr(start, end - start));
    d.kind = kind;
    d.family = family;
    std::size_t feeds = static_cast<std::size_t>(std::count(text.begin(), text.begin() + start, '\n'));
    d.line_number = static_cast<std::uint32_t>(std::min<std::size_t>(feeds + 1, 4294967295u));
    return d;
}

bool is_b64(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}

} // namespace

std::vector<SecretDetection> reference_scan(const SecretScanner& scanner, std::string_view text, SourceSyntax syntax) {
    std::vector<SecretDetection> out;
    CandidateContext context(text, syntax);
    const auto& table = scanner.patterns();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const SecretPattern& row = table[i];
        for (const Match& m : all_matches(scanner.row(i), text, row.secret_group)) {
            // The start of the whole match decides here, not the start of the secret, which may
            // lie further on.
            if (row.family == DetectorFamily::Keyword && comment_line(text, m.start)) continue;
            if (row.family == DetectorFamily::Keyword &&
                is_placeholder_value(text.substr(m.secret.start, m.secret.end - m.secret.start)))
                continue;
            out.push_back(make(text, m.secret.start, m.secret.end, row.kind, row.family));
        }
    }
    // Filled once from the pattern rows. Base64 detections are not added later, so a hex candidate
    // may overlap one of them.
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (const auto& d : out) ranges.emplace_back(d.start, d.start + d.len);
    auto intersects = [&](std::size_t s, std::size_t e) {
        // Ends are exclusive: 4 to 8 and 8 to 12 touch but do not intersect.
        return std::any_of(ranges.begin(), ranges.end(), [&](auto r) { return r.first < e && s < r.second; });
    };
    for (const Match& m : all_matches(scanner.base64_candidate(), text, std::nullopt)) {
        // A neighbour from the same alphabet, '=' included, means the candidate is a piece of a
        // longer run, so it is dropped. The hex pass has no such test.
        if (m.start > 0 && is_b64(text[m.start - 1])) continue;
        if (m.end < text.size() && is_b64(text[m.end])) continue;
        if (intersects(m.start, m.end)) continue;
        if (entropy_meets_threshold(scanner.base64_min_len, text.substr(m.start, m.end - m.start),
                                    scanner.base64_entropy_threshold)
                .meets &&
            !holds_ordered_run(text.substr(m.start, m.end - m.start)) &&
            !is_counting_digits(text.substr(m.start, m.end - m.start)) && !context.in_url_path(m.start, m.end))
            out.push_back(make(text, m.start, m.end, DetectorKind::HighEntropyBase64, DetectorFamily::HighEntropy));
    }
    for (const Match& m : all_matches(scanner.hex_candidate(), text, std::nullopt)) {
        if (intersects(m.start, m.end)) continue;
        // Hex passes the same filters as base64 and one more: a value the context takes for a
        // revision is left out, with the result of is_named_digest as part of that decision.
        if (entropy_meets_threshold(scanner.hex_min_len, text.substr(m.start, m.end - m.start),
                                    scanner.hex_entropy_threshold)
                .meets &&
            !holds_ordered_run(text.substr(m.start, m.end - m.start)) &&
            !is_counting_digits(text.substr(m.start, m.end - m.start)) && !context.in_url_path(m.start, m.end) &&
            !context.names_revision(m.start, m.end, is_named_digest(text, m.start, m.end)))
            out.push_back(make(text, m.start, m.end, DetectorKind::HighEntropyHex, DetectorFamily::HighEntropy));
    }
    // expect_scans compares whole lists, so order matters. Rule id settles equal starts, and
    // detections equal in both keep the order in which they were found.
    std::stable_sort(out.begin(), out.end(), [](const SecretDetection& a, const SecretDetection& b) {
        if (a.start != b.start) return a.start < b.start;
        return a.rule_id < b.rule_id;
    });
    return out;
}

std::string unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash with nothing after it is kept as it stands.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char next = text[++i];
        if (next == 'n') out += '\n';
        else if (next == 'r') out += '\r';
        else if (next == 't') out += '\t';
        else if (next == '\\') out += '\\';
        else if (next == 'x' && i + 2 < text.size() + 0) {
            // Here i is on the 'x', and both digits are known to exist. "\x41" reads "41" and
            // gives 'A'. Text that does not start as a hex number makes stoi throw.
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            // Unknown escapes keep their backslash, and so does an "\x" with fewer than two
            // characters after it.
            out += '\\';
            out += next;
        }
    }
    return out;
}

const SecretScanner& shared_scanner() {
    // Built on the first call. If building throws, the static stays unset and the next call tries
    // again.
    static const SecretScanner scanner = [] {
        auto built = default_secret_patterns();
        if (!built.ok()) throw std::runtime_error(built.error().joined());
        return std::move(built).value();
    }();
    return scanner;
}

std::vector<SecretDetection> scan(std::string_view text, SourceSyntax syntax) {
    MatchScratch scratch;
    auto found = scan_text_for_secrets(shared_scanner(), text, scratch, syntax);
    // The fatal ASSERT macros return without a value and cannot be used in a function with a
    // result, hence the explicit fallback below.
    EXPECT_TRUE(found.ok()) << (found.ok() ? "" : found.error().joined());
    return found.ok() ? *found : std::vector<SecretDetection>{};
}

void expect_scans(const std::vector<ScanCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto found = scan(c.text, c.syntax);
        std::vector<std::string> rules;
        for (const auto& d : found) rules.emplace_back(d.rule_id);
        EXPECT_EQ(rules, c.rules) << c.text;
        EXPECT_EQ(found, reference_scan(shared_scanner(), c.text, c.syntax)) << c.text;
    }
}

} // namespace quillmark::secrets::testing
