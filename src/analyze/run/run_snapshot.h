// The entity each stored source path anchors secret findings on, read once before the plug-in
// loop beside the incremental snapshot, so findings on unchanged files attach to what the
// index already holds.
#pragma once

#include <string>
#include <unordered_map>

#include "storage/sqlite/sqlite.h"

namespace quillmark::analyze::run {

// The preferred entity of every stored path, overridden by the entity of an existing secret
// finding on that path. Empty when the index cannot be read; a read that fails adds nothing.
std::unordered_map<std::string, std::string> load_anchor_candidates(storage::Result<storage::Connection>& reader);

} // namespace quillmark::analyze::run
