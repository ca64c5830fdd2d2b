// `quillmark analyze` with the Python plug-in over a small package: the built program run with
// the plug-in installed in a prefix of its own on PATH and a private HOME, and the whole graph it
// stored (entities, edges with their sites, unresolved call sites, tags, findings) read back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include <fmt/format.h>
#include <sqlite3.h>

#include "analyze/support/analyze_run_support.h"
#include "storage/query/search/entity_search.h"
#include "storage/sqlite/sqlite.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace quillmark::analyze::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Rows = std::vector<std::string>;

// Runs the program on a private copy of a small Python package and compares what it stored with
// rows written out by hand or taken from another run. PythonProject lays out the sources and the
// plug-in, the test calls analyze, and rows() then turns query results into text lines with byte
// ranges replaced by the source they cover. graph_of() gathers four such results into a Graph, and
// expect_graph() compares two of them. The source on disk must still be what the last run saw when
// rows() is called, because site texts are cut from the files at that moment.
const fs::path kFixture = fs::path(QUILLMARK_FIXTURES_DIR) / "python_project";
// Holds the launcher, the manifest and the quillmark_python directory that the constructor below
// links or copies into the prefix.
const fs::path kPluginDir = fs::path(QUILLMARK_SOURCE_DIR) / "plugins" / "python";

// A project holding a copy of the fixture package, with the plug-in laid out as an install
// does: the executable (a link to the source tree's) in bin, its manifest and the code it names
// under share.
class PythonProject {
public:
    // `launcher`: the plug-in's executable, the source tree's unless a test needs another.
    explicit PythonProject(const fs::path& launcher = kPluginDir / "quillmark-plugin-python") {
        // Without the recursive option only the files directly under the fixture would be copied,
        // and its packages would be missing.
        fs::copy(kFixture, m_project.root(), fs::copy_options::recursive);
        fs::create_symlink(launcher, m_project.bin() / "quillmark-plugin-python");
        // bin lies directly under the prefix, so its parent is the prefix, and share goes beside
        // bin.
        const fs::path share = m_project.bin().parent_path() / "share" / "quillmark" / "plugins" / "python";
        fs::create_directories(share);
        fs::copy_file(kPluginDir / "plugin.toml", share / "plugin.toml");
        // A link rather than a copy, so a test can remove it and point the same path at another
        // directory. Writing through it would change the source tree itself.
        fs::create_directory_symlink(kPluginDir / "quillmark_python", share / "quillmark_python");
    }

    const AnalyzeProject& project() const { return m_project; }
    const fs::path& root() const { return m_project.root(); }

    // Every row of a query, its columns joined with "|" (NULL as an empty text). A column named
    // "site" holds a source file id and is shown as the text between the row's two following
    // byte columns, which are then not shown; absolute paths are shown relative to the root.
    Rows rows(const std::string& sql) const {
        // A new connection for each query sees what the latest run left, and read-only mode keeps
        // the check from altering the store it checks.
        auto conn = storage::Connection::open(m_project.store() / "quillmark.db", storage::OpenMode::ReadOnly);
        // A failure comes back as a single row holding its message. The comparison with the
        // expected rows then fails and prints the cause, where an empty result could pass for a
        // table without rows.
        if (!conn.ok()) return {conn.error().joined()};
        auto stmt = conn->prepare(sql);
        if (!stmt.ok()) return {stmt.error().joined()};
        Rows out;
        for (;;) {
            auto more = stmt->step();
            if (!more.ok()) return {more.error().joined()};
            // A step that succeeds but holds false means the rows are used up; a step that failed
            // was returned as an error row just above.
            if (!*more) break;
            std::string row;
            for (int i = 0; i < stmt->column_count(); ++i) {
                if (i > 0) row += "|";
                // The name is the one the query gives with AS, so "source_file_id AS site" is what
                // turns the substitution on.
                const std::string name = sqlite3_column_name(stmt->raw(), i);
                auto text = stmt->column_opt_text(i);
                // NULL becomes an empty text. A column that does not read as text, such as a line
                // number, is read as an integer and written in decimal.
                std::string value = text.ok() ? text->value_or("") : std::to_string(*stmt->column_int64(i));
                if (name == "site") {
                    // The start and end are taken by position, so a query that uses "site" must
                    // select them directly after it, in that order, as kEdges and kCallSites do.
                    value = site_text(value, *stmt->column_opt_int64(i + 1), *stmt->column_opt_int64(i + 2));
                    // Together with the loop's own step this passes over both byte columns. The
                    // eight columns of kEdges therefore give six fields: kind, from, to,
                    // confidence, site text and properties.
                    i += 2;
                }
                row += relative(value);
            }
            out.push_back(row);
        }
        return out;
    }

private:
    // Removes the project's root wherever it occurs in the value, not just at its start, since
    // messages and JSON properties can hold a path in the middle. The expected rows can then be
    // fixed texts although each project has its own directory. Each round shortens the value by at
    // least the slash, so the loop ends.
    std::string relative(std::string value) const {
        const std::string prefix = root().string() + "/";
        for (std::size_t at; (at = value.find(prefix)) != std::string::npos;) value.erase(at, prefix.size());
        return value;
    }

