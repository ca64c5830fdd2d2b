// The writer loop and the class rules every command is performed under.
#include "storage/writer/writer_loop.h"

#include <chrono>
#include <type_traits>
#include <vector>

#include "base/log/log.h"
#include "storage/sqlite/edge_epoch.h"
#include "storage/writer/run/run_lifecycle.h"
#include "storage/writer/transaction/background_checkpoint.h"
#include "storage/writer/transaction/writer_batch.h"
#include "storage/writer/transaction/writer_deferred_indexes.h"
#include "storage/writer/cmd/writer_handlers.h"

namespace quillmark::storage::writer {

namespace {

constexpr std::string_view kNotPerformed = "not performed: an earlier command of its group failed";

// How long a group's transaction stays open waiting for the group's next command.
constexpr std::chrono::milliseconds kGroupIdle{5};

// After an out-of-band command (or a group of them) the active run's next batch is opened
// again. Its failure is only logged: what was performed has been committed, so reporting a
// failure would invite a retry that applies it twice. The next batched command opens the batch.
void reopen_run_batch(WriterContext& ctx, std::string_view command) {
    if (!ctx.state.active_run || ctx.state.in_transaction) return;
    auto reopened = retry::begin_immediate(ctx.conn, ctx.state.retry);
    if (reopened.ok()) {
        ctx.state.in_transaction = true;
        return;
    }
    base::log::warn("quillmark_storage::writer",
                    "quillmark writer: batch transaction not reopened after an out-of-band command",
                    {{"command", std::string(command)}, {"error", reopened.error().joined()}});
}

// A commit that left the log's restart copy to after its reply (FlushRunBatch) has it here, once
// the sender is answered. The batch opened since holds nothing yet: it ends, so that the copy can
// run on this connection, and the batch opened after the copy finds every frame copied, which is
// what lets its first write start the log over.
void copy_log_after_reply(WriterContext& ctx, const WriterCmd& command) {
    if (!ctx.state.checkpoint || !ctx.state.checkpoint->restart_due()) return;
    const bool reopen = ctx.state.in_transaction;
    rollback_batch(ctx);
    ctx.state.checkpoint->copy_deferred_restart();
    if (reopen) reopen_run_batch(ctx, command_name(command));
}

// An out-of-band command: the open batch is committed first, the command runs in autocommit
// mode, and a run's next batch is opened again.
template <class C>
Result<typename C::Reply> out_of_band(WriterContext& ctx, C& c) {
    QM_TRY(commit_open_batch(ctx));
    auto outcome = perform(ctx, c);
    if (!outcome.ok()) follow_connection(ctx);
    reopen_run_batch(ctx, C::kName);
    return outcome;
}

// The out-of-band commands of one group performed in one transaction. Each runs inside its own
// savepoint, released whether it succeeds or fails, so that what a failing command already ran
// stays as it would in autocommit mode; the transaction commits after the group's last command
// or right after its first failure. The index then holds exactly what a commit per command would
// have left, and the replies, held until the commit, are the same.
struct GroupTransaction {
    CommandGroup group; // the group whose transaction is open; empty when none is
    std::string_view last_command;
    std::vector<std::pair<ReplySender, ReplyResult>> held;
    // SetEntitySignature commands replied as performed, set together before anything of the
    // group could read them and before the commit (perform_signatures).
    std::vector<cmd::SetEntitySignature> signatures;

    bool open() const { return group != nullptr; }

