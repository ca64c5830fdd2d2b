// Builds the tracker client from its configuration section: the token found, the deadline capped.
#include "federation/brindlet_from_config.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace quillmark::federation {

base::Result<std::shared_ptr<brindlet::BrindletClient>> brindlet_client_from_config(const config::BrindletConfig& config,
                                                                                    const std::optional<std::filesystem::path>& root) {
    // Disabled is a success holding a null pointer, not an error, so callers must test the pointer
    // as well as the result.
    if (!config.enabled) return std::shared_ptr<brindlet::BrindletClient>();
    // Capped at 365 days (31,536,000 s) while still unsigned: a huge setting can then neither turn
    // negative in the signed cast below nor overflow when converted to milliseconds.
    const auto seconds = std::min<std::uint64_t>(config.timeout_seconds, 24ull * 3600 * 365);
    brindlet::BrindletClient::Settings settings{
        .base_url = config.base_url,
        .actor = config.actor,
        .project = config.project,
        .token = brindlet::find_brindlet_token(config.token_env, root),
        .root = root,
        .timeout = std::chrono::seconds(static_cast<std::int64_t>(seconds)),
    };
    // `settings` is moved from here and must not be read afterwards.
    std::unique_ptr<brindlet::BrindletClient> client = QM_TRY(brindlet::BrindletClient::create(std::move(settings)));
    return std::shared_ptr<brindlet::BrindletClient>(std::move(client));
}

} // namespace quillmark::federation
