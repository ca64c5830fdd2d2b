// How this process's writers tell readers that edges may have changed: a count bumped after
// every writer commit that could have touched the edges table. Commits of summary-cache
// bookkeeping alone leave it as it is, so a cache refresh does not look like an edge change.
#pragma once

#include <cstdint>

namespace quillmark::storage {

std::uint64_t edge_write_epoch();
// Called after the commit, never before: a reader that saw the old count then rebuilds.
void note_edge_write();

} // namespace quillmark::storage
