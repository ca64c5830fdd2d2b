// Building entity ids and the texts of their refusals.
#include "plugin/records/entity_id.h"

#include <fmt/format.h>

#include "base/json/json.h"

namespace quillmark::plugin::records {
namespace {

// Checks the three segments of an entity id and joins them with colons, or returns a typed error
// that message() puts into words. The first two segments go through check_segment, while the
// qualified name skips the identifier grammar. No accepted segment holds a colon, so the joined
// text has exactly two and splits back unambiguously. An error copies the refused value but only
// views its field name, which must therefore outlive the error, as a literal does.
base::Error refusal(EntityIdError::Kind kind, std::string_view field, std::string_view value) {
    return base::Error::typed(EntityIdError{kind, field, std::string(value)});
}

} // namespace

std::string EntityIdError::message() const {
    switch (kind) {
    case Kind::EmptySegment: return fmt::format("segment {} empty", field);
    case Kind::GrammarViolation:
        return fmt::format("segment {} violates ADR-022 grammar [a-z][a-z0-9_]*: {}", field, base::debug_quote(value));
    case Kind::SegmentContainsColon:
        return fmt::format("segment {} contains reserved ':' separator: {}", field, base::debug_quote(value));
    case Kind::MalformedId:
        return fmt::format("EntityId must have exactly 3 colon-separated segments, got: {}", base::debug_quote(value));
    }
    return {};
}

// Plain byte ranges keep this independent of the locale and refuse every non-ASCII byte. The empty
// test comes first so that text[0] is valid. "py3_x" passes; "3py", "_py" and "Py" fail.
bool is_identifier(std::string_view text) {
    if (text.empty() || text[0] < 'a' || text[0] > 'z') return false;
    for (char c : text.substr(1)) {
        bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!allowed) return false;
    }
    return true;
}

base::Result<void> check_segment(std::string_view field, std::string_view text) {
    if (text.empty()) return refusal(EntityIdError::Kind::EmptySegment, field, text);
    // A colon would fail the grammar too, so it is tested first to get its own reason: "a:b"
    // reports the reserved separator.
    if (text.find(':') != std::string_view::npos) return refusal(EntityIdError::Kind::SegmentContainsColon, field, text);
    if (!is_identifier(text)) return refusal(EntityIdError::Kind::GrammarViolation, field, text);
    return base::ok();
}

base::Result<EntityId> EntityId::make(std::string_view plugin_id, std::string_view kind,
                                      std::string_view canonical_qualified_name) {
    QM_TRY(check_segment("plugin_id", plugin_id));
    QM_TRY(check_segment("kind", kind));
    constexpr std::string_view kName = "canonical_qualified_name";
    if (canonical_qualified_name.empty()) return refusal(EntityIdError::Kind::EmptySegment, kName, "");
    if (canonical_qualified_name.find(':') != std::string_view::npos)
        return refusal(EntityIdError::Kind::SegmentContainsColon, kName, canonical_qualified_name);
    return EntityId(fmt::format("{}:{}:{}", plugin_id, kind, canonical_qualified_name));
}

} // namespace quillmark::plugin::records
