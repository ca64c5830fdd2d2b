// Records shared by the reads and the writes of the index: one entity row, one edge row, the
// confidence tier an edge carries, and the written fields of one finding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmark::storage {

// One entity as read: the fifteen leading columns of `entities`, texts owned. `properties` and
// `summary` stay JSON text exactly as stored.
struct EntityRecord {
    std::string id;
    std::string plugin_id;
    std::string kind;
    std::string name;
    std::string short_name;
    std::optional<std::string> parent_id;
    std::optional<std::string> source_file_id;
    std::optional<std::string> source_file_path;
    std::optional<std::int64_t> source_byte_start;
    std::optional<std::int64_t> source_byte_end;
    std::optional<std::int64_t> source_line_start;
    std::optional<std::int64_t> source_line_end;
    std::string properties;
    std::optional<std::string> content_hash;
    std::optional<std::string> summary;

    bool operator==(const EntityRecord&) const = default;
};

// The tiers of an edge, ordered: a query that admits a tier admits every tier below it.
enum class EdgeConfidence { Resolved = 0, Ambiguous = 1, Inferred = 2 };

// The text stored in `edges.confidence`.
constexpr std::string_view edge_confidence_text(EdgeConfidence confidence) {
    switch (confidence) {
    case EdgeConfidence::Resolved: return "resolved";
    case EdgeConfidence::Ambiguous: return "ambiguous";
    case EdgeConfidence::Inferred: return "inferred";
    }
    return "resolved";
}

// The tier of a stored text, compared byte for byte; any other text is none.
constexpr std::optional<EdgeConfidence> edge_confidence_from_text(std::string_view text) {
    if (text == "resolved") return EdgeConfidence::Resolved;
    if (text == "ambiguous") return EdgeConfidence::Ambiguous;
    if (text == "inferred") return EdgeConfidence::Inferred;
    return std::nullopt;
}

// One row of `edges`, in column order.
struct EdgeRecord {
    std::string kind;
    std::string from_id;
    std::string to_id;
    std::optional<std::string> properties;
    std::optional<std::string> source_file_id;
    std::optional<std::int64_t> source_byte_start;
    std::optional<std::int64_t> source_byte_end;
    EdgeConfidence confidence = EdgeConfidence::Resolved;

    bool operator==(const EdgeRecord&) const = default;
};

// The written fields of a finding; status, suppression reason and the tracker issue are the
// operator's and are never part of it.
struct FindingRecord {
    std::string id;
    std::string tool;
    std::string tool_version;
    std::string run_id;
    std::string rule_id;
    std::string kind;     // defect, fact, classification, metric or suggestion
    std::string severity; // INFO, WARN, ERROR, CRITICAL or NONE
    std::optional<double> confidence;
    std::optional<std::string> confidence_basis;
    std::string entity_id;
    std::string related_entities; // JSON
    std::string message;
    std::string evidence;     // JSON
    std::string properties;   // JSON
    std::string supports;     // JSON
    std::string supported_by; // JSON
    std::string created_at;
    std::string updated_at;
};

} // namespace quillmark::storage
