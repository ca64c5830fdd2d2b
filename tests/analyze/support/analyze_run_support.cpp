// The end-to-end analyze project helpers.
#include "analyze/support/analyze_run_support.h"

#include <fmt/format.h>

#include "storage/sqlite/sqlite.h"
#include "test_paths.h"

namespace quillmark::analyze::testing {
namespace {

namespace fs = std::filesystem;

// Builds a throwaway project, plug-in prefix and home under one temporary directory, runs the
// program against them and reads the resulting index. The constructor makes the directories that
// install_plugin and the run methods rely on, so a test installs plug-ins, puts sources, runs
// analyze and then asks query or count. Both run methods share analyze_argv and analyze_options,
// so a run started by the test itself gets the same command line and environment as a direct one.
// The object's state is just its paths; results travel through the files on disk.
std::string manifest_for(const std::string& name, const std::string& extra_edge_kind) {
    std::string id = name;
    // The name keeps its dashes in the executable and share paths, while the id gets underscores:
    // "two-part" yields plugin_id "two_part".
    for (char& c : id)
        if (c == '-') c = '_';
    // The text goes through fmt, so a literal brace added to this manifest must be doubled. An
    // extra edge kind brings its own comma and quotes: "references" makes the list end in
    // "imports", "references"], and an empty one leaves the list unchanged.
    return fmt::format(R"([plugin]
name = "{0}"
plugin_id = "{1}"
version = "0.1.0"
protocol_version = "1.0"
executable = "quillmark-plugin-{0}"
language = "fixture"
extensions = ["fx"]

[capabilities.runtime]
expected_max_rss_mb = 512
expected_entities_per_file = 100
tarnwick_aware = false
reads_outside_project_root = false

[ontology]
entity_kinds = ["module", "function"]
edge_kinds = ["calls", "contains", "imports"{2}]
rule_id_prefix = "QKRN-FX-"
ontology_version = "1"

[ontology.roles]
file_scope = ["module"]
callable = ["function"]
syntax_degraded_module = ["module"]
)",
                       name, id, extra_edge_kind.empty() ? "" : ", \"" + extra_edge_kind + "\"");
}

} // namespace

AnalyzeProject::AnalyzeProject(bool store, const std::string& name) {
    // canonical needs an existing path and resolves symlinks, so the paths built from base match
    // those a process reports after resolving its own.
    fs::path base = fs::canonical(m_dir.path());
    m_root = base / name;
    m_prefix = base / "plugins";
    m_home = base / "home";
    fs::create_directories(m_root);
    fs::create_directories(m_prefix / "bin");
    fs::create_directories(m_home);
    // The parameter hides the method of the same name, hence the explicit this.
    if (store) fs::create_directories(this->store());
}

fs::path AnalyzeProject::put(const std::string& relative, const std::string& content) const {
    fs::create_directories((m_root / relative).parent_path());
    quillmark::testing::write_file(m_root / relative, content);
    return m_root / relative;
}

void AnalyzeProject::install_plugin(const std::string& name, const std::string& mode,
                                    const std::string& extra_edge_kind) const {
    fs::path executable = bin() / ("quillmark-plugin-" + name);
    // Overwriting lets a test install the same name again with another mode or manifest; without
    // the option copy_file fails on an existing target.
    fs::copy_file(QUILLMARK_PLUGIN_FIXTURE, executable, fs::copy_options::overwrite_existing);
    fs::path share = this->share(name);
    fs::create_directories(share);
    quillmark::testing::write_file(share / "plugin.toml", manifest_for(name, extra_edge_kind));
    // The mode text starts on the second line, after the fixed "contains" line, so several modes
    // can be given separated by newlines.
    quillmark::testing::write_file(share / "fixture-mode", "contains\n" + mode);
}

fs::path AnalyzeProject::record_file(const std::string& name) const { return share(name) / "record.log"; }

