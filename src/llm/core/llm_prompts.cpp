// Prompt texts, output schemas and the command-line envelope.
#include "llm/core/llm_prompts.h"

#include <fmt/format.h>

#include "base/text/unicode_trim.h"
#include "llm/core/token_estimate.h"

namespace quillmark::llm {
namespace {

using base::Json;

// Builds the text and the JSON schemas that tell a model what to answer. The two build functions
// produce the inner prompt for a purpose; agent_provider_prompt later wraps such a prompt with
// general rules and the rules for that purpose. The schemas describe the same fields as the
// prompts do, so a field renamed in one has to be renamed in the rules, the prompt and the schema
// together. Token estimates are made from the wrapped text, not the inner prompt.
constexpr std::string_view kSummaryRules =
    "- Produce a leaf-scope summary only for the requested entity.\n"
    "- `purpose`, `behavior`, `relationships`, and `risks` must be strings.\n"
    "- Do not summarize sibling entities except where direct caller/callee/ownership context is visible in the "
    "supplied excerpt.\n"
    "- Use an empty `risks` string when no concrete implementation risk is visible.";

// This text is passed to fmt::format as an argument, so the braces in `{"edges":[]}` are literal.
// Moved into the format string itself, they would have to be doubled.
constexpr std::string_view kInferredEdgesRules =
    "- Resolve only unresolved call sites listed in the request.\n"
    "- Choose targets only from the supplied candidate entities JSON.\n"
    "- Return no more edges than the request's max_edges instruction allows.\n"
    "- Use confidence from 0.0 to 1.0 and include brief evidence in `rationale`.\n"
    "- Return `{\"edges\":[]}` when the supplied evidence is insufficient.";

Json described(std::string_view type, std::string_view description) {
    return Json{{"type", type}, {"description", description}};
}

// Every property is listed as required and no others are allowed, as strict structured output
// demands. A field with nothing to say is therefore sent as an empty string, not left out, which
// is what the `risks` rule asks for.
Json summary_schema() {
    return Json{
        {"type", "object"},
        {"properties",
         {{"purpose", described("string", "Why this entity exists in the local codebase.")},
          {"behavior", described("string", "What the entity does at leaf scope.")},
          {"relationships",
           described("string", "Important callers, callees, ownership, or adjacent entities visible from the prompt.")},
          {"risks", described("string", "Notable implementation risks, caveats, or empty string when none are visible.")}}},
        {"required", Json::array({"purpose", "behavior", "relationships", "risks"})},
        {"additionalProperties", false},
    };
}

// The array sits inside an object because a strict schema needs an object at its root; "no edges"
// is then an object with an empty array. The edge limit and the 0.0 to 1.0 range appear only in
// the prose and descriptions, so an answer can match this schema and still break them.
Json inferred_calls_schema() {
    Json edge{
        {"type", "object"},
        {"properties",
         {{"site_key", described("string", "The unresolved call-site key from the prompt.")},
          {"target_id", described("string", "The Quillmark entity id for the inferred callee.")},
          {"confidence", described("number", "Model confidence from 0.0 to 1.0.")},
          {"rationale", described("string", "Brief evidence for the inferred target.")}}},
        {"required", Json::array({"site_key", "target_id", "confidence", "rationale"})},
        {"additionalProperties", false},
    };
    return Json{
        {"type", "object"},
        {"properties", {{"edges", {{"type", "array"}, {"items", std::move(edge)}}}}},
        {"required", Json::array({"edges"})},
        {"additionalProperties", false},
    };
}

} // namespace

BuiltPrompt build_leaf_summary_prompt(const LeafSummaryPromptInput& input) {
    // Guidance made only of whitespace counts as none and gets the placeholder sentence, so the
    // section is not left blank. Other guidance goes in untrimmed.
    const bool has_guidance = !base::trim_unicode_whitespace(input.guidance).empty();
    std::string prompt = fmt::format(
        "You are summarising one Quillmark entity at leaf scope only.\n"
        "Entity id: {}\n"
        "Kind: {}\n"
        "Name: {}\n"
        "Matching guidance:\n"
        "{}\n"
        "Source excerpt:\n"
        "{}\n"
        "Return JSON with purpose, behavior, relationships, and risks fields.",
        input.entity_id, input.kind, input.name, has_guidance ? std::string_view(input.guidance) : "No matching guidance.",
        input.source_excerpt);
    return BuiltPrompt{std::move(prompt), std::string(kLeafPromptId)};
}

BuiltPrompt build_inferred_calls_prompt(const InferredCallsPromptInput& input) {
    // The call sites and candidates arrive as finished JSON text and are inserted as they are.
    // Only the format string is scanned for placeholders, so braces inside the JSON or the source
    // excerpt do no harm.
    std::string prompt = fmt::format(
        "You are resolving unresolved Quillmark call sites for one caller.\n"
        "Caller entity id: {}\n"
        "Caller source excerpt:\n"
        "{}\n"
        "Unresolved call sites JSON:\n"
        "{}\n"
        "Candidate entities JSON:\n"
        "{}\n"
        "Return JSON with an edges array containing no more than {} entries. Each edge must contain site_key, "
        "target_id, confidence, and rationale.",
        input.caller_entity_id, input.caller_source_excerpt, input.unresolved_sites_json, input.candidates_json,
        input.max_edges);
    return BuiltPrompt{std::move(prompt), std::string(kInferredCallsPromptId)};
}

// One flag picks both the name and the schema, so the two cannot disagree. Any purpose other than
// Summary gets the inferred-calls form.
Json structured_output_schema(LlmPurpose purpose) {
    const bool summary = purpose == LlmPurpose::Summary;
    return Json{
        {"type", "json_schema"},
        {"json_schema",
         {{"name", summary ? "quillmark_summary" : "quillmark_inferred_calls"},
          {"strict", true},
          {"schema", summary ? summary_schema() : inferred_calls_schema()}}},
    };
}

// Takes the bare schema out of the wrapped form instead of choosing it again, so both forms follow
// one choice of purpose. The result is a copy, because `format` is local; a wrapper of unexpected
// shape gives a null value.
Json output_schema(LlmPurpose purpose) {
    Json format = structured_output_schema(purpose);
    auto wrapper = format.find("json_schema");
    if (wrapper == format.end() || !wrapper->is_object()) return Json();
    auto schema = wrapper->find("schema");
    return schema == wrapper->end() ? Json() : *schema;
}

// The result depends only on the request and fixed texts, so the envelope that is estimated is the
// same as the one sent for that request. The request's prompt goes in unchanged between the tags
// that rule 1 refers to, and the purpose selects both the task name and the guidance.
std::string agent_provider_prompt(const LlmRequest& request) {
    return fmt::format(
        "Prompt contract: {}\n"
        "You are Quillmark's coding-agent LLM provider for repository graph enrichment.\n"
        "Quillmark has already selected the source excerpt, entity metadata, unresolved call sites, and candidate "
        "graph context needed for this task.\n"
        "Follow these rules exactly:\n"
        "1. Use only the evidence inside <quillmark_request>. Do not inspect additional files, browse, run commands, "
        "edit files, or ask follow-up questions.\n"
        "2. Return exactly one JSON object matching the structured-output schema supplied by the caller. Do not wrap "
        "it in Markdown or prose.\n"
        "3. Reason privately if needed, but do not expose hidden reasoning. Put only concise evidence summaries in "
        "output fields that ask for rationale or relationships.\n"
        "4. When evidence is absent, prefer empty strings for optional prose fields and empty arrays for collection "
        "fields instead of guessing.\n"
        "5. Keep stable field names and JSON types; downstream Quillmark storage parses the response mechanically.\n"
        "Task type: {}\n"
        "Prompt template: {}\n"
        "Task guidance:\n"
        "{}\n"
        "<quillmark_request>\n"
        "{}\n"
        "</quillmark_request>\n",
        kAgentPromptContract, purpose_task_name(request.purpose), request.prompt_id,
        request.purpose == LlmPurpose::Summary ? kSummaryRules : kInferredEdgesRules, request.prompt);
}

// Counts the whole envelope plus the full output allowance, as an upper figure for the answer: an
// envelope estimated at 1,200 tokens with 500 allowed for output gives 1,700. The schema text is
// not part of the sum.
std::uint64_t estimate_prompt_tokens(const LlmRequest& request) {
    return estimate_text_tokens(agent_provider_prompt(request)) + request.max_output_tokens;
}

} // namespace quillmark::llm
