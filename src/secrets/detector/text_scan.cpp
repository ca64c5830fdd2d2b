// The detector's scan of one text: the table rows in order, then the base64 and hex candidates
// that no row's detection overlaps, sorted, with line numbers from one pass over the text.
#include "secrets/detector/secret_detection.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "secrets/detector/candidate_context.h"
#include "secrets/detector/candidate_filters.h"
#include "secrets/detector/candidate_runs.h"
#include "secrets/detector/entropy.h"
#include "secrets/detector/placeholder_value.h"
#include "secrets/detector/text_prefilter.h"

namespace quillmark::secrets {
namespace {

struct Range {
    std::size_t start;
    std::size_t end;
};

base::Error engine_failure(DetectorKind kind, base::Error error) {
    return std::move(error).context(fmt::format("secret search for {} failed", rule_id(kind)));
}

SecretDetection detection(std::string_view text, std::size_t start, std::size_t end, DetectorKind kind,
                          DetectorFamily family) {
    SecretDetection d;
    d.rule_id = rule_id(kind);
    d.start = start;
    d.len = end - start;
    d.hashed_secret = SecretHash::of(text.substr(start, end - start));
    d.kind = kind;
    d.family = family;
    return d;
}

// A keyword match is dropped when the first non-blank byte of its line, before the match, is a
// hash sign. The match start includes the delimiter before the keyword, so "#password=..." keeps
// its match (the hash sign is the delimiter) while "# password=..." loses it.
bool on_comment_line(std::string_view text, std::size_t match_start) {
    std::size_t line_start = match_start;
    while (line_start > 0 && text[line_start - 1] != '\n') --line_start;
    for (std::size_t i = line_start; i < match_start; ++i) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') continue;
        return c == '#';
    }
    return false;
}

void add_match(std::string_view text, const SecretPattern& row, const MatchScratch& scratch,
               std::vector<SecretDetection>& out) {
    Span whole = scratch.group(0);
    if (row.family == DetectorFamily::Keyword && on_comment_line(text, whole.start)) return;
    Span secret = row.secret_group ? scratch.group(*row.secret_group) : whole;
    if (!secret.set()) secret = whole;
    const bool keyword = row.family == DetectorFamily::Keyword;
    if (keyword && is_placeholder_value(text.substr(secret.start, secret.end - secret.start))) return;
    out.push_back(detection(text, secret.start, secret.end, row.kind, row.family));
}

// The matches of one row, leftmost-first and non-overlapping (after a match the search resumes
// at its end), found by trying the anchored expression at the offsets where the prefilter says a
// match can start: an unanchored search would try those offsets in the same order and fail
// everywhere else.
base::Result<void> scan_row(const Regex& anchored, const SecretPattern& row, std::string_view text,
                            const std::vector<std::size_t>& starts, MatchScratch& scratch,
                            std::vector<SecretDetection>& out) {
    std::size_t pos = 0;
    for (std::size_t start : starts) {
        if (start < pos) continue;
        auto found = scratch.find(anchored, text, start);
        if (!found.ok()) return engine_failure(row.kind, std::move(found).take_error());
        if (!*found) continue;
        add_match(text, row, scratch, out);
        pos = scratch.group(0).end;
    }
    return base::ok();
}

// The offsets where a row's matches can start.
const std::vector<std::size_t>& match_starts(DetectorKind kind, const TextPrefilter& prefilter) {
    auto of = [&](RowTrigger trigger) -> const std::vector<std::size_t>& {
        return prefilter.row_starts[static_cast<std::size_t>(trigger)];
    };
    switch (kind) {
    case DetectorKind::AwsAccessKeyId: return of(RowTrigger::AwsKeyId);
    case DetectorKind::AwsSecretAccessKey: return of(RowTrigger::AwsSecret);
    case DetectorKind::GitHubPat:
    case DetectorKind::GitHubFineGrainedPat:
    case DetectorKind::GitHubOAuth: return of(RowTrigger::GitHub);
    case DetectorKind::AnthropicApiKey:
    case DetectorKind::OpenAiApiKey: return of(RowTrigger::SkDash);
    case DetectorKind::StripeApiKey: return of(RowTrigger::StripeKey);
    case DetectorKind::SlackToken: return of(RowTrigger::Slack);
    case DetectorKind::JwtToken: return of(RowTrigger::Jwt);
    case DetectorKind::PrivateKeyHeader: return of(RowTrigger::PemHeader);
    default: return prefilter.keyword_starts;
    }
}

class PatternRanges {
public:
    explicit PatternRanges(const std::vector<SecretDetection>& detections) {
        m_ranges.reserve(detections.size());
        for (const auto& d : detections) m_ranges.push_back({d.start, d.start + d.len});
        std::sort(m_ranges.begin(), m_ranges.end(), [](Range a, Range b) { return a.start < b.start; });
        std::size_t furthest = 0;
        for (Range r : m_ranges) {
            furthest = std::max(furthest, r.end);
            m_furthest_end.push_back(furthest);
        }
    }