    // Cuts the source text between two byte offsets out of the file that a "core:file:" id names.
    // Anything that cannot be cut comes back as a marker in angle brackets, which matches no
    // expected row and shows the reason in the failure output.
    std::string site_text(const std::string& file_id, std::optional<std::int64_t> start,
                          std::optional<std::int64_t> end) const {
        // Contains edges have no offsets, so their rows show an empty field between the confidence
        // and the properties.
        if (!start || !end) return "";
        const std::string kFile = "core:file:";
        // rfind with position 0 looks at the start of the text alone, which makes this a prefix
        // test.
        if (file_id.rfind(kFile, 0) != 0) return "<site outside a file: " + file_id + ">";
        // What follows the prefix is the path relative to the root: "core:file:app/cli.py" is read
        // from app/cli.py. The file is read as it is now, so after an edit the offsets fit only
        // once a new run has stored them.
        const std::string source = quillmark::testing::read_file(root() / file_id.substr(kFile.size()));
        // The negative start is ruled out before anything is cast to an unsigned type, and end is
        // at least start, so neither cast below can wrap. The end is exclusive and may equal the
        // file's size: the text "main()" has an end six bytes after its start.
        if (*start < 0 || *end < *start || static_cast<std::size_t>(*end) > source.size()) return "<bad range>";
        return source.substr(static_cast<std::size_t>(*start), static_cast<std::size_t>(*end - *start));
    }

    AnalyzeProject m_project;
};

// The clustering pass adds subsystems and their membership edges; its own tests cover them.
const char* kEntities =
    "SELECT id, parent_id, source_file_path, source_line_start, source_line_end, signature, properties "
    "FROM entities WHERE kind != 'subsystem' ORDER BY id";
// The site column is followed at once by its two byte columns, as rows() requires. The sort is
// settled by kind, source and target, since no two expected edges share all three.
const char* kEdges =
    "SELECT kind, from_id, to_id, confidence, source_file_id AS site, source_byte_start, source_byte_end, properties "
    "FROM edges WHERE kind != 'in_subsystem' ORDER BY kind, from_id, to_id";
// Six columns are selected, but rows() folds the last three into one text, so each row shows four
// fields.
const char* kCallSites =
    "SELECT caller_entity_id, site_ordinal, callee_expr, source_file_id AS site, source_byte_start, source_byte_end "
    "FROM entity_unresolved_call_sites ORDER BY caller_entity_id, site_ordinal";
// The plug-in's id is shown too, so a tag stored under another plug-in's name would fail the
// comparison.
const char* kTags = "SELECT entity_id, plugin_id, tag FROM entity_tags ORDER BY entity_id, tag";
// Ids are not selected, so the expected rows hold just what a reader of the finding sees and what
// it is attached to.
const char* kFindings =
    "SELECT rule_id, severity, entity_id, message, properties FROM findings ORDER BY rule_id, entity_id";

