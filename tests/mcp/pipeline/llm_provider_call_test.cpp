// Awaiting the session's LLM provider from a tool: the answer, the llm-provider-error a
// failure becomes, and a stopped call.
#include "mcp/pipeline/llm_provider_call.h"

#include <gtest/gtest.h>

#include "llm/recording/recording_provider.h"
#include "mcp/session/session_fixture.h"

namespace quillmark::mcp {
namespace {

// Both the recording and the lookups are built from this one request, so the first call matches
// the fixture exactly and changing a single field is enough to miss it.
llm::LlmRequest request() { return llm::LlmRequest{llm::LlmPurpose::Summary, "m", "leaf-v1", "p", 512}; }

TEST(AwaitLlmProviderCall, AnswerErrorAndStop) {
    testing::SessionFixture fx;
    const base::Json arguments = base::Json::object();
    const llm::LlmResponse recorded{"m", "{}", 1, 0, 1, 2, 0.0};
    llm::RecordingProvider provider({llm::Recording{request(), recorded}});

    ToolCall call{fx.server, arguments, {}};
    auto answer = await_llm_provider_call(call, provider, request());
    ASSERT_TRUE(std::holds_alternative<llm::LlmResponse>(answer));
    EXPECT_EQ(std::get<llm::LlmResponse>(answer), recorded);

    // With model_id changed the provider has no matching recording. Its failure comes back as a
    // ToolError value that keeps the provider's message, naming the prompt and the model, and is
    // not retryable.
    auto other = request();
    other.model_id = "x";
    auto missing = await_llm_provider_call(call, provider, other);
    ASSERT_TRUE(std::holds_alternative<ToolError>(missing));
    const auto& error = std::get<ToolError>(missing);
    EXPECT_EQ(error.kind, ToolErrorKind::LlmProviderError);
    EXPECT_EQ(error.message, "recording fixture has no response for prompt leaf-v1 on model x");
    EXPECT_FALSE(error.retryable);

    // Stop is requested before the call begins, and the request is one the provider can answer.
    // Getting "request cancelled" therefore shows that the stop takes precedence over an available
    // response.
    std::stop_source stop;
    stop.request_stop();
    ToolCall stopped{fx.server, arguments, stop.get_token()};
    auto cancelled = await_llm_provider_call(stopped, provider, request());
    ASSERT_TRUE(std::holds_alternative<ToolError>(cancelled));
    EXPECT_EQ(std::get<ToolError>(cancelled).message, "request cancelled");
}

} // namespace
} // namespace quillmark::mcp
