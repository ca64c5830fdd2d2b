// One pass over Python source that keeps only what the secret scan asks of it. A string that is
// not closed ends at its line's end (triple-quoted ones at the text's end), so one bad line
// spoils no more than itself.
#include "secrets/detector/python_source.h"

#include <array>

#include "base/text/ascii.h"

namespace quillmark::secrets {
namespace {

bool python_identifier_byte(char c) {
    return base::is_ascii_alpha(c) || base::is_ascii_digit(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

bool python_quote(char c) { return c == '"' || c == '\''; }

// Whether an identifier run is a string prefix: up to two of r, b, u, f in either case.
bool string_prefix(std::string_view run) {
    if (run.empty() || run.size() > 2) return false;
    for (char c : run) {
        const char l = base::ascii_lower(c);
        if (l != 'r' && l != 'b' && l != 'u' && l != 'f') return false;
    }
    return true;
}

// The bytes that end a stretch of a statement the reader passes over.
constexpr std::array<bool, 256> make_special() {
    std::array<bool, 256> special{};
    for (char c : std::string_view("\n\\#;\"'()[]{}")) special[static_cast<unsigned char>(c)] = true;
    return special;
}

constexpr std::array<bool, 256> kSpecial = make_special();

class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    PythonSource read() {
        while (m_at < m_text.size()) step();
        close_statement(m_text.size());
        return std::move(m_source);
    }

private:
    void step() {
        const char c = m_text[m_at];
        // Inside a statement most bytes change nothing; they are passed over in one loop.
        if (m_open && !special(c)) {
            ++m_at;
            while (m_at < m_text.size() && !special(m_text[m_at])) ++m_at;
            return;
        }
        if (c == '\n') {
            if (m_depth > 0 && definition_starts(m_at + 1)) m_depth = 0;
            if (m_depth == 0) close_statement(m_at);
            m_line_start = ++m_at;
            return;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f') {
            ++m_at;
            return;
        }
        if (c == '\\' && next_is_line_end(m_at + 1)) {
            m_at += m_text[m_at + 1] == '\r' ? 3 : 2;
            m_line_start = m_at;
            return;
        }
        if (c == '#') {
            comment();
            return;
        }
        if (c == ';' && m_depth == 0) {
            close_statement(m_at);
            ++m_at;
            return;
        }
        open_statement();
        if (python_quote(c)) {
            string_at(prefix_start(m_at), m_at);
            return;
        }
        if (c == '(' || c == '[' || c == '{') ++m_depth;
        if ((c == ')' || c == ']' || c == '}') && m_depth > 0) --m_depth;
        ++m_at;
    }

    static bool special(char c) { return kSpecial[static_cast<unsigned char>(c)]; }

    // Where the string whose quote is at `quote` starts: at its prefix (rb, f, ...) when the
    // name just before the quote is one, else at the quote.
    std::size_t prefix_start(std::size_t quote) const {
        std::size_t start = quote;
        while (start > 0 && quote - start < 3 && python_identifier_byte(m_text[start - 1])) --start;
        if (start == quote || (start > 0 && python_identifier_byte(m_text[start - 1]))) return quote;
        return string_prefix(m_text.substr(start, quote - start)) ? start : quote;
    }

    // A definition at the line's start cannot stand inside brackets: a bracket left open above
    // it was never closed, and the statement ends before it rather than swallow the rest.
    bool definition_starts(std::size_t line) const {
        const std::string_view rest = m_text.substr(line, 10);
        return rest.starts_with("def ") || rest.starts_with("class ") || rest.starts_with("async def ");
    }

    bool next_is_line_end(std::size_t i) const {
        if (i >= m_text.size()) return false;
        return m_text[i] == '\n' || (m_text[i] == '\r' && i + 1 < m_text.size() && m_text[i + 1] == '\n');
    }

    void open_statement() {
        if (m_open) return;
        m_open = true;
        m_statement.start = m_at;
        m_statement.indent = m_at - m_line_start;
    }

    // Ends the open statement at `end`, less the blanks and line ends before it.
    void close_statement(std::size_t end) {
        if (!m_open) return;
        while (end > m_statement.start && std::string_view(" \t\r\n").find(m_text[end - 1]) != std::string_view::npos)
            --end;
        m_statement.end = end;
        m_source.statements.push_back(m_statement);
        m_open = false;
    }

    std::uint32_t current_statement() const {
        return m_open ? static_cast<std::uint32_t>(m_source.statements.size()) : kNoStatement;
    }

    void comment() {
        std::size_t end = m_at;
        while (end < m_text.size() && m_text[end] != '\n') ++end;
        std::size_t trimmed = end;
        if (trimmed > m_at && m_text[trimmed - 1] == '\r') --trimmed;
        m_source.comments.push_back({m_at, trimmed, current_statement()});
        m_at = end;
    }

    // The string whose prefix starts at `start` and whose opening quote is at `open`.
    void string_at(std::size_t start, std::size_t open) {
        const char q = m_text[open];
        const bool triple = open + 2 < m_text.size() && m_text[open + 1] == q && m_text[open + 2] == q;
        const std::size_t body_start = open + (triple ? 3 : 1);
        std::size_t i = body_start;
        std::size_t body_end = m_text.size();
        std::size_t end = m_text.size();
        while (i < m_text.size()) {
            const char c = m_text[i];
            if (c == '\\') {
                i += 2;
                continue;
            }
            if (c == '\n') {
                if (!triple) {
                    body_end = end = i;
                    break;
                }
                m_line_start = i + 1;
            }
            if (c == q && (!triple || (i + 2 < m_text.size() && m_text[i + 1] == q && m_text[i + 2] == q))) {
                body_end = i;
                end = i + (triple ? 3 : 1);
                break;
            }
            ++i;
        }
        if (end > m_text.size()) end = m_text.size();
        if (body_end > end) body_end = end;
        m_source.strings.push_back({start, end, body_start, body_end, current_statement()});
        m_at = end;
    }

    std::string_view m_text;
    std::size_t m_at = 0;
    std::size_t m_line_start = 0;
    int m_depth = 0;
    bool m_open = false;
    PythonStatement m_statement;
    PythonSource m_source;
};

} // namespace

PythonSource read_python_source(std::string_view text) { return Reader(text).read(); }

} // namespace quillmark::secrets
