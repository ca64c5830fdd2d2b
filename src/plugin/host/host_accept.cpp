// Accepting the entities, edges and unresolved call sites of one reply, each on its own: the
// first refusal that applies becomes a host finding and the record is skipped.
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "base/utf8/utf8.h"
#include "config/jail/jail.h"
#include "plugin/host/host.h"
#include "plugin/records/entity_id.h"
#include "plugin/records/record_checks.h"

namespace quillmark::plugin::host {
namespace {

bool declared(const std::vector<std::string>& kinds, const std::string& kind) {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// The id built from the plug-in id, kind and qualified name, or "<invalid: …>" naming why it
// cannot be built.
std::string expected_entity_id(std::string_view plugin_id, std::string_view kind, std::string_view qualified_name) {
    auto id = records::EntityId::make(plugin_id, kind, qualified_name);
    if (id.ok()) return id->str();
    return "<invalid: " + id.error().message() + ">";
}

std::optional<std::uint64_t> file_length(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

} // namespace

base::Result<std::optional<std::string>> PluginHost::contain_source_path(const std::string& path) {
    // A relative path names a file of the project, whatever the program's working directory.
    std::filesystem::path candidate(path);
    if (!path.empty() && candidate.is_relative()) candidate = m_project_root / candidate;
    // The root is canonical since the spawn: only the candidate is resolved.
    auto resolved = config::jail::resolve_within_canonical_root(m_project_root.native(), candidate);
    if (resolved.ok()) return std::optional<std::string>(std::move(resolved).value());

    const auto* jail = resolved.error().find<config::jail::JailError>();
    bool canonical_known = jail != nullptr && jail->kind != config::jail::JailError::Kind::Canonicalize;
    QM_TRY(record_host_finding(records::finding_path_escape(canonical_known ? base::utf8::lossy(jail->path) : path)));
    if (!m_path_escapes.record()) return std::optional<std::string>();
    QM_TRY(record_host_finding(records::finding_disabled_path_escape()));
    best_effort_shutdown("best-effort shutdown after path-escape breaker failed");
    return host_error(PathEscapeBreakerTripped{});
}

base::Result<std::vector<AcceptedEntity>> PluginHost::accept_entities(
    std::vector<base::Result<records::RawEntity>> entities, const std::string* proved) {
    std::vector<AcceptedEntity> accepted;
    // A reply's entities nearly all name the one file answered: its canonical form, once found
    // inside the root, serves the entities after it that name it alike, instead of a realpath
    // walk an entity; a path the caller's jail open proved is found already. A path that was
    // refused is checked again each time, so each refusal is still its own finding.
    std::optional<std::pair<std::string, std::string>> contained;
    if (proved != nullptr) contained.emplace(*proved, *proved);
    accepted.reserve(entities.size());
    for (auto& decoded : entities) {
        if (!decoded.ok()) {
            QM_TRY(record_host_finding(records::finding_malformed_entity(decoded.error().joined())));
            continue;
        }
        records::RawEntity& entity = *decoded;
        if (auto over = records::check_entity_fields(entity)) {
            QM_TRY(record_host_finding(records::finding_entity_field_oversize(over->field, over->actual_bytes, over->limit_bytes)));
            continue;
        }
        if (!declared(m_manifest.ontology.entity_kinds, entity.kind)) {
            QM_TRY(record_host_finding(records::finding_undeclared_kind(entity.kind, entity.qualified_name)));
            continue;
        }
        std::string expected = expected_entity_id(m_manifest.plugin.plugin_id, entity.kind, entity.qualified_name);
        if (entity.id != expected) {
            QM_TRY(record_host_finding(records::finding_entity_id_mismatch(entity.id, expected)));
            continue;
        }
        std::optional<std::string> source_path;
        if (contained && contained->first == entity.source.file_path) {
            source_path = contained->second;
        } else {
            source_path = QM_TRY(contain_source_path(entity.source.file_path));
            if (!source_path) continue;
            contained.emplace(entity.source.file_path, *source_path);
        }
        QM_TRY(charge_record_cap());
        records::apply_briefing_block(*m_flagged, *m_scanned, entity, *source_path);
        accepted.push_back(AcceptedEntity{std::move(expected), entity.kind, entity.qualified_name,
                                          std::move(*source_path), std::move(entity)});
    }
    return accepted;
}

base::Result<std::vector<AcceptedEdge>> PluginHost::accept_edges(std::vector<base::Result<records::RawEdge>> edges) {
    std::vector<AcceptedEdge> accepted;
    accepted.reserve(edges.size());
    for (auto& decoded : edges) {
        if (!decoded.ok()) {
            QM_TRY(record_host_finding(records::finding_malformed_edge(decoded.error().joined())));
            continue;
        }
        records::RawEdge& edge = *decoded;
        if (auto over = records::check_edge_fields(edge)) {
            QM_TRY(record_host_finding(records::finding_edge_field_oversize(over->field, over->actual_bytes, over->limit_bytes)));
            continue;
        }
        if (!declared(m_manifest.ontology.edge_kinds, edge.kind)) {
            QM_TRY(record_host_finding(records::finding_undeclared_edge_kind(edge.kind, edge.from_id, edge.to_id)));
            continue;
        }
        QM_TRY(charge_record_cap());
        accepted.push_back(AcceptedEdge{std::move(edge)});
    }
    return accepted;
}

base::Result<records::AnalyzeFileStats> PluginHost::accept_unresolved_call_sites(
    records::AnalyzeFileStats stats, const std::vector<AcceptedEntity>& entities, const std::filesystem::path& file_path) {
    std::set<std::string, std::less<>> accepted_ids;
    for (const AcceptedEntity& entity : entities) accepted_ids.insert(entity.id);
    std::optional<std::uint64_t> length = file_length(file_path);

    std::vector<records::UnresolvedCallSite> kept;
    for (records::UnresolvedCallSite& site : stats.unresolved_call_sites) {
        if (auto reason = records::validate_unresolved_call_site(site, accepted_ids, length)) {
            QM_TRY(record_host_finding(records::finding_malformed_unresolved_call_site(site, *reason)));
            continue;
        }
        kept.push_back(std::move(site));
    }
    stats.unresolved_call_sites = std::move(kept);
    return stats;
}

} // namespace quillmark::plugin::host
