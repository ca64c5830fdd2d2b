// The three plug-in deadlines (handshake, per file, shutdown), read once per run from the
// environment as whole milliseconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "analyze/plugins/plugin_batch.h"

namespace quillmark::analyze::plugins {

inline constexpr std::string_view kHandshakeTimeoutVar = "QUILLMARK_PLUGIN_HANDSHAKE_TIMEOUT_MS";
inline constexpr std::string_view kFileTimeoutVar = "QUILLMARK_PLUGIN_FILE_TIMEOUT_MS";
inline constexpr std::string_view kShutdownTimeoutVar = "QUILLMARK_PLUGIN_SHUTDOWN_TIMEOUT_MS";

// An optional "+" then one or more ASCII digits fitting 64 unsigned bits; anything else
// (unset, empty, spaces, a sign alone, "-", a unit, overflow) is none.
std::optional<std::uint64_t> parse_timeout_ms(const char* value);

// The deadlines from the three variables, read in the order handshake, file, shutdown; an
// unusable value gives that deadline's default (300 s, 120 s, 10 s).
PluginTimeouts plugin_timeouts_from_env();

} // namespace quillmark::analyze::plugins
