// The LLM traffic log: one metadata-only JSON line per lookup (which provider, purpose, prompt
// template, models, budget, outcome and usage; never the prompt or the answer), appended under
// an in-process lock and an advisory lock on "<log>.lock" shared with other processes, and
// rotated to "<log>.1" once it reaches its threshold.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "base/errors/result.h"
#include "base/json/json.h"
#include "llm/core/llm_provider.h"

namespace quillmark::llm {

inline constexpr std::uint64_t kTrafficLogMaxBytes = 10u * 1024 * 1024;
inline constexpr std::size_t kCapTextChars = 4096;

// The text itself up to 4096 Unicode scalar values, else its first 4096 followed by
// "... (truncated)".
std::string cap_text(std::string_view text);

// The event of one finished lookup, its time stamp given.
base::Json traffic_event(std::string_view provider, const LlmRequest& request, const base::Result<LlmResponse>& result,
                         std::uint64_t ts_unix_ms);

class TrafficLoggingProvider final : public LlmProvider {
public:
    TrafficLoggingProvider(std::filesystem::path log_path, SharedLlmProvider inner,
                           std::uint64_t max_bytes = kTrafficLogMaxBytes);

    std::string_view name() const override { return m_inner->name(); }
    // The inner result unchanged, after one event is appended; a lookup whose stop was requested
    // before the inner call returned writes none, since nobody takes its result.
    base::Result<LlmResponse> lookup(const LlmRequest& request, std::stop_token stop) const override;
    std::uint64_t estimate_tokens(const LlmRequest& request) const override { return m_inner->estimate_tokens(request); }
    std::optional<std::string> model_id_for(std::string_view key) const override { return m_inner->model_id_for(key); }

    // One line; a failure carries an LlmError (Cli for the file steps).
    base::Result<void> append(const base::Json& event) const;

    const std::filesystem::path& log_path() const { return m_log_path; }
    std::uint64_t max_bytes() const { return m_max_bytes; }

private:
    std::filesystem::path m_log_path;
    SharedLlmProvider m_inner;
    std::uint64_t m_max_bytes;
    mutable std::mutex m_write_lock;
};

} // namespace quillmark::llm
