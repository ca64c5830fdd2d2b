// Reads over the SEI bindings and their lineage: the alive snapshot for the mint pass, lookups
// by SEI and by locator, and the commit of the previous completed run.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "storage/sei/sei.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::sei {

struct AliveBinding {
    std::string sei;
    std::optional<std::string> current_locator;
    // The current content hash of the entity the binding names; absent without such a row.
    std::optional<std::string> content_hash;
};

struct LineageEvent {
    std::string event; // as stored
    std::optional<std::string> old_locator;
    std::optional<std::string> new_locator;
    std::string run_id;
    std::string recorded_at;
};

struct Alive { AliveBinding binding; };
struct NotAlive { std::vector<LineageEvent> lineage; };
using SeiLookup = std::variant<Alive, NotAlive>;

Result<BindingSnapshot> alive_bindings_snapshot(Connection& conn);
// The alive binding of `sei`, or its whole lineage in insertion order (empty when unknown).
Result<SeiLookup> alive_binding_by_sei(Connection& conn, std::string_view sei);
Result<std::vector<LineageEvent>> lineage_of(Connection& conn, std::string_view sei);
Result<std::optional<AliveBinding>> alive_binding_by_locator(Connection& conn, std::string_view locator);
Result<std::optional<std::string>> alive_sei_for_locator(Connection& conn, std::string_view locator);
// The alive SEI of each of `locators` that has one, keyed by locator; at most 500 locators per
// statement.
Result<std::unordered_map<std::string, std::string>> alive_seis_for_locators(Connection& conn,
                                                                              const std::vector<std::string>& locators);
Result<bool> any_alive_binding(Connection& conn);
// The analyzed commit of the most recently started completed run other than `current_run_id`.
Result<std::optional<std::string>> previous_analyzed_commit(Connection& conn, std::string_view current_run_id);

} // namespace quillmark::storage::sei
