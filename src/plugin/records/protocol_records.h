// The records a plug-in returns inside its JSON-RPC responses, and their decoding from the
// value tree. Decoding fixes shape only (member names, JSON types, numeric widths, required
// members, defaults); content is checked afterwards by record acceptance.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/errors/result.h"
#include "base/json/json.h"

namespace quillmark::plugin::records {

// A JSON object's members, ordered by name.
using JsonMap = base::Json::object_t;

struct InitializeResult {
    std::string name;
    std::string version;
    std::string ontology_version;
    base::Json capabilities; // null when the plug-in sent null
};

struct UnresolvedCallSite {
    std::string caller_entity_id;
    std::int64_t site_ordinal = 0;
    std::int64_t source_byte_start = 0;
    std::int64_t source_byte_end = 0;
    std::string callee_expr;
};

struct AnalyzeFileStats {
    std::uint64_t unresolved_call_sites_total = 0;
    std::vector<UnresolvedCallSite> unresolved_call_sites;
    std::uint64_t reference_sites_total = 0;
    std::uint64_t references_resolved_total = 0;
    std::uint64_t references_skipped_external_total = 0;
    std::uint64_t references_skipped_cap_total = 0;
    std::uint64_t unresolved_reference_sites_total = 0;
    std::vector<std::uint64_t> pyright_query_latency_ms;
    std::vector<std::uint64_t> pyright_index_parse_latency_ms;
    std::uint64_t extractor_parse_latency_ms = 0;
};

struct AnalyzeFileFinding {
    std::string subcode;
    std::optional<std::string> severity;
    std::string message;
    JsonMap metadata;
};

// What a plug-in says of the bytes it analysed, in the result's member "source_sha256": the
// lower-case hex SHA-256 of them, or null when it could read none. A plug-in that sends no such
// member (or anything else in it) says nothing, and the host trusts the bytes it reads itself.
struct ParsedSource {
    enum class Kind { NotReported, Unread, Sha256 };
    Kind kind = Kind::NotReported;
    std::string sha256; // for Sha256

    bool operator==(const ParsedSource&) const = default;
};

// Entities and edges stay JSON values here: each is decoded on its own (decode_raw_entity,
// decode_raw_edge), so one malformed element is refused without refusing the file.
struct AnalyzeFileResult {
    std::vector<base::Json> entities;
    std::vector<base::Json> edges;
    AnalyzeFileStats stats;
    std::vector<AnalyzeFileFinding> findings;
    ParsedSource source;
};

struct RawSource {
    std::string file_path;
    JsonMap extra; // every other member, kept as sent
};

struct RawEntity {
    std::string id;
    std::string kind;
    std::string qualified_name;
    RawSource source;
    std::optional<std::string> parent_id;
    std::optional<base::Json> signature;
    std::vector<std::string> tags;
    JsonMap extra; // every other member, kept as sent
};

enum class EdgeConfidence { Resolved, Ambiguous, Inferred };

// "resolved", "ambiguous", "inferred".
const char* edge_confidence_text(EdgeConfidence confidence);

struct RawEdge {
    std::string kind;
    std::string from_id;
    std::string to_id;
    std::optional<std::int64_t> source_byte_start;
    std::optional<std::int64_t> source_byte_end;
    EdgeConfidence confidence = EdgeConfidence::Resolved;
    std::optional<base::Json> properties;
    JsonMap extra; // every other member, kept as sent
};

// The "error" member of a response, before its texts are bounded.
struct Raw {
    std::int64_t code = 0;
    std::string message;
    std::optional<base::Json> data; // absent for a missing or null member
};

// Each consumes the value and returns the record or one line of text ("missing field `x`",
// "invalid type: null, expected a sequence", ...); the caller adds its own context. Objects
// only: the positional array form is refused as the type text naming the record.
base::Result<InitializeResult> decode_initialize_result(base::Json value);
base::Result<AnalyzeFileResult> decode_analyze_file_result(base::Json value);
base::Result<AnalyzeFileStats> decode_analyze_file_stats(base::Json value);
// Never fails: whatever is not a digest or null says nothing.
ParsedSource decode_parsed_source(const base::Json& value);
base::Result<AnalyzeFileFinding> decode_analyze_file_finding(base::Json value);
base::Result<UnresolvedCallSite> decode_unresolved_call_site(base::Json value);
base::Result<RawEntity> decode_raw_entity(base::Json value);
base::Result<RawSource> decode_raw_source(base::Json value);
base::Result<RawEdge> decode_raw_edge(base::Json value);
base::Result<EdgeConfidence> decode_edge_confidence(base::Json value);
base::Result<Raw> decode_raw_error(base::Json value);

} // namespace quillmark::plugin::records
