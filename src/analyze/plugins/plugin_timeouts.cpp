// Reading the plug-in deadlines from the environment.
#include "analyze/plugins/plugin_timeouts.h"

#include <cstdlib>
#include <limits>
#include <string>

namespace quillmark::analyze::plugins {

std::optional<std::uint64_t> parse_timeout_ms(const char* value) {
    if (value == nullptr) return std::nullopt;
    std::string_view text(value);
    // Only one sign is dropped: in "++5" the second "+" fails the digit test below.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. For 18446744073709551615 the last step compares
        // 1844674407370955161 with the same limit and passes; with a final 6 the limit is one
        // lower and the value is refused.
        if (number > (kMax - digit) / 10) return std::nullopt;
        number = number * 10 + digit;
    }
    return number;
}

PluginTimeouts plugin_timeouts_from_env() {
    PluginTimeouts defaults;
    auto read = [](std::string_view name, std::uint64_t fallback) {
        // The fallback covers unset and unusable values alike, but "0" parses and is kept as a
        // deadline of zero.
        return parse_timeout_ms(std::getenv(std::string(name).c_str())).value_or(fallback);
    };
    PluginTimeouts out;
    out.handshake_ms = read(kHandshakeTimeoutVar, defaults.handshake_ms);
    out.file_ms = read(kFileTimeoutVar, defaults.file_ms);
    out.shutdown_ms = read(kShutdownTimeoutVar, defaults.shutdown_ms);
    return out;
}

} // namespace quillmark::analyze::plugins