    // A transaction lost under the group (SQLite rolls back by itself on some I/O failures, or
    // its COMMIT failed) took the commands replied as performed with it: they fail with `cause`.
    // The group counts as failed from here on, so that nothing later of it is performed, as
    // when one of its commands fails.
    void fail_performed(const base::Error& cause) {
        for (auto& [reply, result] : held)
            if (result.ok()) result = cause;
        if (group) group->store(true, std::memory_order_relaxed);
    }
};

// The identity commands (kIdentityCommand) each run one writing statement, which SQLite applies
// entirely or not at all, so inside a group they need no savepoint of their own to leave what a
// commit per command would. None of them reads an entity's signature but SetEntitySignature
// itself, so the group's signatures can wait for the next command of another kind or the end of
// the group.

// Sets the signatures the group holds. A failure here comes after later commands were performed,
// which a commit per command would not have done, so the group's transaction is rolled back and
// every command replied as performed fails with it, as when SQLite loses a transaction itself.
Result<void> settle_signatures(WriterContext& ctx, GroupTransaction& tx) {
    if (tx.signatures.empty()) return base::ok();
    auto set = perform_signatures(ctx, tx.signatures);
    tx.signatures.clear();
    if (set.ok()) return base::ok();
    if (ctx.conn.in_transaction()) (void)run_cached(ctx.conn, "ROLLBACK");
    tx.fail_performed(set.error());
    return std::move(set).take_error();
}

// A summary-cache command performed on its own in autocommit mode cannot have changed an edge;
// anything else may have, or may have committed a batch that did.
// Inferred edges are never ambiguous and their insert never touches a stored edge of another
// tier, so the readers' tables of ambiguous candidates stand through it.
bool leaves_ambiguous_edges_alone(const WriterContext& ctx, const GroupTransaction& tx, const Envelope& envelope) {
    if (envelope.group || tx.open() || ctx.state.in_transaction) return false;
    return std::holds_alternative<cmd::InsertInferredEdges>(envelope.command) ||
           std::holds_alternative<cmd::TouchSummaryCache>(envelope.command) ||
           std::holds_alternative<cmd::UpsertSummaryCache>(envelope.command) ||
           std::holds_alternative<cmd::InvalidateSummaryCacheForEntity>(envelope.command);
}

void end_group(WriterContext& ctx, GroupTransaction& tx) {
    if (!tx.open()) return;
    if (ctx.conn.in_transaction()) (void)settle_signatures(ctx, tx);
    if (ctx.conn.in_transaction()) {
        auto committed = run_cached(ctx.conn, "COMMIT");
        if (!committed.ok()) {
            tx.fail_performed(committed.error());
            if (ctx.conn.in_transaction()) (void)run_cached(ctx.conn, "ROLLBACK");
        }
    }
    follow_connection(ctx);
    reopen_run_batch(ctx, tx.last_command);
    note_edge_write();
    for (auto& [reply, result] : tx.held) reply.send(std::move(result));
    tx = GroupTransaction{};
}

template <class C>
Result<typename C::Reply> in_group_savepoint(WriterContext& ctx, GroupTransaction& tx, C& c) {
    if constexpr (std::is_same_v<C, cmd::SetEntitySignature>) {
        tx.signatures.push_back(std::move(c));
        return base::ok();
    } else if constexpr (kIdentityCommand<C>) {
        return perform(ctx, c);
    }
    // A signature that could not be set failed before this command, which is then not performed.
    if (!settle_signatures(ctx, tx).ok()) return protocol_error(std::string(kNotPerformed));
    QM_TRY(run_cached(ctx.conn, "SAVEPOINT writer_group_command"));
    auto outcome = perform(ctx, c);
    if (ctx.conn.in_transaction()) {
        auto released = run_cached(ctx.conn, "RELEASE writer_group_command");
        if (outcome.ok() && !released.ok()) return std::move(released).take_error();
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

bool is_out_of_band(const WriterCmd& command) {
    return std::visit([](const auto& c) { return std::decay_t<decltype(c)>::kClass == CommandClass::OutOfBand; },
                      command);
}

// One out-of-band command of a group: the group's transaction opened by its first command.
void answer_in_group(WriterContext& ctx, GroupTransaction& tx, Envelope& envelope) {
    ReplyResult result = std::visit(
        [&](auto& c) -> ReplyResult {
            using C = std::decay_t<decltype(c)>;
            if (!tx.open()) {
                if (auto committed = commit_open_batch(ctx); !committed.ok()) return std::move(committed).take_error();
                if (auto begun = retry::begin_immediate(ctx.conn, ctx.state.retry); !begun.ok()) {
                    reopen_run_batch(ctx, C::kName);
                    return std::move(begun).take_error();
                }
                tx.group = envelope.group;
            }
            tx.last_command = C::kName;
            if constexpr (C::kClass == CommandClass::OutOfBand) return to_reply<C>(in_group_savepoint(ctx, tx, c));
            return protocol_error("not an out-of-band command"); // never: only those come here
        },
        envelope.command);
    const bool failed = !result.ok();
    if (failed) {
        envelope.group->store(true, std::memory_order_relaxed);
        if (tx.open() && !ctx.conn.in_transaction()) tx.fail_performed(result.error());
    }
    if (!tx.open()) {
        note_edge_write();
        envelope.reply.send(std::move(result));
        return;
    }
    tx.held.emplace_back(std::move(envelope.reply), std::move(result));
    if (failed || envelope.ends_group) end_group(ctx, tx);
}

void answer(WriterContext& ctx, GroupTransaction& tx, Envelope& envelope) {
    const bool quiet = leaves_ambiguous_edges_alone(ctx, tx, envelope);
    // A command from outside the open group ends its transaction first.
    if (tx.open() && (envelope.group != tx.group || !is_out_of_band(envelope.command))) end_group(ctx, tx);
    // Only this thread reads or sets a group's flag; the senders merely carry it.
    if (envelope.group && envelope.group->load(std::memory_order_relaxed)) {
        envelope.reply.send(protocol_error(std::string(kNotPerformed)));
        return;
    }
    note_parent_agreement(ctx, envelope.command);
    build_lineage_index_for(ctx, envelope.command);
    if (auto built = build_deferred_indexes_for(ctx, envelope.command); !built.ok()) {
        if (envelope.group) envelope.group->store(true, std::memory_order_relaxed);
        envelope.reply.send(std::move(built).take_error());
        return;
    }
    if (envelope.group && is_out_of_band(envelope.command)) {
        answer_in_group(ctx, tx, envelope);
        return;
    }
    ReplyResult result = std::visit(
        [&](auto& c) {
            using C = std::decay_t<decltype(c)>;
            return to_reply<C>(by_class(ctx, c));
        },
        envelope.command);
    if (!result.ok() && envelope.group) envelope.group->store(true, std::memory_order_relaxed);
    settle_deferred_indexes(ctx);
    // Readers learn of the change before the sender does.
    if (!quiet) note_edge_write();
    envelope.reply.send(std::move(result));
    copy_log_after_reply(ctx, envelope.command);
}

// A bundle's envelopes are answered one after the other, as if each had come alone. The answered
// commands then go with their replies, so that the writer does not spend its time freeing what
// the senders built; a command whose reply is still to come (none, as things stand) stays, since
// its reply would keep the replies' state alive.
void answer_carried(WriterContext& ctx, GroupTransaction& tx, Envelope& envelope) {
    if (!envelope.carrier) {
        answer(ctx, tx, envelope);
        return;
    }
    for (Envelope& carried : envelope.bundle) answer(ctx, tx, carried);
    if (!envelope.replies) return;
    for (const Envelope& carried : envelope.bundle)
        if (carried.reply.pending()) return;
    envelope.replies->spent = std::move(envelope.bundle);
    envelope.replies.reset();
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
                     Counter& dropped_edges, Counter& ambiguous_edges, BackgroundCheckpoint* checkpoint) {
    WriterState state;
    state.batch_size = batch_size;
    state.checkpoint = checkpoint;
    WriterContext ctx{conn, state, commits, dropped_edges, ambiguous_edges};
    GroupTransaction tx;
    auto next = [&]() -> std::optional<Envelope> {
        if (!tx.open()) return channel.receive();
        if (auto envelope = channel.receive_for(kGroupIdle)) return envelope;
        end_group(ctx, tx); // the group's sender has nothing more for now
        return channel.receive();
    };
    try {
        while (auto envelope = next()) answer_carried(ctx, tx, *envelope);
        end_group(ctx, tx);
    } catch (...) {
        if (tx.open() && conn.in_transaction()) (void)run_cached(conn, "ROLLBACK");
        channel.close();
        while (auto left = channel.receive()) {
            // Dropping the envelope answers its sender with WriterNoResponse.
        }
        close_quietly(ctx);
        note_edge_write();
        throw;
    }
    close_on_channel_end(ctx);
    note_edge_write();
}

} // namespace quillmark::storage::writer
