// The body of the writer actor's thread: commands taken one at a time in channel order, each
// performed under the rules of its class and answered on its own reply.
#pragma once

#include <cstdint>

#include "storage/writer/writer_channel.h"
#include "storage/writer/writer_state.h"

namespace quillmark::storage::writer {

class BackgroundCheckpoint;

// Runs until the channel is closed and drained, then rolls back an open batch and fails the
// active run. An exception closes the channel, answers what is still queued with
// WriterNoResponse, takes the same closing steps and is rethrown.
void run_writer_loop(detail::ChannelState& channel, Connection& conn, std::uint64_t batch_size, Counter& commits,
                     Counter& dropped_edges, Counter& ambiguous_edges, BackgroundCheckpoint* checkpoint = nullptr);

} // namespace quillmark::storage::writer
