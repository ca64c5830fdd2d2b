// The two records the per-file loop makes itself: the core file entity that heads every
// batch, and the filter of the held-back "imports" edges.
#include <fmt/format.h>

#include "analyze/plugins/file_analysis.h"
#include "analyze/plugins/file_analysis_anchor.h"
#include "base/json/json.h"
#include "base/text/path_display.h"
#include "base/utf8/utf8.h"

namespace quillmark::analyze::plugins {
namespace fs = std::filesystem;

// The per-file loop calls this before converting the plug-in's answer: the id becomes the batch's
// source_file_id and the entity goes in first. An error from here ends the whole loop, not just
// this file.
base::Result<BatchEntity> core_file_entity(const fs::path& canonical_root, const std::string& opened_path,
                                           std::string_view language, const plugin::records::FlaggedPaths& flagged,
                                           const plugin::records::ScannedPaths& scanned, SourceTextCache& texts,
                                           std::string_view timestamp) {
    // The path its jail open proved canonical: resolving it again could only name it alike.
    const fs::path path(opened_path);
    CoreFileIdentity identity = QM_TRY(core_file_entity_id(canonical_root, path));
    const std::string& path_text = path.native();
    // core_file_entity_id checked only the components below the root; this also catches a
    // directory above the root whose name is not UTF-8, since the full path is stored in the row.
    if (!base::utf8::is_valid(path_text)) return non_utf8_path_error(path_text);
    // The loop has already handed `texts` the bytes it held against the plug-in's answer, so the
    // hash belongs to the same reading as the graph stored with it.
    std::optional<std::string> hash = texts.file_hash(path_text);
    if (!hash) return base::fail("read source file " + path_text);

    base::Json properties = {{"language", std::string(language)}};
    // A flagged path takes its own reason even if it was also scanned; one in neither set is
    // blocked as unscanned. Only a path that was scanned and not flagged goes without the key.
    if (auto reason = flagged.find(path); reason != flagged.end())
        properties[std::string(plugin::records::kBriefingBlockedKey)] = plugin::records::briefing_reason_text(reason->second);
    else if (!scanned.contains(path))
        properties[std::string(plugin::records::kBriefingBlockedKey)] =
            plugin::records::briefing_reason_text(plugin::records::BriefingReason::UnscannedSource);

    BatchEntity out;
    out.id = identity.entity_id;
    storage::EntityRecord& row = out.record.entity;
    row.id = identity.entity_id;
    row.plugin_id = "core";
    row.kind = "file";
    std::string file_name = path.filename().native();
    // Has to stay ahead of the next statement, which moves relative_path away.
    row.short_name = !file_name.empty() && base::utf8::is_valid(file_name) ? file_name : identity.relative_path;
    row.name = std::move(identity.relative_path);
    row.source_file_path = path_text;
    row.content_hash = std::move(hash);
    row.properties = base::dump_compact(properties);
    out.record.created_at = std::string(timestamp);
    out.record.updated_at = std::string(timestamp);
    return out;
}

// For `from pkg import mod` the edge may point at "x:module:pkg" with imported_name "mod"; the
// candidate "x:module:pkg.mod" is returned if it is a file-scope id. Missing or malformed
// properties give none, which leaves the edge's target as it was.
std::optional<std::string> refine_import_target(const storage::EdgeRecord& edge,
                                                const std::set<std::string>& file_scope_ids) {
    if (!edge.properties) return std::nullopt;
    auto parsed = base::parse_json(*edge.properties);
    if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
    const base::Json& props = *parsed;
    auto style = props.find("import_style");
    auto level = props.find("level");
    auto name = props.find("imported_name");
    if (style == props.end() || !style->is_string() || style->get<std::string>() != "from_import") return std::nullopt;
    // A relative import has a level above 0 and keeps the target it came with.
    if (level == props.end() || !level->is_number() || *level != 0) return std::nullopt;
    if (name == props.end() || !name->is_string()) return std::nullopt;
    const std::string member = name->get<std::string>();
    if (member.empty() || member == "*") return std::nullopt;
    std::string candidate = fmt::format("{}.{}", edge.to_id, member);
    // The member may be a function or class rather than a module; without a matching file-scope id
    // the edge stays on the module.
    if (!file_scope_ids.contains(candidate)) return std::nullopt;
    return candidate;
}

namespace {

template <class IsKnown>
std::uint64_t filter_imports(std::vector<DeferredEdge>& edges, const IsKnown& is_known,
                             const std::set<std::string>& file_scope_ids) {
    // Closed up in place: a large tree holds a hundred thousand of them at the stream's end.
    auto kept = edges.begin();
    for (auto& edge : edges) {
        // A refined target is not put to is_known: being in file_scope_ids is enough, so an edge
        // is kept even where the module it first named is unknown.
        if (auto target = refine_import_target(edge.edge, file_scope_ids)) {
            edge.edge.to_id = std::move(*target);
        } else if (!is_known(edge.edge.to_id)) {
            continue;
        }
        // Until the first drop `kept` and `edge` are the same element, and moving a record onto
        // itself could lose its strings.
        if (&*kept != &edge) *kept = std::move(edge);
        ++kept;
    }
    // Counted before the erase, which invalidates `kept`: with five edges and two dropped, `kept`
    // stands at index 3 and 5 - 3 gives 2.
    auto dropped = static_cast<std::uint64_t>(edges.end() - kept);
    edges.erase(kept, edges.end());
    return dropped;
}

} // namespace

std::uint64_t filter_import_edges(std::vector<DeferredEdge>& edges, const std::set<std::string>& known_ids,
                                  const std::set<std::string>& file_scope_ids) {
    return filter_imports(edges, [&](const std::string& id) { return known_ids.contains(id); }, file_scope_ids);
}

// Taking a predicate lets the per-file loop ask both the ids accepted in this run and those of
// unchanged files without merging the two into one set.
std::uint64_t filter_import_edges(std::vector<DeferredEdge>& edges,
                                  const std::function<bool(const std::string&)>& is_known,
                                  const std::set<std::string>& file_scope_ids) {
    return filter_imports(edges, is_known, file_scope_ids);
}

} // namespace quillmark::analyze::plugins
