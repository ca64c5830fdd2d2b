// Reading secrets-baseline.yaml: the YAML shape first, then the checks in their fixed order.
#include <optional>

#include <fmt/format.h>

#include "base/text/unicode_trim.h"
#include "config/yaml/yaml_decode.h"
#include "config/yaml/yaml_tree.h"
#include "secrets/baseline/baseline.h"

namespace quillmark::secrets {
namespace {

namespace yaml = config::yaml;

// Turns YAML text into a SecretBaseline in two passes. read_raw decodes the text into raw records,
// where type and hash are still plain strings and a justification may be absent; its failures come
// out as Parse errors. parse_baseline then checks version, paths and justifications over the whole
// file before it converts the first entry. The first check that fails decides the error.
struct RawEntry {
    std::string type;
    std::string hashed_secret;
    std::uint32_t line_number = 0;
    bool is_secret = true;
    std::optional<std::string> justification;
};

// Holds the values before their meaning is checked, so that the version is judged before a wrong
// type or hash further down.
struct RawBaseline {
    std::string version;
    PathMap<std::vector<RawEntry>> results;
};

base::Error parse_error(std::string text) {
    BaselineError error;
    error.kind = BaselineError::Kind::Parse;
    error.text = std::move(text);
    return base::Error::typed(std::move(error));
}

base::Error as_parse_error(const base::Error& error) { return parse_error(error.message()); }

// The error points at the record's own mark, since an absent field has no place of its own.
base::Error missing_field(std::string_view path, const yaml::Node& node, std::string_view name) {
    return yaml::read_error(path, node.mark, fmt::format("missing field `{}`", name));
}

base::Result<RawEntry> read_entry(const yaml::Node& node, const std::string& path) {
    RawEntry entry;
    // Presence is kept apart from the values: an empty string or a 0 could not be told from a
    // field that was never read.
    bool has_type = false, has_hash = false, has_line = false;
    // Makes a reader that stores the string and sets `seen` once the read has succeeded. It holds
    // references to locals of read_entry, so it must not outlive that call.
    auto text_field = [](std::string& target, bool& seen) {
        return [&target, &seen](const yaml::Node& value, const std::string& at) -> base::Result<void> {
            target = QM_TRY(yaml::read_string(value, at));
            seen = true;
            return base::ok();
        };
    };
    // is_secret and justification have no presence flag. Without is_secret the default true stands
    // and the entry acknowledges nothing; an absent justification is left for parse_baseline to
    // report.
    const std::vector<yaml::FieldReader> fields = {
        {{"type"}, text_field(entry.type, has_type)},
        {{"hashed_secret"}, text_field(entry.hashed_secret, has_hash)},
        {{"line_number"},
         [&](const yaml::Node& value, const std::string& at) -> base::Result<void> {
             entry.line_number = QM_TRY(yaml::read_u32(value, at));
             has_line = true;
             return base::ok();
         }},
        yaml::field({"is_secret"}, entry.is_secret, yaml::read_bool),
        yaml::field({"justification"}, entry.justification, yaml::read_optional_string),
    };
    QM_TRY(yaml::read_record(node, path, "struct RawBaselineEntry", fields, yaml::UnknownKeys::Ignore));
    if (!has_type) return missing_field(path, node, "type");
    if (!has_hash) return missing_field(path, node, "hashed_secret");
    if (!has_line) return missing_field(path, node, "line_number");
    return entry;
}

base::Result<PathMap<std::vector<RawEntry>>> read_results(const yaml::Node& node, const std::string& path) {
    PathMap<std::vector<RawEntry>> results;
    // A `results:` key with nothing after it means no entries, not a wrong type.
    if (node.is_null()) return results;
    if (!node.is_mapping()) return yaml::invalid_type(node, path, "a map");
    for (const yaml::Entry& item : node.entries) {
        if (!item.key.is_scalar()) return yaml::invalid_type(item.key, path, "a path string");
        const std::string at = yaml::child_path(path, item.key.text);
        if (!item.value.is_sequence()) return yaml::invalid_type(item.value, at, "a sequence");
        std::vector<RawEntry> entries;
        for (std::size_t i = 0; i < item.value.items.size(); ++i)
            entries.push_back(QM_TRY(read_entry(item.value.items[i], yaml::element_path(at, i))));
        // A path given twice keeps its first spelling and takes the later list.
        results[std::filesystem::path(item.key.text)] = std::move(entries);
    }
    return results;
}

// Text without any document: nothing but white space and comments.
bool holds_no_document(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '#') {
            std::size_t end = text.find('\n', i);
            if (end == std::string_view::npos) return true;
            i = end + 1;
            continue;
        }
        // Any other byte ends the search, so a file with just `---` goes on to the YAML parser.
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
        ++i;
    }
    return true;
}

