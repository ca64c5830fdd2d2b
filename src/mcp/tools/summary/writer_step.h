// The one road by which the summary tools write: a command to the session's writer actor and a
// bounded wait for its reply. An accepted command belongs to the writer, which may still apply
// it after the wait gave up.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>

#include "storage/sqlite/errors.h"
#include "storage/writer/writer_channel.h"

namespace quillmark::mcp::tools::summary {

// How long a reply may take once the channel has accepted the command.
inline constexpr std::chrono::milliseconds kWriterReplyDeadline{30'000};

// The reply, or: WriterGone at once for a closed channel; WriterNoResponse for a reply dropped
// unanswered or none within `deadline` of acceptance. Waiting for room in the channel has no
// limit. A stop request ends the wait for the reply with nothing; the command is not withdrawn.
template <class C>
std::optional<storage::Result<typename C::Reply>> send_writer_command(const storage::writer::WriterSender& sender,
                                                                      C command, std::stop_token stop,
                                                                      std::chrono::milliseconds deadline = kWriterReplyDeadline) {
    auto pending = sender.send(std::move(command));
    const auto until = std::chrono::steady_clock::now() + deadline;
    auto reply = pending.wait_until(until, stop);
    if (reply) return std::move(*reply);
    if (stop.stop_requested()) return std::nullopt;
    return storage::Result<typename C::Reply>(storage::storage_error(storage::StorageError::WriterNoResponse{}));
}

} // namespace quillmark::mcp::tools::summary
