// The writer's command channel: a bounded queue of commands with their replies, fed by
// cloneable senders that share a live count. The last sender dropped closes the channel. A
// sender on an asynchronous runtime uses submit(), which never blocks: when the queue is full,
// the channel's feeder thread does the waiting. Commands sent as one group are answered in
// order, and none of them is performed after the first that fails.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/runtime/queue.h"
#include "storage/writer/cmd/writer_commands.h"
#include "storage/writer/writer_reply.h"

namespace quillmark::storage::writer {

// Shared by the commands of one group: set by the actor when one of them fails, after which it
// answers the rest of the group without performing them.
using CommandGroup = std::shared_ptr<std::atomic<bool>>;
inline CommandGroup new_command_group() { return std::make_shared<std::atomic<bool>>(false); }

// One command in the channel, with the reply it must be answered on and its group, if any.
// `ends_group` marks the last command the sender gives the group. An envelope with a bundle
// carries those envelopes instead of a command of its own; they are answered in order, each as
// if it had come alone.
struct Envelope {
    WriterCmd command;
    ReplySender reply;
    CommandGroup group;
    bool ends_group = false;
    bool carrier = false; // carries `bundle`; its own command and reply are unused
    std::vector<Envelope> bundle;
    std::shared_ptr<detail::BundleState> replies; // a carrier's, where `bundle` goes once answered
};

// Commands of one group collected to be handed to the writer together (WriterSender::
// send_bundle): one envelope and one reply slot each, but a single hand-over and wake-up.
class CommandBundle {
public:
    explicit CommandBundle(CommandGroup group) : m_group(std::move(group)) {}

    template <class C>
    void add(C command) {
        const std::size_t index = m_envelopes.size();
        m_state->results.emplace_back();
        m_state->answered.push_back(0);
        m_envelopes.push_back(Envelope{WriterCmd(std::move(command)), ReplySender(m_state, index), m_group});
    }
    void reserve(std::size_t commands) {
        m_envelopes.reserve(commands);
        m_state->results.reserve(commands);
        m_state->answered.reserve(commands);
    }
    std::size_t size() const { return m_envelopes.size(); }
    bool empty() const { return m_envelopes.empty(); }

private:
    friend class WriterSender;
    CommandGroup m_group;
    std::shared_ptr<detail::BundleState> m_state = std::make_shared<detail::BundleState>();
    std::vector<Envelope> m_envelopes;
};

template <class T>
class PendingReply;

namespace detail {

// Answers the envelope's command, or every command it carries, with `result`.
void answer_all(Envelope& envelope, const ReplyResult& result);

class ChannelState {
public:
    explicit ChannelState(std::size_t capacity) : m_queue(capacity) {}
    ~ChannelState();
    ChannelState(const ChannelState&) = delete;
    ChannelState& operator=(const ChannelState&) = delete;

    void add_sender();
    // The last sender closes the channel, once the feeder has handed over what it holds.
    void drop_sender();
    // Hands `envelope` to the queue; with `may_block`, waits while the queue is full, else
    // leaves the waiting to the feeder thread. A closed channel answers WriterGone.
    void enqueue(Envelope envelope, bool may_block);
    // Ends the channel now: later sends answer WriterGone, queued commands can still be taken.
    void close();
    // The actor's side: the next command, or nothing once the channel is closed and drained.
    std::optional<Envelope> receive();
    // As receive(), but nothing as well once `timeout` has passed without a command.
    std::optional<Envelope> receive_for(std::chrono::milliseconds timeout);
    // Waits for the feeder thread, which ends once the channel is closed.
    void join_feeder();

private:
    void feed();
    void close_locked();

    base::BoundedQueue<Envelope> m_queue;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Envelope> m_backlog; // submitted while the queue was full, in order
    std::size_t m_senders = 1;
    bool m_in_flight = false; // the feeder is handing one envelope over
    bool m_closed = false;
    std::thread m_feeder;
};

} // namespace detail

// The sending side; copies share the channel.
class WriterSender {
public:
    explicit WriterSender(std::shared_ptr<detail::ChannelState> state) : m_state(std::move(state)) {}
    WriterSender(const WriterSender& other);
    WriterSender& operator=(const WriterSender& other);
    WriterSender(WriterSender&& other) noexcept = default;
    WriterSender& operator=(WriterSender&& other) noexcept;
    ~WriterSender();

    // Sends `command` (waiting while the channel is full) and waits for its reply. A closed
    // channel gives WriterGone, a reply dropped unanswered WriterNoResponse.
    template <class C>
    Result<typename C::Reply> request(C command) {
        auto [reply, receiver] = reply_channel();
        send_envelope(Envelope{WriterCmd(std::move(command)), std::move(reply)}, true);
        return unpack<typename C::Reply>(receiver.wait());
    }

