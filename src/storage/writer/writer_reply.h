// The one-shot reply of a writer command: the actor sends one result; a reply dropped without
// one reads as WriterNoResponse. The receiving side either waits for it or has it handed to a
// callback on the thread that answers.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "storage/writer/writer_commands.h"

namespace quillmark::storage::writer {

using ReplyResult = Result<ReplyValue>;
using ReplyCallback = std::function<void(ReplyResult)>;

namespace detail {
struct ReplyState {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<ReplyResult> value;
    ReplyCallback callback; // set once, before the command is sent
    bool done = false;
    std::atomic<bool> has_value{false}; // `value` is set; lets a waiter poll without the lock
};
} // namespace detail

class ReplySender {
public:
    explicit ReplySender(std::shared_ptr<detail::ReplyState> state) : m_state(std::move(state)) {}
    ReplySender(ReplySender&&) noexcept = default;
    ReplySender& operator=(ReplySender&& other) noexcept;
    ReplySender(const ReplySender&) = delete;
    ReplySender& operator=(const ReplySender&) = delete;
    ~ReplySender();

    // Delivers the result; later calls do nothing. A receiver that has gone is no failure.
    void send(ReplyResult result);

private:
    std::shared_ptr<detail::ReplyState> m_state;
};

class ReplyReceiver {
public:
    explicit ReplyReceiver(std::shared_ptr<detail::ReplyState> state) : m_state(std::move(state)) {}
    // Waits for the result; a sender dropped without one gives WriterNoResponse.
    ReplyResult wait();
    // As wait(), but nothing once `deadline` has passed or `stop` was requested first; the
    // result may still come later and is then dropped.
    std::optional<ReplyResult> wait_until(std::chrono::steady_clock::time_point deadline, std::stop_token stop = {});

private:
    std::shared_ptr<detail::ReplyState> m_state;
};

// A connected pair; with a callback, the result goes to it instead of to wait().
std::pair<ReplySender, ReplyReceiver> reply_channel(ReplyCallback callback = {});

} // namespace quillmark::storage::writer
