// The pure checks every record a plug-in returns passes before it can reach the index: field
// sizes of entities and edges, plug-in findings, unresolved call sites. Limits count bytes and
// are inclusive: a value of exactly the limit passes.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/errors/result.h"
#include "plugin/records/host_finding.h"
#include "plugin/records/protocol_records.h"

namespace quillmark::plugin::records {

inline constexpr std::uint64_t kMaxTextFieldBytes = 4096;
inline constexpr std::uint64_t kMaxJsonFieldBytes = 65536;
inline constexpr std::size_t kMaxSubcodeBytes = 128;
inline constexpr std::size_t kMaxFindingMessageBytes = 4096;
inline constexpr std::size_t kMaxSeverityBytes = 32;
inline constexpr std::size_t kMaxMetadataKeyBytes = 4096;
inline constexpr std::size_t kMaxMetadataValueBytes = 4096;
inline constexpr std::size_t kMaxMetadataBytes = 65536;
inline constexpr std::size_t kMaxCalleeExprBytes = 512;

// The first field over its limit.
struct FieldOversize {
    std::string field; // "id", "source.file_path", "extra", "properties", ...
    std::uint64_t actual_bytes = 0;
    std::uint64_t limit_bytes = 0;

    bool operator==(const FieldOversize&) const = default;
};

// "id", "kind", "qualified_name", "source.file_path" (4096 each); then "extra", "source.extra"
// and "tags" as compact JSON (65536 each), each measured only when not empty.
std::optional<FieldOversize> check_entity_fields(const RawEntity& entity);

// "kind", "from_id", "to_id" (4096 each); "extra" when not empty and "properties" when present
// and not null, as compact JSON (65536 each).
std::optional<FieldOversize> check_edge_fields(const RawEdge& edge);

// The plug-in's finding as a host finding (rule id = subcode, properties from the severity,
// the metadata and "anchor_file_path" = `file_path`), or a plain Error whose message is the
// refusal reason ("subcode is empty", "unsupported severity \"warn\"", ...).
base::Result<records::HostFinding> validate_finding(AnalyzeFileFinding finding, std::string_view rule_id_prefix,
                                                 std::string_view file_path);

// Nothing when the site passes; else the first refusal reason, in the checks' fixed order.
std::optional<std::string> validate_unresolved_call_site(const UnresolvedCallSite& site,
                                                         const std::set<std::string, std::less<>>& accepted_ids,
                                                         std::optional<std::uint64_t> file_length);

} // namespace quillmark::plugin::records
