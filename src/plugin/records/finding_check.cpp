// Accepting a plug-in's own finding: bounded texts, a subcode inside the manifest's rule-id
// prefix, a known severity, and metadata flattened to text properties.
#include <fmt/format.h>

#include "base/json/json.h"
#include "plugin/records/record_checks.h"

namespace quillmark::plugin::records {
namespace {

using base::Json;

// Turns a plug-in's finding into a HostFinding, or returns the first reason for refusing it. The
// subcode, message, whole metadata and severity are checked before any property is built. Single
// metadata keys and values are checked while they are flattened, and a failure there discards the
// properties collected so far.
base::Error refuse(std::string reason) { return base::Error(std::move(reason)); }

bool known_severity(std::string_view severity) {
    return severity == "info" || severity == "warning" || severity == "error";
}

// A string is taken without its JSON quotes, so the string "3" and the number 3 give the same
// text; arrays and objects become compact JSON.
std::string value_text(const Json& value) {
    if (value.is_string()) return value.get_ref<const std::string&>();
    return base::dump_compact(value); // null, booleans and numbers print as their JSON text too
}

} // namespace

base::Result<records::HostFinding> validate_finding(AnalyzeFileFinding finding, std::string_view rule_id_prefix,
                                                 std::string_view file_path) {
    // A reference into finding, so it must not be read once finding.subcode has been moved from in
    // the return.
    const std::string& subcode = finding.subcode;
    if (subcode.empty()) return refuse("subcode is empty");
    if (subcode.size() > kMaxSubcodeBytes) return refuse(fmt::format("subcode exceeds {} bytes", kMaxSubcodeBytes));
    // The comparison is byte for byte: with prefix "PY-", "PY-001" passes and "py-001" is refused.
    if (!std::string_view(subcode).starts_with(rule_id_prefix))
        return refuse(fmt::format("subcode {} is outside manifest rule_id_prefix {}", base::debug_quote(subcode),
                                  base::debug_quote(rule_id_prefix)));
    if (finding.message.empty()) return refuse("message is empty");
    if (finding.message.size() > kMaxFindingMessageBytes)
        return refuse(fmt::format("message exceeds {} bytes", kMaxFindingMessageBytes));
    // The limit covers the serialised object with its braces, quotes and keys, so {"a":1} counts
    // as 7 bytes. The limits in the loop below apply to single keys and values.
    if (!finding.metadata.empty() && base::dump_compact(Json(finding.metadata)).size() > kMaxMetadataBytes)
        return refuse(fmt::format("metadata exceeds {} bytes", kMaxMetadataBytes));
    if (finding.severity) {
        const std::string& severity = *finding.severity;
        if (severity.empty()) return refuse("severity is empty");
        if (severity.size() > kMaxSeverityBytes) return refuse(fmt::format("severity exceeds {} bytes", kMaxSeverityBytes));
        if (!known_severity(severity)) return refuse(fmt::format("unsupported severity {}", base::debug_quote(severity)));
    }

    std::map<std::string, std::string> properties;
    if (finding.severity) properties["severity"] = *finding.severity;
    for (auto& [key, value] : finding.metadata) { // JsonMap iterates in ascending key order
        if (key.empty()) return refuse("metadata key is empty");
        if (key.size() > kMaxMetadataKeyBytes) return refuse(fmt::format("metadata key exceeds {} bytes", kMaxMetadataKeyBytes));
        std::string text = value_text(value);
        if (text.size() > kMaxMetadataValueBytes)
            return refuse(fmt::format("metadata value for {} exceeds {} bytes", base::debug_quote(key), kMaxMetadataValueBytes));
        properties[key] = std::move(text);
    }
    // Written after the loop so that the host's path replaces a metadata entry of the same name.
    properties["anchor_file_path"] = std::string(file_path);
    return records::HostFinding{std::move(finding.subcode), std::move(finding.message), std::move(properties)};
}

} // namespace quillmark::plugin::records
