// Starting the writer actor and joining it.
#include "storage/writer/writer.h"

#include <exception>

#include "base/runtime/thread_name.h"
#include "storage/schema/user_version.h"
#include "storage/pragma/pragma.h"
#include "storage/writer/cmd/anchored_edge_map.h"
#include "storage/writer/transaction/background_checkpoint.h"
#include "storage/writer/transaction/transaction_facts.h"
#include "storage/writer/writer_loop.h"

namespace quillmark::storage::writer {

// Starts the writer actor and ends it. spawn_writer prepares the connection on the calling thread,
// then start() moves it into a lambda that runs the writer loop on its own thread. Channel, panic
// text and counters are shared pointers held by both sides, so they outlive whichever side goes
// first. The panic text is written by the actor and read after the thread is joined, which is why
// it needs no lock.
struct WriterSpawn {
    // The connection and the checkpoint thread that hooks it, released in that order whether the
    // actor ran or its thread could not be started: the thread ends before the connection closes.
    struct Owned {
        std::shared_ptr<Connection> conn;
        std::shared_ptr<BackgroundCheckpoint> checkpoint;
        // Runs twice in a normal life, at the end of the actor's body and again from the
        // destructor; the second call finds null pointers and does nothing.
        void release() {
            checkpoint.reset();
            conn.reset();
        }
        Owned(std::shared_ptr<Connection> c, std::shared_ptr<BackgroundCheckpoint> b)
            : conn(std::move(c)), checkpoint(std::move(b)) {}
        // The declared destructor suppresses implicit moves. Without these lines, moving the
        // lambda would copy the pointers, and a leftover copy would keep the connection open after
        // release().
        Owned(Owned&&) = default;
        Owned& operator=(Owned&&) = default;
        ~Owned() { release(); }
    };

    static Result<WriterHandle> start(Connection conn, std::uint64_t batch_size, std::size_t capacity,
                                      std::shared_ptr<BackgroundCheckpoint> checkpoint = nullptr) {
        auto channel = std::make_shared<detail::ChannelState>(capacity);
        auto panic = std::make_shared<std::optional<std::string>>();
        // The channel's sender count starts at 1, and this sender is that one, so it is built
        // without add_sender(); a clone raises the count to 2.
        WriterHandle handle{WriterJoinHandle{}, WriterSender(channel),
                            std::make_shared<std::atomic<std::uint64_t>>(0),
                            std::make_shared<std::atomic<std::uint64_t>>(0),
                            std::make_shared<std::atomic<std::uint64_t>>(0)};
        auto body = [channel, panic, owned = Owned{std::make_shared<Connection>(std::move(conn)), std::move(checkpoint)},
                     batch_size, commits = handle.commits, dropped = handle.dropped_edges,
                     ambiguous = handle.ambiguous_edges]() mutable {
            // An exception leaving a thread's function ends the whole process, so it is kept as
            // text for join() to report.
            try {
                run_writer_loop(*channel, *owned.conn, batch_size, *commits, *dropped, *ambiguous,
                                owned.checkpoint.get());
            } catch (const std::exception& ex) {
                *panic = ex.what();
            } catch (...) {
                *panic = "unknown exception in the writer loop";
            }
            owned.release(); // the connection closes on the actor's thread, as it was used
        };
        auto thread = base::spawn_named_thread("quillmark-writer", std::move(body));
        // The handle has no thread yet, so returning here joins nothing.
        if (!thread.ok()) {
            channel->close();
            return std::move(thread).take_error().context("start the writer actor");
        }
        // Set only once the thread exists: a joinable handle must have its channel, because the
        // destructor and move assignment close it without a null check.
        handle.join_handle.m_thread = std::move(thread).value();
        handle.join_handle.m_channel = std::move(channel);
        handle.join_handle.m_panic = std::move(panic);
        return handle;
    }
};

WriterJoinHandle& WriterJoinHandle::operator=(WriterJoinHandle&& other) noexcept {
    if (this != &other) {
        // Assigning over a joinable std::thread terminates the process, so the old actor is ended
        // first; its panic, if any, is discarded.
        if (joinable()) {
            m_channel->close();
            (void)join();
        }
        m_thread = std::move(other.m_thread);
        m_channel = std::move(other.m_channel);
        m_panic = std::move(other.m_panic);
    }
    return *this;
}

WriterJoinHandle::~WriterJoinHandle() {
    if (!joinable()) return;
    // Closed before joining, since sender clones elsewhere could otherwise keep the channel open
    // and the join waiting.
    m_channel->close();
    (void)join();
}

// Does not close the channel itself. A second call returns ok even if the first reported a panic,
// because the thread is no longer joinable.
Result<void> WriterJoinHandle::join() {
    if (!m_thread.joinable()) return base::ok();
    m_thread.join();
    if (m_channel) m_channel->join_feeder();
    if (m_panic && m_panic->has_value()) return base::Error::typed(WriterPanic{**m_panic});
    return base::ok();
}

// Each step before the actor starts returns its error directly to the caller, with no writer
// thread to undo.
Result<WriterHandle> spawn_writer(const std::filesystem::path& index_path, std::uint64_t batch_size,
                                  std::size_t capacity) {
    // Nothing syncs at a commit, so a commit's log frames go to the file in a few large writes.
    Connection conn = QM_TRY(Connection::open(index_path, OpenMode::ReadWriteCreate, Vfs::WalWriteBuffer));
    QM_TRY(pragma::open_storage_connection(conn));
    QM_TRY(schema::read_user_version_checked(conn));
    QM_TRY(conn.execute_batch(kWriterCachePragma));
    QM_TRY(install_anchored_edge_map(conn));
    TransactionFacts::install(conn);
    std::shared_ptr<BackgroundCheckpoint> checkpoint = BackgroundCheckpoint::start(index_path, conn);
    return WriterSpawn::start(std::move(conn), batch_size, capacity, std::move(checkpoint));
}

} // namespace quillmark::storage::writer
