// The process-wide logger: one filter, one sink (standard error), one line per event.
#include "base/log/log.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>

#include <fmt/format.h>

#include "base/files/fd.h"
#include "base/text/ascii.h"
#include "base/utf8/utf8.h"

namespace quillmark::base::log {
namespace {

// Each event ends up in `emit`, which takes the one mutex, asks the stored filter, renders the
// line, and hands it to the capture string or to standard error. Filters come from directive text
// through `Filter::parse`, with `filter_from_env_value` falling back to the info filter when that
// text is missing or unusable. `install` and `capture_for_tests` both store a filter in this
// shared state, and until one of them has done so events are dropped.
struct State {
    std::mutex mutex;
    std::optional<Filter> filter;
    bool colours = false;
    // Borrowed, not owned: the string must outlive the capture, because `emit` appends to it until
    // the pointer is replaced.
    std::string* capture = nullptr;
};

// A function-local static is built on first use, so logging from another file's static initialiser
// still finds a constructed mutex.
State& state() {
    static State s;
    return s;
}

// Kept apart from the filter's presence: `capture_for_tests` sets and clears the filter without
// touching this flag, so capturing does not use up the single `install`.
std::atomic<bool> g_installed{false};

// The digits run opposite to the enum values: "5" gives Trace (0) and "0" gives Off (5). No result
// means "not a level", which lets `parse` try a bare word as a target.
std::optional<LevelFilter> parse_level(std::string_view text) {
    const std::string lower = ascii_lower(text);
    if (lower == "trace" || lower == "5") return LevelFilter::Trace;
    if (lower == "debug" || lower == "4") return LevelFilter::Debug;
    if (lower == "info" || lower == "3") return LevelFilter::Info;
    if (lower == "warn" || lower == "2") return LevelFilter::Warn;
    if (lower == "error" || lower == "1") return LevelFilter::Error;
    if (lower == "off" || lower == "0") return LevelFilter::Off;
    return std::nullopt;
}

bool valid_target(std::string_view t) {
    if (t.empty()) return false;
    for (char c : t) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// A directive for `target` applies to that module and every module below it.
bool target_matches(std::string_view directive, std::string_view target) {
    // This test also guarantees that `target` is at least as long as `directive`, so the `substr`
    // below cannot throw. Directive `a::b` matches `a::b` and `a::b::c`, but not `a::bc`, where
    // the rest is "c".
    if (target.substr(0, directive.size()) != directive) return false;
    return target.size() == directive.size() || target.substr(directive.size(), 2) == "::";
}

// Four-letter names carry a leading blank so that the targets line up in one column.
const char* level_name(Level l) {
    switch (l) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return " INFO";
    case Level::Warn: return " WARN";
    case Level::Error: return "ERROR";
    }
    return "?";
}

const char* level_colour(Level l) {
    switch (l) {
    case Level::Trace: return "\x1b[35m";
    case Level::Debug: return "\x1b[34m";
    case Level::Info: return "\x1b[32m";
    case Level::Warn: return "\x1b[33m";
    case Level::Error: return "\x1b[31m";
    }
    return "";
}

std::string now_timestamp() {
    auto now = std::chrono::system_clock::now();
    auto secs = std::chrono::time_point_cast<std::chrono::seconds>(now);
    // What is left after whole seconds are taken off, 0 to 999999, hence the six padded digits in
    // the format.
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now - secs).count();
    std::time_t t = std::chrono::system_clock::to_time_t(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
}

} // namespace

Result<Filter> Filter::parse(std::string_view text) {
    std::vector<Directive> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        std::string_view part = trim_ascii_blanks(text.substr(start, comma - start));
        start = comma + 1;
        if (part.empty()) {
            // Tells a blank last piece from a blank one in the middle. For "info," the second
            // round starts at 5, equal to the size, finds nothing and stops; for "a,,b" the blank
            // piece is skipped.
            if (comma == text.size()) break;
            continue;
        }
        size_t eq = part.find('=');
        if (eq == std::string_view::npos) {
            // Levels are tried before targets, so a bare `info` or `3` sets the general level; a
            // module of that name needs the `target=level` form.
            if (auto level = parse_level(part)) {
                out.push_back(Directive{"", *level});
                continue;
            }
            // A bare target enables everything below it.
            if (!valid_target(part)) return fail(fmt::format("invalid filter directive `{}`", part));
            out.push_back(Directive{std::string(part), LevelFilter::Trace});
            continue;
        }
        std::string_view target = trim_ascii_blanks(part.substr(0, eq));
        auto level = parse_level(trim_ascii_blanks(part.substr(eq + 1)));
        // One bad directive refuses the whole text. `=debug` fails on its empty target, and
        // `a=b=debug` fails because the split is at the first `=`, leaving "b=debug" as the level.
        if (!level || !valid_target(target)) return fail(fmt::format("invalid filter directive `{}`", part));
        out.push_back(Directive{std::string(target), *level});
    }
    return Filter(std::move(out));
}

