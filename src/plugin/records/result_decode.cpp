// Decoding the results of initialize and analyze_file, their statistics, findings and
// unresolved call sites, and the JSON-RPC error object.
#include "plugin/records/protocol_records.h"

#include "plugin/records/json_decode.h"

namespace quillmark::plugin::protocol {

using base::Json;
using decode::into;
using decode::Member;

base::Result<InitializeResult> decode_initialize_result(Json value) {
    InitializeResult out;
    const Member members[] = {
        {"name", true, into(out.name, decode::decode_string)},
        {"version", true, into(out.version, decode::decode_string)},
        {"ontology_version", true, into(out.ontology_version, decode::decode_string)},
        {"capabilities", true, into(out.capabilities, decode::decode_any)},
    };
    QM_TRY(decode::decode_record(std::move(value), "InitializeResult", members));
    return out;
}

base::Result<UnresolvedCallSite> decode_unresolved_call_site(Json value) {
    UnresolvedCallSite out;
    const Member members[] = {
        {"caller_entity_id", true, into(out.caller_entity_id, decode::decode_string)},
        {"site_ordinal", true, into(out.site_ordinal, decode::decode_i64)},
        {"source_byte_start", true, into(out.source_byte_start, decode::decode_i64)},
        {"source_byte_end", true, into(out.source_byte_end, decode::decode_i64)},
        {"callee_expr", true, into(out.callee_expr, decode::decode_string)},
    };
    QM_TRY(decode::decode_record(std::move(value), "UnresolvedCallSite", members));
    return out;
}

base::Result<AnalyzeFileStats> decode_analyze_file_stats(Json value) {
    AnalyzeFileStats out;
    auto call_sites = [](Json&& list) {
        return decode::decode_list<UnresolvedCallSite>(std::move(list), decode_unresolved_call_site);
    };
    const Member members[] = {
        {"unresolved_call_sites_total", false, into(out.unresolved_call_sites_total, decode::decode_u64)},
        {"unresolved_call_sites", false, into(out.unresolved_call_sites, call_sites)},
        {"reference_sites_total", false, into(out.reference_sites_total, decode::decode_u64)},
        {"references_resolved_total", false, into(out.references_resolved_total, decode::decode_u64)},
        {"references_skipped_external_total", false, into(out.references_skipped_external_total, decode::decode_u64)},
        {"references_skipped_cap_total", false, into(out.references_skipped_cap_total, decode::decode_u64)},
        {"unresolved_reference_sites_total", false, into(out.unresolved_reference_sites_total, decode::decode_u64)},
        {"pyright_query_latency_ms", false, into(out.pyright_query_latency_ms, decode::decode_u64_list)},
        {"pyright_index_parse_latency_ms", false, into(out.pyright_index_parse_latency_ms, decode::decode_u64_list)},
        {"extractor_parse_latency_ms", false, into(out.extractor_parse_latency_ms, decode::decode_u64)},
    };
    QM_TRY(decode::decode_record(std::move(value), "AnalyzeFileStats", members));
    return out;
}

base::Result<AnalyzeFileFinding> decode_analyze_file_finding(Json value) {
    AnalyzeFileFinding out;
    const Member members[] = {
        {"subcode", true, into(out.subcode, decode::decode_string)},
        {"severity", false, into(out.severity, decode::optional_of<std::string>(decode::decode_string))},
        {"message", true, into(out.message, decode::decode_string)},
        {"metadata", false, into(out.metadata, decode::decode_map)},
    };
    QM_TRY(decode::decode_record(std::move(value), "AnalyzeFileFinding", members));
    return out;
}

base::Result<AnalyzeFileResult> decode_analyze_file_result(Json value) {
    AnalyzeFileResult out;
    auto findings = [](Json&& list) {
        return decode::decode_list<AnalyzeFileFinding>(std::move(list), decode_analyze_file_finding);
    };
    const Member members[] = {
        {"entities", true, into(out.entities, decode::decode_any_list)},
        {"edges", false, into(out.edges, decode::decode_any_list)},
        {"stats", false, into(out.stats, decode_analyze_file_stats)},
        {"findings", false, into(out.findings, findings)},
    };
    QM_TRY(decode::decode_record(std::move(value), "AnalyzeFileResult", members));
    return out;
}

base::Result<Raw> decode_raw_error(Json value) {
    Raw out;
    const Member members[] = {
        {"code", true, into(out.code, decode::decode_i64)},
        {"message", true, into(out.message, decode::decode_string)},
        {"data", false, into(out.data, decode::optional_of<Json>(decode::decode_any))},
    };
    QM_TRY(decode::decode_record(std::move(value), "Raw", members));
    return out;
}

} // namespace quillmark::plugin::protocol