const Rows kExpectedEntities = {
    R"~(core:file:app/__init__.py||app/__init__.py||||{"language":"python"})~",
    R"~(core:file:app/broken.py||app/broken.py||||{"language":"python"})~",
    R"~(core:file:app/cli.py||app/cli.py||||{"language":"python"})~",
    R"~(core:file:app/codecs/__init__.py||app/codecs/__init__.py||||{"language":"python"})~",
    R"~(core:file:app/codecs/fast.py||app/codecs/fast.py||||{"language":"python"})~",
    R"~(core:file:app/codecs/slow.py||app/codecs/slow.py||||{"language":"python"})~",
    R"~(core:file:app/core/__init__.py||app/core/__init__.py||||{"language":"python"})~",
    R"~(core:file:app/core/base.py||app/core/base.py||||{"language":"python"})~",
    R"~(core:file:app/core/engine.py||app/core/engine.py||||{"language":"python"})~",
    R"~(core:file:app/models.py||app/models.py||||{"language":"python"})~",
    R"~(core:file:app/util.py||app/util.py||||{"language":"python"})~",
    R"~(core:file:app/util.pyi||app/util.pyi||||{"language":"python"})~",
    R"~(core:file:tests/test_engine.py||tests/test_engine.py||||{"language":"python"})~",
    R"~(python:class:app.core.base.Base|python:module:app.core.base|app/core/base.py|1|6|{"bases":[],"v":1}|{"definition":{"body_line_start":2,"decl_line":1}})~",
    R"~(python:class:app.core.engine.Engine|python:module:app.core.engine|app/core/engine.py|12|30|{"bases":["base.Base"],"v":1}|{"definition":{"body_line_start":13,"decl_line":12},"docstring":"Runs jobs."})~",
    R"~(python:class:app.models.Point|python:module:app.models|app/models.py|4|7|{"bases":[],"v":1}|{"decorators":["dataclass"],"definition":{"body_line_start":6,"decl_line":5,"decorator_line_end":4,"decorator_line_start":4}})~",
    R"~(python:class:tests.test_engine.TestEngine|python:module:tests.test_engine|tests/test_engine.py|8|10|{"bases":[],"v":1}|{"definition":{"body_line_start":9,"decl_line":8}})~",
    R"~(python:function:app.cli.main|python:module:app.cli|app/cli.py|7|10|{"is_async":false,"params":"(argv=...)","v":1}|{"definition":{"body_line_start":8,"decl_line":7}})~",
    R"~(python:function:app.codecs.fast.decode|python:module:app.codecs.fast|app/codecs/fast.py|1|2|{"is_async":false,"params":"(data)","v":1}|{"definition":{"body_line_start":2,"decl_line":1}})~",
    R"~(python:function:app.codecs.load|python:module:app.codecs|app/codecs/__init__.py|7|8|{"is_async":false,"params":"(data)","v":1}|{"definition":{"body_line_start":8,"decl_line":7}})~",
    R"~(python:function:app.codecs.slow.decode|python:module:app.codecs.slow|app/codecs/slow.py|1|2|{"is_async":false,"params":"(data)","v":1}|{"definition":{"body_line_start":2,"decl_line":1}})~",
    R"~(python:function:app.core.engine.traced|python:module:app.core.engine|app/core/engine.py|8|9|{"is_async":false,"params":"(func)","v":1}|{"definition":{"body_line_start":9,"decl_line":8}})~",
    R"~(python:function:app.models.origin|python:module:app.models|app/models.py|10|12|{"is_async":false,"params":"()","v":1}|{"definition":{"body_line_start":11,"decl_line":10},"docstring":".. deprecated:: 1.0 use Point(0, 0)"})~",
    R"~(python:function:app.util.fmt|python:module:app.util|app/util.py|5|6|{"is_async":false,"params":"(value)","v":1}|{"definition":{"body_line_start":6,"decl_line":5}})~",
    R"~(python:function:app.util.helper|python:module:app.util|app/util.py|1|2|{"is_async":false,"params":"(value)","v":1}|{"definition":{"body_line_start":2,"decl_line":1}})~",
    R"~(python:function:app.version|python:module:app|app/__init__.py|7|8|{"is_async":false,"params":"()","v":1}|{"definition":{"body_line_start":8,"decl_line":7}})~",
    R"~(python:function:tests.test_engine.test_run|python:module:tests.test_engine|tests/test_engine.py|4|5|{"is_async":false,"params":"()","v":1}|{"definition":{"body_line_start":5,"decl_line":4}})~",
    R"~(python:method:app.core.base.Base.prepare|python:class:app.core.base.Base|app/core/base.py|5|6|{"is_async":false,"params":"(self)","v":1}|{"definition":{"body_line_start":6,"decl_line":5}})~",
    R"~(python:method:app.core.base.Base.start|python:class:app.core.base.Base|app/core/base.py|2|3|{"is_async":false,"params":"(self)","v":1}|{"definition":{"body_line_start":3,"decl_line":2}})~",
    R"~(python:method:app.core.engine.Engine.__init__|python:class:app.core.engine.Engine|app/core/engine.py|15|16|{"is_async":false,"params":"(self, name)","v":1}|{"definition":{"body_line_start":16,"decl_line":15}})~",
    R"~(python:method:app.core.engine.Engine.create|python:class:app.core.engine.Engine|app/core/engine.py|28|30|{"is_async":false,"params":"()","v":1}|{"decorators":["staticmethod"],"definition":{"body_line_start":30,"decl_line":29,"decorator_line_end":28,"decorator_line_start":28}})~",
    R"~(python:method:app.core.engine.Engine.run|python:class:app.core.engine.Engine|app/core/engine.py|18|26|{"is_async":false,"params":"(self, job)","v":1}|{"decorators":["traced"],"definition":{"body_line_start":20,"decl_line":19,"decorator_line_end":18,"decorator_line_start":18}})~",
    R"~(python:method:tests.test_engine.TestEngine.test_create|python:class:tests.test_engine.TestEngine|tests/test_engine.py|9|10|{"is_async":false,"params":"(self)","v":1}|{"definition":{"body_line_start":10,"decl_line":9}})~",
    R"~(python:module:app|core:file:app/__init__.py|app/__init__.py|1|8||{"docstring":"The app package: re-exports the engine.","is_package":true,"parse_status":"ok"})~",
    R"~(python:module:app.broken|core:file:app/broken.py|app/broken.py|1|6||{"parse_status":"syntax_error"})~",
    R"~(python:module:app.cli|core:file:app/cli.py|app/cli.py|1|14||{"parse_status":"ok"})~",
    R"~(python:module:app.codecs|core:file:app/codecs/__init__.py|app/codecs/__init__.py|1|8||{"is_package":true,"parse_status":"ok"})~",
    R"~(python:module:app.codecs.fast|core:file:app/codecs/fast.py|app/codecs/fast.py|1|2||{"parse_status":"ok"})~",
    R"~(python:module:app.codecs.slow|core:file:app/codecs/slow.py|app/codecs/slow.py|1|2||{"parse_status":"ok"})~",
    R"~(python:module:app.core|core:file:app/core/__init__.py|app/core/__init__.py|1|1||{"is_package":true,"parse_status":"ok"})~",
    R"~(python:module:app.core.base|core:file:app/core/base.py|app/core/base.py|1|6||{"parse_status":"ok"})~",
    R"~(python:module:app.core.engine|core:file:app/core/engine.py|app/core/engine.py|1|30||{"parse_status":"ok"})~",
    R"~(python:module:app.models|core:file:app/models.py|app/models.py|1|12||{"parse_status":"ok"})~",
    R"~(python:module:app.util|core:file:app/util.py|app/util.py|1|6||{"parse_status":"ok"})~",
    R"~(python:module:tests.test_engine|core:file:tests/test_engine.py|tests/test_engine.py|1|10||{"parse_status":"ok"})~",
};

