// The findings the run writes itself before clustering and the commit: the secret findings
// (through the secret stage), the project anchor entity when a failure finding hangs on it,
// then the run's failure findings. Every failure here is a hard failure.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "analyze/run/plugin_loop.h"
#include "analyze/run/run_context.h"
#include "storage/writer/cmd/writer_commands.h"

namespace quillmark::analyze::run {

// The "core:project:" entity findings of the whole run attach to: named after the root
// directory ("root" when it has none that is UTF-8), marked `finding_anchor`.
storage::writer::cmd::InsertEntity project_anchor_entity(const std::filesystem::path& project_root,
                                                         const std::string& anchor_id, const std::string& started_at,
                                                         const std::optional<std::string>& analyzed_commit);

// The three steps in order, for the failure findings of the plug-in loop; a failure sets the hard
// failure state after its ERROR event.
void persist_precommit_findings(RunContext& ctx, const LoopResult& loop);

} // namespace quillmark::analyze::run
