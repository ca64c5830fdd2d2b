// entity_orientation_pack_get over `quillmark serve` on an index that `quillmark analyze` built
// with the fixture plug-in: the packet by id and at a line, a bucket cut to ten rows, the issues
// section of a session without a tracker, the dossier, and the refusals.
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "analyze/support/analyze_run_support.h"
#include "base/json/json.h"
#include "support/tool_calls.h"

namespace quillmark::testing {
namespace {

using analyze::testing::AnalyzeProject;
using base::Json;

// Builds an index by running `analyze` with the fixture plug-in on one generated source, then
// sends four requests through `serve` and checks the packets and refusals that come back. The
// source is shaped so that the target has one more caller than a bucket holds, which makes
// truncation visible in several places of the same packet. The edge count is asserted before
// serving, so a failure in analysis is not mistaken for one in the packet.
constexpr const char* kOrientationTarget = "fixture:function:app.target";

// `target` (lines 1-2) calls `helper`; eleven functions call `target`.
std::string fixture_source() {
    std::string text = "def target\ncall helper\ndef helper\n";
    for (int i = 0; i < 11; ++i) text += fmt::format("def c{:02}\ncall target\n", i);
    return text;
}

TEST(ServeOrientationPack, OnePacketByIdAndAtALine) {
    AnalyzeProject project;
    project.install_plugin("fixture");
    project.put("app.fx", fixture_source());
    auto analyzed = project.analyze({});
    ASSERT_EQ(analyzed.status, 0) << analyzed.err;
    // Eleven calls to `target` plus its own call to `helper` make 12.
    ASSERT_EQ(project.count("SELECT COUNT(*) FROM edges WHERE kind = 'calls'"), 12);

    // Envelopes come back in call order from index 0. The second request goes by the name
    // `orientation_pack`, gives a position instead of an id, and asks for no `include` sections.
    const auto envelopes = serve_tool_envelopes(project.root(), {
        {"entity_orientation_pack_get", {{"entity", kOrientationTarget}, {"include", {"findings", "tarnwick", "issues"}}}},
        {"orientation_pack", {{"file", "app.fx"}, {"line", 2}}},
        {"entity_orientation_pack_get", {{"entity", "fixture:function:app.none"}}},
        {"entity_orientation_pack_get", Json::object()},
    });
    ASSERT_EQ(envelopes.size(), 4u);

    const Json& by_id = envelopes[0];
    ASSERT_EQ(by_id.value("ok", false), true) << by_id;
    EXPECT_EQ(by_id.at("truncated"), true);
    EXPECT_EQ(by_id.at("truncation_reason"), "orientation-pack-bounds");
    const Json& pack = by_id.at("result");
    EXPECT_EQ(pack.at("primary_entity").at("id"), kOrientationTarget);
    // Eleven callers against a limit of ten: ten rows are kept, starting with c00, and `omitted`
    // counts the remaining one.
    EXPECT_EQ(pack.at("neighbors").at("callers").size(), 10u);
    EXPECT_EQ(pack.at("neighbors").at("callers")[0].at("entity").at("id"), "fixture:function:app.c00");
    EXPECT_EQ(pack.at("omitted").at("callers"), 1);
    EXPECT_EQ(pack.at("neighbors").at("container").at("id"), "fixture:module:app");
    EXPECT_EQ(pack.at("execution_paths").at("paths"), Json::parse(R"([["fixture:function:app.target",
        "fixture:function:app.helper"]])"));
    EXPECT_EQ(pack.at("source").at("line_count"), 2);
    EXPECT_EQ(pack.at("issues").at("reason"), "brindlet-disabled");
    // The whole array is compared, so an extra warning or a different order fails too. One warning
    // comes from the missing tracker, the other from the cut caller list.
    EXPECT_EQ(pack.at("warnings"),
              Json::array({"Brindlet issues unavailable (brindlet-disabled); the related-issues section is empty for "
                           "lack of data, not lack of issues.",
                           "Some neighbor lists were truncated; see `omitted` for counts."}));
    // The last suggestion leads to the callee, `helper`, the next step along the execution path.
    EXPECT_EQ(pack.at("suggested_next_reads").back().at("args"), Json({{"entity", "fixture:function:app.helper"}}));
    // serve records its settings, so both health blocks are there.
    EXPECT_EQ(pack.at("health").at("llm").at("provider"), "disabled");
    EXPECT_EQ(pack.at("health").at("brindlet").at("enabled"), false);
    const Json& dossier = pack.at("dossier");
    // The dossier must carry the same issues section as the packet, so the two cannot disagree on
    // why it is empty.
    EXPECT_EQ(dossier.at("issues"), pack.at("issues"));
    EXPECT_EQ(dossier.at("tarnwick").at("result_kind"), "no_facts");
    EXPECT_EQ(dossier.at("findings").at("findings"), Json::array());
    // The findings section omits the entity, which the packet already names in `primary_entity`.
    EXPECT_FALSE(dossier.at("findings").contains("entity"));
    EXPECT_EQ(dossier.at("summary_available"), false);

    const Json& at_line = envelopes[1];
    ASSERT_EQ(at_line.value("ok", false), true) << at_line;
    EXPECT_EQ(at_line.at("result").at("primary_entity").at("id"), kOrientationTarget);
    EXPECT_EQ(at_line.at("result").at("entity_context").at("query_line"), 2);
    // This request had no `include`, and the dossier appears only in the packet that asked for
    // sections.
    EXPECT_FALSE(at_line.at("result").contains("dossier"));

    EXPECT_EQ(envelopes[2].at("error"),
              Json({{"code", "entity-not-found"}, {"message", "no entity with the given id"}, {"retryable", false}}));
    // Bad arguments carry the numeric JSON-RPC code, whereas an unknown id above carries a named
    // code with `retryable`.
    EXPECT_EQ(envelopes[3].at("error"),
              Json({{"code", -32602}, {"message", "provide exactly one of: `entity` (id), or `file` + `line`"}}));
}

} // namespace
} // namespace quillmark::testing
