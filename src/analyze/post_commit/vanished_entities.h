// Taking out of the graph what a completed run no longer yields: the entities of files that are
// gone, and those a re-analysed file no longer declares, with what the schema's cascades take
// along (their edges, tags, call sites and caches). The identity tables, the findings and the
// taint facts keep what they hold.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "analyze/identity/identity_records.h"
#include "base/errors/result.h"

namespace quillmark::analyze::post_commit {

// What the run stands for: every locator of `records` (the entities it stored and those it
// carried from files skipped as unchanged) and `also_stored` (the other file entities it wrote,
// such as secret-finding anchors). A file entity outside that set is gone with every entity it
// anchors; an entity anchored in a file this run analysed and outside the set is gone too;
// what a skipped file anchors stays whole. Entities with no source file (the project, the
// subsystems, guidance sheets) are not this pass's. An entity is kept after all while a kept
// one still names it as its parent or source file. One transaction on a connection of its own,
// run after the commit and the identity pass, while the writer holds no transaction; the ids of
// the entities deleted.
base::Result<std::vector<std::string>> retire_vanished_entities(const std::filesystem::path& index_path,
                                                     const identity::IdentityRecords& records,
                                                     std::span<const std::string> also_stored);

} // namespace quillmark::analyze::post_commit
