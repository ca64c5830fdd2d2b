// Construction checks, the request and the exchange of OpenRouterProvider.
#include "llm/remote/openrouter_provider.h"

#include <fmt/format.h>

#include "base/json/json.h"
#include "base/text/unicode_trim.h"
#include "base/utf8/utf8.h"
#include "llm/core/llm_prompts.h"
#include "llm/core/token_estimate.h"
#include "llm/remote/endpoint_url.h"
#include "llm/remote/http_post.h"

namespace quillmark::llm {
namespace {

// Sends a prompt to the chat endpoint and turns the reply into an LlmResponse or an LlmError.
// create refuses unusable settings, and lookup relies on that: it resolves the target, fills an
// HttpPostRequest, posts it and hands status, body and retry delay to read_chat_reply. Each
// failure leaving lookup passes through redacted, which removes the API key from its texts and
// JSON details.
constexpr std::string_view kChatPath = "chat/completions"; // under the endpoint

constexpr std::string_view kRedacted = "[redacted]";

// The secret must not be empty: an empty one matches at every position and the loop would never
// end. create guarantees this by refusing a blank key.
void redact_text(std::string& text, const std::string& secret) {
    // The search resumes after the inserted marker, which is 10 characters long: a match at 2
    // continues from 12. A secret that happens to occur inside the marker, such as "red",
    // therefore cannot loop.
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kRedacted.size()))
        text.replace(at, secret.size(), kRedacted);
}

// Walks strings, arrays and objects recursively; numbers, booleans and null are left as they are.
void redact_json(base::Json& value, const std::string& secret) {
    if (value.is_string()) {
        std::string text = value.get<std::string>();
        redact_text(text, secret);
        value = std::move(text);
        return;
    }
    if (!value.is_structured()) return;
    if (value.is_array()) {
        for (auto& item : value) redact_json(item, secret);
        return;
    }
    // A member's name cannot be changed in place, so the object is rebuilt with redacted names. If
    // two names become equal, the later member replaces the earlier.
    base::Json copy = base::Json::object();
    for (auto& [key, item] : value.items()) {
        std::string name = key;
        redact_text(name, secret);
        redact_json(item, secret);
        copy[name] = std::move(item);
    }
    value = std::move(copy);
}

// A server that echoes the key (in a body, an error or its metadata) must not get it into
// messages and logs.
base::Error redacted(const base::Error& error, const std::string& secret) {
    // Works on a copy and returns a new error. One without an LlmError inside is first converted
    // to InvalidResponse, so its message is redacted too.
    LlmError e = llm_error_of(error);
    std::visit(
        [&](auto& v) {
            // Chosen at compile time by the members each alternative has, so a new alternative
            // with a message is covered without a change here. One with code must also have
            // metadata, or this does not compile.
            if constexpr (requires { v.message; }) redact_text(v.message, secret);
            if constexpr (requires { v.code; }) {
                if (v.code) redact_json(*v.code, secret);
                if (v.metadata) redact_json(*v.metadata, secret);
            }
        },
        e.value);
    return llm_error(std::move(e));
}

} // namespace

// The first failed check decides, so with live false the other settings are not looked at.
base::Result<std::unique_ptr<OpenRouterProvider>> OpenRouterProvider::create(OpenRouterSettings settings, bool live) {
    if (!live) return llm_error(LlmError::LiveProviderNotAllowed{});
    // Trimming serves only this test; the key is passed on exactly as given.
    if (!settings.api_key || base::trim_unicode_whitespace(*settings.api_key).empty())
        return llm_error(LlmError::MissingApiKey{});
    if (settings.timeout_seconds == 0)
        return llm_error(LlmError::InvalidConfig{"OpenRouter timeout_seconds must be greater than zero"});
    if (key_would_travel_in_clear(settings.endpoint_url))
        return llm_error(LlmError::InvalidConfig{std::string(kKeyInClearMessage)});
    return std::unique_ptr<OpenRouterProvider>(new OpenRouterProvider(std::move(settings)));
}

std::string OpenRouterProvider::request_url(std::string_view endpoint_url) {
    return endpoint_path_url(endpoint_url, kChatPath);
}

std::string OpenRouterProvider::request_body(const LlmRequest& request) {
    // The prompt travels as a single user message, and the response format follows the purpose, so
    // requests for different purposes ask for different output structures.
    base::Json body{
        {"max_tokens", request.max_output_tokens},
        {"messages", base::Json::array({{{"content", request.prompt}, {"role", "user"}}})},
        {"model", request.model_id},
        {"provider", {{"require_parameters", true}}},
        {"response_format", structured_output_schema(request.purpose)},
        {"temperature", 0},
    };
    return base::dump_compact(body);
}

std::uint64_t OpenRouterProvider::estimate_tokens(const LlmRequest& request) const {
    // Counts the reply at its full allowance: a prompt estimated at 300 tokens with a limit of
    // 1000 gives 1300.
    return estimate_text_tokens(request.prompt) + request.max_output_tokens;
}

std::optional<std::string> OpenRouterProvider::model_id_for(std::string_view purpose_key) const {
    // The one configured model serves every known purpose; the key is only checked for being
    // known.
    if (purpose_from_model_key(purpose_key)) return m_settings.model_id;
    return std::nullopt;
}

base::Result<LlmResponse> OpenRouterProvider::lookup(const LlmRequest& request, std::stop_token stop) const {
    // Dereferenced without a test because create refuses settings that have no key.
    const std::string& key = *m_settings.api_key;
    auto target = post_target(m_settings.endpoint_url, kChatPath);
    if (!target.ok()) return redacted(llm_error(LlmError::Http{target.error().joined(), true}), key);

    HttpPostRequest post;
    post.url = std::move(target->url);
    post.headers = {
        {"authorization", fmt::format("Bearer {}", key)},
        {"HTTP-Referer", m_settings.referer},
        {"X-OpenRouter-Title", m_settings.title},
        {"content-type", "application/json"},
    };
    post.body = request_body(request);
    post.timeout_seconds = m_settings.timeout_seconds;
    post.direct = target->direct;
    post.max_reply_bytes = kMaxChatReplyBytes;
    post.stop = std::move(stop);

    auto sent = http_post(post);
    if (!sent.ok()) {
        // The typed failure is reduced to its message and a retry flag here, so the flag must be
        // worked out from the original error first.
        return redacted(llm_error(LlmError::Http{sent.error().message(), post_failure_retryable(sent.error())}), key);
    }
    std::optional<std::uint64_t> retry_after;
    // Stays empty when the server sent no retry-after field.
    if (sent->retry_after) retry_after = parse_retry_after(*sent->retry_after);
    // An HTTP error status still counts as sent, so it is read_chat_reply that receives the
    // status. The body is made valid UTF-8 beforehand, as the server may send arbitrary bytes.
    auto answer = read_chat_reply(sent->status, base::utf8::lossy(sent->body), retry_after);
    if (!answer.ok()) return redacted(answer.error(), key);
    return answer;
}

} // namespace quillmark::llm
