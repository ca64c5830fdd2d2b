// The writer actor: one thread that owns one write connection to the index and performs every
// run, graph, finding, cache, identity and taint write sent to it, in arrival order.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "storage/writer/cmd/writer_commands.h"
#include "storage/writer/writer_channel.h"

namespace quillmark::storage::writer {

using SharedCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

// The exception that ended the actor's loop, as its join reports it.
struct WriterPanic {
    std::string text;
    std::string message() const { return text; }
};

// The actor's thread. Joining yields nothing, or the WriterPanic that ended the loop. Dropped
// unjoined, it closes the channel (queued commands are still performed) and joins.
class WriterJoinHandle {
public:
    WriterJoinHandle() = default;
    WriterJoinHandle(WriterJoinHandle&&) noexcept = default;
    WriterJoinHandle& operator=(WriterJoinHandle&& other) noexcept;
    ~WriterJoinHandle();

    Result<void> join();
    bool joinable() const { return m_thread.joinable(); }

private:
    friend struct WriterSpawn;
    std::thread m_thread;
    std::shared_ptr<detail::ChannelState> m_channel;
    std::shared_ptr<std::optional<std::string>> m_panic;
};

// What spawn_writer returns. Members are destroyed in reverse order: the sender goes before the
// join handle, which then sees the channel close when no other clone is left.
struct WriterHandle {
    WriterJoinHandle join_handle;
    WriterSender sender;
    SharedCounter commits;         // COMMITs the actor has completed
    SharedCounter dropped_edges;   // InsertEdge commands refused by the edge contract
    SharedCounter ambiguous_edges; // edges stored with confidence ambiguous
};

// The writer connection's page cache (16 MiB) and its temporary storage. A batch commits every
// 50 commands; with the default 2 MiB cache each batch first reads back pages the previous
// batches wrote, which costs the analyze run more than the commits themselves. 64 MiB held the
// whole index of a standard-library run, but filling it page by page (allocations, page faults)
// and freeing it at close cost more CPU than the reads 16 MiB leaves, at 45 MB more peak memory
// and no shorter run. Each command of a
// batch runs in a savepoint whose journal, on disk, spilled to a temporary file in nearly every
// batch: more file writes than the write-ahead log itself took. In memory it is a few pages per
// command, dropped at each commit.
inline constexpr std::string_view kWriterCachePragma = "PRAGMA cache_size = -16384;PRAGMA temp_store = MEMORY;";

// Opens `index_path` for writing (created when missing), applies the connection checks and the
// schema-version check, and starts the actor with `batch_size` commands per batch transaction
// and a channel of `capacity` commands (0 is taken as 1; a bundle of commands handed over
// together counts as one). Every caller passes 50 and 256.
Result<WriterHandle> spawn_writer(const std::filesystem::path& index_path, std::uint64_t batch_size,
                                  std::size_t capacity);

} // namespace quillmark::storage::writer
