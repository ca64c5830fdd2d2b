// The traffic event, its append with rotation, and the wrapper's lookup.
#include "llm/core/traffic_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "base/errors/os_error.h"
#include "base/files/fd.h"
#include "base/log/log.h"
#include "llm/core/token_estimate.h"

namespace quillmark::llm {
namespace {

using base::Json;

// Records the outcome of a wrapped provider's lookups without letting the recording affect the
// caller. The inner lookup runs first, its request and result become a JSON object, and append
// serializes that object and writes it as one line. Writing goes through a fixed sequence:
// in-process mutex, directory, lock file, size check with rotation, then opening the log. The log
// is opened only after rotation, so the line lands in the current file and not in the one just
// renamed.
constexpr std::string_view kTarget = "quillmark_core::llm_provider";

base::Error file_failure(std::string message) { return llm_error(LlmError::Cli{std::move(message), false}); }

std::uint64_t now_unix_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // A clock set before 1970 gives a negative count, which the unsigned cast would turn into a
    // huge time stamp; it becomes 0 instead.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Holds the advisory lock for one append; released (errors ignored) before the file closes.
struct FlockGuard {
    // Borrowed, not owned: the UniqueFd in append closes it.
    int fd;
    ~FlockGuard() { ::flock(fd, LOCK_UN); }
};

} // namespace

std::string cap_text(std::string_view text) {
    const std::string_view head = first_scalars(text, kCapTextChars);
    // Equal sizes mean nothing was cut. A text of 4097 scalar values keeps 4096 and gains the
    // 15-character suffix, so a capped text is longer than the limit itself.
    if (head.size() == text.size()) return std::string(text);
    return std::string(head) + "... (truncated)";
}

Json traffic_event(std::string_view provider, const LlmRequest& request, const base::Result<LlmResponse>& result,
                   std::uint64_t ts_unix_ms) {
    Json event{
        {"max_output_tokens", request.max_output_tokens},
        {"prompt_id", request.prompt_id},
        {"provider", provider},
        {"purpose", purpose_name(request.purpose)},
        {"request_model_id", request.model_id},
        {"schema", "quillmark.llm.lookup.v1"},
        {"ts_unix_ms", ts_unix_ms},
    };
    if (result.ok()) {
        const LlmResponse& r = *result;
        event["outcome"] = "success";
        event["response_model_id"] = r.model_id;
        event["usage"] = Json{
            {"cached_input_tokens", r.cached_input_tokens},
            {"cost_usd", std::isfinite(r.cost_usd) ? Json(r.cost_usd) : Json(nullptr)},
            {"input_tokens", r.input_tokens},
            {"output_tokens", r.output_tokens},
            {"total_tokens", r.total_tokens},
        };
        return event;
    }
    const LlmError error = llm_error_of(result.error());
    event["outcome"] = "error";
    event["error"] = Json{{"kind", error.kind()}, {"message", cap_text(error.message())}, {"retryable", error.retryable()}};
    return event;
}

TrafficLoggingProvider::TrafficLoggingProvider(std::filesystem::path log_path, SharedLlmProvider inner,
                                               std::uint64_t max_bytes)
    : m_log_path(std::move(log_path)), m_inner(std::move(inner)), m_max_bytes(max_bytes == 0 ? 1 : max_bytes) {}

base::Result<LlmResponse> TrafficLoggingProvider::lookup(const LlmRequest& request, std::stop_token stop) const {
    const std::string_view provider = m_inner->name();
    auto result = m_inner->lookup(request, stop);
    // Checked after the inner call, so a stop that arrives while the call is running also
    // suppresses the event.
    if (stop.stop_requested()) return result;
    auto appended = append(traffic_event(provider, request, result, now_unix_ms()));
    // A logging failure ends here as a warning; the answer already obtained is still returned.
    if (!appended.ok()) {
        base::log::warn(kTarget, "failed to append LLM traffic diagnostics event; returning the provider result unchanged",
                        {{"error", llm_error_of(appended.error()).message()}, {"path", m_log_path.string()}});
    }
    return result;
}

base::Result<void> TrafficLoggingProvider::append(const Json& event) const {
    std::string line;
    try {
        line = base::dump_compact(event) + "\n";
    } catch (const std::exception& ex) {
        return llm_error(LlmError::InvalidResponse{fmt::format("serialize LLM traffic log event: {}", ex.what()), false});
    }
    // Taken after serialization, so threads sharing this object wait only for the file steps.
    std::lock_guard<std::mutex> in_process(m_write_lock);

    const std::filesystem::path parent = m_log_path.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec)
            return file_failure(fmt::format("create LLM traffic log directory {}: {}", parent.string(),
                                            base::os_error_text(ec.value())));
    }
    // No link planted in the store may redirect these files.
    const std::string lock_path = m_log_path.string() + ".lock";
    // The lock lives on its own file because rotation renames the log: a lock on the log would
    // follow the renamed file to ".1", and another process could lock the new log at the same
    // time.
    base::UniqueFd lock(::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!lock.valid())
        return file_failure(fmt::format("open LLM traffic log lock {}: {}", lock_path, base::os_error_text(errno)));
    int locked;
    // Waits until the other holder lets go; a signal that interrupts the wait only restarts it.
    do locked = ::flock(lock.get(), LOCK_EX);
    while (locked != 0 && errno == EINTR);
    if (locked != 0)
        return file_failure(fmt::format("lock LLM traffic log {}: {}", m_log_path.string(), base::os_error_text(errno)));
    // Declared after the lock descriptor and before the log descriptor, so on return the log
    // closes first, then the lock is released, then its file closes.
    FlockGuard held{lock.get()};

    const std::string backup = m_log_path.string() + ".1";
    struct stat st {};
    // The size is taken before the append, so a log just under the threshold still receives its
    // line and is rotated by the next call. A failed lstat, as when no log exists yet, skips
    // rotation.
    if (::lstat(m_log_path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= m_max_bytes) {
        // A single backup is kept, so each rotation discards the previous one; having none to
        // remove is not an error.
        if (::unlink(backup.c_str()) != 0 && errno != ENOENT)
            return file_failure(fmt::format("remove old LLM traffic log backup {}: {}", backup, base::os_error_text(errno)));
        if (::rename(m_log_path.c_str(), backup.c_str()) != 0 && errno != ENOENT)
            return file_failure(
                fmt::format("rotate LLM traffic log {} to {}: {}", m_log_path.string(), backup, base::os_error_text(errno)));
    }
    base::UniqueFd log(::open(m_log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!log.valid())
        return file_failure(fmt::format("open LLM traffic log {}: {}", m_log_path.string(), base::os_error_text(errno)));
    auto written = base::write_all(log.get(), line);
    if (!written.ok())
        return file_failure(fmt::format("write LLM traffic log {}: {}", m_log_path.string(), written.error().message()));
    return {};
}

} // namespace quillmark::llm
