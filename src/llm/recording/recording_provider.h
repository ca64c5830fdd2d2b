// RecordingProvider: replays answers recorded in a fixture file, so summaries and inferred
// edges can be exercised without a live model. A lookup answers the first recording whose
// request equals it on all five fields; otherwise MissingRecording.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/errors/result.h"
#include "llm/core/llm_provider.h"

namespace quillmark::llm {

struct Recording {
    LlmRequest request;
    LlmResponse response;
};

// The fixture text: a JSON array of {"request", "response"} objects, read strictly (a member
// missing or given twice, a wrong type, an unknown purpose or a count outside 32 bits is refused
// with the line and column).
base::Result<std::vector<Recording>> parse_recordings(std::string_view text);

// The fixture file: "read RecordingProvider fixture <path>" over the system error, or "parse
// RecordingProvider fixture <path>" over the reader's message.
base::Result<std::vector<Recording>> load_recordings(const std::filesystem::path& path);

class RecordingProvider final : public LlmProvider {
public:
    explicit RecordingProvider(std::vector<Recording> recordings) : m_recordings(std::move(recordings)) {}

    std::string_view name() const override { return "recording"; }
    base::Result<LlmResponse> lookup(const LlmRequest& request, std::stop_token stop) const override;
    std::uint64_t estimate_tokens(const LlmRequest&) const override { return 0; }
    std::optional<std::string> model_id_for(std::string_view) const override { return std::nullopt; }

private:
    std::vector<Recording> m_recordings;
};

} // namespace quillmark::llm
