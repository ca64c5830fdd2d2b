// The `.env` syntax: `KEY=VALUE` entries (optionally after `export `), comments and blank
// lines, unquoted, single-quoted and double-quoted values, and `$NAME` / `${NAME}` references.
#include <map>

#include <fmt/format.h>

#include "base/errors/result.h"
#include "cli/entry/dotenv.h"

namespace quillmark::cli {
namespace {

using base::Result;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool is_blank(char c) { return c == ' ' || c == '\t'; }
// Tests ASCII ranges directly, so the locale has no effect. A digit may also come first, so "1A"
// is accepted as a key.
bool is_key_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}
// A bare `$NAME` stops at a dot, so "$HOST.example" reads HOST; `${A.B}` takes dotted names.
bool is_bare_name_char(char c) { return is_key_char(c) && c != '.'; }

// A single-use cursor over the text: m_pos only has to be right between steps, and each parse step
// leaves it where the next one starts. It keeps a view and a reference, so the text and the lookup
// must outlive it.
class Parser {
public:
    Parser(std::string_view text, const EnvLookup& environment) : m_text(text), m_environment(environment) {}

    DotenvParse run() {
        DotenvParse out;
        if (m_text.substr(0, kBom.size()) == kBom) m_pos = kBom.size();
        while (true) {
            skip_blanks();
            if (at_end()) break;
            if (at_line_end() || peek() == '#') {
                skip_line();
                continue;
            }
            // Kept because a quoted value can run over several lines; an error then names the line
            // where the entry began.
            const size_t entry_start = m_pos;
            auto entry = parse_entry();
            if (!entry) {
                out.error = fmt::format("line {}: {}", line_number(entry_start), entry.error().message());
                break;
            }
            // Has to copy before the next line moves the entry away. With A=1 then A=2, this map
            // keeps 1 for later references while the entry list holds both.
            m_own.emplace(entry->first, entry->second); // the first value is the one applied
            out.entries.push_back(std::move(entry).value());
        }
        return out;
    }

private:
    bool at_end() const { return m_pos >= m_text.size(); }
    // Returns NUL past the end, so callers can look ahead without a bounds check. A real NUL in
    // the text looks the same, which is why loops also ask at_end().
    char peek(size_t ahead = 0) const { return m_pos + ahead < m_text.size() ? m_text[m_pos + ahead] : '\0'; }
    // CRLF ends a line, but a carriage return on its own does not.
    bool at_line_end() const { return at_end() || peek() == '\n' || (peek() == '\r' && peek(1) == '\n'); }
    size_t skip_blanks() {
        size_t from = m_pos;
        while (!at_end() && is_blank(peek())) ++m_pos;
        return m_pos - from;
    }
    void skip_line() {
        size_t newline = m_text.find('\n', m_pos);
        m_pos = newline == std::string_view::npos ? m_text.size() : newline + 1;
    }
    size_t line_number(size_t at) const {
        size_t line = 1;
        for (size_t i = 0; i < at; ++i) line += m_text[i] == '\n' ? 1 : 0;
        return line;
    }
    std::string read_key() {
        size_t from = m_pos;
        while (!at_end() && is_key_char(peek())) ++m_pos;
        return std::string(m_text.substr(from, m_pos - from));
    }

    Result<std::pair<std::string, std::string>> parse_entry() {
        size_t entry_start = m_pos;
        std::string key = read_key();
        // "export A=1" gives the key A. In "export=1" and "export =1" no key follows the word, so
        // the position goes back to just after it and export itself is the key.
        if (key == "export" && skip_blanks() > 0 && is_key_char(peek())) key = read_key();
        else if (key == "export") m_pos = entry_start + key.size(); // a variable named export
        if (key.empty()) return base::fail("expected a variable name");
        skip_blanks();
        if (peek() != '=') return base::fail(fmt::format("expected `=` after {}", key));
        ++m_pos;
        // Decides whether a leading `#` is a comment: "K= # x" gives an empty value, "K=#fff"
        // gives "#fff".
        const bool blank_before_value = skip_blanks() > 0;
        std::string value;
        if (peek() == '\'') value = QM_TRY(single_quoted());
        else if (peek() == '"') value = QM_TRY(double_quoted());
        else value = QM_TRY(unquoted(blank_before_value));
        // load_dotenv hands values to setenv as C strings, which would end at the first NUL.
        if (value.find('\0') != std::string::npos) return base::fail(fmt::format("value of {} holds a NUL byte", key));
        return std::pair{std::move(key), std::move(value)};
    }

    // Takes everything up to the next single quote literally, line breaks included. There are no
    // escapes or references, so the value cannot contain a single quote.
    Result<std::string> single_quoted() {
        size_t close = m_text.find('\'', m_pos + 1);
        if (close == std::string_view::npos) return base::fail("unterminated single-quoted value");
        std::string value(m_text.substr(m_pos + 1, close - m_pos - 1));
        m_pos = close + 1;
        QM_TRY(end_of_quoted_line());
        return value;
    }

