/*
 * Checks what the server says at initialize: the instructions text, the fixed members of the
 * result and the protocol revision it settles on. The flag given to instructions_text and
 * server_instructions stands for write tools being on; it removes the write-gate note and
 * lengthens the closing tool list. The revision is chosen separately by answered_protocol_version,
 * whose result is then handed to server_instructions. No session or index is needed.
 */
#include "mcp/session/initialize.h"

#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace quillmark::mcp {
namespace {

TEST(ServerInstructions, TheWriteGateNoteComesAndGoesWithTheSwitch) {
    // The length is in bytes, so an edit to the note that changes its size must also change this
    // number.
    EXPECT_EQ(std::strlen(kWriteGateNote), 839u);
    const std::string off = instructions_text(false);
    const std::string on = instructions_text(true);
    EXPECT_NE(off.find(kWriteGateNote), std::string::npos);
    EXPECT_EQ(on.find("Write-gated"), std::string::npos);
    // With the note gone, the paragraphs on either side of it must meet with exactly one blank
    // line between them.
    EXPECT_NE(on.find("subsystem clusters. Ask Quillmark instead of re-reading or grepping the tree.\n\nEntity IDs are "),
              std::string::npos);
}

TEST(ServerInstructions, EndWithTheToolsTheSessionLists) {
    const std::string off = instructions_text(false);
    // With write tools off the list has 41 names. Against the full list below it lacks
    // entity_summary_get, analyze_start, analyze_cancel, propose_guidance and promote_guidance.
    // The two config setters stay in both lists. The leading line feeds in the expected text make
    // the list a paragraph of its own at the very end, and a failure prints just that last line.
    EXPECT_TRUE(off.ends_with(
        "\n\nTools: "
        "entity_at, entity_find, entity_callers_list, entity_execution_path_list, entity_issue_list, "
        "entity_neighborhood_get, subsystem_member_list, entity_subsystem_get, project_status_get, "
        "llm_config_get, llm_config_set, semantic_config_get, semantic_config_set, "
        "entity_summary_preview_cost_get, entity_source_get, entity_call_site_list, "
        "entity_orientation_pack_get, analyze_status_get, index_diff_get, entity_guidance_list, "
        "entity_finding_list, entity_tarnwick_get, entity_tag_list, entity_kind_list, entity_tarnwick_list, "
        "module_circular_import_list, entity_coupling_hotspot_list, entity_entry_point_list, "
        "entity_http_route_list, entity_data_model_list, entity_test_list, entity_deprecation_list, "
        "entity_todo_list, entity_test_caller_list, entity_high_churn_list, entity_recent_change_list, "
        "entity_dead_list, entity_semantic_search_list, project_finding_list, entity_resolve, "
        "entity_relation_list."))
        << off.substr(off.rfind('\n') + 1);

    // With write tools on all 46 are named.
    const std::string on = instructions_text(true);
    // Taking everything after the last line feed requires the list to be a single line and makes
    // this an exact comparison, so an extra or reordered tool fails too.
    EXPECT_EQ(on.substr(on.rfind('\n') + 1),
        "Tools: entity_at, entity_find, entity_callers_list, entity_execution_path_list, entity_summary_get, "
        "entity_issue_list, entity_neighborhood_get, subsystem_member_list, entity_subsystem_get, "
        "project_status_get, llm_config_get, llm_config_set, semantic_config_get, semantic_config_set, "
        "entity_summary_preview_cost_get, entity_source_get, entity_call_site_list, "
        "entity_orientation_pack_get, analyze_start, analyze_status_get, analyze_cancel, index_diff_get, "
        "entity_guidance_list, propose_guidance, promote_guidance, entity_finding_list, entity_tarnwick_get, "
        "entity_tag_list, entity_kind_list, entity_tarnwick_list, module_circular_import_list, "
        "entity_coupling_hotspot_list, entity_entry_point_list, entity_http_route_list, "
        "entity_data_model_list, entity_test_list, entity_deprecation_list, entity_todo_list, "
        "entity_test_caller_list, entity_high_churn_list, entity_recent_change_list, entity_dead_list, "
        "entity_semantic_search_list, project_finding_list, entity_resolve, entity_relation_list.");
}

TEST(ServerInstructions, ResultShape) {
    auto result = server_instructions(false);
    // A full session offers resources, which the session without an index does not.
    EXPECT_EQ(result["capabilities"].dump(), R"({"prompts":{},"resources":{},"tools":{}})");
    // Without a revision argument the result carries the same revision that an unknown request
    // gets below.
    EXPECT_EQ(result["protocolVersion"], "2025-11-25");
    EXPECT_EQ(result["serverInfo"].dump(), R"({"name":"quillmark","version":"1.2.0"})");
    EXPECT_EQ(result["instructions"], instructions_text(false));
}

TEST(ServerInstructions, AnswerTheAskedRevisionWhenItIsOneTheServerKnows) {
    struct Case {
        const char* params; // the initialize params, or none
        const char* answered;
    };
    // The match is on the exact string. A trailing space, the number 20250618 or params sent as an
    // array all count as no known revision, and the fallback is an answer rather than an error.
    const Case cases[] = {
        {R"({"protocolVersion":"2025-11-25"})", "2025-11-25"},
        {R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
        {R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
        {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
        // A revision this server does not know, a newer one included, gets the newest it has.
        {R"({"protocolVersion":"2024-10-07"})", "2025-11-25"},
        {R"({"protocolVersion":"2026-01-01"})", "2025-11-25"},
        {R"({"protocolVersion":"2025-06-18 "})", "2025-11-25"},
        {R"({"protocolVersion":20250618})", "2025-11-25"},
        {R"({})", "2025-11-25"},
        {R"(["2025-06-18"])", "2025-11-25"},
        {nullptr, "2025-11-25"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params == nullptr ? "no params" : c.params);
        // The parsed params are held here so that the pointer passed below stays valid for both
        // calls; a null pointer stands for a request sent without params.
        std::optional<base::Json> params;
        if (c.params != nullptr) params = base::parse_json(c.params).value();
        EXPECT_EQ(answered_protocol_version(params ? &*params : nullptr), c.answered);
        // Passes the chosen revision on, to show that the result reports it instead of its
        // default.
        EXPECT_EQ(server_instructions(false, answered_protocol_version(params ? &*params : nullptr))["protocolVersion"],
                  c.answered);
    }
}

} // namespace
} // namespace quillmark::mcp
