// Which state of the file an index answers for, and the shared indexes themselves.
//
// A state is told by the file's birth (when its first migration ran), its schema version, the
// highest entity rowid and the structure record of the full-text table. The full-text table's
// triggers rewrite that record in every transaction that inserts, updates or deletes any entity
// (the record counts the segments ever written), so an unchanged record means unchanged rows.
#include "storage/query/search_index/entity_search_cache.h"

#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <list>
#include <mutex>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/log/log.h"
#include "base/runtime/thread_name.h"
#include "base/utf8/utf8.h"
#include "storage/query/entities/entity_rows.h"
#include "storage/query/search/entity_search_sql.h"
#include "storage/sqlite/read_scope.h"

namespace quillmark::storage::query::search_index {

namespace {

constexpr std::string_view kLogTarget = "quillmark_storage::search";
constexpr std::size_t kFilesKept = 4;

constexpr std::string_view kStampSql =
    "SELECT (SELECT applied_at FROM schema_migrations WHERE version = 1), (SELECT schema_version FROM "
    "pragma_schema_version), (SELECT max(rowid) FROM entities), (SELECT block FROM entity_fts_data WHERE id = 10)";

struct Stamp {
    std::string birth;
    std::int64_t schema_version = 0;
    std::int64_t max_rowid = 0;
    std::string structure;
    bool operator==(const Stamp&) const = default;
};

struct Entry {
    std::mutex mutex;
    std::optional<Stamp> seen;
    std::optional<Stamp> built_for;
    std::optional<Stamp> failed_for; // a build that failed is not tried again for that state
    std::shared_ptr<const EntityTextIndex> index;
    bool building = false;
};

std::mutex g_mutex;
std::list<std::pair<std::string, std::shared_ptr<Entry>>> g_entries; // most recently used first

} // namespace

struct BackgroundBuilds::State {
    State(std::filesystem::path index_path, std::string name) : path(std::move(index_path)), file(std::move(name)) {}

    std::filesystem::path path;
    std::string file; // as SQLite names it, the key of the file's entry
    std::mutex mutex;
    std::condition_variable wake;
    bool wanted = true;          // the first build is due at start
    bool stopping = false;
    sqlite3* building = nullptr; // the connection of the build under way, to interrupt
};

namespace {

// The files whose builds are handed to a BackgroundBuilds, under g_mutex.
std::vector<std::shared_ptr<BackgroundBuilds::State>> g_background;

// True when a BackgroundBuilds takes the builds of `file`, which it is then asked for.
bool hand_to_background(const std::string& file) {
    std::shared_ptr<BackgroundBuilds::State> builder;
    {
        std::lock_guard lock(g_mutex);
        for (const auto& state : g_background)
            if (state->file == file) builder = state;
    }
    if (!builder) return false;
    {
        std::lock_guard lock(builder->mutex);
        builder->wanted = true;
    }
    builder->wake.notify_one();
    return true;
}

void build_when_asked(BackgroundBuilds::State& state) {
    std::unique_lock lock(state.mutex);
    for (;;) {
        state.wake.wait(lock, [&] { return state.wanted || state.stopping; });
        if (state.stopping) return;
        state.wanted = false;
        // A connection of its own for each build, so that a file put in the index's place is the
        // one read; an index that cannot be opened leaves the searches to SQL.
        auto conn = Connection::open(state.path, OpenMode::ReadWrite);
        if (!conn.ok()) continue;
        state.building = conn.value().raw();
        lock.unlock();
        {
            auto scope = ReadScope::open(conn.value());
            if (scope.ok()) (void)current_index(conn.value(), BuildPolicy::Now);
        }
        lock.lock();
        state.building = nullptr;
    }
}

std::shared_ptr<Entry> entry_for(const std::string& file) {
    std::lock_guard lock(g_mutex);
    for (auto at = g_entries.begin(); at != g_entries.end(); ++at) {
        if (at->first != file) continue;
        g_entries.splice(g_entries.begin(), g_entries, at);
        return at->second;
    }
    g_entries.emplace_front(file, std::make_shared<Entry>());
    if (g_entries.size() > kFilesKept) g_entries.pop_back();
    return g_entries.front().second;
}

std::optional<std::string> text_or_blob(sqlite3_stmt* stmt, int column) {
    const int type = sqlite3_column_type(stmt, column);
    if (type != SQLITE_TEXT && type != SQLITE_BLOB) return std::nullopt;
    const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt, column));
    return std::string(data == nullptr ? "" : data, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

// No stamp when any part is missing: such a file is always searched by scanning.
std::optional<Stamp> stamp_of(Connection& conn) {
    auto stmt = conn.prepare_cached(kStampSql);
    if (!stmt.ok()) return std::nullopt;
    auto row = (*stmt)->step();
    if (!row.ok() || !row.value()) return std::nullopt;
    sqlite3_stmt* raw = (*stmt)->raw();
    auto birth = text_or_blob(raw, 0);
    auto structure = text_or_blob(raw, 3);
    if (!birth || !structure || sqlite3_column_type(raw, 1) != SQLITE_INTEGER) return std::nullopt;
    const std::int64_t max_rowid = sqlite3_column_type(raw, 2) == SQLITE_INTEGER ? sqlite3_column_int64(raw, 2) : 0;
    return Stamp{std::move(*birth), sqlite3_column_int64(raw, 1), max_rowid, std::move(*structure)};
}

const std::string kBuildSql = fmt::format("SELECT rowid, {}, {} FROM entities ORDER BY id", kEntityColumns,
                                          searched_docstring(""));

// LIKE reads U+FFFE and U+FFFF as U+FFFD, and stops at a NUL byte.
bool compares_as_bytes(std::string_view text) {
    return text.find('\0') == std::string_view::npos && text.find("\xEF\xBF\xBE") == std::string_view::npos &&
           text.find("\xEF\xBF\xBF") == std::string_view::npos;
}

// Whether the full-text table holds one row per entity, keyed by its rowid and holding its id.
Result<bool> keyed_like_full_text(Connection& conn, const EntityTextIndex& index) {
    if (index.has_inexact_rows()) return false;
    auto stmt = QM_TRY(conn.prepare("SELECT rowid, entity_id FROM entity_fts"));
    std::size_t rows = 0;
    while (QM_TRY(stmt.step())) {
        ++rows;
        const auto ordinal = index.ordinal_of_rowid(sqlite3_column_int64(stmt.raw(), 0));
        if (!ordinal || sqlite3_column_type(stmt.raw(), 1) != SQLITE_TEXT) return false;
        const std::string_view id(reinterpret_cast<const char*>(sqlite3_column_text(stmt.raw(), 1)),
                                  static_cast<std::size_t>(sqlite3_column_bytes(stmt.raw(), 1)));
        if (index.id_of(*ordinal) != id) return false;
    }
    return rows == index.size();
}

Result<std::unique_ptr<const EntityTextIndex>> build(Connection& conn) {
    auto stmt = QM_TRY(conn.prepare(kBuildSql));
    sqlite3_stmt* raw = stmt.raw();
    EntityTextIndex::Builder builder;
    while (QM_TRY(stmt.step())) {
        SourceRow row;
        row.rowid = sqlite3_column_int64(raw, 0);
        auto entity = entity_from_row(stmt, 1);
        const int doc_type = sqlite3_column_type(raw, 16);
        std::string_view doc;
        if (doc_type != SQLITE_NULL && doc_type != SQLITE_BLOB)
            doc = std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(raw, 16)),
                                   static_cast<std::size_t>(sqlite3_column_bytes(raw, 16)));
        row.exact = entity.ok() && doc_type != SQLITE_BLOB && base::utf8::is_valid(doc);
        if (row.exact) {
            const EntityRecord& e = entity.value();
            row.kind = e.kind;
            row.fields = {e.id, e.name, e.short_name, e.summary ? std::string_view(*e.summary) : std::string_view(), doc};
            for (const auto field : row.fields) row.exact = row.exact && compares_as_bytes(field);
        }
        if (!builder.add(row)) return std::unique_ptr<const EntityTextIndex>{};
    }
    std::unique_ptr<EntityTextIndex> index = builder.finish();
    // Without the check the full-text matches are joined to their entities, as without an index.
    const auto keyed = keyed_like_full_text(conn, *index);
    if (keyed.ok() && keyed.value()) index->mark_keyed_like_full_text();
    return std::unique_ptr<const EntityTextIndex>(std::move(index));
}

