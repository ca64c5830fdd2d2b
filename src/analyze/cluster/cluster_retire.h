// Retiring the subsystems an earlier run wrote that the latest clustering no longer has, so the
// index shows the current subsystems only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/errors/result.h"

namespace quillmark::analyze::cluster {

// Deletes every subsystem entity not in `current` (its membership edges, tags and facts go with
// it), in one transaction on a connection of its own; the number deleted. Run only after the
// run has committed, while the writer holds no open transaction: the writer has no command
// that deletes entities.
base::Result<std::uint64_t> retire_stale_subsystems(const std::filesystem::path& index_path,
                                                    const std::vector<std::string>& current);

} // namespace quillmark::analyze::cluster
