// The once-per-process `git --version` probe that decides whether `--attr-source` is passed.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "base/utf8/utf8.h"
#include "config/git/git_runner.h"

namespace quillmark::config::git {
namespace {

// Decides whether the installed git takes `--attr-source` and caches the answer in one atomic that
// holds one of these states. The first caller finds it unknown, takes the mutex, runs git, parses
// the version text and stores yes or no; later calls read the atomic without locking. A run that
// fails or times out is stored as no, just like an old version, and is not tried again until the
// state is reset.
enum ProbeState : int { kUnknown = 0, kYes = 1, kNo = 2 };

std::atomic<int> g_state{kUnknown};
std::mutex g_probe_mutex;

// A decimal unsigned 32-bit number with an optional leading "+".
std::optional<uint32_t> parse_u32(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Tested after each digit, so the 64-bit value never exceeds ten times UINT32_MAX plus 9
        // and cannot wrap, however long the text is.
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view first_version_word(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && is_space(text[pos])) ++pos;
        size_t end = pos;
        while (end < text.size() && !is_space(text[end])) ++end;
        // In "git version 2.39.5" the words "git" and "version" are passed over and "2.39.5" is
        // returned.
        if (end > pos && text[pos] >= '0' && text[pos] <= '9') return text.substr(pos, end - pos);
        pos = end;
    }
    return {};
}

bool probe_installed_git() {
    base::ProcessSpec spec("git");
    spec.arg("--version");
    // `git --version` answers at once; one that does not is treated as unusable rather than
    // holding up every command of the program.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto output = base::run_capture(spec, "", deadline, base::CaptureLimits{64 * 1024, 64 * 1024});
    if (!output.ok() || output->timed_out || !output->status.success()) return false;
    return version_output_supports_attr_source(output->stdout_bytes);
}

} // namespace

bool version_output_supports_attr_source(std::string_view output) {
    if (!base::utf8::is_valid(output)) return false;
    std::string_view word = first_version_word(output);
    if (word.empty()) return false;
    size_t dot = word.find('.');
    if (dot == std::string_view::npos) return false;
    std::string_view rest = word.substr(dot + 1);
    std::optional<uint32_t> major = parse_u32(word.substr(0, dot));
    // Takes the text up to the second dot, or all of it when there is none: "2.40.1" gives 40,
    // while "2.40-rc1" leaves "40-rc1", which is no number, and the answer is no.
    std::optional<uint32_t> minor = parse_u32(rest.substr(0, rest.find('.')));
    if (!major || !minor) return false;
    return *major > 2 || (*major == 2 && *minor >= 40);
}

bool git_supports_attr_source() {
    int state = g_state.load(std::memory_order_acquire);
    if (state != kUnknown) return state == kYes;
    std::lock_guard lock(g_probe_mutex);
    // Read again under the lock: another thread may have finished the probe while this one waited,
    // and git need not run twice.
    state = g_state.load(std::memory_order_acquire);
    if (state != kUnknown) return state == kYes;
    bool yes = probe_installed_git();
    g_state.store(yes ? kYes : kNo, std::memory_order_release);
    return yes;
}

void reset_attr_source_probe_for_tests(std::optional<bool> answer) {
    std::lock_guard lock(g_probe_mutex);
    g_state.store(!answer ? kUnknown : *answer ? kYes : kNo, std::memory_order_release);
}

} // namespace quillmark::config::git