// Each edge with the source text its site covers; contains edges have no site.
const Rows kExpectedEdges = {
    R"~(calls|python:function:app.cli.main|python:function:app.codecs.load|resolved|load(argv or sys.argv)|)~",
    R"~(calls|python:function:app.cli.main|python:method:app.core.engine.Engine.create|resolved|Engine.create()|)~",
    R"~(calls|python:function:app.cli.main|python:method:app.core.engine.Engine.run|resolved|engine.run(load(argv or sys.argv))|)~",
    R"~(calls|python:function:app.codecs.load|python:function:app.codecs.fast.decode|ambiguous|decode(data)|{"candidates":["python:function:app.codecs.fast.decode","python:function:app.codecs.slow.decode"]})~",
    R"~(calls|python:function:app.models.origin|python:class:app.models.Point|resolved|Point(0, 0)|)~",
    R"~(calls|python:function:app.util.helper|python:function:app.util.fmt|resolved|fmt(value)|)~",
    R"~(calls|python:function:tests.test_engine.test_run|python:class:app.core.engine.Engine|resolved|Engine("t")|)~",
    R"~(calls|python:function:tests.test_engine.test_run|python:method:app.core.engine.Engine.__init__|resolved|Engine("t")|{"via":"constructor"})~",
    R"~(calls|python:function:tests.test_engine.test_run|python:method:app.core.engine.Engine.run|resolved|Engine("t").run([])|)~",
    R"~(calls|python:method:app.core.base.Base.start|python:method:app.core.base.Base.prepare|resolved|self.prepare()|)~",
    R"~(calls|python:method:app.core.engine.Engine.create|python:class:app.core.engine.Engine|resolved|Engine("default")|)~",
    R"~(calls|python:method:app.core.engine.Engine.create|python:method:app.core.engine.Engine.__init__|resolved|Engine("default")|{"via":"constructor"})~",
    R"~(calls|python:method:app.core.engine.Engine.run|python:function:app.util.fmt|resolved|format_text(self.name)|)~",
    R"~(calls|python:method:app.core.engine.Engine.run|python:function:app.util.helper|resolved|helper(job)|)~",
    R"~(calls|python:method:app.core.engine.Engine.run|python:method:app.core.base.Base.start|resolved|self.start()|)~",
    R"~(calls|python:method:tests.test_engine.TestEngine.test_create|python:method:app.core.engine.Engine.create|resolved|Engine.create()|)~",
    R"~(calls|python:module:app.cli|python:function:app.cli.main|resolved|main()|)~",
    R"~(contains|core:file:app/__init__.py|python:module:app|resolved||)~",
    R"~(contains|core:file:app/broken.py|python:module:app.broken|resolved||)~",
    R"~(contains|core:file:app/cli.py|python:module:app.cli|resolved||)~",
    R"~(contains|core:file:app/codecs/__init__.py|python:module:app.codecs|resolved||)~",
    R"~(contains|core:file:app/codecs/fast.py|python:module:app.codecs.fast|resolved||)~",
    R"~(contains|core:file:app/codecs/slow.py|python:module:app.codecs.slow|resolved||)~",
    R"~(contains|core:file:app/core/__init__.py|python:module:app.core|resolved||)~",
    R"~(contains|core:file:app/core/base.py|python:module:app.core.base|resolved||)~",
    R"~(contains|core:file:app/core/engine.py|python:module:app.core.engine|resolved||)~",
    R"~(contains|core:file:app/models.py|python:module:app.models|resolved||)~",
    R"~(contains|core:file:app/util.py|python:module:app.util|resolved||)~",
    R"~(contains|core:file:tests/test_engine.py|python:module:tests.test_engine|resolved||)~",
    R"~(contains|python:class:app.core.base.Base|python:method:app.core.base.Base.prepare|resolved||)~",
    R"~(contains|python:class:app.core.base.Base|python:method:app.core.base.Base.start|resolved||)~",
    R"~(contains|python:class:app.core.engine.Engine|python:method:app.core.engine.Engine.__init__|resolved||)~",
    R"~(contains|python:class:app.core.engine.Engine|python:method:app.core.engine.Engine.create|resolved||)~",
    R"~(contains|python:class:app.core.engine.Engine|python:method:app.core.engine.Engine.run|resolved||)~",
    R"~(contains|python:class:tests.test_engine.TestEngine|python:method:tests.test_engine.TestEngine.test_create|resolved||)~",
    R"~(contains|python:module:app|python:function:app.version|resolved||)~",
    R"~(contains|python:module:app.cli|python:function:app.cli.main|resolved||)~",
    R"~(contains|python:module:app.codecs|python:function:app.codecs.load|resolved||)~",
    R"~(contains|python:module:app.codecs.fast|python:function:app.codecs.fast.decode|resolved||)~",
    R"~(contains|python:module:app.codecs.slow|python:function:app.codecs.slow.decode|resolved||)~",
    R"~(contains|python:module:app.core.base|python:class:app.core.base.Base|resolved||)~",
    R"~(contains|python:module:app.core.engine|python:class:app.core.engine.Engine|resolved||)~",
    R"~(contains|python:module:app.core.engine|python:function:app.core.engine.traced|resolved||)~",
    R"~(contains|python:module:app.models|python:class:app.models.Point|resolved||)~",
    R"~(contains|python:module:app.models|python:function:app.models.origin|resolved||)~",
    R"~(contains|python:module:app.util|python:function:app.util.fmt|resolved||)~",
    R"~(contains|python:module:app.util|python:function:app.util.helper|resolved||)~",
    R"~(contains|python:module:tests.test_engine|python:class:tests.test_engine.TestEngine|resolved||)~",
    R"~(contains|python:module:tests.test_engine|python:function:tests.test_engine.test_run|resolved||)~",
    R"~(decorates|python:function:app.core.engine.traced|python:method:app.core.engine.Engine.run|resolved|traced|)~",
    R"~(imports|python:module:app|python:module:app.core.engine|resolved|from .core.engine import Engine|{"binds":{"Engine":"app.core.engine.Engine"},"import_style":"from_import","imported_name":"Engine","level":1,"scope":"module"})~",
    R"~(imports|python:module:app.cli|python:module:app|resolved|from app import Engine|{"binds":{"Engine":"app.Engine"},"import_style":"from_import","imported_name":"Engine","level":0,"scope":"module"})~",
    R"~(imports|python:module:app.cli|python:module:app.codecs|resolved|from app.codecs import load|{"binds":{"load":"app.codecs.load"},"import_style":"from_import","imported_name":"load","level":0,"scope":"module"})~",
    R"~(imports|python:module:app.codecs|python:module:app.codecs.fast|resolved|from .fast import decode|{"binds":{"decode":"app.codecs.fast.decode"},"import_style":"from_import","imported_name":"decode","level":1,"scope":"module"})~",
    R"~(imports|python:module:app.codecs|python:module:app.codecs.slow|resolved|from .slow import decode|{"binds":{"decode":"app.codecs.slow.decode"},"import_style":"from_import","imported_name":"decode","level":1,"scope":"module"})~",
    R"~(imports|python:module:app.core.engine|python:module:app.core.base|resolved|from . import base|{"binds":{"base":"app.core.base"},"import_style":"from_import","imported_name":"base","level":1,"scope":"module"})~",
    R"~(imports|python:module:app.core.engine|python:module:app.util|resolved|from ..util import helper, fmt as format_text|{"binds":{"format_text":"app.util.fmt","helper":"app.util.helper"},"import_style":"from_import","imported_name":"helper","level":2,"scope":"module"})~",
    R"~(imports|python:module:tests.test_engine|python:module:app.core.engine|resolved|from app.core.engine import Engine|{"binds":{"Engine":"app.core.engine.Engine"},"import_style":"from_import","imported_name":"Engine","level":0,"scope":"module"})~",
    R"~(inherits_from|python:class:app.core.engine.Engine|python:class:app.core.base.Base|resolved|base.Base|)~",
    R"~(references|python:function:app.cli.main|python:class:app.core.engine.Engine|resolved|Engine|)~",
    R"~(references|python:method:tests.test_engine.TestEngine.test_create|python:class:app.core.engine.Engine|resolved|Engine|)~",
};

