// One file's entities and edges as index records, in the plug-in's order, the first claim of
// a file-scope id winning and every collision reported through the duplicate-locator index.
#include "analyze/plugins/record_conversion.h"


#include <algorithm>
#include <span>

#include "analyze/log_target.h"
#include "base/json/json.h"
#include "base/log/log.h"

namespace quillmark::analyze::plugins {

namespace {

// The two enums are mapped by name, not cast, so their numeric values may differ. The return after
// the switch covers a value outside the enumerators.
storage::EdgeConfidence stored_confidence(plugin::records::EdgeConfidence confidence) {
    switch (confidence) {
    case plugin::records::EdgeConfidence::Resolved: return storage::EdgeConfidence::Resolved;
    case plugin::records::EdgeConfidence::Ambiguous: return storage::EdgeConfidence::Ambiguous;
    case plugin::records::EdgeConfidence::Inferred: return storage::EdgeConfidence::Inferred;
    }
    return storage::EdgeConfidence::Resolved;
}

// Takes the accepted entity by value and empties it field by field, so the order of the lines
// matters: whatever is read twice is copied or used before its move.
BatchEntity entity_record(plugin::host::AcceptedEntity accepted, bool file_scope, const std::string& file_id,
                          SourceTextCache& texts, const FileConversionContext& context) {
    plugin::records::RawEntity& raw = accepted.entity;
    BatchEntity out;
    // Copied here because the next use moves the id into the row; both must hold the same text.
    out.id = accepted.id;
    storage::EntityRecord& row = out.record.entity;
    row.id = std::move(accepted.id);
    row.plugin_id = std::string(context.plugin_id);
    row.kind = std::move(accepted.kind);
    // Derived before the qualified name is moved away on the following line.
    row.short_name = short_name_of(accepted.qualified_name);
    row.name = std::move(accepted.qualified_name);
    // A file-scope entity hangs under the file itself, whatever parent the plug-in named, which
    // agrees with the "contains" edge made for it.
    row.parent_id = file_scope ? std::optional<std::string>(file_id) : std::move(raw.parent_id);
    row.source_file_id = file_id;
    if (auto range = source_line_range(raw.source.extra)) {
        row.source_line_start = range->first;
        row.source_line_end = range->second;
        // An entity inside the file is hashed over its own lines, so an edit elsewhere leaves its
        // hash alone as long as its line range still covers the same text. Without a usable range
        // it gets no hash here.
        if (!file_scope) row.content_hash = texts.line_range_hash(accepted.source_path, range->first, range->second);
    }
    // File-scope entities use the whole file's text, with or without a line range. Both hashes
    // read the source path, so they come before its move below.
    if (file_scope) row.content_hash = texts.file_hash(accepted.source_path);
    // The host's canonical path rather than the text the plug-in sent: unchanged files are
    // found again by this path in the next run.
    row.source_file_path = std::move(accepted.source_path);
    row.properties = base::dump_compact(base::Json(std::move(raw.extra)));
    // Sorted and without repeats, as a set of them would give.
    std::vector<std::string>& tags = out.record.tags;
    tags = std::move(raw.tags);
    // The sort has to come first, since std::unique drops only neighbouring repeats: b, a, b
    // becomes a, b, b and then a, b.
    std::sort(tags.begin(), tags.end());
    tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
    out.record.created_at = std::string(context.timestamp);
    out.record.updated_at = std::string(context.timestamp);
    return out;
}

// The host makes this edge itself for each file-scope entity it keeps, so the link from file to
// entity does not depend on the plug-in sending one.
DeferredEdge contains_edge(const std::string& file_id, const std::string& entity_id) {
    DeferredEdge out;
    out.edge.kind = "contains";
    out.edge.from_id = file_id;
    out.edge.to_id = entity_id;
    out.edge.source_file_id = file_id;
    out.edge.confidence = storage::EdgeConfidence::Resolved;
    return out;
}

// Properties stay unset when the plug-in sent none, rather than becoming an empty object. The edge
// is attributed to the file being converted.
DeferredEdge plugin_edge(plugin::host::AcceptedEdge accepted, const std::string& file_id) {
    plugin::records::RawEdge& raw = accepted.edge;
    DeferredEdge out;
    out.edge.kind = std::move(raw.kind);
    out.edge.from_id = std::move(raw.from_id);
    out.edge.to_id = std::move(raw.to_id);
    if (raw.properties) out.edge.properties = base::dump_compact(*raw.properties);
    out.edge.source_file_id = file_id;
    out.edge.source_byte_start = raw.source_byte_start;
    out.edge.source_byte_end = raw.source_byte_end;
    out.edge.confidence = stored_confidence(raw.confidence);
    return out;
}

void note(ConversionState& state, std::optional<plugin::records::HostFinding> finding) {
    if (finding) state.findings.push_back(std::move(*finding));
}

} // namespace

// `accepted_ids` works against the duplicate index of its own state, so after the move it is bound
// to this object's index instead of the one left in `other`.
ConversionState::ConversionState(ConversionState&& other) noexcept
    : claimed_file_scope(std::move(other.claimed_file_scope)),
      accepted_file_scope(std::move(other.accepted_file_scope)),
      duplicates(std::move(other.duplicates)),
      accepted_ids(std::move(other.accepted_ids)),
      findings(std::move(other.findings)) {
    accepted_ids.rebind(duplicates);
}

// The rebind comes last, once both the index and the id set have arrived.
ConversionState& ConversionState::operator=(ConversionState&& other) noexcept {
    claimed_file_scope = std::move(other.claimed_file_scope);
    accepted_file_scope = std::move(other.accepted_file_scope);
    duplicates = std::move(other.duplicates);
    accepted_ids = std::move(other.accepted_ids);
    findings = std::move(other.findings);
    accepted_ids.rebind(duplicates);
    return *this;
}

// Works in two stages. Entities, signatures and "contains" edges are first gathered in locals;
// then the entities go into the batch, the call sites are converted, and only if that succeeds are
// the accepted ids, signatures, edges and counters written.
base::Result<void> convert_file_result(plugin::host::AnalyzeFileOutput output, FileBatch& batch,
                                       ConversionState& state, const FileConversionContext& context) {
    const std::string file_id = batch.source_file_id;
    SourceTextCache& texts = context.texts;
    std::vector<BatchEntity> entities;
    std::vector<DeferredEdge> contains;
    std::map<std::string, std::string> signatures;
    std::vector<std::string> file_scope_ids;
    entities.reserve(output.entities.size());
    for (auto& accepted : output.entities) {
        // A copy, because the id is still needed after the entity has been moved into its record.
        const std::string id = accepted.id;
        const std::string& path = accepted.source_path; // read before the record takes it
        bool file_scope = context.role_kinds.file_scope.contains(accepted.kind);
        // The insert runs only for file-scope kinds and doubles as the test. If two files emit the
        // same file-scope id, the first insert succeeds; the second fails, and that entity is
        // dropped with its signature and "contains" edge, leaving a finding if the index gives
        // one.
        if (file_scope && !state.claimed_file_scope.insert(id).second) {
            note(state, state.duplicates.check_in_run(id, path));
            base::log::debug(kTarget, "suppressing duplicate file_scope emission; first claim wins",
                             {{"plugin_id", std::string(context.plugin_id)},
                              {"entity_id", id},
                              {"file", context.opened_path}});
            continue;
        }
        // Other repeated ids are not suppressed here: the check may add a finding, but the entity
        // is kept either way.
        note(state, state.duplicates.check_cross_run(id, path, file_scope));
        // Serialised before the entity is moved from on the next line.
        if (accepted.entity.signature) signatures[id] = base::dump_compact(*accepted.entity.signature);
        entities.push_back(entity_record(std::move(accepted), file_scope, file_id, texts, context));
        if (file_scope) {
            file_scope_ids.push_back(id);
            contains.push_back(contains_edge(file_id, id));
        }
    }

    // Marks where this file's entities begin, for the rollback and for the accepted ids. With 1
    // entity already present and 3 added, the size is 4, and a failure cuts it back to 1.
    std::size_t first_new = batch.entities.size();
    batch.entities.reserve(first_new + entities.size());
    for (auto& entity : entities) batch.entities.push_back(std::move(entity));
    // Comes after the append because it works on the batch with the new entities in place, and
    // before the remaining writes because it can fail.
    auto sites = convert_call_sites(output.stats, batch, context.role_kinds, context.timestamp);
    if (!sites.ok()) {
        batch.entities.resize(first_new);
        return sites;
    }

    // Ids are read back from the batch, as the local vector's elements have been moved from.
    for (auto& entity : std::span(batch.entities).subspan(first_new)) state.accepted_ids.insert(entity.id);
    state.accepted_file_scope.insert(file_scope_ids.begin(), file_scope_ids.end());
    for (auto& [id, text] : signatures) batch.signatures[id] = std::move(text);
    batch.edges.reserve(batch.edges.size() + contains.size() + output.edges.size());
    // The host's "contains" edges go ahead of the plug-in's own, which keep the order they were
    // sent in.
    for (auto& edge : contains) batch.edges.push_back(std::move(edge));
    for (auto& edge : output.edges) batch.edges.push_back(plugin_edge(std::move(edge), file_id));

    const auto& stats = output.stats;
    // Assigned, not added: the counters describe this one output, and earlier values in the batch
    // are replaced.
    batch.unresolved_call_sites_total = stats.unresolved_call_sites_total;
    batch.reference_sites_total = stats.reference_sites_total;
    batch.references_resolved_total = stats.references_resolved_total;
    batch.references_skipped_external_total = stats.references_skipped_external_total;
    batch.references_skipped_cap_total = stats.references_skipped_cap_total;
    batch.imports_skipped_external_total = 0;
    batch.unresolved_reference_sites_total = stats.unresolved_reference_sites_total;
    batch.pyright_query_latency_ms = stats.pyright_query_latency_ms;
    batch.pyright_index_parse_latency_ms = stats.pyright_index_parse_latency_ms;
    // Zero is taken as no measurement, and the batch's field is then left as it was.
    if (stats.extractor_parse_latency_ms > 0) batch.extractor_parse_latency_ms = {stats.extractor_parse_latency_ms};
    batch.role_kinds = context.role_kinds;
    return base::ok();
}

} // namespace quillmark::analyze::plugins
