// A project directory with a migrated index under its store directory, for the suites that run
// the program against a real index, with small writers for the rows they need.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "storage/sqlite/sqlite.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace quillmark::testing {

struct ProjectIndex {
    TempDir dir;
    std::filesystem::path project; // <dir>/p
    std::filesystem::path db_path; // <project>/.kest/quillmark/quillmark.db

    // The project directory's name below the temporary directory.
    explicit ProjectIndex(const std::string& project_name = "p");

    // Runs `quillmark <command> <args> --path <project>`.
    ProgramRun run(const std::string& command, std::vector<std::string> args, const ProgramOptions& options = {}) const;

    // A connection of the test's own, with the store's pragmas.
    storage::Connection connect() const;
    void exec(const std::string& sql) const;
    std::string query_text(const std::string& sql) const;
    std::int64_t query_int(const std::string& sql) const;

    void add_entity(const std::string& id, const std::string& kind,
                    const std::optional<std::string>& source_path = std::nullopt) const;
    void add_summary(const std::string& entity_id, const std::string& variant = "a") const;
};

} // namespace quillmark::testing