base::Result<RawBaseline> read_raw(std::string_view text) {
    // An empty file is therefore a Parse error, unlike a missing one, which read_baseline_file
    // takes as the empty baseline.
    if (holds_no_document(text)) return base::fail("the file holds no YAML document");
    yaml::Node root = QM_TRY(yaml::parse_document(text));
    RawBaseline raw;
    bool has_version = false;
    const std::vector<yaml::FieldReader> fields = {
        {{"version"},
         [&](const yaml::Node& value, const std::string& at) -> base::Result<void> {
             raw.version = QM_TRY(yaml::read_string(value, at));
             // Should read_string let a null through, the version still counts as absent, not as a
             // mismatch.
             has_version = !value.is_null();
             return base::ok();
         }},
        {{"results"},
         [&](const yaml::Node& value, const std::string& at) -> base::Result<void> {
             raw.results = QM_TRY(read_results(value, at));
             return base::ok();
         }},
    };
    if (root.is_null()) return missing_field("", root, "version");
    QM_TRY(yaml::read_record(root, "", "struct RawBaseline", fields, yaml::UnknownKeys::Ignore));
    if (!has_version) return missing_field("", root, "version");
    return raw;
}

// Judges the text alone and never asks the file system. Whole components are compared: `a/../b` is
// refused although it resolves inside the project, while `a..b` passes.
bool escapes_project(std::string_view path) {
    if (path.empty() || path.front() == '/') return true;
    std::size_t i = 0;
    // For `a/..` the second round starts at 2 and compares bytes 2 and 3; i then becomes 5, past
    // the size of 4. After a trailing slash i equals the size and substr gives an empty component.
    while (i <= path.size()) {
        std::size_t end = path.find('/', i);
        if (end == std::string_view::npos) end = path.size();
        if (path.substr(i, end - i) == "..") return true;
        i = end + 1;
    }
    return false;
}

} // namespace

base::Result<SecretBaseline> parse_baseline(std::string_view text) {
    auto read = read_raw(text);
    if (!read.ok()) return as_parse_error(read.error());
    RawBaseline raw = std::move(read).value();

    if (raw.version != kBaselineVersion) {
        BaselineError error;
        error.kind = BaselineError::Kind::UnsupportedVersion;
        error.text = raw.version;
        return base::Error::typed(std::move(error));
    }
    // The map is in path order, so of several bad paths the first in that order is reported, not
    // the first in the file.
    for (const auto& [file, entries] : raw.results) {
        if (!escapes_project(file.native())) continue;
        BaselineError error;
        error.kind = BaselineError::Kind::InvalidPath;
        error.file = file;
        return base::Error::typed(std::move(error));
    }
    // Gathered over all files instead of stopping at the first, because load_secret_baseline makes
    // findings of the whole list. A blank justification counts as a missing one.
    std::vector<MissingJustification> missing;
    for (const auto& [file, entries] : raw.results)
        for (const RawEntry& entry : entries)
            if (!entry.justification || base::is_blank(*entry.justification)) missing.push_back({file, entry.line_number});
    if (!missing.empty()) {
        BaselineError error;
        error.kind = BaselineError::Kind::MissingJustifications;
        error.entries = std::move(missing);
        return base::Error::typed(std::move(error));
    }

    SecretBaseline baseline;
    baseline.version = raw.version;
    for (auto& [file, entries] : raw.results) {
        // Made before the inner loop, so that a path with an empty list is still a key of the
        // result.
        std::vector<BaselineEntry>& converted = baseline.results[file];
        for (RawEntry& entry : entries) {
            auto kind = detector_kind_from_type(entry.type);
            // Type comes before hash within an entry, and an earlier entry's bad hash comes before
            // a later one's bad type.
            if (!kind.ok()) return unsupported_type_error(file, entry.line_number, entry.type);
            auto hash = parse_hashed_secret(entry.hashed_secret);
            if (!hash.ok()) return invalid_hash_error(file, entry.line_number, hash.error().message());
            // Dereferencing the justification relies on the check above: an entry without one has
            // already ended the parse.
            converted.push_back({*kind, *hash, entry.line_number, entry.is_secret, std::move(*entry.justification)});
        }
    }
    return baseline;
}

} // namespace quillmark::secrets
