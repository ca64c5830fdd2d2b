// One-shot replies between the writer actor and a sender.
#include "storage/writer/writer_reply.h"

#include <exception>

#include "base/log/log.h"

namespace quillmark::storage::writer {

namespace {

void deliver(detail::ReplyState& state, ReplyResult result) {
    std::unique_lock lock(state.mutex);
    if (state.done) return;
    state.done = true;
    if (state.callback) {
        ReplyCallback callback = std::move(state.callback);
        lock.unlock();
        // The callback runs on the answering thread; what it throws must not end that thread.
        try {
            callback(std::move(result));
        } catch (const std::exception& ex) {
            base::log::error("quillmark_storage::writer", "writer reply callback failed", {{"error", ex.what()}});
        } catch (...) {
            base::log::error("quillmark_storage::writer", "writer reply callback failed");
        }
        return;
    }
    state.value.emplace(std::move(result));
    lock.unlock();
    state.ready.notify_all();
}

void deliver_slot(detail::BundleState& state, std::size_t index, ReplyResult result) {
    std::unique_lock lock(state.mutex);
    if (index >= state.answered.size() || state.answered[index]) return;
    state.answered[index] = 1;
    state.results[index].emplace(std::move(result));
    const std::size_t answered = ++state.answered_count;
    // The writer answers a bundle's commands one after the other without pausing, so a receiver
    // whose slot is answered is woken once the whole bundle is: one wake-up a bundle instead of
    // one a command, when the receiver is ahead of the writer.
    const bool wake = state.waiting_for != SIZE_MAX && state.answered[state.waiting_for] &&
                      answered == state.results.size();
    lock.unlock();
    if (wake) state.ready.notify_one();
}

} // namespace

void ReplySender::deliver(ReplyResult result) {
    if (m_state) {
        writer::deliver(*m_state, std::move(result));
    } else if (m_bundle) {
        deliver_slot(*m_bundle, m_index, std::move(result));
    }
}

ReplySender& ReplySender::operator=(ReplySender&& other) noexcept {
    if (this != &other) {
        if (m_state || m_bundle) deliver(storage_error(StorageError::WriterNoResponse{}));
        m_state = std::move(other.m_state);
        m_bundle = std::move(other.m_bundle);
        m_index = other.m_index;
    }
    return *this;
}

ReplySender::~ReplySender() {
    if (m_state || m_bundle) deliver(storage_error(StorageError::WriterNoResponse{}));
}

// A sender is spent once it has answered, so that its destruction does not build the error it
// would otherwise deliver.
void ReplySender::send(ReplyResult result) {
    deliver(std::move(result));
    m_state.reset();
    m_bundle.reset();
}

ReplyResult ReplyReceiver::wait() {
    std::unique_lock lock(m_state->mutex);
    m_state->ready.wait(lock, [&] { return m_state->value.has_value(); });
    ReplyResult out = std::move(*m_state->value);
    m_state->value.reset();
    return out;
}

std::optional<ReplyResult> ReplyReceiver::wait_until(std::chrono::steady_clock::time_point deadline,
                                                      std::stop_token stop) {
    // Wakes the wait below on a stop request; taking the lock first means the request cannot
    // slip in between the waiter's check and its sleep.
    std::stop_callback wake(stop, [state = m_state] {
        std::lock_guard guard(state->mutex);
        state->ready.notify_all();
    });
    std::unique_lock lock(m_state->mutex);
    if (!m_state->ready.wait_until(lock, deadline,
                                   [&] { return m_state->value.has_value() || stop.stop_requested(); }))
        return std::nullopt;
    if (!m_state->value) return std::nullopt;
    ReplyResult out = std::move(*m_state->value);
    m_state->value.reset();
    return out;
}

ReplyResult BundleReplies::wait(std::size_t index) {
    detail::BundleState& state = *m_state;
    std::unique_lock lock(state.mutex);
    state.waiting_for = index;
    state.ready.wait(lock, [&] { return state.results[index].has_value(); });
    state.waiting_for = SIZE_MAX;
    ReplyResult out = std::move(*state.results[index]);
    state.results[index].reset();
    return out;
}

std::pair<ReplySender, ReplyReceiver> reply_channel(ReplyCallback callback) {
    auto state = std::make_shared<detail::ReplyState>();
    state->callback = std::move(callback);
    return {ReplySender(state), ReplyReceiver(state)};
}

} // namespace quillmark::storage::writer
