// Usage as the command-line tools report it: where an event keeps it, which numbers count, how
// events add up, and the warnings for lines of Codex output that are not JSON.
#include "llm/cli_tools/cli_usage.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace quillmark::llm {
namespace {

base::Json json(const char* text) { return base::parse_json(text).value(); }

TEST(CliUsage, OneEvent) {
    struct Case {
        const char* event;
        CliUsage usage;
    };
    const Case cases[] = {
        {R"({"usage":{"input_tokens":1,"output_tokens":2,"total_tokens":9,"cached_input_tokens":4,"cost_usd":0.5}})",
         {1, 4, 2, 9, 0.5}},
        {R"({"msg":{"usage":{"prompt_tokens":3,"completion_tokens":4,"prompt_tokens_details":{"cached_tokens":2},"cost":1}}})",
         {3, 2, 4, 7, 1.0}},
        {R"({"message":{"usage":{"input_tokens":5,"cache_read_input_tokens":6}}})", {5, 6, std::nullopt, std::nullopt, {}}},
        // `usage` wins over the nested ones, even when it holds nothing usable.
        {R"({"usage":null,"msg":{"usage":{"input_tokens":5}}})", {}},
        // Not counts: a fraction, an exponent, a negative, beyond 32 bits, text.
        {R"({"usage":{"input_tokens":1.0,"prompt_tokens":1e2,"output_tokens":-1,"completion_tokens":4294967296,
                      "total_tokens":"7","cached_input_tokens":4294967295}})",
         {std::nullopt, 4294967295u, std::nullopt, std::nullopt, {}}},
        {R"({"usage":{"input_tokens":4294967295,"output_tokens":1}})", {4294967295u, {}, 1, 4294967295u, {}}},
        // A cost_usd that is not a number hides `cost`.
        {R"({"usage":{"cost_usd":"1","cost":2}})", {}},
        {R"({"type":"thread.started"})", {}},
        {R"([{"usage":{"input_tokens":1}}])", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(extract_cli_usage(json(c.event)), c.usage) << c.event;
}

TEST(CliUsage, MergingSaturatesAndKeepsWhatAnEventLacks) {
    CliUsage total;
    merge_cli_usage(total, {4294967000u, std::nullopt, 1, std::nullopt, 0.25});
    merge_cli_usage(total, {1000, 7, std::nullopt, std::nullopt, 0.5});
    EXPECT_EQ(total, (CliUsage{4294967295u, 7, 1, std::nullopt, 0.75}));
}

TEST(CliUsage, MalformedCodexLinesAreSkippedWithWarnings) {
    struct Case {
        const char* out;
        std::size_t per_line;
        const char* summary; // nullptr: none
        std::optional<std::uint32_t> input;
    };
    const Case cases[] = {
        {"{\"usage\":{\"input_tokens\":2}}\n\n  \r\n", 0, nullptr, 2},
        {"{\"usage\":{\"input_tokens\":2}}\nnope\n", 1,
         "Codex JSONL usage parser skipped 1 malformed line; token totals below are a lower bound only malformed=1", 2},
        {"[1,\n{\"usage\":{\"input_tokens\":2}}\n{} {}", 2,
         "Codex JSONL usage parser skipped 2 malformed lines; token totals below are a lower bound only malformed=2", 2},
    };
    for (const auto& c : cases) {
        quillmark::testing::LogCapture log;
        EXPECT_EQ(parse_codex_usage_jsonl(c.out).input_tokens, c.input) << c.out;
        EXPECT_EQ(log.count("Codex JSONL usage parser: skipping malformed line; token totals will be under-reported and "
                            "`session_token_ceiling` enforcement may diverge from true accounting error="),
                  c.per_line)
            << c.out;
        if (c.summary != nullptr) EXPECT_TRUE(log.contains(c.summary)) << log.lines();
        else EXPECT_FALSE(log.contains("skipped")) << log.lines();
    }

    quillmark::testing::LogCapture log;
    (void)parse_codex_usage_jsonl("  " + std::string(100, 'z') + "  \n");
    EXPECT_TRUE(log.contains(" snippet=" + std::string(80, 'z') + "\n")) << log.lines();
}

} // namespace
} // namespace quillmark::llm