bool Filter::enabled(Level level, std::string_view target) const {
    // The most specific directive that names this target wins; later ones win ties.
    const Directive* best = nullptr;
    for (const auto& d : m_directives) {
        if (!d.target.empty() && !target_matches(d.target, target)) continue;
        // Matching directives are all prefixes of the same target, so the longer is the more
        // specific. With "info,a=warn,a::b=trace", target `a::b::c` meets lengths 0, 1 and 4 and
        // gets Trace.
        if (best == nullptr || d.target.size() >= best->target.size()) best = &d;
    }
    LevelFilter limit = best ? best->level : LevelFilter::Error;
    // Both enums number Trace to Error alike, so the casts compare directly: Warn (3) passes a
    // limit of Info (2). Reordering one enum would break this.
    return static_cast<int>(level) >= static_cast<int>(limit) && limit != LevelFilter::Off;
}

Filter filter_from_env_value(const char* value) {
    if (value == nullptr) return Filter::info();
    std::string_view text(value);
    if (!utf8::is_valid(text)) return Filter::info();
    auto parsed = Filter::parse(text);
    if (!parsed) return Filter::info();
    return std::move(parsed).value();
}

bool install(Filter filter, bool colours) {
    bool expected = false;
    // The exchange lets exactly one of several concurrent callers through; the others return
    // before touching the state.
    if (!g_installed.compare_exchange_strong(expected, true)) return false;
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.filter = std::move(filter);
    s.colours = colours;
    return true;
}

void capture_for_tests(std::string* sink, Filter filter) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.capture = sink;
    // The filter changes together with the sink under one lock, so no event sees a new sink with
    // the old filter. A null sink leaves no filter.
    s.filter = sink ? std::optional<Filter>(std::move(filter)) : std::nullopt;
    s.colours = false;
}

// The answer can be stale once the lock is released, so `emit` asks the filter again under its own
// lock.
bool enabled(Level level, std::string_view target) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.filter && s.filter->enabled(level, target);
}

// Uses only its arguments, so it needs no lock. Without time stamp or colours, Info, target `a`,
// message `m` and field `k`=`v` give " INFO a: m k=v" and a newline.
std::string render_line(std::string_view timestamp, Level level, std::string_view target, std::string_view message,
                        const std::vector<Field>& fields, bool colours) {
    std::string line;
    if (!timestamp.empty()) {
        if (colours) line += "\x1b[2m";
        line += timestamp;
        if (colours) line += "\x1b[0m";
        line += ' ';
    }
    if (colours) line += level_colour(level);
    line += level_name(level);
    if (colours) line += "\x1b[0m";
    line += ' ';
    if (colours) line += "\x1b[2m";
    line += target;
    line += ':';
    if (colours) line += "\x1b[0m";
    line += ' ';
    line += message;
    for (const auto& f : fields) {
        line += ' ';
        if (colours) line += "\x1b[3m";
        line += f.key;
        // The reset ends the key's italics before dimming starts; otherwise the equals sign would
        // be italic too.
        if (colours) line += "\x1b[0m\x1b[2m";
        line += '=';
        if (colours) line += "\x1b[0m";
        line += f.value;
    }
    line += '\n';
    return line;
}

void emit(Level level, std::string_view target, std::string_view message, const std::vector<Field>& fields) {
    auto& s = state();
    // Held through the write, so lines from different threads do not mix. The mutex is not
    // recursive: nothing called from here may log.
    std::lock_guard lock(s.mutex);
    if (!s.filter || !s.filter->enabled(level, target)) return;
    if (s.capture != nullptr) {
        *s.capture += render_line("", level, target, message, fields, false);
        return;
    }
    // A log line that cannot be written has nowhere else to go.
    (void)write_all(STDERR_FILENO, render_line(now_timestamp(), level, target, message, fields, s.colours));
}

void emit(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
    // The explicit vector selects the other overload; passing `fields` on unchanged would call
    // this function again without end.
    emit(level, target, message, std::vector<Field>(fields));
}

} // namespace quillmark::base::log
