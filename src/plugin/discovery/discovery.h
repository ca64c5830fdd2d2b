// Finding plug-ins: executables named "quillmark-plugin-<name>" in the absolute directories of
// PATH and beside the running program, each paired with its plugin.toml, read under a size
// cap and parsed. Directories that others may write to are refused, never scanned.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "plugin/manifest/manifest.h"
#include "plugin/manifest/manifest_error.h"

namespace quillmark::plugin::discovery {

inline constexpr std::string_view kExecutablePrefix = "quillmark-plugin-";
inline constexpr std::string_view kManifestFileName = "plugin.toml";
inline constexpr std::size_t kMaxManifestBytes = 65536;

struct DiscoveredPlugin {
    std::filesystem::path executable_path; // the search directory as written, joined with the file name
    std::filesystem::path manifest_path;
    manifest::Manifest manifest;
    std::string manifest_digest; // BLAKE3 hex of the manifest's bytes as parsed
};

struct DiscoveryError {
    enum class Kind { ManifestNotFound, ManifestParse, Io, ManifestTooLarge, WorldWritableDir };

    Kind kind = Kind::ManifestNotFound;
    // ManifestNotFound: the executable; ManifestParse, ManifestTooLarge: the manifest; Io: the
    // candidate or manifest; WorldWritableDir: the directory as written.
    std::filesystem::path path;
    std::optional<manifest::ManifestError> manifest_error; // ManifestParse
    int errnum = 0;                                         // Io

    std::string message() const;
};

using DiscoveryEntry = std::variant<DiscoveredPlugin, DiscoveryError>;

// Reads PATH (unset counts as empty) and scans it, then the running program's directory.
std::vector<DiscoveryEntry> discover_plugins();

// Scans the ":"-separated search list, then `extra_dir`, each directory once (by canonical
// path), in order. Empty and relative entries are skipped: a relative entry would make the
// directory being analysed (".", for one) a source of programs to run.
std::vector<DiscoveryEntry> scan_dirs(std::string_view search_list, const std::optional<std::filesystem::path>& extra_dir);

// One manifest candidate: found (a regular file, links followed), absent (missing, or not a
// regular file), or an Io error for any other failure to examine it.
struct CandidateStatus {
    std::optional<std::filesystem::path> found;
    std::optional<DiscoveryError> error;
};
CandidateStatus stat_manifest(const std::filesystem::path& candidate);

// stat_manifest of prefix / "share" / "quillmark" / "plugins" / name / "plugin.toml".
CandidateStatus prefix_manifest_path(const std::filesystem::path& prefix, std::string_view name);

// Equal component by component; repeated separators and interior "." do not count.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The manifest of executable `executable` with plug-in name `name`: beside it, then under the
// install prefix when it lies in a "bin" directory (first as found, then as resolved).
CandidateStatus find_manifest(const std::filesystem::path& executable, std::string_view name);

// Reads and parses a found manifest; the plug-in, or the error to list in its place.
DiscoveryEntry load_plugin(const std::filesystem::path& executable, const std::filesystem::path& manifest_path);

} // namespace quillmark::plugin::discovery
