// The writer's policing of plug-in output: the edge contract by kind, the kinds only core may
// give an entity, and the source-file anchor every record may name.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "storage/records.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::writer {

inline constexpr std::array<std::string_view, 4> kStructuralEdgeKinds = {"contains", "in_subsystem", "guides",
                                                                         "emits_finding"};
inline constexpr std::array<std::string_view, 7> kAnchoredEdgeKinds = {
    "calls", "references", "imports", "implements", "decorates", "inherits_from", "derives"};
inline constexpr std::array<std::string_view, 3> kCoreReservedEntityKinds = {"file", "subsystem", "guidance"};

// The refusal text for an edge that breaks the contract of its kind, or nothing.
std::optional<std::string> edge_contract_violation(const EdgeRecord& edge);

// The refusal text for an entity of a kind reserved for core from another plug-in, or nothing.
std::optional<std::string> reserved_kind_violation(const EntityRecord& entity);

// The kind-contract text for an anchor id whose entity is of `kind`.
std::string source_file_kind_text(std::string_view context, std::string_view id, std::string_view kind);

// An absent id passes; otherwise it must name an existing entity of kind file. Refusals are
// WriterProtocol with the anchor's coded texts.
Result<void> check_source_file_anchor(Connection& conn, const std::optional<std::string>& source_file_id,
                                      std::string_view context);

} // namespace quillmark::storage::writer
