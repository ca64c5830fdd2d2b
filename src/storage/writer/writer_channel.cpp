// The command channel: sender counting, the feeder that waits on a full queue for submit(), and
// closing once every sender is gone.
#include "storage/writer/writer_channel.h"

#include <algorithm>

#include "base/runtime/thread_name.h"

namespace quillmark::storage::writer {

namespace detail {

void answer_all(Envelope& envelope, const ReplyResult& result) {
    if (!envelope.carrier) {
        envelope.reply.send(result);
        return;
    }
    for (Envelope& carried : envelope.bundle) carried.reply.send(result);
}

namespace {

void answer_gone(Envelope& envelope) { answer_all(envelope, storage_error(StorageError::WriterGone{})); }

} // namespace

ChannelState::~ChannelState() {
    close();
    join_feeder();
    // Only a reply callback on the feeder itself can release the channel there, and the feeder
    // gives those only once it is done with the channel.
    if (m_feeder.joinable()) m_feeder.detach();
}

std::optional<Envelope> ChannelState::receive() { return m_queue.pop(); }

std::optional<Envelope> ChannelState::receive_for(std::chrono::milliseconds timeout) {
    return m_queue.pop_for(timeout);
}

void ChannelState::add_sender() {
    std::lock_guard lock(m_mutex);
    ++m_senders;
}

void ChannelState::drop_sender() {
    std::lock_guard lock(m_mutex);
    if (--m_senders > 0) return;
    // The feeder still owes the queue its backlog; it closes the channel when that is handed over.
    if (m_backlog.empty() && !m_in_flight) close_locked();
    m_wake.notify_all();
}

void ChannelState::close() {
    std::lock_guard lock(m_mutex);
    close_locked();
}

void ChannelState::close_locked() {
    m_closed = true;
    m_queue.close();
    m_wake.notify_all();
}

void ChannelState::enqueue(Envelope envelope, bool may_block) {
    std::unique_lock lock(m_mutex);
    if (m_closed) {
        lock.unlock();
        answer_gone(envelope);
        return;
    }
    // Behind a backlog, every command waits its turn so each sender's order holds.
    if (m_backlog.empty() && !m_in_flight) {
        switch (m_queue.try_push(std::move(envelope))) {
        case base::TryPush::Pushed: return;
        case base::TryPush::Closed:
            lock.unlock();
            answer_gone(envelope);
            return;
        case base::TryPush::Full: break;
        }
        if (may_block) {
            lock.unlock();
            if (!m_queue.push(std::move(envelope))) answer_gone(envelope);
            return;
        }
    }
    if (!m_feeder.joinable()) {
        auto started = base::spawn_named_thread("quillmark-writer-feed", [this] { feed(); });
        if (!started.ok()) {
            lock.unlock();
            answer_all(envelope, std::move(started).take_error().context("start the writer's feeder thread"));
            return;
        }
        m_feeder = std::move(started).value();
    }
    m_backlog.push_back(std::move(envelope));
    m_wake.notify_all();
}

void ChannelState::feed() {
    // A hand-over fails only once the channel is closed, and then every one after it fails too.
    // Their WriterGone answers wait until the feeder has let go of the channel: a reply callback
    // may drop its last owner (one that held the writer's handle), ending it on this thread.
    std::vector<Envelope> refused;
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return !m_backlog.empty() || m_closed || m_senders == 0; });
            if (m_backlog.empty()) {
                if (m_senders == 0) close_locked();
                break;
            }
            Envelope envelope = std::move(m_backlog.front());
            m_backlog.pop_front();
            m_in_flight = true;
            lock.unlock();
            if (!m_queue.push(std::move(envelope))) refused.push_back(std::move(envelope));
            lock.lock();
            m_in_flight = false;
        }
    }
    for (Envelope& envelope : refused) answer_gone(envelope);
}

void ChannelState::join_feeder() {
    std::thread feeder;
    {
        std::lock_guard lock(m_mutex);
        if (!m_feeder.joinable() || m_feeder.get_id() == std::this_thread::get_id()) return;
        feeder = std::move(m_feeder);
    }
    feeder.join();
}

} // namespace detail

WriterSender::WriterSender(const WriterSender& other) : m_state(other.m_state) {
    if (m_state) m_state->add_sender();
}

WriterSender& WriterSender::operator=(const WriterSender& other) {
    if (this == &other) return *this;
    if (other.m_state) other.m_state->add_sender();
    release();
    m_state = other.m_state;
    return *this;
}

WriterSender& WriterSender::operator=(WriterSender&& other) noexcept {
    if (this == &other) return *this;
    release();
    m_state = std::move(other.m_state);
    return *this;
}

WriterSender::~WriterSender() { release(); }

void WriterSender::release() {
    if (m_state) m_state->drop_sender();
    m_state.reset();
}

void WriterSender::send_envelope(Envelope envelope, bool may_block) const {
    if (!m_state) {
        detail::answer_all(envelope, storage_error(StorageError::WriterGone{}));
        return;
    }
    m_state->enqueue(std::move(envelope), may_block);
}

BundleReplies WriterSender::send_bundle(CommandBundle& bundle, bool ends_group) const {
    auto state = std::exchange(bundle.m_state, std::make_shared<detail::BundleState>());
    BundleReplies replies(state);
    if (!bundle.m_envelopes.empty()) {
        bundle.m_envelopes.back().ends_group = ends_group;
        Envelope carrier;
        carrier.group = bundle.m_group;
        carrier.carrier = true;
        carrier.bundle = std::exchange(bundle.m_envelopes, {});
        carrier.replies = std::move(state);
        send_envelope(std::move(carrier), true);
    }
    return replies;
}

BundledSends::BundledSends(const WriterSender& writer, CommandGroup group)
    : m_writer(&writer), m_bundle(std::move(group)) {}

void BundledSends::finish(bool ends_group) {
    if (m_bundle.empty()) return;
    m_first_of_sent.push_back(m_count - m_bundle.size());
    m_sent.push_back(m_writer->send_bundle(m_bundle, ends_group));
}

ReplyResult BundledSends::wait(std::size_t index) {
    if (index >= m_count - m_bundle.size()) finish(false);
    const auto after = std::upper_bound(m_first_of_sent.begin(), m_first_of_sent.end(), index);
    const auto bundle = static_cast<std::size_t>(after - m_first_of_sent.begin()) - 1;
    return m_sent[bundle].wait(index - m_first_of_sent[bundle]);
}

} // namespace quillmark::storage::writer
