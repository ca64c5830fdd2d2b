// The unresolved call sites of one file grouped by caller, each site held to the rules that
// keep the stored rows meaningful; a site that breaks one fails the plug-in.
#include <fmt/format.h>

#include <map>

#include "analyze/plugins/record_conversion.h"

namespace quillmark::analyze::plugins {
namespace {

constexpr std::size_t kMaxCalleeBytes = 512;

// Views of the batch's entity rows, which outlive the conversion of their call sites.
struct Caller {
    const std::string& kind;
    const std::optional<std::string>& content_hash;
};
using Callers = std::map<std::string_view, Caller>;

std::optional<std::string> broken_rule(const plugin::records::UnresolvedCallSite& site, const Callers& callers,
                                       const RoleKinds& roles) {
    if (site.site_ordinal < 0) return "unresolved call site has negative site_ordinal";
    if (site.source_byte_start < 0) return "unresolved call site has negative source_byte_start";
    if (site.source_byte_end <= site.source_byte_start)
        return "unresolved call site has empty or reversed source byte range";
    if (site.callee_expr.empty()) return "unresolved call site has empty callee_expr";
    if (site.callee_expr.size() > kMaxCalleeBytes) return "unresolved call site callee_expr exceeds 512 bytes";
    auto caller = callers.find(site.caller_entity_id);
    if (caller == callers.end())
        return "unresolved call site refers to caller not emitted in same file: " + site.caller_entity_id;
    if (!roles.callable.contains(caller->second.kind))
        return fmt::format("unresolved call site caller kind {} is not manifest-declared callable: {}",
                           caller->second.kind, site.caller_entity_id);
    if (!caller->second.content_hash)
        return "unresolved call site caller lacks content_hash: " + site.caller_entity_id;
    return std::nullopt;
}

} // namespace

base::Result<void> convert_call_sites(const plugin::records::AnalyzeFileStats& stats, FileBatch& batch,
                                      const RoleKinds& role_kinds, std::string_view timestamp) {
    Callers callers;
    for (const auto& entity : batch.entities)
        callers.try_emplace(entity.id, Caller{entity.record.entity.kind, entity.record.entity.content_hash});

    std::map<std::string_view, CallerCallSites> groups;
    auto group_of = [&](std::string_view id, const std::string& hash) -> CallerCallSites& {
        auto [it, inserted] = groups.try_emplace(id);
        if (inserted) {
            it->second.caller_entity_id = std::string(id);
            it->second.caller_content_hash = hash;
        }
        return it->second;
    };
    // A complete list replaces the old rows of every callable of the file, also of those that
    // have no site left; a partial one touches only the callers it names.
    if (stats.unresolved_call_sites_total == stats.unresolved_call_sites.size())
        for (const auto& [id, caller] : callers)
            if (role_kinds.callable.contains(caller.kind) && caller.content_hash) group_of(id, *caller.content_hash);

    for (const auto& site : stats.unresolved_call_sites) {
        if (auto rule = broken_rule(site, callers, role_kinds)) return base::fail(*rule);
        const Caller& caller = callers.find(site.caller_entity_id)->second;
        storage::writer::UnresolvedCallSiteRecord row;
        row.site_key = call_site_key(site.caller_entity_id, site.source_byte_start, site.source_byte_end,
                                     site.callee_expr);
        row.site_ordinal = site.site_ordinal;
        row.source_file_id = batch.source_file_id;
        row.source_byte_start = site.source_byte_start;
        row.source_byte_end = site.source_byte_end;
        row.callee_expr = site.callee_expr;
        row.created_at = std::string(timestamp);
        group_of(site.caller_entity_id, *caller.content_hash).sites.push_back(std::move(row));
    }
    for (auto& [id, group] : groups) batch.call_site_groups.push_back(std::move(group));
    return base::ok();
}

} // namespace quillmark::analyze::plugins
