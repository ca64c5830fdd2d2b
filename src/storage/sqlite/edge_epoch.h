// How this process's writers tell readers that ambiguous edges may have changed: a count bumped
// after every writer commit that could have touched them. Commits of summary-cache bookkeeping
// or of inferred edges alone leave it as it is, so neither looks like an ambiguous-edge change.
#pragma once

#include <cstdint>

namespace quillmark::storage {

std::uint64_t edge_write_epoch();
// Called after the commit, never before: a reader that saw the old count then rebuilds.
void note_edge_write();

} // namespace quillmark::storage
