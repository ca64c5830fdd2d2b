// The one builder of the finding rows the run writes in its own name: tool "quillmark" at the
// run's finding version, no supports either way, created and updated at the run's instant.
#pragma once

#include <string>
#include <string_view>

#include "storage/writer/findings_write.h"

namespace quillmark::analyze::run {

inline constexpr std::string_view kFindingTool = "quillmark";
inline constexpr std::string_view kFindingToolVersion = "1.2.0";

// What differs from one of the run's findings to the next; the JSON members are texts as they
// are to be stored.
struct FindingFields {
    std::string id;
    std::string rule_id;
    std::string kind = "fact";
    std::string severity;
    double confidence = 1.0;
    std::string confidence_basis;
    std::string entity_id;
    std::string related_entities = "[]"; // JSON array text
    std::string message;
    std::string evidence = "{}";   // JSON object text
    std::string properties = "{}"; // JSON object text
};

storage::FindingRecord finding_row(FindingFields fields, std::string_view run_id, std::string_view timestamp);

} // namespace quillmark::analyze::run