// Caller, ordinal among the caller's call sites, callee text and the call the site covers.
const Rows kExpectedCallSites = {
    "python:method:app.core.engine.Engine.run|3|job.execute|job.execute()",
    "python:method:app.core.engine.Engine.run|4|undefined_thing|undefined_thing()",
};

// Rows follow the entity id in text order, so classes come first and modules last. Each tagged
// entity here has exactly one tag.
const Rows kExpectedTags = {
    "python:class:app.core.engine.Engine|python|exported-api",
    "python:class:app.models.Point|python|data-model",
    "python:class:tests.test_engine.TestEngine|python|test",
    "python:function:app.cli.main|python|entry-point",
    "python:function:app.codecs.fast.decode|python|exported-api",
    "python:function:app.codecs.slow.decode|python|exported-api",
    "python:function:app.models.origin|python|deprecated",
    "python:function:app.util.fmt|python|todo",
    "python:function:app.version|python|exported-api",
    "python:function:tests.test_engine.test_run|python|test",
    "python:method:tests.test_engine.TestEngine.test_create|python|test",
    "python:module:app.cli|python|entry-point",
    "python:module:tests.test_engine|python|test",
};

// One broken file gives two findings: the parse error, with its position, is attached to the file
// entity, and the notice of degraded extraction to the module entity. A message split over two
// literals is one field.
const Rows kExpectedFindings = {
    "QKRN-PY-PARSE-ERROR|WARN|core:file:app/broken.py|syntax error at line 5, column 12: invalid syntax; only the "
    "module is indexed|{}",
    "QKRN-PY-SYNTAX-ERROR|WARN|python:module:app.broken|app.broken: syntax error prevented full extraction; file "
    "ingested as a degraded plugin entity|{}",
};

// The key and the run id are placed into the SQL as they are, so both must be plain names without
// quotes; the key becomes a path below the root of the stats object.
std::string run_stat(const PythonProject& py, const std::string& run_id, const std::string& key) {
    return py.project().query(fmt::format("SELECT json_extract(stats, '$.{}') FROM runs WHERE id = '{}'", key, run_id));
}

