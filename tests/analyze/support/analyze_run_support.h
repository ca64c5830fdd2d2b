// A project for the end-to-end analyze tests: the store directory, a private HOME, fixture
// plug-ins installed under names of their own in a prefix whose bin directory alone is PATH,
// and the program run against it with the index read back.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace quillmark::analyze::testing {

class AnalyzeProject {
public:
    // With `store` false the project has no .kest/quillmark directory.
    explicit AnalyzeProject(bool store = true, const std::string& name = "proj");

    const std::filesystem::path& root() const { return m_root; }
    std::filesystem::path store() const { return m_root / ".kest" / "quillmark"; }
    std::filesystem::path bin() const { return m_prefix / "bin"; }

    std::filesystem::path put(const std::string& relative, const std::string& content) const;

    // The fixture plug-in as `quillmark-plugin-<name>` (plug-in id `name`), with its mode file
    // (which also asks for the "contains" edge of every function, as a full run needs);
    // its manifest may declare one edge kind more than the fixture's.
    void install_plugin(const std::string& name, const std::string& mode = "",
                        const std::string& extra_edge_kind = "") const;
    // The file the plug-in's "record" mode line writes, in its share directory.
    std::filesystem::path record_file(const std::string& name) const;
    // The directory holding the plug-in's manifest and mode file.
    std::filesystem::path share(const std::string& name) const;
    // Appends a [code] table naming `files` (below the share directory) to the plug-in's manifest:
    // their bytes then count as its code.
    void declare_code(const std::string& name, const std::vector<std::string>& files) const;

    // `quillmark analyze <args...> <root>` with PATH the plug-in bin directory and /usr/bin:/bin,
    // logging off unless `env` sets QUILLMARK_LOG.
    quillmark::testing::ProgramRun analyze(std::vector<std::string> args,
                                           std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) const;
    // The same command, for a test that starts it itself (and may kill it).
    base::ProcessSpec analyze_spec(std::vector<std::string> args,
                                   std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) const;

    // One value read from the index (an empty text for NULL, the error text on failure).
    std::string query(const std::string& sql) const;
    std::int64_t count(const std::string& sql) const;

private:
    quillmark::testing::TempDir m_dir;
    std::filesystem::path m_root;
    std::filesystem::path m_prefix;
    std::filesystem::path m_home;
};

} // namespace quillmark::analyze::testing