    // Starts on the opening quote and may cross lines. References are expanded as they are met,
    // and an escaped `$` goes through unescape() and so stays literal.
    Result<std::string> double_quoted() {
        std::string value;
        ++m_pos;
        while (true) {
            if (at_end()) return base::fail("unterminated double-quoted value");
            char c = m_text[m_pos++];
            if (c == '"') break;
            if (c == '$') {
                m_pos = QM_TRY(substitute(m_text, m_pos, value));
                continue;
            }
            if (c != '\\') {
                value += c;
                continue;
            }
            if (at_end()) return base::fail("unterminated double-quoted value");
            value += unescape(m_text[m_pos++]);
        }
        QM_TRY(end_of_quoted_line());
        return value;
    }

    // Unknown escapes keep their backslash, so "C:\Users" survives double quotes.
    static std::string unescape(char c) {
        switch (c) {
        case 'n': return "\n";
        case 't': return "\t";
        case 'r': return "\r";
        case 'b': return "\b";
        case 'f': return "\f";
        case 'v': return "\v";
        case '"': case '\\': case '$': case '\'': return std::string(1, c);
        default: return std::string{'\\', c};
        }
    }

    // Consumes the whole line first. The comment and trailing blanks are cut before references are
    // expanded, so a `#` or a blank that comes from a variable's value is kept.
    Result<std::string> unquoted(bool blank_before_value) {
        size_t newline = m_text.find('\n', m_pos);
        size_t end = newline == std::string_view::npos ? m_text.size() : newline;
        std::string_view raw = m_text.substr(m_pos, end - m_pos);
        m_pos = newline == std::string_view::npos ? m_text.size() : newline + 1;
        // A `#` after a blank starts a comment; one inside a word ("#fff", "a#b") is kept.
        for (size_t i = 0; i < raw.size(); ++i) {
            // In "a #b" the `#` at index 2 follows a blank, so the text is cut to "a " and then
            // trimmed to "a".
            if (raw[i] == '#' && (i == 0 ? blank_before_value : is_blank(raw[i - 1]))) {
                raw = raw.substr(0, i);
                break;
            }
        }
        while (!raw.empty() && (is_blank(raw.back()) || raw.back() == '\r')) raw.remove_suffix(1);
        std::string value;
        for (size_t i = 0; i < raw.size();) {
            char c = raw[i++];
            // Only `\$` is an escape here; every other backslash stays in the value.
            if (c == '\\' && i < raw.size() && raw[i] == '$') {
                value += raw[i++];
                continue;
            }
            if (c == '$') {
                i = QM_TRY(substitute(raw, i, value));
                continue;
            }
            value += c;
        }
        return value;
    }

    // After a closing quote only blanks and a comment may follow on that line.
    Result<void> end_of_quoted_line() {
        skip_blanks();
        if (at_line_end() || peek() == '#') {
            skip_line();
            return base::ok();
        }
        return base::fail("unexpected text after the closing quote");
    }

    // `text[at]` follows a `$`. Appends the referenced value (or the `$` itself when no name
    // follows) and returns the position after the reference.
    Result<size_t> substitute(std::string_view text, size_t at, std::string& out) const {
        // In "${AB}" the brace is at 1 and the scan stops at 4, so the name is the 2 characters
        // from 2 and 5 is returned. An empty name, or a form such as "${A:-x}", is an error.
        if (at < text.size() && text[at] == '{') {
            size_t end = at + 1;
            while (end < text.size() && is_key_char(text[end])) ++end;
            if (end >= text.size() || text[end] != '}' || end == at + 1)
                return base::fail("malformed ${...} reference");
            out += lookup(std::string(text.substr(at + 1, end - at - 1)));
            return end + 1;
        }
        size_t end = at;
        while (end < text.size() && is_bare_name_char(text[end])) ++end;
        if (end == at) {
            out += '$';
            return at;
        }
        // For "x$HOST.com" the name runs from 2 to 6, and 6 is returned, so ".com" is read as
        // plain text. The inserted value is not scanned for further references.
        out += lookup(std::string(text.substr(at, end - at)));
        return end;
    }

    // The environment comes first to match load_dotenv, which does not overwrite variables that
    // are already set. An unknown name gives an empty string, not an error.
    std::string lookup(const std::string& name) const {
        if (auto from_environment = m_environment(name)) return *from_environment;
        auto own = m_own.find(name);
        return own == m_own.end() ? std::string{} : own->second;
    }

    std::string_view m_text;
    const EnvLookup& m_environment;
    size_t m_pos = 0;
    std::map<std::string, std::string> m_own;
};

} // namespace

DotenvParse parse_dotenv(std::string_view text, const EnvLookup& environment) {
    return Parser(text, environment).run();
}

} // namespace quillmark::cli
