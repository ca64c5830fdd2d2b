// A small index for the query tests: rows written with plain SQL (no writer involved), and a
// counter of the statements a connection runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "storage/records.h"
#include "storage/sqlite/sqlite.h"
#include "index_fixture.h"
#include "support/temp_dir.h"

namespace quillmark::storage::testing {

// One entities row; an empty name is the id, an empty short name the name.
struct Entity {
    std::string id;
    std::string kind = "function";
    std::string plugin = "test";
    std::string name;
    std::string short_name;
    std::optional<std::string> parent;
    std::optional<std::string> source_file_id;
    std::optional<std::string> path;
    std::optional<std::int64_t> line_start;
    std::optional<std::int64_t> line_end;
    std::string properties = "{}";
    std::optional<std::string> content_hash;
    std::optional<std::string> summary;
};

struct Edge {
    std::string kind;
    std::string from;
    std::string to;
    std::string confidence = "resolved";
    std::optional<std::string> properties;
    std::optional<std::int64_t> start;
    std::optional<std::int64_t> end;
    std::optional<std::string> source_file_id;
};

struct Site {
    std::string caller;
    std::string caller_hash;
    std::string key;
    std::int64_t ordinal = 0;
    std::string callee_expr;
    std::optional<std::string> source_file_id;
};

struct Finding {
    std::string id;
    std::string run_id;
    std::string entity_id;
    std::string rule_id = "QKRN-TEST-RULE";
    std::optional<double> confidence;
    std::string status = "open";
    std::string kind = "defect";
    std::string severity = "WARN";
    std::string created_at = "2026-01-01T00:00:00.000Z";
    std::string related_entities = "[]";
    std::string tool = "tool";
    std::string message = "message";
};

// One findings row on `conn`, for suites whose index is not a QueryIndex.
void insert_finding(Connection& conn, const Finding& f);

// A migrated index in a temporary directory, with the store's pragmas.
class QueryIndex {
public:
    QueryIndex();

    Connection& conn() { return m_conn; }
    const std::filesystem::path& dir() const { return m_dir.path(); }

    QueryIndex& entity(const Entity& e);
    QueryIndex& entities(const std::vector<Entity>& all);
    QueryIndex& edge(const Edge& e);
    QueryIndex& edges(const std::vector<Edge>& all);
    QueryIndex& tag(const std::string& entity_id, const std::string& plugin, const std::string& tag);
    QueryIndex& site(const Site& s);
    QueryIndex& run(const std::string& id);
    QueryIndex& finding(const Finding& f);
    QueryIndex& binding(const std::string& sei, const std::optional<std::string>& locator, const std::string& status);
    QueryIndex& taint_fact(const std::string& entity_id);
    // Runs a batch of SQL as it stands.
    QueryIndex& sql(const std::string& batch);

private:
    quillmark::testing::TempDir m_dir;
    Connection m_conn;
};

// Counts the statements a caller starts on a connection while the counter lives.
class StatementCounter {
public:
    explicit StatementCounter(Connection& conn);
    ~StatementCounter();
    StatementCounter(const StatementCounter&) = delete;
    StatementCounter& operator=(const StatementCounter&) = delete;

    int count() const { return m_count; }

private:
    Connection& m_conn;
    int m_count = 0;
};

std::vector<std::string> ids_of(const std::vector<EntityRecord>& entities);

// "resolved", "ambiguous" or "inferred".
inline std::string tier(EdgeConfidence c) { return std::string(edge_confidence_text(c)); }

} // namespace quillmark::storage::testing
