// The `ephemeral.port` files through which the tools of the family publish the local port they
// listen on: publishing and withdrawing our own, reading ours and the tracker's, and putting
// such a port into a configured URL (the port a project prefers is in preferred_port.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/result.h"

namespace quillmark::config {

// The source label of a port taken from the tracker's port file.
inline constexpr std::string_view kBrindletPortFileLabel = ".kest/brindlet/ephemeral.port";

struct PublishedPort {
    uint16_t port;
    std::string_view label;
};

// The port that a port file's text names: after trimming white space at both ends, an optional
// "+" and one or more decimal digits (leading zeros allowed) whose value lies in 1..65535.
std::optional<uint16_t> parse_port_text(std::string_view text);

// The port in the file at `path` by the rules above; nothing for a missing, unreadable,
// non-regular or non-UTF-8 file.
std::optional<uint16_t> read_port_file_at(const std::filesystem::path& path);

// The tracker's published port, `<project root>/.kest/brindlet/ephemeral.port`, with its label.
std::optional<PublishedPort> read_brindlet_port_file(const std::filesystem::path& project_root);

// Our published port: `ephemeral.port` in the project's store directory.
std::optional<uint16_t> read_port_file(const std::filesystem::path& project_root);

// Publishes `port` as "<port>\n" in the store directory (created when missing), replacing an
// earlier file in one step; the file is owner-only. Returns the first failure.
base::Result<void> write_port_file(const std::filesystem::path& project_root, uint16_t port);

// Removes our port file only while it still names `port`, so that the file of a later server of
// the same project stays, also one written while the removal runs. Never fails.
void remove_port_file_if_ours(const std::filesystem::path& project_root, uint16_t port);

namespace detail {
// remove_port_file_if_ours on the file at `file`; `taken` runs once the file is moved aside.
void remove_port_file_at(const std::filesystem::path& file, uint16_t port, const std::function<void()>& taken);
} // namespace detail

// `url` with its port replaced by, or extended with, `port`; a text without "://" comes back
// unchanged. Never fails.
std::string rewrite_url_port(std::string_view url, uint16_t port);

} // namespace quillmark::config
