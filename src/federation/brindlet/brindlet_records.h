// The tracker's answers as typed records, read strictly: each field has a value of its type,
// or is absent and takes its default, or its absence is refused; a repeated key is refused;
// unknown keys are skipped; a record may also come as an array of its values in field order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/result.h"
#include "base/json/json.h"
#include "federation/brindlet/brindlet_api.h"

namespace quillmark::federation::brindlet {

struct KestFileRecord {
    std::string file_id;
    std::string path;
};

struct KestFilesResponse {
    std::vector<KestFileRecord> items;
    bool has_more = false;
};

struct TarnwickFindingsResponse {
    std::vector<TarnwickFinding> items;
    bool has_more = false;
};

struct KestObservationsResponse {
    std::vector<ObservationRecord> items;
    std::optional<std::uint64_t> limit;
    std::optional<std::uint64_t> offset;
    bool has_more = false;
};

// Each reads one whole answer body; the error's message ends with the line and column.
base::Result<std::vector<EntityAssociation>> decode_entity_associations(std::string_view body);
base::Result<IssueDetail> decode_issue_detail(std::string_view body);
base::Result<KestFilesResponse> decode_kest_files(std::string_view body);
base::Result<TarnwickFindingsResponse> decode_tarnwick_findings(std::string_view body);
base::Result<KestObservationsResponse> decode_kest_observations(std::string_view body);

// The id out of what the tracker's observation_create tool returned.
base::Result<ObservationCreateResponse> decode_observation_create(const base::Json& value);

} // namespace quillmark::federation::brindlet
