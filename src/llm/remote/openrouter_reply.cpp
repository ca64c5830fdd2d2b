// How a chat-completions reply becomes an LlmResponse or an LlmError: the error envelope in
// any status, the choices' errors and contents, and the usage block.
#include <array>
#include <limits>

#include "base/json_record/json_record.h"
#include "base/text/unicode_trim.h"
#include "llm/remote/openrouter_provider.h"

namespace quillmark::llm {
namespace {

namespace jr = base::json_record;
using base::Json;
using jr::Kind;

// The third member is true for a field that may be absent: provider_error looks metadata up with
// find, but reads code and message with at. The code is Any because it is stored as it came,
// whether or not code_status can use it.
constexpr std::array<jr::Field, 3> kErrorBodyFields = {{
    {"code", Kind::Any},
    {"message", Kind::String},
    {"metadata", Kind::Any, true},
}};
constexpr jr::Shape kErrorBody{"struct OpenRouterErrorBody", kErrorBodyFields};

// The error member is not optional, so an ordinary chat reply does not read as an envelope;
// read_chat_reply relies on that to tell the two apart.
constexpr std::array<jr::Field, 1> kEnvelopeFields = {{{"error", Kind::Record, false, &kErrorBody}}};
constexpr jr::Shape kEnvelope{"struct OpenRouterErrorEnvelope", kEnvelopeFields};

constexpr std::array<jr::Field, 1> kDetailsFields = {{{"cached_tokens", Kind::U32}}};
constexpr jr::Shape kDetails{"struct OpenRouterPromptTokensDetails", kDetailsFields};

constexpr std::array<jr::Field, 5> kUsageFields = {{
    {"prompt_tokens", Kind::U32},
    {"completion_tokens", Kind::U32},
    {"total_tokens", Kind::U32},
    {"prompt_tokens_details", Kind::Record, true, &kDetails},
    {"cost", Kind::Number, true},
}};
constexpr jr::Shape kUsage{"struct OpenRouterUsage", kUsageFields};

constexpr std::array<jr::Field, 1> kMessageFields = {{{"content", Kind::String, true}}};
constexpr jr::Shape kMessage{"struct OpenRouterMessage", kMessageFields};

// A choice's error has the same shape as the envelope's, so provider_error serves both.
constexpr std::array<jr::Field, 2> kChoiceFields = {{
    {"message", Kind::Record, true, &kMessage},
    {"error", Kind::Record, true, &kErrorBody},
}};
constexpr jr::Shape kChoice{"struct OpenRouterChoice", kChoiceFields};

// The usage is optional here although read_chat_reply insists on it, so a reply without usage can
// still report a choice's error first.
constexpr std::array<jr::Field, 3> kChatFields = {{
    {"model", Kind::String},
    {"choices", Kind::RecordList, false, &kChoice},
    {"usage", Kind::Record, true, &kUsage},
}};
constexpr jr::Shape kChat{"struct OpenRouterChatResponse", kChatFields};

// For example 429 and 503 are retryable, 400 and 404 are not. There is no upper bound, so a body
// code of 1000 counts as retryable too.
bool status_retryable(std::uint16_t status) { return status == 408 || status == 429 || status >= 500; }

// The code as a status when it is a JSON integer from 0 to 65535.
std::optional<std::uint16_t> code_status(const Json& code) {
    // A negative number, a fraction or a quoted "429" gives nothing, and the caller falls back to
    // a status of its own.
    if (!code.is_number_unsigned()) return std::nullopt;
    const auto value = code.get<std::uint64_t>();
    // Tested before the cast, which would wrap: 65965 would turn into 429.
    if (value > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// The body must already have been read against kErrorBody, since at throws on a missing member.
// The status passed in decides retryable, not the code stored beside it.
base::Error provider_error(std::uint16_t status, const Json& body, std::optional<std::uint64_t> retry_after) {
    LlmError::Provider e;
    e.status = status;
    e.code = body.at("code");
    e.message = body.at("message").get<std::string>();
    if (auto m = body.find("metadata"); m != body.end()) e.metadata = *m;
    e.retryable = status_retryable(status);
    e.retry_after_seconds = retry_after;
    return llm_error(std::move(e));
}

} // namespace

std::optional<std::uint64_t> parse_retry_after(std::string_view value) {
    // A lone "+" is left empty and gives nothing; in "++5" the second sign fails the digit test.
    if (!value.empty() && value.front() == '+') value.remove_prefix(1);
    if (value.empty()) return std::nullopt;
    std::uint64_t seconds = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, because unsigned overflow wraps silently. After
        // 1844674407370955161 a digit 5 still fits, giving the 64-bit maximum, while a 6 lowers
        // the bound to 1844674407370955160 and is refused.
        if (seconds > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        seconds = seconds * 10 + digit;
    }
    return seconds;
}

base::Result<LlmResponse> read_chat_reply(long status, const std::string& body, std::optional<std::uint64_t> retry_after) {
    const auto http_status = static_cast<std::uint16_t>(status);
    auto envelope = jr::read(body, kEnvelope);
    // Outside 2xx the HTTP status wins over the body's code: a 503 whose error says 400 is
    // reported as a retryable 503.
    if (status < 200 || status > 299) {
        if (envelope.ok()) return provider_error(http_status, (*envelope)["error"], retry_after);
        // With no readable envelope the raw body becomes the message, so the server's text is
        // kept.
        return llm_error(LlmError::Provider{http_status, std::nullopt, body, std::nullopt,
                                            status_retryable(http_status), retry_after});
    }
    if (envelope.ok()) {
        const Json& error = (*envelope)["error"];
        // Under a 2xx status a usable code replaces it: 200 with code 429 becomes a retryable 429,
        // while a textual code leaves 200, which is not retryable.
        return provider_error(code_status(error.at("code")).value_or(http_status), error, retry_after);
    }
    auto chat = jr::read(body, kChat);
    if (!chat.ok()) return llm_error(LlmError::InvalidResponse{chat.error().message(), true});
    const Json& choices = (*chat)["choices"];
    // This pass finishes before any content is taken, so an error in the second choice outweighs
    // text in the first. These errors carry no retry-after.
    for (const auto& choice : choices) {
        auto error = choice.find("error");
        if (error != choice.end()) return provider_error(code_status(error->at("code")).value_or(200), *error, std::nullopt);
    }
    // Points into chat, which must stay alive and unchanged until output_json copies the text.
    // Blank contents are skipped, but the chosen one is kept untrimmed.
    const std::string* content = nullptr;
    for (const auto& choice : choices) {
        auto message = choice.find("message");
        if (message == choice.end()) continue;
        auto text = message->find("content");
        if (text == message->end() || base::trim_unicode_whitespace(text->get_ref<const std::string&>()).empty())
            continue;
        content = &text->get_ref<const std::string&>();
        break;
    }
    if (content == nullptr)
        return llm_error(LlmError::InvalidResponse{"response contained no assistant message content", true});
    auto usage = chat->find("usage");
    if (usage == chat->end()) return llm_error(LlmError::InvalidResponse{"response missing usage", true});

    LlmResponse response;
    response.model_id = (*chat)["model"].get<std::string>();
    response.output_json = *content;
    response.input_tokens = jr::u32_member(*usage, "prompt_tokens");
    if (auto details = usage->find("prompt_tokens_details"); details != usage->end())
        response.cached_input_tokens = jr::u32_member(*details, "cached_tokens");
    response.output_tokens = jr::u32_member(*usage, "completion_tokens");
    response.total_tokens = jr::u32_member(*usage, "total_tokens");
    if (auto cost = usage->find("cost"); cost != usage->end()) response.cost_usd = cost->get<double>();
    return response;
}

} // namespace quillmark::llm
