// The matcher runs the pattern as a set of positions advanced together over the text, one byte at
// a time, so its cost is the pattern's length times the text's: an ignore file full of stars
// cannot stall the walk, however the stars and separators are arranged.
#include "analyze/walk/ignore_glob.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace quillmark::analyze {
namespace {

bool in_class(std::string_view name, unsigned char c, bool& known) {
    known = true;
    if (name == "alnum") return std::isalnum(c);
    if (name == "alpha") return std::isalpha(c);
    if (name == "blank") return c == ' ' || c == '\t';
    if (name == "cntrl") return std::iscntrl(c);
    if (name == "digit") return std::isdigit(c);
    if (name == "graph") return std::isgraph(c);
    if (name == "lower") return std::islower(c);
    if (name == "print") return std::isprint(c);
    if (name == "punct") return std::ispunct(c);
    if (name == "space") return std::isspace(c);
    if (name == "upper") return std::isupper(c);
    if (name == "xdigit") return std::isxdigit(c);
    known = false;
    return false;
}

// One element of the pattern, read where it starts.
struct Element {
    enum class Kind { Byte, AnyButSlash, Class, Star, StarStar, Malformed } kind;
    std::size_t next = 0;         // where the following element starts
    std::size_t skip_slash = 0;   // for a "**/" that may stand for no directory: past the '/'
    unsigned char byte = 0;       // for Byte
    bool class_matched = false;   // for Class: whether the byte asked about belongs to it
};

class Pattern {
public:
    explicit Pattern(std::string_view pattern)
        : m_p(reinterpret_cast<const unsigned char*>(pattern.data())), m_size(pattern.size()) {}

    std::size_t size() const { return m_size; }

    // The element at `i`; a class is tested against `t` (it cannot be known apart from a byte).
    Element read(std::size_t i, unsigned char t) const {
        Element e{};
        switch (m_p[i]) {
        case '\\':
            if (i + 1 >= m_size) return malformed();
            e.kind = Element::Kind::Byte;
            e.byte = m_p[i + 1];
            e.next = i + 2;
            return e;
        case '?':
            e.kind = Element::Kind::AnyButSlash;
            e.next = i + 1;
            return e;
        case '[': return bracket(i, t);
        case '*': return stars(i);
        default:
            e.kind = Element::Kind::Byte;
            e.byte = m_p[i];
            e.next = i + 1;
            return e;
        }
    }

private:
    static Element malformed() { return Element{Element::Kind::Malformed}; }
    int at(std::size_t i) const { return i < m_size ? m_p[i] : 0; }

    // A run of stars is `**` (crossing separators) only as a whole path component; elsewhere it
    // is one `*`, which stays inside a component.
    Element stars(std::size_t i) const {
        std::size_t end = i;
        while (end < m_size && m_p[end] == '*') ++end;
        Element e{};
        e.kind = Element::Kind::Star;
        e.next = end;
        if (end - i < 2) return e;
        bool before_ok = i == 0 || m_p[i - 1] == '/';
        bool after_ok = end == m_size || m_p[end] == '/' || (m_p[end] == '\\' && at(end + 1) == '/');
        if (!before_ok || !after_ok) return e;
        e.kind = Element::Kind::StarStar;
        if (end < m_size && m_p[end] == '/') e.skip_slash = end + 1;
        return e;
    }

