// A migrated index in a temporary directory for the guidance tests, with small writers for the
// rows that match rules and cached summaries look at.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "storage/sqlite/sqlite.h"
#include "support/temp_dir.h"

namespace quillmark::storage::testing {

struct GuidanceIndex {
    quillmark::testing::TempDir dir;
    std::filesystem::path db_path;
    Connection conn;

    GuidanceIndex();

    void add_entity(const std::string& id, const std::string& kind,
                    const std::optional<std::string>& source_path = std::nullopt);
    void add_edge(const std::string& kind, const std::string& from, const std::string& to);
    void add_tag(const std::string& entity_id, const std::string& tag, const std::string& plugin_id = "test");
    // One cached summary row per call; `variant` tells rows of one entity apart.
    void add_summary(const std::string& entity_id, const std::string& variant = "a");
    std::int64_t summaries_of(const std::string& entity_id);
};

} // namespace quillmark::storage::testing
