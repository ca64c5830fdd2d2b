// Rows of the index that both the writer and the typed reads handle: an entity as stored, an
// edge with its confidence tier, and the written fields of a finding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmark::storage {

// One `entities` row: the fifteen columns the reads return, in column order. The writer's
// InsertEntity carries this record plus the five columns only the writer sets.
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
    std::string properties; // JSON object text, as stored
    std::optional<std::string> content_hash;
    std::optional<std::string> summary; // JSON text, as stored
};

// The tiers of an edge, ordered: a query given a tier includes every edge at or below it.
enum class EdgeConfidence { Resolved, Ambiguous, Inferred };

// The text stored in `edges.confidence`: "resolved", "ambiguous" or "inferred".
constexpr std::string_view edge_confidence_text(EdgeConfidence confidence) {
    switch (confidence) {
    case EdgeConfidence::Resolved: return "resolved";
    case EdgeConfidence::Ambiguous: return "ambiguous";
    case EdgeConfidence::Inferred: return "inferred";
    }
    return "resolved";
}

// One `edges` row, in column order.
struct EdgeRecord {
    std::string kind;
    std::string from_id;
    std::string to_id;
    std::optional<std::string> properties; // JSON evidence
    std::optional<std::string> source_file_id;
    std::optional<std::int64_t> source_byte_start;
    std::optional<std::int64_t> source_byte_end;
    EdgeConfidence confidence = EdgeConfidence::Resolved;
};

// The eighteen fields of a finding that its sender writes; status, suppression reason and the
// tracker issue belong to the operator and are never part of it.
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
