// Decoding the results of initialize and analyze_file, their statistics, findings and
// unresolved call sites, and the JSON-RPC error object.
#include "plugin/records/protocol_records.h"

#include "plugin/records/json_decode.h"

namespace quillmark::plugin::records {

using base::Json;

// Turns protocol JSON into typed records by one shared pattern: a default record is made, a table
// ties each JSON member name to a field and the decoder for it, and decode_record runs the value
// through that table. For analyze_file, decode_analyze_file_result is the entry and reaches the
// statistics, findings and call-site decoders through its own table. An error leaves through
// QM_TRY before the return, so a half-filled record is never handed out. The source digest is the
// exception: it is judged by decode_parsed_source, which cannot fail.
base::Result<InitializeResult> decode_initialize_result(Json value) {
    InitializeResult out;
    const Member members[] = {
        {"name", true, into(out.name, records::decode_string)},
        {"version", true, into(out.version, records::decode_string)},
        {"ontology_version", true, into(out.ontology_version, records::decode_string)},
        {"capabilities", true, into(out.capabilities, records::decode_any)},
    };
    QM_TRY(records::decode_record(std::move(value), "InitializeResult", members));
    return out;
}

// Called once per list element from decode_analyze_file_stats. The ordinal and both byte offsets
// are decoded as signed 64-bit numbers and not compared with each other here, so a caller that
// needs start <= end has to check it.
base::Result<UnresolvedCallSite> decode_unresolved_call_site(Json value) {
    UnresolvedCallSite out;
    const Member members[] = {
        {"caller_entity_id", true, into(out.caller_entity_id, records::decode_string)},
        {"site_ordinal", true, into(out.site_ordinal, records::decode_i64)},
        {"source_byte_start", true, into(out.source_byte_start, records::decode_i64)},
        {"source_byte_end", true, into(out.source_byte_end, records::decode_i64)},
        {"callee_expr", true, into(out.callee_expr, records::decode_string)},
    };
    QM_TRY(records::decode_record(std::move(value), "UnresolvedCallSite", members));
    return out;
}

base::Result<AnalyzeFileStats> decode_analyze_file_stats(Json value) {
    AnalyzeFileStats out;
    // Adapts the single-record decoder to a whole list, so that it fits a table row like the plain
    // decoders do.
    auto call_sites = [](Json&& list) {
        return records::decode_list<UnresolvedCallSite>(std::move(list), decode_unresolved_call_site);
    };
    const Member members[] = {
        {"unresolved_call_sites_total", false, into(out.unresolved_call_sites_total, records::decode_u64)},
        {"unresolved_call_sites", false, into(out.unresolved_call_sites, call_sites)},
        {"reference_sites_total", false, into(out.reference_sites_total, records::decode_u64)},
        {"references_resolved_total", false, into(out.references_resolved_total, records::decode_u64)},
        {"references_skipped_external_total", false, into(out.references_skipped_external_total, records::decode_u64)},
        {"references_skipped_cap_total", false, into(out.references_skipped_cap_total, records::decode_u64)},
        {"unresolved_reference_sites_total", false, into(out.unresolved_reference_sites_total, records::decode_u64)},
        {"pyright_query_latency_ms", false, into(out.pyright_query_latency_ms, records::decode_u64_list)},
        {"pyright_index_parse_latency_ms", false, into(out.pyright_index_parse_latency_ms, records::decode_u64_list)},
        {"extractor_parse_latency_ms", false, into(out.extractor_parse_latency_ms, records::decode_u64)},
    };
    QM_TRY(records::decode_record(std::move(value), "AnalyzeFileStats", members));
    return out;
}

base::Result<AnalyzeFileFinding> decode_analyze_file_finding(Json value) {
    AnalyzeFileFinding out;
    const Member members[] = {
        {"subcode", true, into(out.subcode, records::decode_string)},
        {"severity", false, into(out.severity, records::optional_of<std::string>(records::decode_string))},
        {"message", true, into(out.message, records::decode_string)},
        {"metadata", false, into(out.metadata, records::decode_map)},
    };
    QM_TRY(records::decode_record(std::move(value), "AnalyzeFileFinding", members));
    return out;
}

// Entities and edges are only split into lists of raw JSON values here; their records are decoded
// later, one by one, so that one bad element need not refuse the whole file. Statistics and
// findings are decoded in full at once, and an error in either refuses the result.
base::Result<AnalyzeFileResult> decode_analyze_file_result(Json value) {
    AnalyzeFileResult out;
    auto findings = [](Json&& list) {
        return records::decode_list<AnalyzeFileFinding>(std::move(list), decode_analyze_file_finding);
    };
    const Member members[] = {
        {"entities", true, into(out.entities, records::decode_any_list)},
        {"edges", false, into(out.edges, records::decode_any_list)},
        {"stats", false, into(out.stats, decode_analyze_file_stats)},
        {"findings", false, into(out.findings, findings)},
        {"source_sha256", false, into(out.source, [](Json&& digest) -> base::Result<ParsedSource> {
             // The wrapper gives decode_parsed_source the signature a table row takes. It always
             // succeeds, so a malformed digest does not cost the file its entities and edges.
             return decode_parsed_source(digest);
         })},
    };
    QM_TRY(records::decode_record(std::move(value), "AnalyzeFileResult", members));
    return out;
}

// Sorts the digest value into three outcomes: null gives Unread, a well-formed digest gives Sha256
// with its text, and anything else gives a default ParsedSource.
ParsedSource decode_parsed_source(const Json& value) {
    if (value.is_null()) return {ParsedSource::Kind::Unread, {}};
    if (!value.is_string()) return {};
    const std::string& text = value.get_ref<const std::string&>();
    // A SHA-256 digest is 32 bytes, hence 64 hex digits. Only lowercase passes: 64 characters of
    // "a" are accepted, while the same length with one "A", or 63 digits, falls back to the
    // default value.
    const bool digest = text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
    if (!digest) return {};
    return {ParsedSource::Kind::Sha256, text};
}

// Serves parse_response, which bounds the message and data afterwards; the texts leave here at
// full length.
base::Result<Raw> decode_raw_error(Json value) {
    Raw out;
    const Member members[] = {
        {"code", true, into(out.code, records::decode_i64)},
        {"message", true, into(out.message, records::decode_string)},
        {"data", false, into(out.data, records::optional_of<Json>(records::decode_any))},
    };
    QM_TRY(records::decode_record(std::move(value), "Raw", members));
    return out;
}

} // namespace quillmark::plugin::records