    // Whether [start, end) shares a byte with any pattern detection; touching is not sharing.
    bool intersects(std::size_t start, std::size_t end) const {
        auto first_after = std::lower_bound(m_ranges.begin(), m_ranges.end(), end,
                                            [](Range r, std::size_t e) { return r.start < e; });
        std::size_t count = static_cast<std::size_t>(first_after - m_ranges.begin());
        return count > 0 && m_furthest_end[count - 1] > start;
    }

private:
    std::vector<Range> m_ranges;
    std::vector<std::size_t> m_furthest_end;
};

bool base64_neighbour(char c) { return detail::is_base64_byte(c) || c == '='; }

base::Result<void> scan_candidates(const SecretScanner& scanner, std::string_view text, SourceSyntax syntax,
                                   MatchScratch& scratch, std::vector<SecretDetection>& out) {
    const PatternRanges patterns(out);
    std::vector<SecretDetection> base64;
    std::vector<SecretDetection> hex;
    base::Result<void> failure;
    const std::size_t shortest = std::max<std::size_t>(1, std::min(scanner.base64_min_len, scanner.hex_min_len));
    const std::size_t base64_needed = distinct_needed(scanner.base64_entropy_threshold);
    const std::size_t hex_needed = distinct_needed(scanner.hex_entropy_threshold);
    NamedDigests digests(text);
    CandidateContext context(text, syntax);
    for (const ByteRun& run : base64_runs(text, shortest)) {
        const std::size_t run_start = run.start, run_end = run.end;
        if (run_end - run_start >= scanner.base64_min_len) {
            // The candidate takes up to two padding signs after the run.
            std::size_t end = run_end;
            while (end < text.size() && end - run_end < 2 && text[end] == '=') ++end;
            bool fenced = (run_start > 0 && base64_neighbour(text[run_start - 1])) ||
                          (end < text.size() && base64_neighbour(text[end]));
            std::string_view candidate = text.substr(run_start, end - run_start);
            if (!fenced && !patterns.intersects(run_start, end) &&
                entropy_reaches(scanner.base64_min_len, candidate, scanner.base64_entropy_threshold, base64_needed) &&
                !holds_ordered_run(candidate) && !is_counting_digits(candidate) && !context.in_url_path(run_start, end))
                base64.push_back(detection(text, run_start, end, DetectorKind::HighEntropyBase64,
                                           DetectorFamily::HighEntropy));
        }
        if (run_end - run_start < scanner.hex_min_len) continue;
        for_each_hex_run(text, run_start, run_end, scanner.hex_min_len, [&](std::size_t start, std::size_t end) {
            if (!failure.ok()) return;
            // The expression decides the Unicode word boundaries on both sides.
            auto found = scratch.find(scanner.hex_anchored(), text, start);
            if (!found.ok()) {
                failure = engine_failure(DetectorKind::HighEntropyHex, std::move(found).take_error());
                return;
            }
            if (!*found || scratch.group(0).end != end) return;
            if (patterns.intersects(start, end)) return;
            const std::string_view candidate = text.substr(start, end - start);
            if (entropy_reaches(scanner.hex_min_len, candidate, scanner.hex_entropy_threshold, hex_needed) &&
                !holds_ordered_run(candidate) && !is_counting_digits(candidate) && !context.in_url_path(start, end) &&
                !context.names_revision(start, end, digests.named(start, end)))
                hex.push_back(detection(text, start, end, DetectorKind::HighEntropyHex, DetectorFamily::HighEntropy));
        });
        if (!failure.ok()) return failure;
    }
    out.insert(out.end(), base64.begin(), base64.end());
    out.insert(out.end(), hex.begin(), hex.end());
    return base::ok();
}

// One pass over the text, from one detection start to the next, in start order.
void assign_line_numbers(std::string_view text, std::vector<SecretDetection>& sorted) {
    constexpr std::uint64_t kMaxLine = std::numeric_limits<std::uint32_t>::max();
    std::uint64_t line = 1;
    std::size_t pos = 0;
    for (auto& d : sorted) {
        while (pos < d.start) {
            const void* hit = std::memchr(text.data() + pos, '\n', d.start - pos);
            if (hit == nullptr) break;
            ++line;
            pos = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) + 1;
        }
        pos = std::max(pos, d.start);
        d.line_number = static_cast<std::uint32_t>(std::min(line, kMaxLine));
    }
}

} // namespace

base::Result<std::vector<SecretDetection>> scan_text_for_secrets(const SecretScanner& scanner, std::string_view text) {
    if (text.empty()) return std::vector<SecretDetection>{};
    MatchScratch scratch;
    return scan_text_for_secrets(scanner, text, scratch);
}

base::Result<std::vector<SecretDetection>> scan_text_for_secrets(const SecretScanner& scanner, std::string_view text,
                                                                 MatchScratch& scratch, SourceSyntax syntax) {
    std::vector<SecretDetection> out;
    if (text.empty()) return out;
    const auto& table = scanner.patterns();
    const TextPrefilter prefilter = prefilter_text(text);
    for (std::size_t i = 0; i < table.size(); ++i)
        QM_TRY(scan_row(scanner.anchored_row(i), table[i], text, match_starts(table[i].kind, prefilter), scratch, out));
    QM_TRY(scan_candidates(scanner, text, syntax, scratch, out));
    std::stable_sort(out.begin(), out.end(), [](const SecretDetection& a, const SecretDetection& b) {
        if (a.start != b.start) return a.start < b.start;
        return a.rule_id < b.rule_id;
    });
    assign_line_numbers(text, out);
    return out;
}

} // namespace quillmark::secrets
