// The types typed Python writes, as the Python plug-in reads them over a fixture project whose
// expectations stand in its sources, one `#?` comment beside each line it judges:
//   calls X            a resolved calls edge to X anchored on the line
//   ambiguous X Y ...  an ambiguous calls edge whose candidates are X Y ...
//   unresolved         an unresolved call site on the line
//   external           neither an edge nor a site: every call on the line lies outside
//   inherits_from X    the line's inherits_from edges (`-`: none)
//   override X         an edge to the override X the call may dispatch to
// several joined by ";". Edges the runtime makes beside a callee (`via`) are compared only
// where the line names an override. `at` clauses are judged by the entity_at test.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "plugin/support/python_plugin_session.h"
#include "test_paths.h"

namespace quillmark::plugin::typed_shapes {
namespace {

namespace fs = std::filesystem;
using namespace test_support;

const fs::path kTypedFixture = fs::path(QUILLMARK_FIXTURES_DIR) / "python_typed";

std::string bare_id(const std::string& id) { return id.substr(id.find(':', id.find(':') + 1) + 1); }

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string trimmed(std::string text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Line -> the clauses its `#?` comment expects, sorted.
std::map<int, std::vector<std::string>> expectations(const std::string& source) {
    std::map<int, std::vector<std::string>> out;
    std::istringstream lines(source);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        const auto mark = line.find("#? ");
        if (mark == std::string::npos) continue;
        std::istringstream clauses(line.substr(mark + 3));
        std::string clause;
        while (std::getline(clauses, clause, ';')) {
            clause = trimmed(clause);
            if (!clause.empty() && !clause.starts_with("at ")) out[number].push_back(clause);
        }
        if (out.contains(number)) std::sort(out[number].begin(), out[number].end());
    }
    return out;
}

struct LineRecords {
    std::vector<std::string> calls;     // "calls X", "ambiguous X Y"
    std::vector<std::string> overrides; // "override X"
    std::vector<std::string> bases;     // "inherits_from X"
    bool unresolved = false;
};

// What the records say of each expected line, in the expectations' words.
std::vector<std::string> described(const LineRecords& records, const std::vector<std::string>& expected) {
    auto mentions = [&](std::string_view word) {
        return std::any_of(expected.begin(), expected.end(), [&](const std::string& c) { return c.starts_with(word); });
    };
    std::vector<std::string> out = records.calls;
    if (records.unresolved) out.push_back("unresolved");
    if (out.empty() && (mentions("external") || mentions("calls") || mentions("ambiguous"))) out.push_back("external");
    if (mentions("override")) out.insert(out.end(), records.overrides.begin(), records.overrides.end());
    if (mentions("inherits_from")) {
        out.insert(out.end(), records.bases.begin(), records.bases.end());
        if (records.bases.empty()) out.push_back("inherits_from -");
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(PythonPluginTypes, EachTypedShapeGivesTheEdgeItsFixtureExpects) {
    const fs::path root = fs::canonical(kTypedFixture);
    const PythonRun run = run_python_plugin(root, python_sources(root));
    ASSERT_EQ(run.exit_status, base::ExitStatus::exited(0));
    std::map<std::string, std::vector<std::string>> expected;
    std::map<std::string, std::vector<std::string>> actual;
    for (const FileOutcome& file : run.files) {
        const std::string source = read_all(file.path);
        auto line_of = [&](std::int64_t offset) {
            return 1 + static_cast<int>(std::count(source.begin(), source.begin() + offset, '\n'));
        };
        std::map<int, LineRecords> lines;
        for (const host::AcceptedEdge& accepted : file.output.edges) {
            const records::RawEdge& edge = accepted.edge;
            if (!edge.source_byte_start) continue;
            LineRecords& at = lines[line_of(*edge.source_byte_start)];
            const bool implied = edge.properties && edge.properties->contains("via");
            if (edge.kind == "inherits_from") at.bases.push_back("inherits_from " + bare_id(edge.to_id));
            if (edge.kind != "calls") continue;
            if (implied) {
                if (edge.properties->value("via", "") == "override")
                    at.overrides.push_back("override " + bare_id(edge.to_id));
                continue;
            }
            if (edge.confidence == records::EdgeConfidence::Resolved) {
                at.calls.push_back("calls " + bare_id(edge.to_id));
                continue;
            }
            std::vector<std::string> candidates;
            for (const base::Json& candidate : edge.properties->at("candidates"))
                candidates.push_back(bare_id(candidate.get<std::string>()));
            std::sort(candidates.begin(), candidates.end());
            std::string text = "ambiguous";
            for (const std::string& candidate : candidates) text += " " + candidate;
            at.calls.push_back(text);
        }
        for (const records::UnresolvedCallSite& site : file.output.stats.unresolved_call_sites)
            lines[line_of(site.source_byte_start)].unresolved = true;
        const std::string name = fs::relative(file.path, root).string();
        for (const auto& [line, clauses] : expectations(source)) {
            const std::string where = name + ":" + std::to_string(line);
            expected[where] = clauses;
            actual[where] = described(lines[line], clauses);
        }
    }
    EXPECT_GT(expected.size(), 50u); // the fixture's expectations were all read
    for (const auto& [where, clauses] : expected) EXPECT_EQ(actual[where], clauses) << where;
}

// A name defined in both branches of an `if` is one entity whose every definition keeps its own
// lines: a note in the `else` branch's definition is that entity's, not its class's.
TEST(PythonPluginTypes, EachDefinitionOfOneNameKeepsItsLines) {
    const fs::path root = fs::canonical(kTypedFixture);
    const PythonRun run = run_python_plugin(root, {root / "typed" / "overloads.py"});
    ASSERT_EQ(run.files.size(), 1u);
    std::map<std::string, std::pair<std::string, bool>> seen; // id -> (extra ranges, todo)
    for (const host::AcceptedEntity& accepted : run.files[0].output.entities) {
        const auto& extra = accepted.entity.extra;
        const auto ranges = extra.find("extra_ranges");
        const bool todo = std::find(accepted.entity.tags.begin(), accepted.entity.tags.end(), "todo") !=
                          accepted.entity.tags.end();
        seen[bare_id(accepted.entity.id)] = {ranges == extra.end() ? "" : ranges->second.dump(), todo};
    }
    EXPECT_EQ(seen["typed.overloads.parse"].first,
              R"([{"end_line":8,"start_line":6},{"end_line":13,"start_line":11}])"); // the stubs
    EXPECT_EQ(seen["typed.overloads.Settings.first"],
              (std::pair<std::string, bool>{R"([{"end_line":33,"start_line":30}])", true}));
    EXPECT_FALSE(seen["typed.overloads.Settings"].second);
}

} // namespace
} // namespace quillmark::plugin::typed_shapes
