// The guidance-staleness scan: expiry by the text order of instants, and churn summed over the
// churned entities each sheet's rules select, against a threshold that pinning lowers.
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <system_error>

#include "analyze/identity/guidance_facts.h"
#include "analyze/post_commit/post_commit_connection.h"
#include "storage/guidance/guidance_match.h"
#include "storage/guidance/guidance_store.h"

namespace quillmark::analyze::identity {

namespace {

// Finds the guidance sheets that have expired or whose matched code has changed too often. The
// scan loads the sheets and the churned entities once each, then tests every sheet against every
// churned entity and adds up the churn of those that match. The two checks are independent, so one
// sheet can give two hits. The first failed read or match ends the scan with an error instead of a
// partial list.
struct ChurnedEntity {
    std::string id;
    std::int64_t churn = 0;
};

// Sorted apart ("+id"), so that the planner reads the few churned entities from their partial
// index rather than every entity in id order, each with its properties parsed for the column.
constexpr std::string_view kChurnedEntities =
    "SELECT id, git_churn_count FROM entities WHERE git_churn_count IS NOT NULL ORDER BY +id";

base::Result<std::vector<ChurnedEntity>> churned_entities(storage::Connection& conn) {
    auto stmt = QM_TRY_CTX(conn.prepare_cached(kChurnedEntities), "prepare churned-entity scan");
    std::vector<ChurnedEntity> out;
    // One step before the loop and one at its end mean that a row is ready whenever its columns
    // are read; with no rows the result is an empty list.
    bool more = QM_TRY_CTX(stmt->step(), "query churned entities");
    while (more) {
        ChurnedEntity entity;
        entity.id = QM_TRY_CTX(stmt->column_text(0), "collect churned entities");
        entity.churn = QM_TRY_CTX(stmt->column_int64(1), "collect churned entities");
        out.push_back(std::move(entity));
        more = QM_TRY_CTX(stmt->step(), "collect churned entities");
    }
    return out;
}

// Holds the sum at the limit rather than letting it wrap: a wrapped total would turn negative and
// fall below the threshold.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    // Overflow needs two operands of the same sign, so the sign of b tells which limit was passed;
    // the maximum plus 1 stays the maximum.
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// Expiry compares the texts byte by byte, as the index orders its instant texts.
bool expired_at(const base::Json& properties, std::string_view now) {
    // Properties that are not an object, or an `expires` that is missing or not text, mean the
    // sheet does not expire.
    if (!properties.is_object()) return false;
    auto expires = properties.find("expires");
    if (expires == properties.end() || !expires->is_string()) return false;
    // Strictly less, so a sheet whose `expires` equals `now` has not expired yet. Text order is
    // time order only while both are written in the same format.
    return std::string_view(expires->get_ref<const std::string&>()) < now;
}

// Only a boolean true lowers the threshold; a `pinned` of 1 or "true" leaves it at 50. With a
// total of 30, a pinned sheet is a hit and an unpinned one is not.
std::int64_t churn_threshold(const base::Json& properties) {
    if (!properties.is_object()) return 50;
    auto pinned = properties.find("pinned");
    return pinned != properties.end() && pinned->is_boolean() && pinned->get<bool>() ? 20 : 50;
}

} // namespace

base::Result<std::vector<StalenessHit>> scan_guidance_staleness(const std::filesystem::path& index_path,
                                                                const std::filesystem::path& project_root,
                                                                std::string_view now) {
    auto conn = QM_TRY_CTX(post_commit::open_post_commit_connection(index_path), "open read connection for guidance-staleness findings");
    std::error_code ec;
    std::filesystem::path root = std::filesystem::canonical(project_root, ec);
    // canonical fails for a path that does not exist; the root is then used as given and the scan
    // goes on.
    if (ec) root = project_root;
    const auto sheets = QM_TRY_CTX(storage::guidance::list_guidance_sheets(conn), "list guidance sheets for staleness scan");
    const auto churned = QM_TRY(churned_entities(conn));

    std::vector<StalenessHit> hits;
    for (const auto& sheet : sheets) {
        if (expired_at(sheet.properties, now))
            hits.push_back(StalenessHit{StalenessHit::Kind::Expired, sheet.id, {}, 0});
        std::vector<std::string> matched;
        std::int64_t aggregate = 0;
        for (const ChurnedEntity& entity : churned) {
            const bool matches = QM_TRY(storage::guidance::sheet_matches_entity(conn, sheet.properties, entity.id, root)
                                            .with_context([&] { return fmt::format("match {} against {}", entity.id, sheet.id); }));
            if (!matches) continue;
            matched.push_back(entity.id);
            aggregate = saturating_add(aggregate, entity.churn);
        }
        // The threshold itself counts as a hit: an unpinned sheet is reported at 50 but not at 49.
        if (matched.empty() || aggregate < churn_threshold(sheet.properties)) continue;
        std::sort(matched.begin(), matched.end());
        hits.push_back(StalenessHit{StalenessHit::Kind::ChurnStale, sheet.id, std::move(matched), aggregate});
    }
    return hits;
}

} // namespace quillmark::analyze::identity
