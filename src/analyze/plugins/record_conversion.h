// Turning one file's checked plug-in answer into the records of its FileBatch: entity records
// with their content hashes, the "contains" edges of file-scope entities, the plug-in's edges,
// the unresolved call-site groups, signatures and statistics.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "analyze/plugins/duplicate_locator.h"
#include "analyze/plugins/plugin_batch.h"
#include "base/errors/result.h"
#include "plugin/host/host.h"

namespace quillmark::analyze::plugins {

// What the conversion keeps across the files of one plug-in dispatch.
struct ConversionState {
    explicit ConversionState(std::set<std::string> prior_file_scope_claims,
                             std::map<std::string, std::string> prior_locator_paths)
        : claimed_file_scope(std::move(prior_file_scope_claims)), duplicates(std::move(prior_locator_paths)),
          accepted_ids(duplicates) {}
    // The accepted ids mark the claims of this state's own index, so a moved state's marks are
    // pointed at the index that moved with them.
    ConversionState(ConversionState&& other) noexcept;
    ConversionState& operator=(ConversionState&& other) noexcept;

    std::set<std::string> claimed_file_scope;  // seeded with the unchanged files' file-scope locators
    std::set<std::string> accepted_file_scope; // file-scope ids accepted in this dispatch
    DuplicateLocatorIndex duplicates;
    AcceptedIds accepted_ids; // every entity id accepted in this dispatch
    std::vector<plugin::records::HostFinding> findings; // duplicate-locator findings, in raise order
};

// The files entities point at, each read and split into lines at most once per batch.
class SourceTextCache {
public:
    explicit SourceTextCache(std::filesystem::path root) : m_root(std::move(root)) {}

    // Takes the bytes of the file at `path` as read from the descriptor that its jail open
    // proved to be that path inside the root (none when that read failed), instead of opening
    // it again.
    void adopt(const std::string& path, std::optional<std::string> bytes);
    // The BLAKE3 hex of the whole file; none when it cannot be read.
    std::optional<std::string> file_hash(const std::string& path);
    // The BLAKE3 hex of lines `start`..min(`end`, line count) (1-based, inclusive) joined by
    // "\n", line ends "\n" and "\r\n" alike; none past the last line or for a file that cannot
    // be read or is not UTF-8.
    std::optional<std::string> line_range_hash(const std::string& path, std::int64_t start, std::int64_t end);

private:
    struct Entry {
        std::optional<std::string> bytes;
        bool split = false;
        bool utf8 = false;
        bool crlf = false; // some line ended in "\r\n"
        std::vector<std::string_view> lines;
    };
    Entry& entry(const std::string& path);

    std::filesystem::path m_root;
    std::map<std::string, std::unique_ptr<Entry>> m_files;
};

struct FileConversionContext {
    std::string_view plugin_id;
    const std::filesystem::path& project_root;
    const std::string& opened_path; // the safely opened path, for the log
    const RoleKinds& role_kinds;
    std::string_view timestamp; // created_at and updated_at of every record of the batch
    SourceTextCache& texts;     // the batch's source texts
};

// Appends the answer's records to `batch`, whose first entity is the core file entity already.
// Fails, without touching anything further, with the text of the first invalid call-site rule.
base::Result<void> convert_file_result(plugin::host::AnalyzeFileOutput output, FileBatch& batch,
                                       ConversionState& state, const FileConversionContext& context);

// The unresolved call-site groups of the batch's callers (its entities are in place), or the
// text of the first rule a listed site breaks.
base::Result<void> convert_call_sites(const plugin::records::AnalyzeFileStats& stats, FileBatch& batch,
                                      const RoleKinds& role_kinds, std::string_view timestamp);

// The part of a qualified name after its last ".", or the whole name.
std::string short_name_of(std::string_view qualified_name);
// The line range of `source.extra.source_range` when both ends are integers, start >= 1 and
// end >= start.
std::optional<std::pair<std::int64_t, std::int64_t>> source_line_range(const plugin::records::JsonMap& source_extra);
// BLAKE3 hex of the caller id, both byte offsets as 8 bytes big-endian, and the callee text.
std::string call_site_key(std::string_view caller_id, std::int64_t start, std::int64_t end, std::string_view callee);

} // namespace quillmark::analyze::plugins
