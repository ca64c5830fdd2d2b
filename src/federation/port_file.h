// Reading the `ephemeral.port` files through which the tools of the family publish the local
// port they listen on, and putting such a port into a configured URL.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmark::federation {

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

// `url` with its port replaced by, or extended with, `port`; a text without "://" comes back
// unchanged. Never fails.
std::string rewrite_url_port(std::string_view url, uint16_t port);

} // namespace quillmark::federation
