// Structured logging to standard error: events with a level, a target (a module path such as
// `quillmark::serve`), a message and named fields, filtered by directives from QUILLMARK_LOG.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/result.h"

namespace quillmark::base::log {

enum class Level { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// A filter level: one of the event levels, or Off.
enum class LevelFilter { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4, Off = 5 };

struct Field {
    std::string key;
    std::string value;
};

// One directive: a level for every target (`target` empty) or for a target and its children.
struct Directive {
    std::string target;
    LevelFilter level;
};

class Filter {
public:
    // Comma-separated directives, each a bare level or `target=level`. Blank entries are
    // skipped; an empty text yields a filter without directives, which lets errors through.
    static Result<Filter> parse(std::string_view text);
    static Filter info() { return Filter({Directive{"", LevelFilter::Info}}); }

    bool enabled(Level level, std::string_view target) const;
    const std::vector<Directive>& directives() const { return m_directives; }

private:
    explicit Filter(std::vector<Directive> directives) : m_directives(std::move(directives)) {}
    std::vector<Directive> m_directives;
};

// The filter the program uses: the directives of `value` (QUILLMARK_LOG), or "info" when the
// variable is unset, not UTF-8, or holds a directive that does not parse.
// The variable the filter is read from at start-up (and named in advice on seeing more).
inline constexpr char kLogFilterVariable[] = "QUILLMARK_LOG";

Filter filter_from_env_value(const char* value);

// Installs the process-wide logger once. Returns false when one is installed already.
bool install(Filter filter, bool colours);

// For tests: route lines to a string instead of standard error, or back (nullptr).
void capture_for_tests(std::string* sink, Filter filter);

bool enabled(Level level, std::string_view target);
void emit(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});
void emit(Level level, std::string_view target, std::string_view message, const std::vector<Field>& fields);

// Renders one line as the logger writes it (without the time stamp when `timestamp` is empty).
std::string render_line(std::string_view timestamp, Level level, std::string_view target, std::string_view message,
                        const std::vector<Field>& fields, bool colours);

inline void trace(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    if (enabled(Level::Trace, target)) emit(Level::Trace, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    if (enabled(Level::Debug, target)) emit(Level::Debug, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    if (enabled(Level::Info, target)) emit(Level::Info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    if (enabled(Level::Warn, target)) emit(Level::Warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    if (enabled(Level::Error, target)) emit(Level::Error, target, message, fields);
}

} // namespace quillmark::base::log
