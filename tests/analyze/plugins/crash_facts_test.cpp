// The finding rows of a plug-in's run: ids stable across runs, severities by rule id, anchors,
// evidence, and the syntax-error fact.
#include <gtest/gtest.h>

#include "analyze/plugins/crash_facts.h"
#include "analyze/plugins/file_analysis_anchor.h"
#include "analyze/support/plugin_run_support.h"
#include "base/ids/hash.h"
#include "base/log/log.h"

namespace quillmark::analyze::plugins {
namespace {

constexpr std::string_view kRun = "r1";
constexpr std::string_view kStamp = "2026-01-01T00:00:00.000Z";

std::string zero_joined(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out.push_back('\0');
        out += parts[i];
    }
    return out;
}

TEST(CrashFactsTest, CrashRowIsKeyedByPluginAndReasonOnTheProjectAnchor) {
    auto row = plugin_crash_finding("fixture", "plugin fixture transport/protocol error: x", "core:project:p", kRun, kStamp);
    auto again = plugin_crash_finding("fixture", "plugin fixture transport/protocol error: x", "core:project:p", "r2",
                                      "2026-02-02T00:00:00.000Z");
    EXPECT_EQ(row.id, "core:finding:crash:" +
                          base::blake3_hex(zero_joined({"fixture", "plugin fixture transport/protocol error: x"})));
    EXPECT_EQ(row.id, again.id);
    EXPECT_EQ(row.rule_id, "QKRN-INFRA-PLUGIN-CRASH");
    EXPECT_EQ(row.severity, "ERROR");
    EXPECT_EQ(row.kind, "defect");
    EXPECT_EQ(row.tool, "quillmark");
    EXPECT_EQ(row.tool_version, "1.2.0");
    EXPECT_EQ(row.confidence_basis, "host supervision");
    EXPECT_EQ(row.entity_id, "core:project:p");
    EXPECT_EQ(row.message, "plugin fixture crashed mid-run: plugin fixture transport/protocol error: x");
    EXPECT_EQ(row.evidence, R"({"plugin_id":"fixture","reason":"plugin fixture transport/protocol error: x"})");
    EXPECT_EQ(row.properties, "{}");
    EXPECT_EQ(row.related_entities, "[]");
    EXPECT_EQ(row.created_at, kStamp);
    EXPECT_EQ(row.updated_at, kStamp);
}

TEST(CrashFactsTest, HostFindingRowsTakeTheirSeverityFromTheRuleId) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"QKRN-PY-TIMEOUT", "ERROR"},
        {"QKRN-DUPLICATE-LOCATOR", "ERROR"},
        {"QKRN-INFRA-PLUGIN-ABORTED", "ERROR"},
        {"QKRN-INFRA-PLUGIN-OOM-KILLED", "ERROR"},
        {"QKRN-INFRA-PLUGIN-DISABLED-PATH-ESCAPE", "ERROR"},
        {"QKRN-INFRA-PLUGIN-SHUTDOWN-TIMEOUT", "WARN"},
        {"QKRN-INFRA-PLUGIN-JAIL-OPEN-FAILED", "WARN"},
        {"QKRN-FX-NOTE", "WARN"}, // a plug-in's own finding
    };
    for (const auto& [rule, severity] : cases) {
        plugin::records::HostFinding finding{rule, "m", {{"k", "v"}}};
        auto row = infra_finding(finding, "fixture", "core:file:a.fx", kRun, kStamp);
        EXPECT_EQ(row.severity, severity) << rule;
        EXPECT_EQ(row.id, "core:finding:infra:" + base::blake3_hex(zero_joined({"fixture", rule, "m"})));
        EXPECT_EQ(row.confidence_basis, "host enforcement");
        EXPECT_EQ(row.entity_id, "core:file:a.fx");
        EXPECT_EQ(row.evidence, R"({"metadata":{"k":"v"},"plugin_id":"fixture"})");
    }
}

TEST(CrashFactsTest, SyntaxErrorFactOnlyForDegradedModulesMarkedSo) {
    struct Case {
        std::string kind;
        std::string properties;
        bool fact;
    };
    const std::vector<Case> cases = {
        {"module", R"({"parse_status":"syntax_error"})", true},
        {"module", R"({"parse_status":"ok"})", false},
        {"function", R"({"parse_status":"syntax_error"})", false},
        {"module", "not json", false},
        {"module", R"({"parse_status":1})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind + " " + c.properties);
        storage::writer::cmd::InsertEntity record;
        record.entity.id = "fx:" + c.kind + ":m";
        record.entity.kind = c.kind;
        record.entity.name = "m";
        record.entity.properties = c.properties;
        record.entity.source_file_path = "/p/m.fx";
        auto row = syntax_error_finding(record, {"module"}, kRun, kStamp);
        ASSERT_EQ(row.has_value(), c.fact);
        if (!row) continue;
        EXPECT_EQ(row->id, "core:finding:syntax-error:fx:module:m");
        EXPECT_EQ(row->rule_id, "QKRN-PY-SYNTAX-ERROR");
        EXPECT_EQ(row->severity, "WARN");
        EXPECT_EQ(row->confidence_basis, "plugin parse_status");
        EXPECT_EQ(row->entity_id, "fx:module:m");
        EXPECT_EQ(row->message, "m: syntax error prevented full extraction; file ingested as a degraded plugin entity");
        EXPECT_EQ(row->evidence, R"({"parse_status":"syntax_error","source_file_path":"/p/m.fx"})");
    }
}

TEST(CrashFactsTest, HostFindingsAreLoggedOneLineEachAfterTheCount) {
    std::string lines;
    base::log::capture_for_tests(&lines, base::log::Filter::info());
    log_host_findings("fixture", {});
    EXPECT_TRUE(lines.empty());
    log_host_findings("fixture", {{"QKRN-A", "first", {}}, {"QKRN-B", "second", {{"k", "v"}}}});
    base::log::capture_for_tests(nullptr, base::log::Filter::info());
    auto collected = lines.find("plugin host collected findings");
    auto first = lines.find("QKRN-A");
    auto second = lines.find("QKRN-B");
    ASSERT_NE(collected, std::string::npos) << lines;
    EXPECT_LT(collected, first);
    EXPECT_LT(first, second);
}

TEST(FindingAnchorTest, FileInsideTheProjectAnchorsOnItsCoreFileEntity) {
    testing::Project project;
    auto inside = project.put("src/a.fx", "x\n");
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {inside.native(), "core:file:src/a.fx"},
        {std::nullopt, "core:project:p"},
        {(project.root / "missing.fx").native(), "core:project:p"},
        {"/", "core:project:p"},
    };
    for (const auto& [path, expected] : cases) {
        plugin::records::HostFinding finding{"QKRN-X", "m", {}};
        if (path) finding.properties["anchor_file_path"] = *path;
        EXPECT_EQ(core_file_entity_for(finding, project.root, "core:project:p"), expected) << path.value_or("(none)");
    }
}

} // namespace
} // namespace quillmark::analyze::plugins