    // Sends `command` (waiting while the channel is full) and returns at once; the handle waits
    // for the reply, within a deadline if need be. A closed channel answers WriterGone at once.
    template <class C>
    PendingReply<typename C::Reply> send(C command) const {
        auto [reply, receiver] = reply_channel();
        send_envelope(Envelope{WriterCmd(std::move(command)), std::move(reply)}, true);
        return PendingReply<typename C::Reply>(std::move(receiver));
    }

    // Sends `command` without ever blocking the caller; `on_reply` receives the result on the
    // thread that produces it (the actor, the feeder, or the caller when the channel is closed),
    // so it should only hand the result on.
    template <class C, class F>
    void submit(C command, F&& on_reply) {
        auto callback = [f = std::forward<F>(on_reply)](ReplyResult result) mutable {
            f(unpack<typename C::Reply>(std::move(result)));
        };
        auto [reply, receiver] = reply_channel(std::move(callback));
        send_envelope(Envelope{WriterCmd(std::move(command)), std::move(reply)}, false);
    }

    // Sends `command` as part of `group` (waiting while the channel is full) without waiting for
    // its reply, which the returned handle gives. Once a command of the group has failed, the
    // actor answers the group's later commands with an error instead of performing them.
    // Out-of-band commands of one group share one transaction, committed after the command sent
    // with `ends_group` or after the first failure; their replies come once it has committed (a
    // group left without commands for a moment is committed as it stands).
    template <class C>
    PendingReply<typename C::Reply> send_in_group(C command, const CommandGroup& group, bool ends_group = false) {
        auto [reply, receiver] = reply_channel();
        send_envelope(Envelope{WriterCmd(std::move(command)), std::move(reply), group, ends_group}, true);
        return PendingReply<typename C::Reply>(std::move(receiver));
    }

    // Sends the bundle's commands as consecutive commands of its group (waiting while the
    // channel is full), the last one with `ends_group`; each is performed and answered exactly
    // as if sent alone with send_in_group. The bundle is left empty, for reuse.
    BundleReplies send_bundle(CommandBundle& bundle, bool ends_group = false) const;

    // The typed result inside a reply.
    template <class T>
    static Result<T> unpack(ReplyResult&& result) {
        if (!result.ok()) return std::move(result).take_error();
        if constexpr (std::is_void_v<T>) {
            return base::ok();
        } else {
            return std::get<T>(std::move(result).value());
        }
    }

private:
    void send_envelope(Envelope envelope, bool may_block) const;
    void release();

    std::shared_ptr<detail::ChannelState> m_state;
};

// Commands a sender hands over together. An envelope holds any command (some 760 bytes), so a
// bundle this size stays under the allocator's mapping threshold, and a long stream of commands
// never waits outside the channel more than one bundle at a time.
inline constexpr std::size_t kBundleCommands = 64;

// The commands of one group sent in bundles of at most kBundleCommands. A full bundle goes to the
// writer when the next command comes, so that finish() can still mark the last command as the
// group's end; finish(false) hands a bundle over before it is full. The replies are read by the
// commands' running index.
class BundledSends {
public:
    BundledSends(const WriterSender& writer, CommandGroup group);

    template <class C>
    void add(C command) {
        if (m_bundle.size() == kBundleCommands) finish(false);
        if (m_bundle.empty()) m_bundle.reserve(kBundleCommands);
        m_bundle.add(std::move(command));
        ++m_count;
    }
    // Sends what is collected, its last command with `ends_group`; nothing when all is sent.
    void finish(bool ends_group = false);
    // Commands added so far.
    std::size_t size() const { return m_count; }
    // Commands added and not yet handed to the writer.
    std::size_t unsent() const { return m_bundle.size(); }
    // The reply of the `index`-th command added (sending what is collected first, if need be);
    // each is read once.
    ReplyResult wait(std::size_t index);

private:
    const WriterSender* m_writer;
    CommandBundle m_bundle;
    std::vector<BundleReplies> m_sent;
    std::vector<std::size_t> m_first_of_sent; // the running index of each sent bundle's first command
    std::size_t m_count = 0;
};

// The reply still to come of a command sent with send_in_group. Dropping it unread is no
// failure: the command is performed (or skipped) all the same.
template <class T>
class PendingReply {
public:
    explicit PendingReply(ReplyReceiver receiver) : m_receiver(std::move(receiver)) {}
    // Waits for the result; call once.
    Result<T> wait() { return WriterSender::unpack<T>(m_receiver.wait()); }
    // The result, or nothing when `deadline` passed or `stop` was requested before it came.
    std::optional<Result<T>> wait_until(std::chrono::steady_clock::time_point deadline, std::stop_token stop = {}) {
        auto result = m_receiver.wait_until(deadline, std::move(stop));
        if (!result) return std::nullopt;
        return WriterSender::unpack<T>(std::move(*result));
    }

private:
    ReplyReceiver m_receiver;
};

} // namespace quillmark::storage::writer
