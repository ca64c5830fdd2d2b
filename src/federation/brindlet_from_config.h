// The tracker client the configuration asks for, built once by the commands that talk to the
// tracker.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "base/errors/result.h"
#include "config/mcp_config/mcp_config.h"
#include "federation/brindlet/brindlet_client.h"

namespace quillmark::federation {

// No client when the integration is disabled; `base_url` is used as given (callers pass the
// resolved endpoint).
base::Result<std::shared_ptr<brindlet::BrindletClient>> brindlet_client_from_config(const config::BrindletConfig& config,
                                                                                    const std::optional<std::filesystem::path>& root);

} // namespace quillmark::federation
