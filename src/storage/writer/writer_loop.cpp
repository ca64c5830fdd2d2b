// The writer loop and the class rules every command is performed under.
#include "storage/writer/writer_loop.h"

#include "base/log.h"
#include "storage/writer/writer_batch.h"
#include "storage/writer/writer_handlers.h"

namespace quillmark::storage::writer {

namespace {

// An out-of-band command: the open batch is committed first, the command runs in autocommit
// mode, and a run's next batch is opened again. The command's own result is the reply even
// when that re-opening fails: it has been committed, so reporting a failure would invite a
// retry that applies it twice. The next batched command opens the batch instead.
template <class C>
Result<typename C::Reply> out_of_band(WriterContext& ctx, C& c) {
    QM_TRY(commit_open_batch(ctx));
    auto outcome = perform(ctx, c);
    if (!outcome.ok()) follow_connection(ctx);
    if (ctx.state.active_run && !ctx.state.in_transaction) {
        auto reopened = retry::begin_immediate(ctx.conn, ctx.state.retry);
        if (reopened.ok()) {
            ctx.state.in_transaction = true;
        } else {
            base::log::warn("quillmark_storage::writer",
                            "quillmark writer: batch transaction not reopened after an out-of-band command",
                            {{"command", std::string(C::kName)}, {"error", reopened.error().joined()}});
        }
    }
    return outcome;
}

template <class C>
Result<typename C::Reply> by_class(WriterContext& ctx, C& c) {
    if constexpr (C::kClass == CommandClass::RunScoped) {
        if (!ctx.state.active_run) return no_run_error(C::kName);
        return perform(ctx, c);
    } else if constexpr (C::kClass == CommandClass::OutOfBand) {
        return out_of_band(ctx, c);
    } else {
        return perform(ctx, c);
    }
}

template <class C>
ReplyResult to_reply(Result<typename C::Reply> outcome) {
    if (!outcome.ok()) return std::move(outcome).take_error();
    if constexpr (std::is_void_v<typename C::Reply>) {
        return ReplyValue{std::monostate{}};
    } else {
        return ReplyValue{std::move(outcome).value()};
    }
}

void answer(WriterContext& ctx, Envelope& envelope) {
    // Only this thread reads or sets a group's flag; the senders merely carry it.
    if (envelope.group && envelope.group->load(std::memory_order_relaxed)) {
        envelope.reply.send(protocol_error("not performed: an earlier command of its group failed"));
        return;
    }
    ReplyResult result = std::visit(
        [&](auto& c) {
            using C = std::decay_t<decltype(c)>;
            return to_reply<C>(by_class(ctx, c));
        },
        envelope.command);
    if (!result.ok() && envelope.group) envelope.group->store(true, std::memory_order_relaxed);
    envelope.reply.send(std::move(result));
}

void close_quietly(WriterContext& ctx) {
    try {
        close_on_channel_end(ctx);
    } catch (...) {
        // Already unwinding from the loop's own failure; the run's heartbeat goes stale instead.
    }
}

} // namespace

void run_writer_loop(detail::ChannelState& channel, Connection& conn, std::uint64_t batch_size, Counter& commits,
                     Counter& dropped_edges, Counter& ambiguous_edges) {
    WriterState state;
    state.batch_size = batch_size;
    WriterContext ctx{conn, state, commits, dropped_edges, ambiguous_edges};
    try {
        while (auto envelope = channel.receive()) answer(ctx, *envelope);
    } catch (...) {
        channel.close();
        while (auto left = channel.receive()) {
            // Dropping the envelope answers its sender with WriterNoResponse.
        }
        close_quietly(ctx);
        throw;
    }
    close_on_channel_end(ctx);
}

} // namespace quillmark::storage::writer
