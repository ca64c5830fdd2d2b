// The log capture of the tests.
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include "base/log/log.h"

namespace quillmark::testing {

LogCapture::LogCapture() { base::log::capture_for_tests(&m_lines, base::log::Filter::info()); }

LogCapture::LogCapture(std::string_view directives) {
    auto filter = base::log::Filter::parse(directives);
    EXPECT_TRUE(filter.ok()) << directives;
    // EXPECT_TRUE records the failure but lets the constructor go on, so a filter is still needed
    // here.
    base::log::capture_for_tests(&m_lines, filter.ok() ? std::move(filter).value() : base::log::Filter::info());
}

// Detaches the log before m_lines is destroyed, as the destructor body runs ahead of the members.
LogCapture::~LogCapture() { base::log::capture_for_tests(nullptr, base::log::Filter::info()); }

std::size_t LogCapture::count(std::string_view needle) const {
    // An empty needle would match without moving `at` on, and the loop would never end.
    if (needle.empty()) return 0;
    std::size_t n = 0;
    for (auto at = m_lines.find(needle); at != std::string::npos; at = m_lines.find(needle, at + needle.size())) ++n;
    return n;
}

} // namespace quillmark::testing
