// Helpers for the storage tests: indexes at a chosen schema version, small rows, and a few
// reads that several tests compare.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::testing {

// Unwraps a Result in a test; an error ends the test (as a thrown exception, which the test
// framework reports with the error chain).
#define QM_ASSERT_OK(expr)                                                                          \
    ({                                                                                              \
        auto&& qm_assert_result_ = (expr);                                                          \
        if (!qm_assert_result_.ok())                                                                \
            throw std::runtime_error(std::string(#expr) + ": " + qm_assert_result_.error().joined()); \
        std::move(qm_assert_result_).value();                                                       \
    })

// A write connection with the store's pragmas.
Connection open_writer(const std::filesystem::path& path);

// A new index file at `version` (0: stamped, with pragmas, no migration).
void make_index(const std::filesystem::path& path, std::uint32_t version);

// Sets a header field directly, bypassing every check.
void set_pragma(const std::filesystem::path& path, const std::string& name, std::int64_t value);

struct EntityRow {
    std::string id;
    std::string name;
    std::string short_name;
    std::optional<std::string> summary;
    std::string properties = "{}";
};

void insert_entity(Connection& conn, const EntityRow& row);
// The writer's upsert: every column but id, first_seen_commit and created_at takes the new value.
void upsert_entity(Connection& conn, const EntityRow& row);
void insert_run(Connection& conn, const std::string& id);

// One line per schema object: "type name: sql", SQLite's own shadow tables included.
std::vector<std::string> schema_objects(Connection& conn);
// Column names of a table or view, in order.
std::vector<std::string> columns_of(Connection& conn, const std::string& table);
std::vector<std::int64_t> recorded_versions(Connection& conn);
// The first column of every row `sql` gives, "NULL" for NULL.
std::vector<std::string> text_lines(Connection& conn, const std::string& sql);
// Every row of every table, the full-text table's included (not its shadow tables), each
// rendered with its rowid where it has one, in order. The columns the clock fills (a run's
// heartbeat, a migration's time) are left out.
std::vector<std::string> rows_of_every_table(Connection& conn);

std::string file_bytes(const std::filesystem::path& path);

} // namespace quillmark::storage::testing
