// Reading a candidate's surroundings: its line in any text, its statement in Python.
#include "secrets/detector/candidate_context.h"

#include <algorithm>

#include "base/text/ascii.h"
#include "secrets/detector/candidate_filters.h"
#include "secrets/detector/candidate_runs.h"
#include "secrets/detector/credential_names.h"
#include "secrets/detector/text_bytes.h"

namespace quillmark::secrets {
namespace {

// How far the readings reach: statements back to an assignment, comment lines in a block.
constexpr std::size_t kAssignmentsBack = 512;
// Limits each direction on its own: a block is followed at most 64 comments up and, when the
// candidate is itself in a comment, 64 down.
constexpr std::size_t kCommentBlockLines = 64;
constexpr std::size_t kLongestDigest = 128;
// How far before a candidate the "://" of a URL joined from literals is looked for.
constexpr std::size_t kJoinedUrlWindow = 8192;

bool ascii_identifier_byte(char c) { return base::is_ascii_alpha(c) || base::is_ascii_digit(c) || c == '_'; }

// Whether only blanks and one line end stand between `end` (just after a line's last byte) and
// the line that starts at `next_line` or its first byte that is not blank, `next_first`.
bool next_line_at(std::string_view text, std::size_t end, std::size_t next_first) {
    std::size_t i = end;
    while (i < next_first && is_blank(text[i])) ++i;
    if (i >= next_first || text[i] != '\n') return false;
    ++i;
    while (i < next_first && is_blank(text[i])) ++i;
    // A second line end stops the loop short of `next_first`, so an empty line between two
    // comments parts them.
    return i == next_first;
}

bool line_space(char c) { return is_blank(c) || c == '\n'; }

// Offsets of the backward readers are exclusive ends: the byte looked at is i - 1, and the result
// never falls below `floor`.
std::size_t skip_space_back(std::string_view text, std::size_t i, std::size_t floor) {
    while (i > floor && line_space(text[i - 1])) --i;
    return i;
}

std::size_t skip_space(std::string_view text, std::size_t i, std::size_t ceiling) {
    while (i < ceiling && line_space(text[i])) ++i;
    return i;
}

// The dotted name that ends at `end`, read backwards; empty when it is none or starts with a
// digit.
std::string_view name_ending_at(std::string_view text, std::size_t end, std::size_t floor) {
    std::size_t i = end;
    while (i > floor && (ascii_identifier_byte(text[i - 1]) || text[i - 1] == '.')) --i;
    // `i == end` is tested first, since `end` may be the size of the text and text[i] is read only
    // when the run holds a byte.
    if (i == end || base::is_ascii_digit(text[i])) return {};
    return text.substr(i, end - i);
}

// Dots belong to the name, so `self.h` comes out whole; a leading digit gives the empty view.
std::string_view name_starting_at(std::string_view text, std::size_t start, std::size_t ceiling) {
    std::size_t i = start;
    while (i < ceiling && (ascii_identifier_byte(text[i]) || text[i] == '.')) ++i;
    if (i == start || base::is_ascii_digit(text[start])) return {};
    return text.substr(start, i - start);
}

// Whether the parenthesis at `open` opens a call of an assertion: assertEqual, assert_equal, ...
bool opens_assertion(std::string_view text, std::size_t open, std::size_t floor) {
    // The callee must touch the parenthesis. For `self.assertEqual(` it is `self.assertEqual`,
    // `last` is `assertEqual`, and its first six letters are compared without regard to case.
    const std::string_view callee = name_ending_at(text, open, floor);
    const std::size_t dot = callee.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? callee : callee.substr(dot + 1);
    return last.size() >= 6 && base::ascii_iequals(last.substr(0, 6), "assert");
}

// The plain name compared with == or != beside a value (`h` of `h == "..."` or of
// `"..." != self.h`), or beside it in an assertion's call (`assertEqual(h, "...")`). A call or a
// subscript is not a plain name.
std::string_view name_before_comparison(std::string_view text, std::size_t value_start, std::size_t floor) {
    // Opening parentheses are stepped over with the space, so `h == ("..."` reads like `h ==
    // "..."`.
    std::size_t i = value_start;
    while (i > floor && (line_space(text[i - 1]) || text[i - 1] == '(')) --i;
    // A comma means an argument list. The name must then be the first argument: in `assertEqual(h,
    // "...")` `end` lies just after h and `open` just after the parenthesis.
    if (i > floor && text[i - 1] == ',') {
        const std::size_t end = skip_space_back(text, i - 1, floor);
        const std::string_view name = name_ending_at(text, end, floor);
        const std::size_t open = skip_space_back(text, end - name.size(), floor);
        const bool in_assertion = open > floor && text[open - 1] == '(' && opens_assertion(text, open - 1, floor);
        return in_assertion ? name : std::string_view{};
    }
    if (i < floor + 2 || text[i - 1] != '=' || (text[i - 2] != '=' && text[i - 2] != '!')) return {};
    // A call or subscript ends in `)` or `]`, which no name ends with, so the empty view comes
    // back without a test of its own.
    return name_ending_at(text, skip_space_back(text, i - 2, floor), floor);
}

std::string_view name_after_comparison(std::string_view text, std::size_t value_start, std::size_t value_end,
                                       std::size_t floor, std::size_t ceiling) {
    std::size_t i = value_end;
    while (i < ceiling && (line_space(text[i]) || text[i] == ')')) ++i;
    std::string_view name;
    if (i < ceiling && text[i] == ',') {
        // Here the value has to be the first argument, directly behind the assertion's
        // parenthesis.
        const std::size_t open = skip_space_back(text, value_start, floor);
        if (open == floor || text[open - 1] != '(' || !opens_assertion(text, open - 1, floor)) return {};
        name = name_starting_at(text, skip_space(text, i + 1, ceiling), ceiling);
    } else {
        if (i + 2 > ceiling || text[i + 1] != '=' || (text[i] != '=' && text[i] != '!')) return {};
        name = name_starting_at(text, skip_space(text, i + 2, ceiling), ceiling);
    }
    if (name.empty()) return {};
    // `name` is a view into `text`, so the pointer difference is the offset just after it. The
    // empty view points nowhere in `text` and has to be returned before this.
    const auto after = static_cast<std::size_t>(name.data() + name.size() - text.data());
    if (after < ceiling && (text[after] == '(' || text[after] == '[')) return {};
    return name;
}

bool starts_definition(std::string_view statement) {
    return statement.starts_with("def ") || statement.starts_with("class ") || statement.starts_with("async def ");
}

// Whether a statement assigns `name` as its whole target: `h = ...`, `h: T = ...`, `h += ...`.
bool assigns(std::string_view statement, std::string_view name) {
    if (!statement.starts_with(name)) return false;
    std::size_t i = name.size();
    // Keeps `h` from matching the start of `hash = ...` or of `h.x = ...`.
    if (i < statement.size() && (ascii_identifier_byte(statement[i]) || statement[i] == '.')) return false;
    while (i < statement.size() && is_blank(statement[i])) ++i;
    if (i >= statement.size()) return false;
    if (statement[i] == ':') return true;
    if (statement[i] == '+' || statement[i] == '|') ++i;
    // The byte after the `=` tells an assignment from a comparison: `h == x` has a second `=`
    // there and gives false.
    return i + 1 < statement.size() && statement[i] == '=' && statement[i + 1] != '=';
}

// Whether [start, end) of the text holds a digest word, read the first time only.
bool digest_word_once(std::int8_t& known, std::string_view text, std::size_t start, std::size_t end) {
    // -1 means not yet read; 0 and 1 are the kept answer.
    if (known < 0) known = holds_digest_word(text.substr(start, end - start)) ? 1 : 0;
    return known == 1;
}

} // namespace

// Reads the source on first use and gives each statement and comment a cache slot of -1. Methods
// that use m_python directly, such as adjacent_literals and comment_words, need this to have run
// before them.
const PythonSource& CandidateContext::python() {
    if (!m_python) {
        m_python = read_python_source(m_text);
        m_statement_words.assign(m_python->statements.size(), -1);
        m_comments_above.assign(m_python->statements.size(), -1);
        m_comment_words.assign(m_python->comments.size(), -1);
    }
    return *m_python;
}

// Gives the index of the literal whose body holds the whole of [start, end). upper_bound finds the
// first body that begins after `start`, so the one before it is the only one to test; this needs
// the strings in order of body_start.
std::optional<std::size_t> CandidateContext::string_holding(std::size_t start, std::size_t end) {
    if (m_syntax != SourceSyntax::Python) return std::nullopt;
    const auto& strings = python().strings;
    auto after = std::upper_bound(strings.begin(), strings.end(), start,
                                  [](std::size_t at, const PythonString& s) { return at < s.body_start; });
    if (after == strings.begin()) return std::nullopt;
    const auto& s = *(after - 1);
    if (start < s.body_start || end > s.body_end) return std::nullopt;
    return static_cast<std::size_t>(after - 1 - strings.begin());
}

// The same search as string_holding, but only `start` has to lie inside the comment.
std::optional<std::size_t> CandidateContext::comment_holding(std::size_t start) {
    if (m_syntax != SourceSyntax::Python) return std::nullopt;
    const auto& comments = python().comments;
    auto after = std::upper_bound(comments.begin(), comments.end(), start,
                                  [](std::size_t at, const PythonComment& c) { return at < c.start; });
    if (after == comments.begin() || start >= (after - 1)->end) return std::nullopt;
    return static_cast<std::size_t>(after - 1 - comments.begin());
}

// Only blanks, line ends, backslash continuations and comments between two literals of one
// statement make them one string.
bool CandidateContext::adjacent_literals(std::size_t left, std::size_t right) const {
    const auto& strings = m_python->strings;
    if (strings[left].statement != strings[right].statement) return false;
    for (std::size_t i = strings[left].end; i < strings[right].start; ++i) {
        const char c = m_text[i];
        if (is_blank(c) || c == '\n' || c == '\\') continue;
        // A comment is skipped up to its line end; any other byte, such as a comma or `+`, keeps
        // the literals apart.
        if (c != '#') return false;
        while (i < strings[right].start && m_text[i] != '\n') ++i;
    }
    return true;
}

// Extends the literal to both sides as far as neighbours join, and keeps the last group for later
// candidates in it. The reference is to m_joined, so a call for a literal outside the group
// overwrites what an earlier caller holds.
const CandidateContext::Joined& CandidateContext::joined_around(std::size_t literal) {
    if (m_joined && m_joined->first <= literal && literal <= m_joined->last) return *m_joined;
    const auto& strings = python().strings;
    Joined joined;
    joined.first = joined.last = literal;
    while (joined.first > 0 && adjacent_literals(joined.first - 1, joined.first)) --joined.first;
    while (joined.last + 1 < strings.size() && adjacent_literals(joined.last, joined.last + 1)) ++joined.last;
    for (std::size_t i = joined.first; i <= joined.last; ++i) {
        const auto& s = strings[i];
        // Recorded before the append, while the text's size is still this piece's offset: bodies
        // of 3 and 5 bytes get offsets 0 and 3.
        joined.pieces.push_back({s.body_start, s.body_end, joined.text.size()});
        joined.text.append(m_text.substr(s.body_start, s.body_end - s.body_start));
    }
    m_joined = std::move(joined);
    return *m_joined;
}

// Carries an offset of m_text over to the joined text. With a piece whose body starts at 20 and
// whose `joined` is 8, offset 25 inside the body gives 13. An offset behind the body maps to the
// piece's end, one before the first body to 0.
std::size_t CandidateContext::joined_offset(const Joined& joined, std::size_t at) const {
    auto after = std::upper_bound(joined.pieces.begin(), joined.pieces.end(), at,
                                  [](std::size_t offset, const Piece& piece) { return offset < piece.body_start; });
    if (after == joined.pieces.begin()) return 0;
    const Piece& piece = *(after - 1);
    return piece.joined + (std::min(at, piece.body_end) - piece.body_start);
}

bool CandidateContext::in_url_path(std::size_t start, std::size_t end) {
    if (lies_in_url_path(m_text, start, end)) return true;
    // A URL joined from literals has its "://" in the text before the candidate; without one
    // near, the Python reading is not needed.
    if (m_syntax != SourceSyntax::Python) return false;
    // A start of 10000 gives 1808; a start of 5000 gives 0, where the unsigned subtraction would
    // wrap round.
    const std::size_t window = start > kJoinedUrlWindow ? start - kJoinedUrlWindow : 0;
    if (m_text.substr(window, start - window).find("://") == std::string_view::npos) return false;
    const auto literal = string_holding(start, end);
    if (!literal) return false;
    const Joined& joined = joined_around(*literal);
    if (joined.first == joined.last) return false;
    const std::size_t at = joined_offset(joined, start);
    // string_holding has put the whole candidate in one body, so its length is the same in the
    // joined text.
    return lies_in_url_path(joined.text, at, at + (end - start));
}

// Looks for a credential name from near to far: on the candidate's line, then, for a literal, in
// front of the whole joined string. `literal` must come from string_holding, since m_python is
// used unchecked.
bool CandidateContext::credential_bound(std::size_t start, std::optional<std::size_t> literal) {
    // The name written just before the candidate on its line, inside its string or comment.
    std::size_t floor = line_start_of(m_text, start);
    // The later of the two starts counts: a literal may begin in mid-line, and one over several
    // lines may begin on an earlier line.
    if (literal) floor = std::max(floor, m_python->strings[*literal].body_start);
    if (credential_word_before(m_text, start, floor)) return true;
    std::size_t value = start;
    // Steps onto an opening quote, so that bound_name looks for the name before the quoted value.
    if (value > floor && (m_text[value - 1] == '"' || m_text[value - 1] == '\'')) --value;
    if (is_credential_name(bound_name(m_text, value, floor, false))) return true;
    if (!literal) return false;
    // The name the whole string is bound to, anywhere in its statement.
    const Joined& joined = joined_around(*literal);
    const auto& first = m_python->strings[joined.first];
    if (first.statement == kNoStatement) return false;
    const std::size_t statement_start = m_python->statements[first.statement].start;
    return is_credential_name(bound_name(m_text, first.start, statement_start, true));
}

bool CandidateContext::statement_names_revision(std::uint32_t statement) {
    const auto& s = m_python->statements[statement];
    return digest_word_once(m_statement_words[statement], m_text, s.start, s.end);
}

bool CandidateContext::comment_words(std::size_t comment) {
    const auto& c = m_python->comments[comment];
    return digest_word_once(m_comment_words[comment], m_text, c.start, c.end);
}

// Walks up through the comments directly above the statement. An empty line, or a comment that
// belongs to a statement, ends the walk; the answer is kept per statement.
bool CandidateContext::comments_above_name_revision(std::uint32_t statement) {
    std::int8_t& known = m_comments_above[statement];
    if (known >= 0) return known == 1;
    // Set before the walk, so that each way out without a hit leaves a finished 0 in the cache.
    known = 0;
    const auto& comments = m_python->comments;
    std::size_t top = m_python->statements[statement].start;
    // Finds the first comment at or after the statement's start; the one before it is the nearest
    // above.
    auto at = std::lower_bound(comments.begin(), comments.end(), top,
                               [](const PythonComment& c, std::size_t offset) { return c.start < offset; });
    for (std::size_t lines = 0; at != comments.begin() && lines < kCommentBlockLines; ++lines) {
        const PythonComment& c = *(at - 1);
        if (c.statement != kNoStatement || !next_line_at(m_text, c.end, top)) break;
        if (comment_words(static_cast<std::size_t>(at - 1 - comments.begin()))) {
            known = 1;
            break;
        }
        // The comment just read is now the line that the next one up has to adjoin.
        top = c.start;
        --at;
    }
    return known == 1;
}

// Reads the comment itself, then its neighbours upwards, then downwards. Each pair must stand on
// successive lines, so the first gap ends that direction.
bool CandidateContext::comment_block_names_revision(std::size_t comment) {
    const auto& comments = m_python->comments;
    if (comment_words(comment)) return true;
    for (std::size_t i = comment, lines = 0; i > 0 && lines < kCommentBlockLines; --i, ++lines) {
        if (comments[i - 1].statement != kNoStatement || !next_line_at(m_text, comments[i - 1].end, comments[i].start))
            break;
        if (comment_words(i - 1)) return true;
    }
    for (std::size_t i = comment, lines = 0; i + 1 < comments.size() && lines < kCommentBlockLines; ++i, ++lines) {
        if (comments[i + 1].statement != kNoStatement || !next_line_at(m_text, comments[i].end, comments[i + 1].start))
            break;
        if (comment_words(i + 1)) return true;
    }
    return false;
}

// Finds the name the joined string is compared with, then goes back to the nearest statement that
// assigns it. That statement alone decides; older assignments are not consulted.
bool CandidateContext::compared_name_assigned_revision(const Joined& joined, std::uint32_t statement) {
    const auto& strings = m_python->strings;
    const auto& statements = m_python->statements;
    const auto& here = statements[statement];
    std::string_view name = name_before_comparison(m_text, strings[joined.first].start, here.start);
    if (name.empty())
        name = name_after_comparison(m_text, strings[joined.first].start, strings[joined.last].end, here.start,
                                     here.end);
    if (name.empty()) return false;
    // k is one past the statement examined, so the walk starts just before the comparison and
    // reaches index 0 without wrapping.
    for (std::size_t k = statement, seen = 0; k > 0 && seen < kAssignmentsBack; --k, ++seen) {
        const auto& s = statements[k - 1];
        const std::string_view text = m_text.substr(s.start, s.end - s.start);
        // A less indented definition is taken to enclose the comparison; stopping there keeps out
        // a variable of the same name from outside it.
        if (s.indent < here.indent && starts_definition(text)) return false;
        if (assigns(text, name)) return statement_names_revision(static_cast<std::uint32_t>(k - 1));
    }
    return false;
}

// Weighs the evidence in a fixed order. A revision marker directly before the candidate wins at
// once; after that a credential name gives false, even when `named_on_its_line` is true. Only then
// do comments, the statement and earlier assignments count.
bool CandidateContext::names_revision(std::size_t start, std::size_t end, bool named_on_its_line) {
    if (follows_vcs_revision(m_text, start)) return true;
    const auto literal = string_holding(start, end);
    const Joined* joined = literal ? &joined_around(*literal) : nullptr;
    std::size_t run = end - start;
    if (joined) {
        // The hex run the candidate belongs to once its literal is joined to its neighbours.
        const std::string_view text = joined->text;
        // The loops below widen this range over the seams: 40 digits continued by 24 in the next
        // literal make a run of 64.
        std::size_t from = joined_offset(*joined, start), to = from + (end - start);
        if (follows_vcs_revision(text, from)) return true;
        // No digest is longer than kLongestDigest digits: a run past it need not be measured whole.
        while (from > 0 && to - from <= kLongestDigest && detail::is_hex_byte(text[from - 1])) --from;
        while (to < text.size() && to - from <= kLongestDigest && detail::is_hex_byte(text[to])) ++to;
        // A run that touches a further letter, digit or underscore is part of a longer word, so
        // its partial length is replaced by 0.
        const bool bounded = (from == 0 || !ascii_identifier_byte(text[from - 1])) &&
                             (to == text.size() || !ascii_identifier_byte(text[to]));
        run = bounded ? to - from : 0;
    }
    // Asks joined_around for the same literal, which returns the kept group, so `joined` stays
    // valid.
    if (credential_bound(start, literal)) return false;
    if (named_on_its_line) return true;
    if (m_syntax != SourceSyntax::Python) return false;
    if (!literal) {
        const auto comment = comment_holding(start);
        if (!comment) return false;
        // Comments cite revisions; a bare commit id in one is not a credential.
        if (end - start == 40) return true;
        // Other lengths need both a digest's length and a digest word somewhere in the comment
        // block.
        return digest_length(end - start) && comment_block_names_revision(*comment);
    }
    // `joined` is set here, as the case without a literal has returned. The first piece's
    // statement serves for all, because only literals of one statement are joined.
    const std::uint32_t statement = m_python->strings[joined->first].statement;
    if (!digest_length(run) || statement == kNoStatement) return false;
    // The statement's own words and the comments above it are cached and come first; the walk over
    // up to 512 earlier statements runs only when both fail.
    return statement_names_revision(statement) || comments_above_name_revision(statement) ||
           compared_name_assigned_revision(*joined, statement);
}

} // namespace quillmark::secrets
