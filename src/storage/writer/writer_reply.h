// The one-shot reply of a writer command: the actor sends one result; a reply dropped without
// one reads as WriterNoResponse. The receiving side either waits for it or has it handed to a
// callback on the thread that answers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "storage/writer/cmd/writer_commands.h"

namespace quillmark::storage::writer {

using ReplyResult = Result<ReplyValue>;
using ReplyCallback = std::function<void(ReplyResult)>;

struct Envelope; // writer_channel.h

namespace detail {
struct ReplyState {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<ReplyResult> value;
    ReplyCallback callback; // set once, before the command is sent
    bool done = false;
};

// The replies of commands handed to the writer together: one slot each, filled as they are
// answered, in one shared state instead of a reply channel per command; the receiver sleeps
// until the slot it waits on is answered and is woken once for the whole bundle.
struct BundleState {
    std::mutex mutex;
    std::condition_variable ready;
    std::vector<std::optional<ReplyResult>> results;
    std::vector<char> answered;       // per slot; stays set once its result has been taken
    std::size_t waiting_for = SIZE_MAX; // the slot the receiver sleeps on
    std::size_t answered_count = 0;
    // The answered commands, handed back by the writer so that their texts are freed by whoever
    // lets the replies go last, the sender as a rule, and not on the writer's thread. Written once
    // by the writer while it still holds the state, read only by the state's destructor.
    std::vector<Envelope> spent;
};
} // namespace detail

class ReplySender {
public:
    // Answers nobody; for an envelope that only carries others.
    ReplySender() = default;
    explicit ReplySender(std::shared_ptr<detail::ReplyState> state) : m_state(std::move(state)) {}
    // Slot `index` of a bundle's replies.
    ReplySender(std::shared_ptr<detail::BundleState> bundle, std::size_t index)
        : m_bundle(std::move(bundle)), m_index(index) {}
    ReplySender(ReplySender&&) noexcept = default;
    ReplySender& operator=(ReplySender&& other) noexcept;
    ReplySender(const ReplySender&) = delete;
    ReplySender& operator=(const ReplySender&) = delete;
    ~ReplySender();

    // Delivers the result; later calls do nothing. A receiver that has gone is no failure.
    void send(ReplyResult result);
    // True until the sender has answered (or been moved from).
    bool pending() const { return m_state || m_bundle; }

private:
    void deliver(ReplyResult result);

    std::shared_ptr<detail::ReplyState> m_state;
    std::shared_ptr<detail::BundleState> m_bundle;
    std::size_t m_index = 0;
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

// The receiving side of a bundle's replies, one per command in the order they were added.
class BundleReplies {
public:
    explicit BundleReplies(std::shared_ptr<detail::BundleState> state) : m_state(std::move(state)) {}
    std::size_t size() const { return m_state->results.size(); }
    // Waits for the reply of command `index`; each is taken once. A slot whose sender was
    // dropped without answering gives WriterNoResponse.
    ReplyResult wait(std::size_t index);

private:
    std::shared_ptr<detail::BundleState> m_state;
};

} // namespace quillmark::storage::writer