    // `[...]`, with `!` or `^` negating, ranges, `\` escapes and `[:name:]` classes; never '/'.
    Element bracket(std::size_t i, unsigned char t) const {
        std::size_t p = i;
        int c = at(++p);
        if (c == '^') c = '!';
        bool negated = c == '!';
        if (negated) c = at(++p);
        int prev = 0;
        bool matched = false;
        do {
            if (c == 0) return malformed();
            if (c == '\\') {
                c = at(++p);
                if (c == 0) return malformed();
                if (t == c) matched = true;
            } else if (c == '-' && prev != 0 && at(p + 1) != 0 && at(p + 1) != ']') {
                c = at(++p);
                if (c == '\\') {
                    c = at(++p);
                    if (c == 0) return malformed();
                }
                if (t <= c && t >= prev) matched = true;
                c = 0; // a range's end does not start another range
            } else if (c == '[' && at(p + 1) == ':') {
                std::size_t start = p += 2;
                while (at(p) != 0 && at(p) != ']') ++p;
                if (at(p) == 0) return malformed();
                if (p - start < 1 || m_p[p - 1] != ':') {
                    // No ":]": the '[' is an ordinary member.
                    p = start - 2;
                    c = '[';
                    if (t == c) matched = true;
                    continue;
                }
                bool known = false;
                std::string_view name(reinterpret_cast<const char*>(m_p + start), p - start - 1);
                if (in_class(name, t, known)) matched = true;
                if (!known) return malformed();
                c = 0;
            } else if (t == c) {
                matched = true;
            }
        } while (prev = c, (c = at(++p)) != ']');
        Element e{};
        e.kind = Element::Kind::Class;
        e.next = p + 1;
        e.class_matched = matched != negated && t != '/';
        return e;
    }

    const unsigned char* m_p;
    std::size_t m_size;
};

// A malformed element anywhere means the whole pattern can never be consumed, so it matches
// nothing; checking once up front keeps the run below free of that case.
bool well_formed(const Pattern& pattern) {
    for (std::size_t i = 0; i < pattern.size();) {
        Element e = pattern.read(i, 0);
        if (e.kind == Element::Kind::Malformed) return false;
        i = e.next;
    }
    return true;
}

// A position is reached either by what came before it (`kEntered`) or by a star that goes on
// matching (`kStaying`). A "**/" stands for no directory only where it starts, so only an
// entered `**` may skip its '/'.
constexpr unsigned char kEntered = 1;
constexpr unsigned char kStaying = 2;

// Adds to `states` every position reachable from those already in it without reading a byte:
// past a star that matches nothing more, and past the '/' of a "**/" that stands for no
// directory. Every such step goes forward, so one pass in order reaches them all.
void close_over_empty(const Pattern& pattern, unsigned char* states) {
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (states[i] == 0) continue;
        Element e = pattern.read(i, 0);
        if (e.kind != Element::Kind::Star && e.kind != Element::Kind::StarStar) continue;
        states[e.next] |= kEntered;
        if (e.skip_slash != 0 && (states[i] & kEntered) != 0) states[e.skip_slash] |= kEntered;
    }
}

} // namespace

bool ignore_glob_match(std::string_view pattern_text, std::string_view text) {
    Pattern pattern(pattern_text);
    if (!well_formed(pattern)) return false;

    // Two rows of positions 0..size (size: the whole pattern consumed); short patterns, nearly all
    // of them, need no allocation.
    std::size_t row = pattern.size() + 1;
    std::array<unsigned char, 2 * 128> small{};
    std::vector<unsigned char> large;
    unsigned char* current = small.data();
    if (2 * row > small.size()) {
        large.assign(2 * row, 0);
        current = large.data();
    }
    unsigned char* next = current + row;
    std::fill(current, current + row, 0);
    current[0] = kEntered;
    close_over_empty(pattern, current);

    for (char byte : text) {
        auto t = static_cast<unsigned char>(byte);
        std::fill(next, next + row, 0);
        bool any = false;
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            if (current[i] == 0) continue;
            Element e = pattern.read(i, t);
            bool advance = false;
            switch (e.kind) {
            case Element::Kind::Byte: advance = t == e.byte; break;
            case Element::Kind::AnyButSlash: advance = t != '/'; break;
            case Element::Kind::Class: advance = e.class_matched; break;
            case Element::Kind::Star:
                if (t != '/') next[i] |= kStaying, any = true;
                break;
            case Element::Kind::StarStar: next[i] |= kStaying, any = true; break;
            case Element::Kind::Malformed: break;
            }
            if (advance) next[e.next] |= kEntered, any = true;
        }
        if (!any) return false;
        close_over_empty(pattern, next);
        std::swap(current, next);
    }
    return current[pattern.size()] != 0;
}

} // namespace quillmark::analyze
