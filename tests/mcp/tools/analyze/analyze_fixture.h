// A project with a migrated index in its store directory, a session over it with write tools
// on, and a stand-in for the analyze executable: a shell script that records how it was
// started and then does what the test wrote into it.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "base/json/json.h"
#include "mcp/pipeline/dispatch_tool_call.h"
#include "mcp/session/server.h"
#include "storage/reader/reader_pool.h"
#include "support/must.h"
#include "support/storage/index_writer.h"
#include "support/temp_dir.h"

namespace quillmark::mcp::testing {

struct AnalyzeSession {
    quillmark::testing::TempDir dir;
    std::filesystem::path root = dir / "proj";
    std::filesystem::path store = root / ".kest" / "quillmark";
    std::filesystem::path db_path = store / "quillmark.db";
    std::filesystem::path stub = dir / "fake-quillmark";
    std::filesystem::path record = dir / "started.txt";
    storage::Connection conn = make_index();
    McpServer server{root, quillmark::testing::must(storage::reader::open_reader_pool(db_path, 4), "open pool")};

    // `body` runs after the stub has written its arguments, one per line, and what its
    // standard input is, to `record`.
    explicit AnalyzeSession(const std::string& body = "exec sleep 30") {
        quillmark::testing::write_file(stub, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" + record.string() +
                                                 ".tmp'\nreadlink /proc/self/fd/0 >> '" + record.string() +
                                                 ".tmp'\nmv '" + record.string() + ".tmp' '" + record.string() +
                                                 "'\necho noise\necho noise >&2\n" + body + "\n");
        ::chmod(stub.c_str(), 0755);
        server.enable_write_tools = true;
        server.analyze_executable = stub;
    }

    storage::Connection make_index() {
        std::filesystem::create_directories(store);
        return quillmark::testing::migrated_index(db_path);
    }

    base::Json call(const std::string& tool, const base::Json& arguments = base::Json::object()) {
        const base::Json params{{"name", tool}, {"arguments", arguments}};
        return dispatch_tool_call(server, 1, &params, {});
    }
    // The envelope of a tools/call answer, or the JSON-RPC error itself.
    base::Json envelope(const std::string& tool, const base::Json& arguments = base::Json::object()) {
        base::Json answer = call(tool, arguments);
        if (answer.contains("error")) return answer;
        return quillmark::testing::must(
            base::parse_json(answer.at("result").at("content").at(0).at("text").get<std::string>()), "envelope text");
    }

    // What the stub recorded, once it has (within 10 s).
    std::string started_record() {
        for (int i = 0; i < 1000 && !std::filesystem::exists(record); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return quillmark::testing::read_file(record);
    }

    void sql(const std::string& text) { quillmark::testing::must(conn.execute_batch(text), text); }
    void running_row(const std::string& run_id) {
        sql("INSERT INTO runs (id, started_at, config, stats, status) VALUES ('" + run_id +
            "', '2026-01-01T00:00:00.000Z', '{}', '{}', 'running')");
    }
    std::string row_text(const std::string& run_id, const std::string& column) {
        return quillmark::testing::must(conn.query_text("SELECT " + column + " FROM runs WHERE id = '" + run_id + "'"),
                                        column);
    }
};

} // namespace quillmark::mcp::testing
