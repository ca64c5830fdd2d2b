// An analyze_file reply read straight from its frame's text into its records, without building
// the value tree first. It takes only the shape a conforming plug-in sends; for anything else
// it declines, and the caller reads the frame the general way, whose texts name the fault.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/errors/result.h"
#include "base/json/json.h"
#include "plugin/records/protocol_records.h"

namespace quillmark::plugin::records {

// An analyze_file result whose entities and edges are decoded each on its own: an element that
// does not decode keeps the text that refuses it, so the file's other records still count.
struct AnalyzeFileElements {
    std::vector<base::Result<RawEntity>> entities;
    std::vector<base::Result<RawEdge>> edges;
    AnalyzeFileStats stats;
    std::vector<AnalyzeFileFinding> findings;
    ParsedSource source;
};

// The general way: decode_analyze_file_result (its error as it gives it), then every element.
base::Result<AnalyzeFileElements> decode_analyze_file_elements(base::Json result);

// The records of a response body whose id is `expected_id` and whose result decodes in full,
// equal to what parse_response and decode_analyze_file_elements give for it; nothing for any
// other body (an error response, another id, a fault anywhere, a number with a fraction or an
// exponent, a member named twice), which the general way then reads.
std::optional<AnalyzeFileElements> read_analyze_file_response(std::string_view body, std::int64_t expected_id);

} // namespace quillmark::plugin::records
