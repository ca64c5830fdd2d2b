// BrindletApi: what the MCP tools need of the brindlet tracker, as an interface so that a
// session can hold the client (or a fake of it) without knowing how it speaks to the tracker.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/result.h"
#include "base/json/json.h"

namespace quillmark::federation::brindlet {

// One finding the tracker holds for one file from the taint tool's scans. When the finding
// names its entity, `metadata` holds the entity's qualified name as the string member
// `qualname` of its object member `tarnwick`.
struct TarnwickFinding {
    std::string rule_id;
    std::string message;
    std::optional<std::string> severity;
    std::optional<std::string> status;
    std::optional<std::int64_t> line_start;
    std::optional<std::int64_t> line_end;
    std::optional<std::string> fingerprint;
    std::optional<std::string> file_id;
    base::Json metadata; // null when the tracker sent none
};

// One link between a tracker issue and an entity of the index, with the entity's content hash
// when the issue was attached.
struct EntityAssociation {
    std::string issue_id;
    std::string quillmark_entity_id; // also sent as `tembrel_entity_id`
    std::string content_hash_at_attach;
    std::string attached_at;
    std::string attached_by;
};

struct IssueDetail {
    std::string id; // empty when the tracker sent none
    std::string title;
    std::string status;
    std::int64_t priority = 0;
};

struct ObservationRecord {
    std::string observation_id;
    std::string summary;
    std::string detail;
    std::string file_path;
    std::optional<std::int64_t> line;
    std::int64_t priority = 0;
    std::string actor;
};

struct NewObservation {
    std::string summary;
    std::string detail;
    std::int64_t priority = 0;
    std::string actor;
    std::optional<std::string> file_path;
    std::optional<std::int64_t> line;
};

struct ObservationCreateResponse {
    std::string observation_id;
};

// Every operation blocks its thread for the whole exchange; failures carry a
// BrindletClientError (federation/brindlet_error.h).
class BrindletApi {
public:
    virtual ~BrindletApi() = default;

    // The associations the tracker holds under this entity id or SEI.
    virtual base::Result<std::vector<EntityAssociation>> entity_associations(std::string_view entity_id) const = 0;
    // The issue, or nothing when the tracker has no such issue.
    virtual base::Result<std::optional<IssueDetail>> issue_detail(std::string_view issue_id) const = 0;

    // The tracker's taint-scan findings of exactly this project-relative file (matched byte for
    // byte, so callers pass it already normalised); an empty list when the tracker has no such
    // file. A partial answer is an error, never a short list.
    virtual base::Result<std::vector<TarnwickFinding>> findings_for_file(std::string_view path) const = 0;
    virtual base::Result<ObservationCreateResponse> create_observation(NewObservation observation) const = 0;
    // The observation of that id, walking the tracker's pages; nothing when it has none.
    virtual base::Result<std::optional<ObservationRecord>> list_observations(std::string_view observation_id) const = 0;
    virtual base::Result<void> dismiss_observation(std::string_view observation_id, std::string_view reason) const = 0;
};

using SharedBrindletApi = std::shared_ptr<BrindletApi>;

} // namespace quillmark::federation::brindlet
