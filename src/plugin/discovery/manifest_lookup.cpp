// Where a plug-in's manifest lies, and reading it under the size cap.
#include "base/files/fd.h"
#include "plugin/discovery/discovery.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "base/ids/hash.h"
#include "config/paths/safe_open.h"
#include "plugin/manifest/manifest_parse.h"

namespace quillmark::plugin::discovery {
namespace {

namespace fs = std::filesystem;

DiscoveryError io_error(const fs::path& path, int errnum) {
    DiscoveryError error;
    error.kind = DiscoveryError::Kind::Io;
    error.path = path;
    error.errnum = errnum;
    return error;
}

std::vector<std::string> components(const fs::path& path) {
    std::vector<std::string> out;
    for (const fs::path& part : path) {
        const std::string& text = part.native();
        // A trailing separator shows as an empty element; "." counts only at the start.
        if (text.empty() || (text == "." && !out.empty())) continue;
        out.push_back(text);
    }
    return out;
}

bool in_bin_directory(const fs::path& path, fs::path& prefix) {
    fs::path parent = path.parent_path();
    if (parent.filename() != "bin" || !parent.has_parent_path()) return false;
    prefix = parent.parent_path();
    return !prefix.empty();
}

// The manifest, or as soon as it holds more than kMaxManifestBytes, enough of it to tell that it
// is too large.
bool read_capped(int fd, std::string& out, int& errnum) {
    out.clear();
    int error = 0;
    if (base::read_fd(fd, out, error, kMaxManifestBytes) || error == EFBIG) return true;
    errnum = error;
    return false;
}

} // namespace

CandidateStatus stat_manifest(const fs::path& candidate) {
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0) {
        if (S_ISREG(st.st_mode)) return CandidateStatus{candidate, std::nullopt};
        return CandidateStatus{};
    }
    if (errno == ENOENT) return CandidateStatus{};
    return CandidateStatus{std::nullopt, io_error(candidate, errno)};
}

CandidateStatus prefix_manifest_path(const fs::path& prefix, std::string_view name) {
    return stat_manifest(prefix / "share" / "quillmark" / "plugins" / fs::path(std::string(name)) / kManifestFileName);
}

bool same_path(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

CandidateStatus find_manifest(const fs::path& executable, std::string_view name) {
    CandidateStatus beside = stat_manifest(executable.parent_path() / kManifestFileName);
    if (beside.found || beside.error) return beside;
    fs::path prefix;
    if (!in_bin_directory(executable, prefix)) return CandidateStatus{};
    CandidateStatus installed = prefix_manifest_path(prefix, name);
    if (installed.found || installed.error) return installed;
    // A link into another installation: only that installation's prefix location is tried,
    // never the directory holding the target itself.
    std::error_code ec;
    fs::path resolved = fs::canonical(executable, ec);
    if (ec || same_path(resolved, executable)) return CandidateStatus{};
    fs::path resolved_prefix;
    if (!in_bin_directory(resolved, resolved_prefix)) return CandidateStatus{};
    return prefix_manifest_path(resolved_prefix, name);
}

DiscoveryEntry load_plugin(const fs::path& executable, const fs::path& manifest_path) {
    int errnum = 0;
    // A bare reference first, so that a FIFO or device swapped in since the status read is
    // refused instead of opened.
    base::UniqueFd reference = config::open_path_reference(manifest_path, errnum);
    if (!reference) return io_error(manifest_path, errnum);
    base::UniqueFd file = config::reopen_for_reading(reference.get(), manifest_path, errnum);
    if (!file) return io_error(manifest_path, errnum);
    std::string bytes;
    if (!read_capped(file.get(), bytes, errnum)) return io_error(manifest_path, errnum);
    if (bytes.size() > kMaxManifestBytes) {
        DiscoveryError error;
        error.kind = DiscoveryError::Kind::ManifestTooLarge;
        error.path = manifest_path;
        return error;
    }
    auto parsed = manifest::parse_manifest(bytes);
    if (!parsed.ok()) {
        DiscoveryError error;
        error.kind = DiscoveryError::Kind::ManifestParse;
        error.path = manifest_path;
        const auto* refusal = parsed.error().find<manifest::ManifestError>();
        error.manifest_error = refusal ? *refusal : manifest::ManifestError::malformed(parsed.error().message());
        return error;
    }
    return DiscoveredPlugin{executable, manifest_path, std::move(parsed).value(), base::blake3_hex(bytes)};
}

} // namespace quillmark::plugin::discovery
