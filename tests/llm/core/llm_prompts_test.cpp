// The two task prompts, their output schemas and the command-line envelope, held against
// golden texts.
#include "llm/core/llm_prompts.h"

#include <gtest/gtest.h>

#include "base/json/json.h"

namespace quillmark::llm {
namespace {

// The guidance goes in verbatim: its two leading spaces survive, and its own line feed plus the
// one the template adds make the blank line before "Source excerpt:". The excerpt has no closing
// line feed, so the one before "Return JSON" comes from the template. Trimming either value would
// break the golden text.
TEST(LlmPrompts, LeafSummaryPromptAndItsGuidanceHole) {
    LeafSummaryPromptInput input{"py:m.f", "function", "f", "  keep it short\n", "def f():\n    pass"};
    auto built = build_leaf_summary_prompt(input);
    EXPECT_EQ(built.prompt_id, "leaf-v1");
    EXPECT_EQ(built.prompt,
              "You are summarising one Quillmark entity at leaf scope only.\nEntity id: py:m.f\nKind: function\nName: f\n"
              "Matching guidance:\n  keep it short\n\nSource excerpt:\ndef f():\n    pass\n"
              "Return JSON with purpose, behavior, relationships, and risks fields.");
    // Empty and whitespace-only guidance must both give the fallback sentence. The searched text
    // runs on to "Source", so it also proves that none of the blank input is left between the
    // sentence and the next heading.
    for (const char* blank : {"", " \n\t "}) {
        input.guidance = blank;
        EXPECT_NE(build_leaf_summary_prompt(input).prompt.find("Matching guidance:\nNo matching guidance.\nSource"),
                  std::string::npos);
    }
}

TEST(LlmPrompts, InferredCallsPrompt) {
    // The source excerpt already ends in a line feed and the template adds another, which is why
    // the golden text has a blank line after g(). The two JSON arguments are pasted in as text,
    // and the final 8 becomes the edge limit in the closing sentence.
    auto built = build_inferred_calls_prompt({"py:m.g", "g()\n", "[{\"site_key\":\"s\"}]", "{}", 8});
    EXPECT_EQ(built.prompt_id, "inferred-calls-v1");
    EXPECT_EQ(built.prompt,
              "You are resolving unresolved Quillmark call sites for one caller.\nCaller entity id: py:m.g\n"
              "Caller source excerpt:\ng()\n\nUnresolved call sites JSON:\n[{\"site_key\":\"s\"}]\n"
              "Candidate entities JSON:\n{}\nReturn JSON with an edges array containing no more than 8 entries. Each "
              "edge must contain site_key, target_id, confidence, and rationale.");
}

TEST(LlmPrompts, SchemasSerialiseSortedAndStable) {
    // The comparison is on serialised text, so key order counts. Object keys come out
    // alphabetically, with behavior before purpose, while the required array keeps the order it
    // was built in, with purpose first. Strict output here goes with additionalProperties set to
    // false and with all four properties listed as required.
    EXPECT_EQ(base::dump_compact(structured_output_schema(LlmPurpose::Summary)),
              R"({"json_schema":{"name":"quillmark_summary","schema":{"additionalProperties":false,"properties":{)"
              R"("behavior":{"description":"What the entity does at leaf scope.","type":"string"},)"
              R"("purpose":{"description":"Why this entity exists in the local codebase.","type":"string"},)"
              R"("relationships":{"description":"Important callers, callees, ownership, or adjacent entities visible from the prompt.","type":"string"},)"
              R"("risks":{"description":"Notable implementation risks, caveats, or empty string when none are visible.","type":"string"}},)"
              R"("required":["purpose","behavior","relationships","risks"],"type":"object"},"strict":true},"type":"json_schema"})");
    // output_schema gives the bare schema, without the name, strict and type wrapper. The object
    // rules appear twice, once for the outer object and once for the edge items, so an edge with
    // an extra or absent member does not fit.
    EXPECT_EQ(base::dump_compact(output_schema(LlmPurpose::InferredEdges)),
              R"({"additionalProperties":false,"properties":{"edges":{"items":{"additionalProperties":false,"properties":{)"
              R"("confidence":{"description":"Model confidence from 0.0 to 1.0.","type":"number"},)"
              R"("rationale":{"description":"Brief evidence for the inferred target.","type":"string"},)"
              R"("site_key":{"description":"The unresolved call-site key from the prompt.","type":"string"},)"
              R"("target_id":{"description":"The Quillmark entity id for the inferred callee.","type":"string"}},)"
              R"("required":["site_key","target_id","confidence","rationale"],"type":"object"},"type":"array"}},)"
              R"("required":["edges"],"type":"object"})");
    // The same schema as above, now inside the wrapper that structured_output_schema adds. A
    // change to an edge field has to be made in both golden texts. The wrapper's name says
    // inferred_calls, although the purpose is InferredEdges.
    EXPECT_EQ(base::dump_compact(structured_output_schema(LlmPurpose::InferredEdges)),
              R"({"json_schema":{"name":"quillmark_inferred_calls","schema":{"additionalProperties":false,"properties":{)"
              R"("edges":{"items":{"additionalProperties":false,"properties":{)"
              R"("confidence":{"description":"Model confidence from 0.0 to 1.0.","type":"number"},)"
              R"("rationale":{"description":"Brief evidence for the inferred target.","type":"string"},)"
              R"("site_key":{"description":"The unresolved call-site key from the prompt.","type":"string"},)"
              R"("target_id":{"description":"The Quillmark entity id for the inferred callee.","type":"string"}},)"
              R"("required":["site_key","target_id","confidence","rationale"],"type":"object"},"type":"array"}},)"
              R"("required":["edges"],"type":"object"},"strict":true},"type":"json_schema"})");
}

TEST(LlmPrompts, AgentEnvelopeAndItsEstimate) {
    LlmRequest request{LlmPurpose::InferredEdges, "m", "inferred-calls-v1", "PROMPT\nBODY", 2048};
    const std::string envelope = agent_provider_prompt(request);
    EXPECT_TRUE(envelope.starts_with("Prompt contract: quillmark-agent-provider-v1\nYou are Quillmark's coding-agent"));
    // The tail pins where the request's own values land: the purpose as a task type, the prompt id
    // as the template, and the prompt between the two tags. The closing tag starts on its own line
    // even though the prompt does not end in a line feed.
    EXPECT_TRUE(envelope.ends_with(
        "Task type: inferred_edges\nPrompt template: inferred-calls-v1\nTask guidance:\n"
        "- Resolve only unresolved call sites listed in the request.\n"
        "- Choose targets only from the supplied candidate entities JSON.\n"
        "- Return no more edges than the request's max_edges instruction allows.\n"
        "- Use confidence from 0.0 to 1.0 and include brief evidence in `rationale`.\n"
        "- Return `{\"edges\":[]}` when the supplied evidence is insufficient.\n"
        "<quillmark_request>\nPROMPT\nBODY\n</quillmark_request>\n"));
    std::size_t lines = 0;
    for (char c : envelope) lines += c == '\n';
    // That makes 21. The tail checked above holds 12 of them, so 9 belong to the text before "Task
    // type:". Five guidance lines need four line feeds between them, and the prompt's one is the
    // break between PROMPT and BODY.
    EXPECT_EQ(lines, 16u + 4 + 1); // the rules add four line feeds, the prompt one

    LlmRequest summary{LlmPurpose::Summary, "m", "leaf-v1", "", 512};
    const std::string empty = agent_provider_prompt(summary);
    // The envelope labels this purpose leaf_summary, while the traffic log writes the same purpose
    // as Summary, so the two spellings are not interchangeable.
    EXPECT_NE(empty.find("Task type: leaf_summary\n"), std::string::npos);
    // The prompt is empty here, so the whole figure comes from what surrounds it. Editing the
    // envelope's wording can shift this number and the next one.
    EXPECT_EQ(estimate_prompt_tokens(summary), 867u);
    // Ten characters of two bytes each. At a quarter token per character they add 2.5 before
    // rounding, which fits the step from 867 to 869; counting their 20 bytes would add 5.
    summary.prompt = "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9";
    EXPECT_EQ(estimate_prompt_tokens(summary), 869u);
}

} // namespace
} // namespace quillmark::llm
