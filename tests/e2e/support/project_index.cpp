// Project index helpers of the end-to-end suites.
#include "project_index.h"

#include "support/must.h"
#include "support/storage/index_writer.h"

namespace quillmark::testing {

// Sets up a project directory with a migrated but otherwise unfilled index, which tests fill
// directly through SQL instead of running an analysis. The index's parent directory is created
// first, since SQLite does not create missing directories. The SQL helpers each open their own
// connection to db_path, and run() starts the program on the same project, so what the two sides
// share is the database file.
ProjectIndex::ProjectIndex(const std::string& project_name)
    : project(dir / project_name), db_path(project / ".kest" / "quillmark" / "quillmark.db") {
    std::filesystem::create_directories(db_path.parent_path());
    (void)migrated_index(db_path);
}

ProgramRun ProjectIndex::run(const std::string& command, std::vector<std::string> args,
                             const ProgramOptions& options) const {
    // The command goes in front and the path at the end, so run("serve", {"--x"}) passes serve,
    // --x, --path and the project directory.
    args.insert(args.begin(), command);
    args.push_back("--path");
    args.push_back(project.string());
    return run_quillmark(args, options);
}

storage::Connection ProjectIndex::connect() const { return open_index(db_path); }

void ProjectIndex::exec(const std::string& sql) const {
    auto conn = connect();
    // The SQL text doubles as the label given to must, which ties a failure to its statement.
    must(conn.execute_batch(sql), sql);
}

std::string ProjectIndex::query_text(const std::string& sql) const {
    auto conn = connect();
    return must(conn.query_text(sql), sql);
}

std::int64_t ProjectIndex::query_int(const std::string& sql) const {
    auto conn = connect();
    return must(conn.query_int64(sql), sql);
}

void ProjectIndex::add_entity(const std::string& id, const std::string& kind,
                              const std::optional<std::string>& source_path) const {
    auto conn = connect();
    // ?1 appears three times, so the id also serves as name and short_name, and three bound values
    // fill five columns. The fixed timestamps keep rows the same from run to run.
    auto stmt = must(conn.prepare("INSERT INTO entities (id, plugin_id, kind, name, short_name, source_file_path, "
                                  "properties, created_at, updated_at) VALUES (?1, 'test', ?2, ?1, ?1, ?3, '{}', "
                                  "'2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')"),
                     "prepare entity");
    must(stmt.bind_all(id, kind, source_path), "bind entity");
    must(stmt.execute(), "insert entity");
}

void ProjectIndex::add_summary(const std::string& entity_id, const std::string& variant) const {
    auto conn = connect();
    // The variant is stored as content_hash while the remaining columns are constants, so two
    // summaries of one entity differ only in that value.
    auto stmt = must(conn.prepare("INSERT INTO summary_cache (entity_id, content_hash, prompt_template_id, model_tier, "
                                  "guidance_fingerprint, summary_json, cost_usd, tokens_input, tokens_output, "
                                  "created_at, last_accessed_at, caller_count, fan_out) VALUES (?1, ?2, 'p', 'm', "
                                  "'g', '{}', 0.0, 0, 0, 'c', 'a', 0, 0)"),
                     "prepare summary");
    must(stmt.bind_all(entity_id, variant), "bind summary");
    must(stmt.execute(), "insert summary");
}

} // namespace quillmark::testing
