// The tracker client: REST reads over one pooled HTTP session (connections stay open between
// requests), observation writes through a fresh MCP conversation per call. Immutable once
// built, so one client serves every thread of a process.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/result.h"
#include "config/mcp_config/mcp_config.h"
#include "federation/brindlet/brindlet_api.h"
#include "federation/http/http_exchange.h"
#include "federation/brindlet/scan_results.h"

namespace quillmark::federation::brindlet {

inline constexpr std::uint64_t kObservationPageSize = 100;
// A walk of this many pages without the observation ends as an error, not as "absent".
inline constexpr std::uint64_t kObservationPageLimit = 1000;

class BrindletClient final : public BrindletApi {
public:
    struct Settings {
        std::string base_url;
        std::string actor;
        std::optional<std::string> project;
        std::optional<std::string> token;
        std::optional<std::filesystem::path> root;
        std::chrono::seconds timeout{1};
    };
    // Refuses (as Build) a token or actor that holds CR, LF or NUL, never showing the value.
    static base::Result<std::unique_ptr<BrindletClient>> create(Settings settings);

    base::Result<std::vector<EntityAssociation>> entity_associations(std::string_view entity_id) const override;
    base::Result<std::optional<IssueDetail>> issue_detail(std::string_view issue_id) const override;
    base::Result<std::vector<TarnwickFinding>> findings_for_file(std::string_view path) const override;
    base::Result<ObservationCreateResponse> create_observation(NewObservation observation) const override;
    base::Result<std::optional<ObservationRecord>> list_observations(std::string_view observation_id) const override;
    base::Result<void> dismiss_observation(std::string_view observation_id, std::string_view reason) const override;

    // The batch to the scan-results intake under the configured project; not retried.
    base::Result<ScanResultsResponse> post_scan_results(const ScanResultsBody& body) const;
    // The same with the body already in its wire form, for a batch written as it was read.
    base::Result<ScanResultsResponse> post_serialized_scan_results(std::string_view wire_body) const;
    // The stale-finding clean-up of one scan source; not retried.
    base::Result<CleanStaleResponse> clean_stale(const CleanStaleBody& body) const;

    // A POST with a JSON body under the client's headers; the reply whatever its status, or the
    // exchange failure (which callers wrap in their own variant).
    base::Result<http::Reply> post_json(const std::string& url, std::string_view body) const;

    const std::string& base_url() const { return m_settings.base_url; }
    const std::optional<std::string>& project() const { return m_settings.project; }

private:
    BrindletClient(Settings settings, std::unique_ptr<http::Session> http);
    // GET under the client's headers: Request on a failed exchange, HttpStatus outside 2xx.
    base::Result<http::Reply> get(const std::string& url, bool not_found_is_answer = false) const;

    Settings m_settings;
    std::unique_ptr<http::Session> m_http;
};

// The token: the variable `token_env` names, then BRINDLET_API_TOKEN (each when set, valid
// UTF-8 and not blank; used untrimmed), then <root>/.kest/brindlet/federation_token trimmed.
std::optional<std::string> find_brindlet_token(std::string_view token_env, const std::optional<std::filesystem::path>& root);

} // namespace quillmark::federation::brindlet