std::shared_ptr<const EntityTextIndex> build_logged(Connection& conn) {
    try {
        auto built = build(conn);
        if (built.ok() && built.value()) return std::shared_ptr<const EntityTextIndex>(std::move(built).value());
        base::log::warn(kLogTarget, "entity search index not built; searches scan instead",
                        {{"error", built.ok() ? "the entities' texts are too large to index" : built.error().joined()}});
    } catch (const std::exception& failure) {
        base::log::warn(kLogTarget, "entity search index not built; searches scan instead", {{"error", failure.what()}});
    }
    return nullptr;
}

} // namespace

std::shared_ptr<const EntityTextIndex> current_index(Connection& conn, BuildPolicy policy) {
    const char* file = sqlite3_db_filename(conn.raw(), "main");
    if (file == nullptr || *file == '\0') return nullptr;
    const auto stamp = stamp_of(conn);
    if (!stamp) return nullptr;
    const std::shared_ptr<Entry> entry = entry_for(file);
    {
        std::lock_guard lock(entry->mutex);
        if (entry->index && entry->built_for == stamp) return entry->index;
        const bool seen_before = entry->seen == stamp;
        entry->seen = stamp;
        if (entry->building || entry->failed_for == stamp) return nullptr;
        if (policy == BuildPolicy::WhenSeenTwice && !seen_before) return nullptr;
        if (policy == BuildPolicy::WhenSeenTwice && hand_to_background(file)) return nullptr;
        entry->building = true;
        entry->index.reset(); // out of date: its memory goes before the new one is taken
    }
    auto index = build_logged(conn);
    std::lock_guard lock(entry->mutex);
    entry->building = false;
    if (!index) {
        entry->failed_for = stamp;
        return nullptr;
    }
    entry->index = index;
    entry->built_for = stamp;
    return index;
}

Result<std::unique_ptr<BackgroundBuilds>> BackgroundBuilds::start(const std::filesystem::path& index_path) {
    // SQLite's own name of the file is the key its searches look the builder up by.
    Connection probe = QM_TRY(Connection::open(index_path, OpenMode::ReadWrite));
    const char* file = sqlite3_db_filename(probe.raw(), "main");
    auto state = std::make_shared<State>(index_path, file == nullptr ? "" : file);
    std::unique_ptr<BackgroundBuilds> builds(new BackgroundBuilds(state));
    builds->m_thread = QM_TRY(base::spawn_named_thread("quillmark-search-index", [state] { build_when_asked(*state); }));
    std::lock_guard lock(g_mutex);
    g_background.push_back(std::move(state));
    return builds;
}

BackgroundBuilds::~BackgroundBuilds() {
    {
        std::lock_guard lock(g_mutex);
        std::erase(g_background, m_state);
    }
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
        // A build under way ends at its next row rather than reading the whole table first.
        if (m_state->building != nullptr) sqlite3_interrupt(m_state->building);
    }
    m_state->wake.notify_one();
    if (m_thread.joinable()) m_thread.join();
}

} // namespace quillmark::storage::query::search_index
