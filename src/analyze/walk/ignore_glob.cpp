// The matcher is a backtracking one whose `*` gives up on the rest of the text once it meets a
// separator it may not cross, which keeps patterns with many stars from exploding.
#include "analyze/walk/ignore_glob.h"

#include <cctype>
#include <cstring>

namespace quillmark::analyze {
namespace {

enum class Outcome { Match, NoMatch, AbortAll, AbortToStarStar };

struct Glob {
    const unsigned char* pattern_begin;
    const unsigned char* pattern_end;
    const unsigned char* text_end;

    int at(const unsigned char* p) const { return p < pattern_end ? *p : 0; }

    static bool in_class(std::string_view name, unsigned char c, bool& known) {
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

    // `p` points at '['; on success it is left on the closing ']'.
    Outcome bracket(const unsigned char*& p, unsigned char t) const {
        int c = at(++p);
        if (c == '^') c = '!';
        bool negated = c == '!';
        if (negated) c = at(++p);
        int prev = 0;
        bool matched = false;
        do {
            if (c == 0) return Outcome::AbortAll;
            if (c == '\\') {
                c = at(++p);
                if (c == 0) return Outcome::AbortAll;
                if (t == c) matched = true;
            } else if (c == '-' && prev != 0 && at(p + 1) != 0 && at(p + 1) != ']') {
                c = at(++p);
                if (c == '\\') {
                    c = at(++p);
                    if (c == 0) return Outcome::AbortAll;
                }
                if (t <= c && t >= prev) matched = true;
                c = 0; // a range's end does not start another range
            } else if (c == '[' && at(p + 1) == ':') {
                const unsigned char* start = p += 2;
                while (at(p) != 0 && at(p) != ']') ++p;
                if (at(p) == 0) return Outcome::AbortAll;
                if (p - start < 1 || p[-1] != ':') {
                    // No ":]": the '[' is an ordinary member.
                    p = start - 2;
                    c = '[';
                    if (t == c) matched = true;
                    continue;
                }
                bool known = false;
                std::string_view name(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p - start - 1));
                if (in_class(name, t, known)) matched = true;
                if (!known) return Outcome::AbortAll;
                c = 0;
            } else if (t == c) {
                matched = true;
            }
        } while (prev = c, (c = at(++p)) != ']');
        if (matched == negated || t == '/') return Outcome::NoMatch;
        return Outcome::Match;
    }

    Outcome run(const unsigned char* p, const unsigned char* text) const {
        for (; p < pattern_end; ++text, ++p) {
            int c = *p;
            if (text == text_end && c != '*') return Outcome::AbortAll;
            unsigned char t = text < text_end ? *text : 0;
            switch (c) {
            case '\\':
                c = at(++p);
                if (c == 0) return Outcome::AbortAll;
                if (t != c) return Outcome::NoMatch;
                continue;
            case '?':
                if (t == '/') return Outcome::NoMatch;
                continue;
            case '[': {
                Outcome o = bracket(p, t);
                if (o != Outcome::Match) return o;
                continue;
            }
            case '*': {
                bool match_slash = false;
                if (at(++p) == '*') {
                    const unsigned char* before = p - 2;
                    while (at(++p) == '*') {
                    }
                    bool after_ok = p == pattern_end || *p == '/' || (*p == '\\' && at(p + 1) == '/');
                    if ((before < pattern_begin || *before == '/') && after_ok) {
                        // "**/" may stand for no directory at all.
                        if (p < pattern_end && *p == '/' && run(p + 1, text) == Outcome::Match) return Outcome::Match;
                        match_slash = true;
                    }
                }
                if (p == pattern_end) {
                    if (!match_slash && std::memchr(text, '/', static_cast<std::size_t>(text_end - text)) != nullptr)
                        return Outcome::AbortToStarStar;
                    return Outcome::Match;
                }
                if (!match_slash && *p == '/') {
                    const void* slash = std::memchr(text, '/', static_cast<std::size_t>(text_end - text));
                    if (slash == nullptr) return Outcome::AbortAll;
                    text = static_cast<const unsigned char*>(slash); // both separators consumed by the loop
                    continue;
                }
                for (; text < text_end; ++text) {
                    Outcome o = run(p, text);
                    if (o != Outcome::NoMatch) {
                        if (!match_slash || o != Outcome::AbortToStarStar) return o;
                    } else if (!match_slash && *text == '/') {
                        return Outcome::AbortToStarStar;
                    }
                }
                return Outcome::AbortAll;
            }
            default:
                if (t != c) return Outcome::NoMatch;
                continue;
            }
        }
        return text == text_end ? Outcome::Match : Outcome::NoMatch;
    }
};

} // namespace

bool ignore_glob_match(std::string_view pattern, std::string_view text) {
    auto* p = reinterpret_cast<const unsigned char*>(pattern.data());
    auto* t = reinterpret_cast<const unsigned char*>(text.data());
    Glob glob{p, p + pattern.size(), t + text.size()};
    return glob.run(p, t) == Outcome::Match;
}

} // namespace quillmark::analyze
