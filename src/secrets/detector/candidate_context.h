// What the text around an entropy candidate says of it: a revision or a digest named as such, or
// a part of a URL's path. In Python source the candidate is read with its statement: adjacent
// string literals are one string, the statement's words and the comment block above it count,
// and a literal compared with a name (==, !=, an assertion's call) is read with the statement
// that last assigned the name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "secrets/detector/python_source.h"
#include "secrets/detector/source_syntax.h"

namespace quillmark::secrets {

// Answers for the candidates of one text. The Python reading is made at the first candidate
// that needs it, so a text without candidates costs nothing here.
class CandidateContext {
public:
    CandidateContext(std::string_view text, SourceSyntax syntax) : m_text(text), m_syntax(syntax) {}

    // Whether [start, end) lies in a URL's path, in the text or in the string its literal is
    // joined into.
    bool in_url_path(std::size_t start, std::size_t end);

    // Whether the hex candidate [start, end) is a revision or a digest by what is written around
    // it. `named_on_its_line` is the line's own verdict (is_named_digest); a credential name
    // bound to the candidate overrules it and every other word.
    bool names_revision(std::size_t start, std::size_t end, bool named_on_its_line);

private:
    struct Piece {
        std::size_t body_start; // in the text
        std::size_t body_end;
        std::size_t joined;     // offset of body_start in the joined string
    };

    // Adjacent literals of one statement and the string they make together.
    struct Joined {
        std::size_t first = 0; // index of its first literal
        std::size_t last = 0;
        std::string text;
        std::vector<Piece> pieces;
    };

    const PythonSource& python();
    // The literal whose body holds [start, end), when the text is Python.
    std::optional<std::size_t> string_holding(std::size_t start, std::size_t end);
    std::optional<std::size_t> comment_holding(std::size_t start);
    const Joined& joined_around(std::size_t literal);
    std::size_t joined_offset(const Joined& joined, std::size_t at) const;
    bool adjacent_literals(std::size_t left, std::size_t right) const;
    bool credential_bound(std::size_t start, std::optional<std::size_t> literal);
    bool statement_names_revision(std::uint32_t statement);
    bool comment_words(std::size_t comment);
    bool comments_above_name_revision(std::uint32_t statement);
    bool comment_block_names_revision(std::size_t comment);
    bool compared_name_assigned_revision(const Joined& joined, std::uint32_t statement);

    std::string_view m_text;
    SourceSyntax m_syntax;
    std::optional<PythonSource> m_python;
    // Verdicts read once: -1 not read yet, else 0 or 1.
    std::vector<std::int8_t> m_statement_words; // per statement: it holds a digest word
    std::vector<std::int8_t> m_comments_above;  // per statement: the comment lines above it do
    std::vector<std::int8_t> m_comment_words;   // per comment: it holds a digest word
    std::optional<Joined> m_joined;             // the last joined string built
};

} // namespace quillmark::secrets
