// Which sanitizer the test binary runs under, for the few tests that cannot run under one and
// skip only there, saying why.
#pragma once

namespace quillmark::testing {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kUnderThreadSanitizer = true;
#else
inline constexpr bool kUnderThreadSanitizer = false;
#endif

} // namespace quillmark::testing

#define QM_SKIP_UNDER_THREAD_SANITIZER(why)                                                                  \
    if (::quillmark::testing::kUnderThreadSanitizer) GTEST_SKIP() << "not under ThreadSanitizer: " << why
