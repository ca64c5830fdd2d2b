// Entity ids: "plugin_id:kind:qualified_name", the address of every entity in the index, and
// the identifier grammar its first two segments share with plug-in manifests.
#pragma once

#include <string>
#include <string_view>

#include "base/errors/result.h"

namespace quillmark::plugin::records {

struct EntityIdError {
    enum class Kind { EmptySegment, GrammarViolation, SegmentContainsColon, MalformedId };

    Kind kind = Kind::EmptySegment;
    std::string_view field; // "plugin_id", "kind" or "canonical_qualified_name"; empty for MalformedId
    std::string value;      // the offending segment, or the whole text for MalformedId

    // "segment kind empty", "segment plugin_id violates ADR-022 grammar [a-z][a-z0-9_]*: \"Py\"", ...
    std::string message() const;
};

// A lower-case ASCII letter, then lower-case letters, digits and underscores; no length limit.
bool is_identifier(std::string_view text);

// The checks of one identifier segment, in order: empty, holds ':', fails the grammar. The
// error is typed EntityIdError.
base::Result<void> check_segment(std::string_view field, std::string_view text);

class EntityId {
public:
    // Joins the three segments after checking them; the first failing segment is reported
    // (typed EntityIdError). The qualified name only has to be non-empty and free of ':'.
    static base::Result<EntityId> make(std::string_view plugin_id, std::string_view kind,
                                       std::string_view canonical_qualified_name);

    const std::string& str() const { return m_text; }
    friend bool operator==(const EntityId&, const EntityId&) = default;

private:
    explicit EntityId(std::string text) : m_text(std::move(text)) {}
    std::string m_text;
};

} // namespace quillmark::plugin::records
