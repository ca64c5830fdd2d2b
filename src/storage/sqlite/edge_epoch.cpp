/*
 * Keeps one process-wide atomic count; its acquire-release bump lets a reader that sees it also
 * see the writes before it.
 */
#include "storage/sqlite/edge_epoch.h"

#include <atomic>

namespace quillmark::storage {
namespace {

std::atomic<std::uint64_t> g_edge_writes{0};

} // namespace

std::uint64_t edge_write_epoch() { return g_edge_writes.load(std::memory_order_acquire); }

void note_edge_write() { g_edge_writes.fetch_add(1, std::memory_order_acq_rel); }

} // namespace quillmark::storage
