// The host-finding builders: properties copied as raw text, quoted values only in messages.
#include "plugin/records/host_finding.h"

#include <fmt/format.h>

#include "base/json/json.h"

namespace quillmark::plugin::records {
namespace {

using base::debug_quote;

// Builds the findings the host reports about plug-ins, files and manifests. Each builder pairs a
// fixed rule id with a message for people and a property map holding the details as text, so a
// consumer need not parse the message. The builders share no state and check nothing: picking the
// right one and supplying values that fit its wording is up to the caller. text() is needed
// because a string_view does not convert implicitly to the std::string the map holds.
std::string text(std::string_view value) { return std::string(value); }

} // namespace

// The signal number alone does not prove that a memory limit was hit, hence "likely" in the
// message.
HostFinding finding_oom_killed(std::string_view plugin_id, int signal) {
    return {"QKRN-INFRA-PLUGIN-OOM-KILLED",
            fmt::format("plugin {} killed by signal {} (likely RLIMIT_AS enforcement per ADR-021 §2d)", plugin_id, signal),
            {{"plugin_id", text(plugin_id)}, {"signal", std::to_string(signal)}}};
}

// The message names SIGABRT whatever number is passed, so this builder fits only a plug-in that
// ended by that signal.
HostFinding finding_aborted(std::string_view plugin_id, int signal) {
    return {"QKRN-INFRA-PLUGIN-ABORTED",
            fmt::format("plugin {} terminated abnormally (signal {}, SIGABRT — consistent with a stack overflow or "
                        "explicit abort)",
                        plugin_id, signal),
            {{"plugin_id", text(plugin_id)}, {"signal", std::to_string(signal)}}};
}

HostFinding finding_path_escape(std::string_view offending_path) {
    return {"QKRN-INFRA-PLUGIN-PATH-ESCAPE",
            fmt::format("entity source path escapes project root: {}", debug_quote(offending_path)),
            {{"offending_path", text(offending_path)}}};
}

// The raw bytes cannot travel as JSON text, so the caller passes a lossy rendering, which may not
// name the file exactly; the property key says so.
HostFinding finding_non_utf8_path(std::string_view path_lossy) {
    return {"QKRN-INFRA-HOST-NON-UTF8-PATH",
            fmt::format("file skipped: path is not valid UTF-8 and cannot be expressed on the JSON wire protocol: {}",
                        debug_quote(path_lossy)),
            {{"path_lossy", text(path_lossy)}}};
}

// The reader's text goes in unquoted because it is a worded reason, not a value taken from the
// plug-in's reply.
HostFinding finding_malformed_entity(std::string_view reader_error) {
    return {"QKRN-INFRA-PLUGIN-MALFORMED-ENTITY",
            fmt::format("plugin emitted an entity that failed to deserialise: {}", reader_error),
            {{"reader_error", text(reader_error)}}};
}

HostFinding finding_malformed_edge(std::string_view reader_error) {
    return {"QKRN-INFRA-PLUGIN-MALFORMED-EDGE",
            fmt::format("plugin emitted an edge that failed to deserialise: {}", reader_error),
            {{"reader_error", text(reader_error)}}};
}

HostFinding finding_malformed_finding(std::string_view reason) {
    return {"QKRN-INFRA-PLUGIN-MALFORMED-FINDING", fmt::format("plugin emitted malformed finding: {}", reason),
            {{"reason", text(reason)}}};
}

// Only the kind appears in the message; the qualified name in the properties tells which entity
// was meant.
HostFinding finding_undeclared_kind(std::string_view kind, std::string_view qualified_name) {
    return {"QKRN-INFRA-PLUGIN-UNDECLARED-KIND",
            fmt::format("entity kind {} is not declared in the manifest ontology", debug_quote(kind)),
            {{"kind", text(kind)}, {"qualified_name", text(qualified_name)}}};
}

HostFinding finding_undeclared_edge_kind(std::string_view kind, std::string_view from_id, std::string_view to_id) {
    return {"QKRN-INFRA-PLUGIN-UNDECLARED-EDGE-KIND",
            fmt::format("edge kind {} is not declared in the manifest ontology", debug_quote(kind)),
            {{"kind", text(kind)}, {"from_id", text(from_id)}, {"to_id", text(to_id)}}};
}

// Argument order matters: both are plain text views, so swapping them compiles and reverses the
// message.
HostFinding finding_entity_id_mismatch(std::string_view got, std::string_view expected) {
    return {"QKRN-INFRA-PLUGIN-ENTITY-ID-MISMATCH",
            fmt::format("entity id mismatch: got {}, expected {}", debug_quote(got), debug_quote(expected)),
            {{"got", text(got)}, {"expected", text(expected)}}};
}

// The wording presumes that actual is above limit, which is not checked here: 5000 and 4096 give
// "is 5000 bytes, over the 4096-byte limit".
HostFinding finding_entity_field_oversize(std::string_view field, std::uint64_t actual, std::uint64_t limit) {
    return {"QKRN-INFRA-PLUGIN-ENTITY-FIELD-OVERSIZE",
            fmt::format("entity field {} is {} bytes, over the {}-byte limit", debug_quote(field), actual, limit),
            {{"field", text(field)}, {"actual_bytes", std::to_string(actual)}, {"limit_bytes", std::to_string(limit)}}};
}

HostFinding finding_edge_field_oversize(std::string_view field, std::uint64_t actual, std::uint64_t limit) {
    return {"QKRN-INFRA-PLUGIN-EDGE-FIELD-OVERSIZE",
            fmt::format("edge field {} is {} bytes, over the {}-byte limit", debug_quote(field), actual, limit),
            {{"field", text(field)}, {"actual_bytes", std::to_string(actual)}, {"limit_bytes", std::to_string(limit)}}};
}

HostFinding finding_disabled_path_escape() {
    return {"QKRN-INFRA-PLUGIN-DISABLED-PATH-ESCAPE", "path-escape circuit breaker tripped; plugin killed", {}};
}

// would_reach is the total that accepting more would give, not the current count: 100 and 101 read
// "entity cap 100 would be exceeded (would reach 101)".
HostFinding finding_entity_cap(std::uint64_t cap, std::uint64_t would_reach) {
    return {"QKRN-INFRA-PLUGIN-ENTITY-CAP",
            fmt::format("entity cap {} would be exceeded (would reach {})", cap, would_reach),
            {{"cap", std::to_string(cap)}, {"would_reach", std::to_string(would_reach)}}};
}

// Numbers are printed with their sign, so a start refused for being -1 stays visible as "-1". The
// callee expression is not copied, so an oversized one does not swell the finding.
HostFinding finding_malformed_unresolved_call_site(const records::UnresolvedCallSite& site, std::string_view reason) {
    return {"QKRN-INFRA-PLUGIN-MALFORMED-UNRESOLVED-CALL-SITE",
            fmt::format("plugin emitted malformed unresolved call site: {}", reason),
            {{"caller_entity_id", site.caller_entity_id},
             {"site_ordinal", std::to_string(site.site_ordinal)},
             {"source_byte_start", std::to_string(site.source_byte_start)},
             {"source_byte_end", std::to_string(site.source_byte_end)},
             {"reason", text(reason)}}};
}

// Only the detail is recorded, so it has to identify the capability by itself.
HostFinding finding_unsupported_capability(std::string_view detail) {
    return {"QKRN-INFRA-MANIFEST-UNSUPPORTED-CAPABILITY", fmt::format("manifest has unsupported capability: {}", detail),
            {{"detail", text(detail)}}};
}

} // namespace quillmark::plugin::records
