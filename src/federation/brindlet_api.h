// BrindletApi: what the MCP tools need of the brindlet tracker, as an interface so that a
// session can hold the client (or a fake of it) without knowing how it speaks to the tracker.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace quillmark::federation {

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

class BrindletApi {
public:
    virtual ~BrindletApi() = default;

    // The tracker's taint-scan findings of exactly this project-relative file (matched byte for
    // byte, so callers pass it already normalised); an empty list when the tracker has no such
    // file. A partial answer is an error, never a short list.
    virtual base::Result<std::vector<TarnwickFinding>> findings_for_file(std::string_view path) const = 0;
};

using SharedBrindletApi = std::shared_ptr<BrindletApi>;

} // namespace quillmark::federation
