// PCRE2 expressions over raw file bytes: UTF with Unicode properties, invalid UTF-8 allowed (it
// matches nothing), JIT-compiled when the platform allows. A compiled expression is read-only
// and may be searched from several threads, each with its own MatchScratch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/errors/result.h"

struct pcre2_real_code_8;
struct pcre2_real_match_data_8;
struct pcre2_real_match_context_8;
struct pcre2_real_jit_stack_8;

namespace quillmark::secrets {

class Regex {
public:
    enum class Anchoring { Unanchored, Anchored };
    enum class Case { Sensitive, Insensitive };

    // The error carries PCRE2's message and the offset it names.
    static base::Result<Regex> compile(std::string_view pattern, Case letter_case = Case::Sensitive,
                                       Anchoring anchoring = Anchoring::Unanchored);

    const pcre2_real_code_8* code() const { return m_code.get(); }

private:
    struct CodeFree {
        void operator()(pcre2_real_code_8* code) const;
    };
    std::unique_ptr<pcre2_real_code_8, CodeFree> m_code;
};

// Span of a match or of one capture group; `start == npos` when the group took no part.
struct Span {
    std::size_t start = std::string_view::npos;
    std::size_t end = std::string_view::npos;
    bool set() const { return start != std::string_view::npos; }
};

// Per-thread state of searches: match data for the largest group count and a JIT stack.
class MatchScratch {
public:
    MatchScratch();
    ~MatchScratch();
    MatchScratch(const MatchScratch&) = delete;
    MatchScratch& operator=(const MatchScratch&) = delete;

    // Searches `text` from byte `start` (a position the engine may look behind, e.g. for \b).
    // True with the spans filled on a match, false on none; an engine failure (a match, depth
    // or heap limit, a JIT stack overflow) is an error, never a quiet "no match".
    base::Result<bool> find(const Regex& regex, std::string_view text, std::size_t start);

    // The whole match (group 0) or one capture group of the last successful find.
    Span group(int index) const;

private:
    void release();

    pcre2_real_match_data_8* m_data = nullptr;
    pcre2_real_match_context_8* m_context = nullptr;
    pcre2_real_jit_stack_8* m_stack = nullptr;
    int m_groups = 0;
};

} // namespace quillmark::secrets
