// Port-file reading and port rewriting of sibling URLs.
#include "config/ports/port_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/errors/os_error.h"
#include "base/files/atomic_file.h"
#include "base/text/unicode_trim.h"
#include "base/utf8/utf8.h"
#include "config/paths/safe_open.h"
#include "config/store/store_paths.h"

namespace quillmark::config {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view text) {
    for (char c : text)
        if (!is_digit(c)) return false;
    return true;
}

constexpr const char* kPortFileName = "ephemeral.port";

} // namespace

std::optional<uint16_t> parse_port_text(std::string_view text) {
    std::string_view digits = base::trim_unicode_whitespace(text);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty() || !all_digits(digits)) return std::nullopt;
    uint32_t value = 0;
    for (char c : digits) {
        value = value * 10 + static_cast<uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    if (value == 0) return std::nullopt;
    return static_cast<uint16_t>(value);
}

std::optional<uint16_t> read_port_file_at(const std::filesystem::path& path) {
    std::optional<std::string> text = config::read_regular_file(path);
    if (!text || !base::utf8::is_valid(*text)) return std::nullopt;
    return parse_port_text(*text);
}

std::optional<PublishedPort> read_brindlet_port_file(const std::filesystem::path& project_root) {
    std::optional<uint16_t> port = read_port_file_at(project_root / ".kest" / "brindlet" / "ephemeral.port");
    if (!port) return std::nullopt;
    return PublishedPort{*port, kBrindletPortFileLabel};
}

std::optional<uint16_t> read_port_file(const std::filesystem::path& project_root) {
    return read_port_file_at(config::store::resolve_store_dir(project_root) / kPortFileName);
}

base::Result<void> write_port_file(const std::filesystem::path& project_root, uint16_t port) {
    std::filesystem::path store = QM_TRY(config::store::resolve_store_dir_checked(project_root));
    std::error_code ec;
    std::filesystem::create_directories(store, ec);
    if (ec) return base::os_error(ec.value()).context(fmt::format("create {}", store.string()));
    return base::write_private_file_atomic(store / kPortFileName, fmt::format("{}\n", port));
}

void remove_port_file_if_ours(const std::filesystem::path& project_root, uint16_t port) {
    detail::remove_port_file_at(config::store::resolve_store_dir(project_root) / kPortFileName, port, {});
}

namespace detail {

// A server starting meanwhile publishes its file by renaming over ours, so a read, compare and
// unlink could remove the file it just wrote. Instead the file is moved aside in one step and
// only the file moved is compared: ours is removed; a foreign one goes back by link(), which
// never replaces, so a file published in between stays and the stale one is dropped.
// Another server stopping at the same moment may hold the file aside for the few microseconds
// of its compare; a file that stays missing for some milliseconds is gone.
void remove_port_file_at(const std::filesystem::path& file, uint16_t port, const std::function<void()>& taken) {
    auto aside = base::temporary_name(file.parent_path(), file.filename().string());
    if (!aside.ok()) return;
    for (int attempt = 0;; ++attempt) {
        if (::rename(file.c_str(), aside->c_str()) == 0) break;
        if (errno != ENOENT || attempt == 10) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const bool ours = read_port_file_at(*aside) == port;
    if (taken) taken();
    if (!ours && ::link(aside->c_str(), file.c_str()) != 0 && errno != EEXIST) {
        // No hard links on this file system: a rename that refuses to replace, else a plain one.
        if (::renameat2(AT_FDCWD, aside->c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) == 0) return;
        if ((errno == EINVAL || errno == ENOSYS) && ::rename(aside->c_str(), file.c_str()) == 0) return;
    }
    ::unlink(aside->c_str());
}

} // namespace detail

std::string rewrite_url_port(std::string_view url, uint16_t port) {
    size_t separator = url.find("://");
    if (separator == std::string_view::npos) return std::string(url);
    std::string_view scheme = url.substr(0, separator);
    std::string_view rest = url.substr(separator + 3);
    // The authority ends where the path, the query or the fragment begins, so a port written
    // before a "?" or "#" is still found and replaced.
    size_t authority_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authority_end);
    std::string_view tail = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
    size_t colon = authority.rfind(':');
    // Only digits after the last colon are a port; a bare colon is an empty port. A bracketed
    // IPv6 host without a port ends in "]" and stays whole.
    if (colon != std::string_view::npos && all_digits(authority.substr(colon + 1))) authority = authority.substr(0, colon);
    return fmt::format("{}://{}:{}{}", scheme, authority, port, tail);
}

} // namespace quillmark::config
