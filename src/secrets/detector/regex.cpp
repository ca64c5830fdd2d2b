// The PCRE2 binding of the secret detector.
#include "secrets/detector/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <new>

#include <fmt/format.h>

namespace quillmark::secrets {
namespace {

constexpr std::uint32_t kBaseOptions = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
// Enough pairs for every expression of the detector (the largest has two groups).
constexpr std::uint32_t kOvectorPairs = 8;
constexpr std::size_t kJitStackStart = 32 * 1024;
constexpr std::size_t kJitStackMax = 1024 * 1024;

std::string engine_message(int code) {
    PCRE2_UCHAR buffer[256];
    int n = pcre2_get_error_message(code, buffer, sizeof buffer);
    if (n < 0) return fmt::format("PCRE2 error {}", code);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

} // namespace

void Regex::CodeFree::operator()(pcre2_real_code_8* code) const { pcre2_code_free(code); }

base::Result<Regex> Regex::compile(std::string_view pattern, Case letter_case, Anchoring anchoring) {
    std::uint32_t options = kBaseOptions;
    if (letter_case == Case::Insensitive) options |= PCRE2_CASELESS;
    if (anchoring == Anchoring::Anchored) options |= PCRE2_ANCHORED;
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error,
                                     &offset, nullptr);
    if (code == nullptr) return base::fail(fmt::format("{} at offset {}", engine_message(error), offset));
    Regex regex;
    regex.m_code.reset(code);
    // Without JIT the interpreter gives the same answers, only slower.
    (void)pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    return regex;
}

MatchScratch::MatchScratch() {
    m_data = pcre2_match_data_create(kOvectorPairs, nullptr);
    m_context = pcre2_match_context_create(nullptr);
    m_stack = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
    if (m_data == nullptr || m_context == nullptr) {
        release();
        throw std::bad_alloc();
    }
    // Without a stack of its own the JIT falls back to a small one on the machine stack.
    if (m_stack != nullptr) pcre2_jit_stack_assign(m_context, nullptr, m_stack);
}

MatchScratch::~MatchScratch() { release(); }

void MatchScratch::release() {
    if (m_stack != nullptr) pcre2_jit_stack_free(m_stack);
    if (m_context != nullptr) pcre2_match_context_free(m_context);
    if (m_data != nullptr) pcre2_match_data_free(m_data);
    m_stack = nullptr;
    m_context = nullptr;
    m_data = nullptr;
}

base::Result<bool> MatchScratch::find(const Regex& regex, std::string_view text, std::size_t start) {
    int rc = pcre2_match(regex.code(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start, 0, m_data,
                         m_context);
    if (rc == PCRE2_ERROR_NOMATCH) {
        m_groups = 0;
        return false;
    }
    if (rc < 0) {
        m_groups = 0;
        return base::fail(engine_message(rc));
    }
    // rc == 0 would mean the vector is too small; it holds every group of these expressions.
    m_groups = rc == 0 ? static_cast<int>(kOvectorPairs) : rc;
    return true;
}

Span MatchScratch::group(int index) const {
    if (index < 0 || index >= m_groups) return {};
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(m_data);
    PCRE2_SIZE start = ovector[2 * index];
    PCRE2_SIZE end = ovector[2 * index + 1];
    if (start == PCRE2_UNSET) return {};
    return Span{start, end};
}

} // namespace quillmark::secrets
