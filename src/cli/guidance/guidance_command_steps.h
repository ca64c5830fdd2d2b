// The subcommands behind run_guidance, each returning the text it prints on success.
#pragma once

#include <string>

#include "base/errors/result.h"
#include "cli/command_line/guidance_records.h"

namespace quillmark::cli::guidance {

base::Result<std::string> run_create(const GuidanceCreateArgs& args);
base::Result<std::string> run_edit(const GuidanceEditArgs& args);
base::Result<std::string> run_show(const GuidanceShowArgs& args);
base::Result<std::string> run_list(const GuidanceListArgs& args);
base::Result<std::string> run_delete(const GuidanceDeleteArgs& args);
base::Result<std::string> run_promote(const GuidancePromoteArgs& args);
base::Result<std::string> run_export(const GuidanceExportArgs& args);
base::Result<std::string> run_import(const GuidanceImportArgs& args);

// "guidance sheet {} not found".
base::Error sheet_not_found(std::string_view id);

} // namespace quillmark::cli::guidance