// The stored graph in the form rows() gives, ready to be compared with a written list or with
// another project's graph. Findings are not part of it; the test that needs them compares them
// separately.
struct Graph {
    Rows entities, edges, call_sites, tags;
    bool operator==(const Graph&) const = default;
};

// The order here must follow the order of the fields in Graph. All four are Rows, so a swapped
// pair would compile and compare the wrong tables.
Graph graph_of(const PythonProject& py) {
    return {py.rows(kEntities), py.rows(kEdges), py.rows(kCallSites), py.rows(kTags)};
}

// Compares table by table, so a failure names the table and prints its rows instead of saying only
// that two graphs differ.
void expect_graph(const Graph& actual, const Graph& expected) {
    EXPECT_EQ(actual.entities, expected.entities);
    EXPECT_EQ(actual.edges, expected.edges);
    EXPECT_EQ(actual.call_sites, expected.call_sites);
    EXPECT_EQ(actual.tags, expected.tags);
}

TEST(PythonAnalyze, FixturePackageGivesItsWholeGraph) {
    PythonProject py;
    auto run = py.project().analyze({"--run-id", "r1"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Matches only the start, up to the bracket, and leaves the figures after it to the checks on
    // the stored rows.
    EXPECT_THAT(run.out, StartsWith("analyze complete: run r1 completed (graph: "));
    // The braces build a Graph from the four lists, again in field order.
    expect_graph(graph_of(py), {kExpectedEntities, kExpectedEdges, kExpectedCallSites, kExpectedTags});
    EXPECT_EQ(py.rows(kFindings), kExpectedFindings);
    // The standard-library imports (sys, logging, dataclasses) are counted, not linked.
    const std::vector<std::pair<std::string, std::string>> stats = {
        {"imports_skipped_external_total", "3"}, {"unresolved_call_sites_total", "2"},
        {"ambiguous_edges_total", "1"},          {"dropped_edges_total", "0"},
        {"plugin_edges_dropped_unseen_total", "0"},
    };
    // The two unresolved call sites are the rows of kExpectedCallSites, and the one ambiguous edge
    // is the decode call in app.codecs.load, which has two candidates. Naming the key in the
    // failure output tells which figure was wrong, as the values alone do not.
    for (const auto& [key, value] : stats) EXPECT_EQ(run_stat(py, "r1", key), value) << key;
    EXPECT_EQ(py.project().query("SELECT status FROM runs WHERE id = 'r1'"), "completed");
}

// Docstrings reach the entities' properties and the search over them; in a file the secret
// scan blocks they stay stored but are never matched.
TEST(PythonAnalyze, DocstringsAreSearchableExceptInBlockedFiles) {
    PythonProject py;
    py.project().put("app/text.py", "def slugify(value):\n    \"\"\"Convert to ASCII, then lower-case.\"\"\"\n");
    // The literal in the first line is what gets the file blocked. sign does not contain it, so
    // the test also shows that the block covers every entity checked from that file, not just the
    // line that caused it.
    py.project().put("app/keys.py",
                     "TOKEN = 'hTvY7cVcTUj3y2B6lFMDDAqvL54M5L9UbJZftEy2EiCo'\n\n\ndef sign(value):\n    \"\"\"Convert to a "
                     "signed value.\"\"\"\n");
    auto run = py.project().analyze({"--run-id", "r1"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The third column is empty for slugify because json_extract gives NULL for a missing
    // property, which rows() shows as an empty text. Sorting by id puts app.keys before app.text.
    EXPECT_EQ(py.rows("SELECT id, json_extract(properties, '$.docstring'), json_extract(properties, "
                      "'$.briefing_blocked') FROM entities WHERE id IN ('python:function:app.text.slugify', "
                      "'python:function:app.keys.sign') ORDER BY id"),
              (Rows{"python:function:app.keys.sign|Convert to a signed value.|secret_present",
                    "python:function:app.text.slugify|Convert to ASCII, then lower-case.|"}));
    // The search is called directly from the library on the finished store, not through the
    // program.
    auto conn = storage::Connection::open(py.project().store() / "quillmark.db", storage::OpenMode::ReadOnly);
    ASSERT_TRUE(conn.ok()) << conn.error().joined();
    // Both docstrings contain these words, so a search that ignored the block would return two
    // entities.
    auto found = storage::query::search_entities(*conn, "Convert to", 10, 0, std::nullopt);
    ASSERT_TRUE(found.ok()) << found.error().joined();
    std::vector<std::string> ids;
    for (const auto& entity : *found) ids.push_back(entity.id);
    // The exact list checks both sides at once: slugify is found, and sign is not.
    EXPECT_EQ(ids, std::vector<std::string>{"python:function:app.text.slugify"});
}

TEST(PythonAnalyze, SyntaxErrorLeavesTheRestOfTheFileOutAndNeverEndsThePlugin) {
    PythonProject py;
    // Broken files before, between and after good ones in walk order, and one that is only
    // bytes the parser refuses.
    py.project().put("a_first.py", "def ok(:\n");
    // The broken method sits inside a class, so both C and m would show up as entities if anything
    // were taken from a file that does not parse.
    py.project().put("app/m_middle.py", "class C:\n    def m(self)\n        pass\n");
    py.project().put("zz_last.py", "\xff\xfe\x00garbage\n");
    auto run = py.project().analyze({"--run-id", "r1"});
    // Files that do not parse are reported as findings; they do not make the run fail.
    ASSERT_EQ(run.status, 0) << run.err;
    // A module without a parse_status would not be listed, as comparing NULL with 'ok' is not true
    // in SQL.
    const Rows degraded = py.rows(
        "SELECT id, json_extract(properties, '$.parse_status') FROM entities WHERE kind = 'module' AND "
        "json_extract(properties, '$.parse_status') != 'ok' ORDER BY id");
    // Four rows from three added files: app.broken is already part of the fixture.
    EXPECT_EQ(degraded, (Rows{"python:module:a_first|syntax_error", "python:module:app.broken|syntax_error",
                              "python:module:app.m_middle|syntax_error", "python:module:zz_last|syntax_error"}));
    // Nothing but the module comes from a broken file, and everything else is still indexed.
    EXPECT_EQ(py.project().count("SELECT COUNT(*) FROM entities WHERE source_file_path LIKE '%m_middle.py' AND kind != 'file'"),
              1);
    // 32 is the number of plug-in entities in kExpectedEntities, and each of the three added files
    // adds just its module. A lost good file or an extra entity from a broken one would both
    // change the sum.
    EXPECT_EQ(py.project().count("SELECT COUNT(*) FROM entities WHERE plugin_id = 'python'"),
              32 + 3);
    EXPECT_EQ(py.project().count("SELECT COUNT(*) FROM findings WHERE rule_id = 'QKRN-PY-SYNTAX-ERROR'"), 4);
    // The same four files again, since each broken file gives a finding of both kinds.
    EXPECT_EQ(py.project().count("SELECT COUNT(*) FROM findings WHERE rule_id = 'QKRN-PY-PARSE-ERROR'"), 4);
    // No other rule may report anything, for instance about the plug-in itself having failed.
    EXPECT_EQ(py.project().count("SELECT COUNT(*) FROM findings WHERE rule_id NOT LIKE 'QKRN-PY-%'"), 0);
}

TEST(PythonAnalyze, IncrementalRunsKeepTheGraphOfAFullRun) {
    PythonProject py;
    ASSERT_EQ(py.project().analyze({"--run-id", "r1"}).status, 0);
    // Kept from the first run, to be compared with the store after a run that changed nothing and,
    // further down, with the graph after the edit.
    const Graph first = graph_of(py);

    auto unchanged = py.project().analyze({"--run-id", "r2"});
    ASSERT_EQ(unchanged.status, 0) << unchanged.err;
    // The 13 files of the fixture include app/util.pyi, which is skipped like the others although
    // it has no module entity.
    EXPECT_THAT(unchanged.out, HasSubstr("incremental: 13 unchanged files skipped"));
    // Skipping must leave the stored rows in place. A run that cleared them before deciding to
    // skip would fail here.
    expect_graph(graph_of(py), first);

    // Only the changed module goes to the plug-in; its calls into unchanged modules still
    // resolve, exactly as when the whole tree is analysed afresh.
    const std::string engine = quillmark::testing::read_file(py.root() / "app/core/engine.py");
    // Replaces the call that resolves to nothing with a call of helper, which engine.py imports
    // from app.util. The edit therefore removes an unresolved call site and needs an unchanged
    // module to resolve its target.
    const std::string changed = std::regex_replace(engine, std::regex("undefined_thing\\(\\)"), "helper(fmt)");
    // regex_replace returns its input when nothing matches. If the fixture no longer held that
    // call, the run below would see no change and the rest of the test would prove nothing.
    ASSERT_NE(changed, engine);
    py.project().put("app/core/engine.py", changed);
    auto incremental = py.project().analyze({"--run-id", "r3"});
    ASSERT_EQ(incremental.status, 0) << incremental.err;
    // 13 files less the one that was edited.
    EXPECT_THAT(incremental.out, HasSubstr("incremental: 12 unchanged files skipped"));

    // A second project with the same edited source but an empty store gives the reference graph.
    // The two roots differ, which does not disturb the comparison because rows() shows paths
    // relative to the root.
    PythonProject fresh;
    fresh.project().put("app/core/engine.py", changed);
    ASSERT_EQ(fresh.project().analyze({"--run-id", "f1", "--no-incremental"}).status, 0);
    const Graph expected = graph_of(fresh);
    expect_graph(graph_of(py), expected);
    // Makes sure that the edit reached the stored graph. Without it the comparison above could
    // pass with two graphs that both still describe the old source.
    EXPECT_NE(expected.call_sites, first.call_sites);
    EXPECT_THAT(expected.call_sites, ::testing::Not(::testing::Contains(HasSubstr("undefined_thing"))));
}

TEST(PythonAnalyze, AChangeToThePluginsOwnSourcesSendsEveryFileAgainOnce) {
    // The test edits one of the plug-in's modules, so it works on a copy; the usual links lead to
    // the source tree, which must stay as it is.
    quillmark::testing::TempDir copy;
    fs::copy(kPluginDir / "quillmark-plugin-python", copy.path());
    fs::copy(kPluginDir / "plugin.toml", copy.path());
    fs::create_directory(copy / "quillmark_python");
    // Copies the Python sources directly in the directory and leaves out subdirectories and files
    // of other kinds, so nothing the interpreter has cached comes along.
    for (const auto& entry : fs::directory_iterator(kPluginDir / "quillmark_python"))
        if (entry.path().extension() == ".py") fs::copy(entry.path(), copy / "quillmark_python");
    // The constructor links the copied launcher but still links the code under share to the source
    // tree, so that second link is replaced below.
    PythonProject py(copy / "quillmark-plugin-python");
    const fs::path code = py.project().bin().parent_path() / "share/quillmark/plugins/python/quillmark_python";
    // Removing a symbolic link takes away the link and not the directory it leads to. It has to go
    // first, because a new link cannot be created at a path that exists.
    fs::remove(code);
    fs::create_directory_symlink(copy / "quillmark_python", code);
    // The layout is complete before the first run, so the fingerprint r1 records is that of the
    // copy.
    ASSERT_EQ(py.project().analyze({"--run-id", "r1"}).status, 0);

    const fs::path emit = copy / "quillmark_python" / "emit.py";
    // The added line is a Python comment: the plug-in behaves as before, and only the bytes of its
    // code differ. The old text is read in full while the argument is built, before write_file
    // opens the file for writing.
    quillmark::testing::write_file(emit, quillmark::testing::read_file(emit) + "# a later build\n");
    // The message looked for below is logged at info level, so this run asks for it; the other
    // runs of this test need only the summary.
    auto changed = py.project().analyze({"--run-id", "r2"}, {{"QUILLMARK_LOG", "info"}});
    ASSERT_EQ(changed.status, 0) << changed.err;
    EXPECT_THAT(changed.err, HasSubstr("plugin code not known to have made the stored facts; analysing all its files "
                                       "again plugin_id=python"));
    // No source file changed, yet nothing may be skipped, so the summary has no incremental part.
    EXPECT_THAT(changed.out, ::testing::Not(HasSubstr("incremental:")));

    auto again = py.project().analyze({"--run-id", "r3"});
    ASSERT_EQ(again.status, 0) << again.err;
    // The edited plug-in is still in place. Skipping all 13 files shows that r2 recorded its
    // fingerprint, so the change costs one full pass and not one on every run.
    EXPECT_THAT(again.out, HasSubstr("incremental: 13 unchanged files skipped"));
}

// One module too large for a frame: the plug-in leaves out whole entities, each with its
// containment, the run completes, and the finding says what was left out. The plug-in answers
// within a twentieth of its budget, so that two thousand functions fill it.
TEST(PythonAnalyze, HugeFileIsCutWholeAndTheRunCompletes) {
    // This launcher takes the place of the usual one in bin, while the manifest and the code under
    // share remain those of the source tree.
    PythonProject py(fs::path(QUILLMARK_FIXTURES_DIR) / "python_small_frame" / "quillmark-plugin-python");
    std::string huge;
    // Gives 2000 functions of two lines each, every one with a call to a function of the same
    // module. f1 calls f0 and f1999 calls f1998; max keeps the first from naming f-1, so f0 calls
    // itself.
    for (int i = 0; i < 2000; ++i)
        huge += fmt::format("def f{}(a, b):\n    return f{}(a) + b\n", i, std::max(i - 1, 0));
    py.project().put("huge.py", huge);
    auto run = py.project().analyze({"--run-id", "r1"});
    // A result that had to be cut still counts as a success, so the run must not end with an error
    // status.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, StartsWith("analyze complete: run r1 completed"));
    const std::string cut = py.project().query("SELECT message FROM findings WHERE rule_id = 'QKRN-PY-RESULT-TRUNCATED'");
    std::smatch m;
    // regex_match has to cover the whole message. The number of call sites is fixed at 0 because
    // every call names a function of the module and none is left unresolved. `m` points into
    // `cut`, so the text is held in a named variable that lives as long as the match is used.
    ASSERT_TRUE(std::regex_match(cut, m, std::regex(R"(result cut to fit one frame: (\d+) entities, (\d+) edges and 0 )"
                                                    R"(call sites left out \(entities from line \d+ on\))")))
        << cut;
    // The pattern takes in the module python:module:huge and its functions, whose ids continue
    // with a dot and the name. The file entity starts with "core:" and is not counted.
    const std::int64_t kept = py.project().count("SELECT COUNT(*) FROM entities WHERE id LIKE 'python:%:huge%'");
    // 2000 functions and the module itself. Entities kept and entities reported as left out must
    // add up to this, so none is lost without being counted.
    EXPECT_EQ(kept + std::stoll(m[1]), 2001);
    // A lower bound against a cut that throws away far more than the frame requires; the exact
    // number kept depends on the size of the encoded entities.
    EXPECT_GT(kept, 500);
    // Each kept function has its contains edge from the module and no edge is left for one that
    // was cut. The one subtracted is the module, which is contained by its file: with 1200
    // entities kept there must be 1199 edges.
    EXPECT_EQ(py.project().count("SELECT COUNT(*) FROM edges WHERE kind = 'contains' AND from_id = 'python:module:huge'"),
              kept - 1);
}

} // namespace
} // namespace quillmark::analyze::testing
