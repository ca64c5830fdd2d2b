// The matcher runs the pattern as a set of positions advanced together over the text, one byte at
// a time, so its cost is the pattern's length times the text's: an ignore file full of stars
// cannot stall the walk, however the stars and separators are arranged.
#include "analyze/walk/ignore_glob.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace quillmark::analyze::walk {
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
    unsigned char byte(std::size_t i) const { return m_p[i]; }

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

// "**/**/" stands for no more than "**/" does (no directory, or any number), so a run of them is
// cut to one; a pattern made of hundreds of them then keeps a handful of positions, not hundreds.
// Empty when there is nothing to cut.
std::string without_repeated_any_dirs(const Pattern& pattern, std::string_view text) {
    auto is_group = [](const Element& e) { return e.kind == Element::Kind::StarStar && e.skip_slash != 0; };
    bool repeated = false;
    bool last_group = false;
    for (std::size_t i = 0; i < pattern.size() && !repeated;) {
        Element e = pattern.read(i, 0);
        repeated = last_group && is_group(e);
        last_group = is_group(e);
        i = last_group ? e.skip_slash : e.next;
    }
    if (!repeated) return {};
    std::string out;
    last_group = false;
    for (std::size_t i = 0; i < pattern.size();) {
        Element e = pattern.read(i, 0);
        bool group = is_group(e);
        std::size_t end = group ? e.skip_slash : e.next;
        if (!(group && last_group)) out.append(text.substr(i, end - i));
        last_group = group;
        i = end;
    }
    return out;
}

// The positions live at one step of the text. A position is reached either by what came before
// it (entered) or by a star that goes on matching (staying); a "**/" stands for no directory
// only where it starts, so only an entered `**` may skip its '/'. Each position is stamped with
// the step that reached it, so a step starts without clearing anything.
class Positions {
public:
    Positions(const Pattern& pattern, std::uint32_t* entered, std::uint32_t* staying, std::uint32_t* list)
        : m_pattern(pattern), m_entered(entered), m_staying(staying), m_list(list) {}

    std::size_t size() const { return m_size; }
    std::uint32_t at(std::size_t k) const { return m_list[k]; }
    bool holds_end(std::uint32_t step) const {
        auto end = m_pattern.size();
        return m_entered[end] == step || m_staying[end] == step;
    }
    void clear() { m_size = 0; }

    // Adds `i` and every position reachable from it without reading a byte: past a star that
    // matches nothing more, and past the '/' of a "**/" that stands for no directory.
    void add(std::size_t i, bool entered, std::uint32_t step) {
        bool known = m_entered[i] == step || m_staying[i] == step;
        if (m_entered[i] == step || (!entered && m_staying[i] == step)) return;
        (entered ? m_entered : m_staying)[i] = step;
        if (!known) m_list[m_size++] = static_cast<std::uint32_t>(i);
        if (i == m_pattern.size() || (m_pattern.byte(i) != '*')) return;
        Element e = m_pattern.read(i, 0);
        if (entered && e.skip_slash != 0) add(e.skip_slash, true, step);
        add(e.next, true, step);
    }

private:
    const Pattern& m_pattern;
    std::uint32_t* m_entered;
    std::uint32_t* m_staying;
    std::uint32_t* m_list;
    std::size_t m_size = 0;
};

} // namespace

bool ignore_glob_match(std::string_view pattern_text, std::string_view text) {
    // Most ignore lines are a plain name or "*.ext": answered without the general run.
    constexpr std::string_view kSpecial = "*?[\\";
    if (pattern_text.find_first_of(kSpecial) == std::string_view::npos) return pattern_text == text;
    if (std::string_view suffix = pattern_text.substr(1);
        pattern_text.front() == '*' && suffix.find_first_of(kSpecial) == std::string_view::npos)
        return text.ends_with(suffix) &&
               text.substr(0, text.size() - suffix.size()).find('/') == std::string_view::npos;

    if (!well_formed(Pattern(pattern_text))) return false;
    std::string cut = without_repeated_any_dirs(Pattern(pattern_text), pattern_text);
    Pattern pattern(cut.empty() ? pattern_text : std::string_view(cut));

    // Stamps and lists for positions 0..size (size: the whole pattern consumed); short patterns,
    // nearly all of them, need no allocation.
    std::size_t row = pattern.size() + 1;
    constexpr std::size_t kSmall = 96;
    std::array<std::uint32_t, 4 * kSmall> small;
    std::vector<std::uint32_t> large;
    std::uint32_t* space = small.data();
    if (row > kSmall) {
        large.resize(4 * row);
        space = large.data();
    }
    std::uint32_t* entered = space;
    std::uint32_t* staying = space + row;
    std::fill(entered, entered + 2 * row, 0);
    // Each step's list holds a position once, so a row of room each is enough.
    Positions first(pattern, entered, staying, space + 2 * row);
    Positions second(pattern, entered, staying, space + 3 * row);
    Positions* current = &first;
    Positions* next = &second;

    std::uint32_t step = 1;
    current->add(0, true, step);
    for (char byte : text) {
        auto t = static_cast<unsigned char>(byte);
        ++step;
        next->clear();
        for (std::size_t k = 0; k < current->size(); ++k) {
            std::uint32_t i = current->at(k);
            if (i == pattern.size()) continue;
            Element e = pattern.read(i, t);
            switch (e.kind) {
            case Element::Kind::Byte:
                if (t == e.byte) next->add(e.next, true, step);
                break;
            case Element::Kind::AnyButSlash:
                if (t != '/') next->add(e.next, true, step);
                break;
            case Element::Kind::Class:
                if (e.class_matched) next->add(e.next, true, step);
                break;
            case Element::Kind::Star:
                if (t != '/') next->add(i, false, step);
                break;
            case Element::Kind::StarStar: next->add(i, false, step); break;
            case Element::Kind::Malformed: break;
            }
        }
        if (next->size() == 0) return false;
        std::swap(current, next);
    }
    return current->holds_end(step);
}

} // namespace quillmark::analyze::walk
