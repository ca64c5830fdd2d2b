// Removing cached summaries that were written with a sheet's guidance, after the sheet was
// created, changed, imported, promoted or deleted, so they are not served again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "storage/guidance/guidance_match.h"
#include "storage/guidance/guidance_sheet.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::guidance {

// One per command: the match contexts of every entity with a cached summary are loaded once,
// on first use, in three statements; each sheet then costs one edge query and, when it guides
// anything, one transaction of deletes. Must not outlive its connection.
class GuidedSummaryInvalidator {
public:
    // The root is made canonical here (used as given when that fails).
    GuidedSummaryInvalidator(Connection& conn, const std::filesystem::path& project_root);

    // Deletes the cached summaries of every entity the sheet guides, by a `guides` edge or by a
    // match rule; the number of `summary_cache` rows deleted. All or nothing: a failure leaves
    // the cache as it was.
    Result<std::uint64_t> invalidate(const GuidanceSheet& sheet);

    const std::filesystem::path& project_root() const { return m_root; }

private:
    Result<void> load();
    Result<std::set<std::string>> guided_by_edge(const std::string& sheet_id);
    Result<std::uint64_t> delete_summaries(const std::vector<std::string>& entity_ids);

    Connection& m_conn;
    std::filesystem::path m_root;
    bool m_loaded = false;
    std::set<std::string> m_cached; // entities that still have cached summaries
    std::map<std::string, GuidanceMatchContext, std::less<>> m_contexts;
};

} // namespace quillmark::storage::guidance
