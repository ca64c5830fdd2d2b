/*
 * Flattens typed records into JSON rows, one per input record, with no filtering or merging. Each
 * function sizes its list up front and fills it in the input's iteration order; they share no
 * state, and optional fields become null instead of being dropped, so the rows of one list all
 * have the same members.
 */
#include "mcp/tools/shared/record_rows.h"

#include <fmt/format.h>

namespace quillmark::mcp {

std::vector<base::Json> unresolved_site_rows(const std::vector<storage::query::UnresolvedCallSiteRow>& sites) {
    std::vector<base::Json> rows;
    rows.reserve(sites.size());
    for (const auto& site : sites) {
        // The byte offsets and the caller's content hash are passed on unchanged; nothing here
        // compares them with the source file.
        rows.push_back(base::Json{{"callee_expr", site.callee_expr},
                                  {"caller_content_hash", site.caller_content_hash},
                                  {"caller_entity_id", site.caller_entity_id},
                                  {"site_key", site.site_key},
                                  {"site_ordinal", site.site_ordinal},
                                  {"source_byte_end", site.source_byte_end},
                                  {"source_byte_start", site.source_byte_start},
                                  {"source_file_id", base::optional_json(site.source_file_id)}});
    }
    return rows;
}

std::vector<base::Json> tracker_taint_finding_rows(
    const std::vector<std::pair<federation::brindlet::TarnwickFinding, TarnwickResolutionConfidence>>& findings) {
    std::vector<base::Json> rows;
    rows.reserve(findings.size());
    // The confidence comes from the second half of the pair, not from the finding, and is written
    // as its label.
    for (const auto& [finding, confidence] : findings) {
        // Starts as null and stays null when metadata is not an object or has no such member, so
        // the row still carries the key. The member is copied because the findings are const.
        base::Json tarnwick;
        if (finding.metadata.is_object()) {
            auto member = finding.metadata.find("tarnwick");
            if (member != finding.metadata.end()) tarnwick = *member;
        }
        rows.push_back(base::Json{{"fingerprint", base::optional_json(finding.fingerprint)},
                                  {"line_end", base::optional_json(finding.line_end)},
                                  {"line_start", base::optional_json(finding.line_start)},
                                  {"message", finding.message},
                                  {"resolution_confidence", tarnwick_resolution_confidence_label(confidence)},
                                  {"rule_id", finding.rule_id},
                                  {"severity", base::optional_json(finding.severity)},
                                  {"status", base::optional_json(finding.status)},
                                  {"tarnwick", std::move(tarnwick)}});
    }
    return rows;
}

std::vector<base::Json> plugins_without_roots_rows(std::map<std::string, std::uint64_t> excluded) {
    std::vector<base::Json> rows;
    rows.reserve(excluded.size());
    // Map iteration sorts the rows by plug-in id: counts of 2 for "b" and 5 for "a" give the row
    // for "a" first. An entry with a count of 0 still gets a row.
    for (auto& [plugin, count] : excluded) {
        std::string reason = fmt::format(
            "plugin '{}' emitted no reachability root tags (entry-point / exported-api / \u2026), so its entities "
            "cannot be honestly surveyed \u2014 excluded rather than false-flagged dead",
            plugin);
        rows.push_back(
            base::Json{{"entities_excluded", count}, {"plugin", plugin}, {"reason", std::move(reason)}});
    }
    return rows;
}

} // namespace quillmark::mcp
