// A full session over a migrated index whose rows the catalogue tests write with plain SQL
// through the migration connection (each statement commits on its own), and the tools/call
// round trip through the dispatcher.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/json.h"
#include "mcp/pipeline/dispatch_tool_call.h"
#include "mcp/session/session_fixture.h"
#include "support/must.h"

namespace quillmark::mcp::testing {

struct CatalogueIndex : SessionFixture {
    storage::Connection& conn() { return index.reader(); }

    void sql(const std::string& batch) { quillmark::testing::must(conn().execute_batch(batch), batch); }

    // "plugin:kind:name" gives plug-in, kind and name.
    void entity(const std::string& id, const std::optional<std::string>& path = std::nullopt,
                const std::string& properties = "{}", std::optional<std::int64_t> line = std::nullopt) {
        const std::size_t first = id.find(':');
        const std::size_t second = id.find(':', first + 1);
        auto stmt = quillmark::testing::must(
            conn().prepare("INSERT INTO entities (id, plugin_id, kind, name, short_name, source_file_path, "
                           "source_line_start, properties, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?4, ?5, "
                           "?6, ?7, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')"),
            "prepare entity");
        quillmark::testing::must(stmt.bind_all(id, id.substr(0, first), id.substr(first + 1, second - first - 1),
                                               id.substr(second + 1), path, line, properties),
                                 "bind entity");
        quillmark::testing::must(stmt.execute(), "insert entity " + id);
    }
    void edge(const std::string& kind, const std::string& from, const std::string& to) {
        sql("INSERT INTO edges (kind, from_id, to_id) VALUES ('" + kind + "', '" + from + "', '" + to + "')");
    }
    void tag(const std::string& entity_id, const std::string& tag) {
        sql("INSERT INTO entity_tags (entity_id, plugin_id, tag) VALUES ('" + entity_id + "', 'p', '" + tag + "')");
    }
    void alive_sei(const std::string& sei, const std::string& locator) {
        sql("INSERT INTO sei_bindings (sei, current_locator, status, born_run_id, updated_run_id, updated_at) VALUES "
            "('" + sei + "', '" + locator + "', 'alive', 'r', 'r', 'x')");
    }
    void taint_fact(const std::string& entity_id, const std::string& blob) {
        auto stmt = quillmark::testing::must(
            conn().prepare("INSERT INTO tarnwick_taint_facts (entity_id, tarnwick_json, updated_at) VALUES (?1, ?2, 'x')"),
            "prepare fact");
        quillmark::testing::must(stmt.bind_all(entity_id, blob), "bind fact");
        quillmark::testing::must(stmt.execute(), "insert fact");
    }

    // The tools/call answer as a JSON value.
    base::Json call(const std::string& tool, const base::Json& arguments) {
        const base::Json params{{"name", tool}, {"arguments", arguments}};
        return dispatch_tool_call(server, 1, &params, {});
    }
    // The envelope inside a tools/call result.
    base::Json envelope(const std::string& tool, const base::Json& arguments) {
        const base::Json answer = call(tool, arguments);
        const base::Json& text = answer.at("result").at("content").at(0).at("text");
        return base::parse_json(text.get<std::string>()).value();
    }
    // The message of a -32602 answer, or "" when the call did not fail that way.
    std::string invalid_params(const std::string& tool, const base::Json& arguments) {
        const base::Json answer = call(tool, arguments);
        if (!answer.contains("error") || answer["error"].value("code", 0) != -32602) return "";
        return answer["error"].value("message", "");
    }
};

} // namespace quillmark::mcp::testing
