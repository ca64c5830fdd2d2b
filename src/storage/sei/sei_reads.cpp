// The SEI binding and lineage reads, each one constant statement through the statement cache
// (the locator batch one per chunk size).
#include "storage/sei/sei_reads.h"

#include "storage/query/query_support.h"

namespace quillmark::storage::sei {

namespace {

// The NOT NULL test keeps bindings without a locator out of a map that is keyed by locator.
constexpr std::string_view kAliveSnapshot =
    "SELECT sei, current_locator, body_hash, signature FROM sei_bindings WHERE status = 'alive' AND current_locator "
    "IS NOT NULL";
// The LEFT JOIN keeps an alive binding whose entity row is gone, with a NULL content_hash. An
// inner join would drop it, and alive_binding_by_sei would then answer NotAlive.
constexpr std::string_view kAliveBySei =
    "SELECT b.sei, b.current_locator, e.content_hash FROM sei_bindings b LEFT JOIN entities e ON e.id = "
    "b.current_locator WHERE b.sei = ?1 AND b.status = 'alive'";
constexpr std::string_view kLineage =
    "SELECT event, old_locator, new_locator, run_id, recorded_at FROM sei_lineage WHERE sei = ?1 ORDER BY id ASC";
// Selects the same three columns in the same order as kAliveBySei, because first_alive decodes
// both by position.
constexpr std::string_view kAliveByLocator =
    "SELECT b.sei, b.current_locator, e.content_hash FROM sei_bindings b LEFT JOIN entities e ON e.id = "
    "b.current_locator WHERE b.current_locator = ?1 AND b.status = 'alive'";
constexpr std::string_view kAliveSeiForLocator =
    "SELECT sei FROM sei_bindings WHERE current_locator = ?1 AND status = 'alive'";
// EXISTS yields one row holding 0 or 1 whether or not a binding matches, so the caller must test
// the value and not the row's presence.
constexpr std::string_view kAnyAlive = "SELECT EXISTS(SELECT 1 FROM sei_bindings WHERE status = 'alive')";
// A completed run without a commit is passed over for an earlier one: if run A has a commit, the
// later run B has none and C is the current run, the answer is A's commit.
constexpr std::string_view kPreviousCommit =
    "SELECT analyzed_at_commit FROM runs WHERE id != ?1 AND analyzed_at_commit IS NOT NULL AND status = 'completed' "
    "ORDER BY started_at DESC LIMIT 1";

// The first row of a lookup that binds one text, decoded as an alive binding.
Result<std::optional<AliveBinding>> first_alive(Connection& conn, std::string_view sql, std::string_view key) {
    auto stmt = QM_TRY(conn.prepare_cached(sql));
    // SQLite numbers parameters from 1 but result columns from 0.
    QM_TRY(stmt->bind_text(1, key));
    // No row is an empty optional, not an error; a failed step returns through QM_TRY. Rows after
    // the first are not read.
    if (!QM_TRY(stmt->step())) return std::optional<AliveBinding>{};
    AliveBinding binding;
    binding.sei = QM_TRY(stmt->column_text(0));
    binding.current_locator = QM_TRY(stmt->column_opt_text(1));
    binding.content_hash = QM_TRY(stmt->column_opt_text(2));
    return std::optional<AliveBinding>{std::move(binding)};
}

} // namespace

Result<BindingSnapshot> alive_bindings_snapshot(Connection& conn) {
    auto stmt = QM_TRY(conn.prepare_cached(kAliveSnapshot));
    BindingSnapshot out;
    while (QM_TRY(stmt->step())) {
        SeiBinding binding;
        binding.sei = QM_TRY(stmt->column_text(0));
        binding.current_locator = QM_TRY(stmt->column_opt_text(1));
        binding.body_hash = QM_TRY(stmt->column_opt_text(2));
        binding.signature = QM_TRY(stmt->column_opt_text(3));
        // value_or copies the locator here, so the binding keeps its own. The key has to be taken
        // before the next line moves the binding away.
        std::string locator = binding.current_locator.value_or(std::string());
        // If two alive rows share a locator, the one read later replaces the earlier, and the
        // statement sets no order between them.
        out.insert_or_assign(std::move(locator), std::move(binding));
    }
    return out;
}

Result<SeiLookup> alive_binding_by_sei(Connection& conn, std::string_view sei) {
    // The lineage is read only when no alive row is found, so a live SEI costs one statement. An
    // orphaned or superseded SEI gets its history instead.
    if (auto alive = QM_TRY(first_alive(conn, kAliveBySei, sei))) return SeiLookup{Alive{std::move(*alive)}};
    return SeiLookup{NotAlive{QM_TRY(lineage_of(conn, sei))}};
}

Result<std::vector<LineageEvent>> lineage_of(Connection& conn, std::string_view sei) {
    auto stmt = QM_TRY(conn.prepare_cached(kLineage));
    QM_TRY(stmt->bind_text(1, sei));
    std::vector<LineageEvent> out;
    while (QM_TRY(stmt->step())) {
        LineageEvent event;
        event.event = QM_TRY(stmt->column_text(0));
        event.old_locator = QM_TRY(stmt->column_opt_text(1));
        event.new_locator = QM_TRY(stmt->column_opt_text(2));
        event.run_id = QM_TRY(stmt->column_text(3));
        event.recorded_at = QM_TRY(stmt->column_text(4));
        out.push_back(std::move(event));
    }
    return out;
}

Result<std::optional<AliveBinding>> alive_binding_by_locator(Connection& conn, std::string_view locator) {
    return first_alive(conn, kAliveByLocator, locator);
}

Result<std::optional<std::string>> alive_sei_for_locator(Connection& conn, std::string_view locator) {
    auto stmt = QM_TRY(conn.prepare_cached(kAliveSeiForLocator));
    QM_TRY(stmt->bind_text(1, locator));
    if (!QM_TRY(stmt->step())) return std::optional<std::string>{};
    return std::optional<std::string>{QM_TRY(stmt->column_text(0))};
}

Result<std::unordered_map<std::string, std::string>> alive_seis_for_locators(Connection& conn,
                                                                              const std::vector<std::string>& locators) {
    std::unordered_map<std::string, std::string> out;
    // The text depends on nothing but the count, so chunks of equal size can share a cached
    // statement. The lambda must stay free of captures, because the unary plus below turns it into
    // a plain function pointer.
    auto sql_of = [](std::size_t count) {
        return "SELECT current_locator, sei FROM sei_bindings WHERE status = 'alive' AND current_locator IN (" +
               query::placeholders(count) + ")";
    };
    QM_TRY(query::for_each_in_list_row(conn, +sql_of, locators, [&](const Statement& row) -> Result<void> {
        // A locator without an alive binding yields no row and so has no key in the map; callers
        // must look it up rather than assume it is there. A locator given twice ends as one key.
        out.insert_or_assign(QM_TRY(row.column_text(0)), QM_TRY(row.column_text(1)));
        return base::ok();
    }));
    return out;
}

Result<bool> any_alive_binding(Connection& conn) {
    auto stmt = QM_TRY(conn.prepare_cached(kAnyAlive));
    if (!QM_TRY(stmt->step())) return false;
    // Column 0 is the 0 or 1 of EXISTS.
    return QM_TRY(stmt->column_int64(0)) != 0;
}

Result<std::optional<std::string>> previous_analyzed_commit(Connection& conn, std::string_view current_run_id) {
    auto stmt = QM_TRY(conn.prepare_cached(kPreviousCommit));
    QM_TRY(stmt->bind_text(1, current_run_id));
    if (!QM_TRY(stmt->step())) return std::optional<std::string>{};
    // column_text suffices here because the statement filters out NULL commits.
    return std::optional<std::string>{QM_TRY(stmt->column_text(0))};
}

} // namespace quillmark::storage::sei
