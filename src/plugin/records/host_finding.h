// Findings the plug-in host raises itself when a plug-in misbehaves, one builder per rule id
// with its fixed message and property keys; accepted plug-in findings travel in the same record.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "plugin/records/protocol_records.h"

namespace quillmark::plugin::records {

// No severity, location or plug-in id of its own: the severity follows the rule id when the
// run stores it, and a concerned file travels as the "anchor_file_path" property.
struct HostFinding {
    std::string rule_id;
    std::string message;
    std::map<std::string, std::string> properties; // ascending key order

    bool operator==(const HostFinding&) const = default;
};

HostFinding finding_oom_killed(std::string_view plugin_id, int signal);
HostFinding finding_aborted(std::string_view plugin_id, int signal);
HostFinding finding_path_escape(std::string_view offending_path);
HostFinding finding_non_utf8_path(std::string_view path_lossy);
HostFinding finding_malformed_entity(std::string_view reader_error);
HostFinding finding_malformed_edge(std::string_view reader_error);
HostFinding finding_malformed_finding(std::string_view reason);
HostFinding finding_undeclared_kind(std::string_view kind, std::string_view qualified_name);
HostFinding finding_undeclared_edge_kind(std::string_view kind, std::string_view from_id, std::string_view to_id);
HostFinding finding_entity_id_mismatch(std::string_view got, std::string_view expected);
HostFinding finding_entity_field_oversize(std::string_view field, std::uint64_t actual, std::uint64_t limit);
HostFinding finding_edge_field_oversize(std::string_view field, std::uint64_t actual, std::uint64_t limit);
HostFinding finding_disabled_path_escape();
HostFinding finding_entity_cap(std::uint64_t cap, std::uint64_t would_reach);
HostFinding finding_malformed_unresolved_call_site(const records::UnresolvedCallSite& site, std::string_view reason);
HostFinding finding_unsupported_capability(std::string_view detail);

} // namespace quillmark::plugin::records