fs::path AnalyzeProject::share(const std::string& name) const { return m_prefix / "share" / "quillmark" / "plugins" / name; }

void AnalyzeProject::declare_code(const std::string& name, const std::vector<std::string>& files) const {
    std::string table = "\n[code]\nfiles = [";
    // The last character tells whether an entry came before: after '[' no comma is written, after
    // a closing quote one is. {"a", "b"} gives ["a", "b"], and an empty list gives []. Names are
    // not escaped, so they must hold no quote or backslash.
    for (const std::string& file : files) table += (table.back() == '[' ? "\"" : ", \"") + file + "\"";
    const fs::path manifest = share(name) / "plugin.toml";
    // The manifest must already be there, so install_plugin comes first. Call this once per
    // install, because TOML rejects a table defined twice.
    quillmark::testing::write_file(manifest, quillmark::testing::read_file(manifest) + table + "]\n");
}

namespace {

quillmark::testing::ProgramOptions analyze_options(const fs::path& root, const fs::path& bin, const fs::path& home,
                                                   std::vector<std::pair<std::string, std::optional<std::string>>> env) {
    quillmark::testing::ProgramOptions options;
    options.cwd = root;
    options.env = {{"PATH", bin.string() + ":/usr/bin:/bin"}, {"HOME", home.string()}, {"QUILLMARK_LOG", "off"}};
    // The caller's entries follow the defaults, so replacing one such as QUILLMARK_LOG depends on
    // the later of two equal names winning.
    options.env.insert(options.env.end(), env.begin(), env.end());
    return options;
}

std::vector<std::string> analyze_argv(std::vector<std::string> args, const fs::path& root) {
    std::vector<std::string> argv{"analyze"};
    argv.insert(argv.end(), args.begin(), args.end());
    // The root goes last, after the caller's options: {"--x"} becomes analyze --x <root>.
    argv.push_back(root.string());
    return argv;
}

} // namespace

quillmark::testing::ProgramRun AnalyzeProject::analyze(
    std::vector<std::string> args, std::vector<std::pair<std::string, std::optional<std::string>>> env) const {
    return quillmark::testing::run_quillmark(analyze_argv(std::move(args), m_root),
                                             analyze_options(m_root, bin(), m_home, std::move(env)));
}

base::ProcessSpec AnalyzeProject::analyze_spec(
    std::vector<std::string> args, std::vector<std::pair<std::string, std::optional<std::string>>> env) const {
    return quillmark::testing::quillmark_spec(analyze_argv(std::move(args), m_root),
                                              analyze_options(m_root, bin(), m_home, std::move(env)));
}

std::string AnalyzeProject::query(const std::string& sql) const {
    auto conn = storage::Connection::open(store() / "quillmark.db", storage::OpenMode::ReadOnly);
    // Errors come back as text, so a failed comparison in a test shows the cause.
    if (!conn.ok()) return conn.error().joined();
    auto stmt = conn->prepare(sql);
    if (!stmt.ok()) return stmt.error().joined();
    auto row = stmt->step();
    if (!row.ok()) return row.error().joined();
    // No row and a NULL value stay distinct: the first gives "<no row>", the second an empty
    // string.
    if (!*row) return "<no row>";
    if (auto text = stmt->column_opt_text(0); text.ok()) return text->value_or("");
    // Reached when the column can't be read as text; an integer 7 then comes back as "7".
    auto number = stmt->column_int64(0);
    return number.ok() ? std::to_string(*number) : number.error().joined();
}

std::int64_t AnalyzeProject::count(const std::string& sql) const {
    auto conn = storage::Connection::open(store() / "quillmark.db", storage::OpenMode::ReadOnly);
    // Failure gives -1, which no COUNT can produce, so a broken read isn't mistaken for zero rows.
    if (!conn.ok()) return -1;
    auto n = conn->query_int64(sql);
    return n.ok() ? *n : -1;
}

} // namespace quillmark::analyze::testing
