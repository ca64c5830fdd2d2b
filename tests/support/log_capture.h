// Routes the program's log lines into a string for one test's scope, at info level and above
// unless given other filter directives ("debug", "target=debug").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmark::testing {

class LogCapture {
public:
    LogCapture();
    // Fails the test when `directives` do not parse.
    explicit LogCapture(std::string_view directives);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::string& lines() const { return m_lines; }
    void clear() { m_lines.clear(); }
    bool contains(std::string_view needle) const { return m_lines.find(needle) != std::string::npos; }
    // Occurrences of `needle`, not overlapping.
    std::size_t count(std::string_view needle) const;

private:
    std::string m_lines;
};

} // namespace quillmark::testing
