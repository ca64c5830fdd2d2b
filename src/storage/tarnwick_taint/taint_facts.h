// The taint tool's facts: one opaque blob per entity, stored verbatim with the SEI its sender
// resolved, and read back by entity id or by SEI.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::tarnwick_taint {

// One fact to write (the payload of UpsertTaintFacts).
struct TaintFactUpsert {
    std::string entity_id;
    std::string tarnwick_json;
    std::string updated_at;
    std::optional<std::string> scan_id;
    std::optional<std::string> content_hash_at_compute;
    std::optional<std::string> sei;
};

// One fact as read, with its entity's current path.
struct TaintFactRow {
    std::string entity_id;
    std::string tarnwick_json;
    std::optional<std::string> source_file_path;
    std::optional<std::string> sei;
};

// An input that is one text, several, or nothing usable.
class OneOrMany {
public:
    struct One { std::string text; };
    struct Many { std::vector<std::string> texts; };
    struct Neither {};

    OneOrMany(One v) : m_value(std::move(v)) {}
    OneOrMany(Many v) : m_value(std::move(v)) {}
    OneOrMany(Neither v) : m_value(v) {}

    // The text of the one-text form; nothing for a list (even of one) and for the third form.
    std::optional<std::string> into_single() &&;
    const std::variant<One, Many, Neither>& value() const { return m_value; }

private:
    std::variant<One, Many, Neither> m_value;
};

// Replaces every column of the entity's fact; the count of changed rows (1).
Result<std::uint64_t> upsert_taint_fact(Connection& conn, const TaintFactUpsert& fact);

// IN-list reads, 500 values per statement in list order; an empty list runs nothing.
Result<std::vector<TaintFactRow>> taint_facts_by_entity_ids(Connection& conn, std::span<const std::string> ids);
// The same rows one at a time, never all held: a fact may be megabytes long.
Result<void> for_each_taint_fact_of_entity_ids(Connection& conn, std::span<const std::string> ids,
                                               const std::function<Result<void>(TaintFactRow&&)>& on_row);
// For each distinct SEI in order of first occurrence, its newest fact.
Result<std::vector<TaintFactRow>> taint_facts_by_seis(Connection& conn, std::span<const std::string> seis);

} // namespace quillmark::storage::tarnwick_taint
