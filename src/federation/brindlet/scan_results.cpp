/*
 * Builds the JSON bodies and URLs for sending scan findings to the tracker and for clearing stale
 * ones, and decodes the two answers. Stored finding rows go through build_scan_results_body into a
 * ScanResultsBody, which serialize then turns into text: the head first, then the findings one by
 * one. Answers take the opposite path, from text through a field table and the strict reader into
 * a plain struct. Nothing here does any I/O or keeps state between calls.
 */
#include "federation/brindlet/scan_results.h"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "base/text/unicode_trim.h"
#include "federation/brindlet/record_members.h"

namespace quillmark::federation::brindlet {
namespace {

using namespace brindlet;

// Every member has a default, so an empty object decodes to zero counts and empty lists. The two
// lists are checked here only as arrays; texts() checks their elements afterwards.
constexpr std::array kScanResultsFields{
    defaulted("files_created", Kind::U64),        defaulted("files_updated", Kind::U64),
    defaulted("findings_created", Kind::U64),     defaulted("findings_updated", Kind::U64),
    defaulted("observations_created", Kind::U64), defaulted("observations_failed", Kind::U64),
    defaulted("new_finding_ids", Kind::Array),    defaulted("warnings", Kind::Array),
};
constexpr jr::Shape kScanResults{"struct ScanResultsResponse", kScanResultsFields};

constexpr std::array kCleanStaleFields{
    defaulted("findings_fixed", Kind::U64),
    defaulted("scan_source", Kind::String),
    defaulted("older_than_days", Kind::U64),
};
constexpr jr::Shape kCleanStale{"struct CleanStaleResponse", kCleanStaleFields};

// The list members are read as arrays of any value; each element must be a string.
base::Result<std::vector<std::string>> texts(const Json& record, const char* key) {
    // The first element that isn't a string fails the whole answer: warnings of ["a", 5] gives
    // "invalid type in `warnings`: 5, expected a string". An absent member is simply an empty
    // list.
    std::vector<std::string> out;
    auto found = record.find(key);
    if (found == record.end()) return out;
    for (const Json& item : *found) {
        if (!item.is_string())
            return base::Error(fmt::format("invalid type in `{}`: {}, expected a string", key, item.dump()));
        out.push_back(item.get<std::string>());
    }
    return out;
}

// A stored JSON text sent as its array, or an empty array for anything else.
Json stored_array(const std::string& text) {
    // The parse result is tested before it is dereferenced. Malformed text and valid JSON of
    // another kind, such as an object, both end as an empty array, so one bad stored value never
    // stops the batch.
    auto parsed = base::parse_json(text);
    if (!parsed.ok() || !parsed->is_array()) return Json::array();
    return std::move(parsed).value();
}

// Returns a view into the caller's text, so the result must be used or copied while that text
// lives.
std::string_view trim_slashes(std::string_view base) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return base;
}

} // namespace

std::string serialize_head(const ScanResultsBody& body) {
    // The ordered type keeps members in the order of insertion, so the order of these assignments
    // is the order on the wire.
    base::OrderedJson out = base::OrderedJson::object();
    out["scan_source"] = body.scan_source;
    if (body.scan_run_id) out["scan_run_id"] = *body.scan_run_id;
    out["mark_unseen"] = body.mark_unseen;
    out["create_observations"] = body.create_observations;
    out["complete_scan_run"] = body.complete_scan_run;
    // The findings are written after the fixed members so that a large batch is not copied
    // into an ordered tree.
    std::string text = base::dump_compact(out);
    // Removes the closing brace so that the object can go on: a text ending in false} becomes one
    // ending in false,"findings":[ instead. The comma is always right, because the fixed members
    // above guarantee that something precedes it.
    text.pop_back();
    text += ",\"findings\":[";
    return text;
}

std::string serialize(const ScanResultsBody& body) {
    std::string text = serialize_head(body);
    // Each finding is dumped straight into the text, with a comma before all but the first. With
    // no findings the loop adds nothing and the body ends in "findings":[]}.
    for (std::size_t i = 0; i < body.findings.size(); ++i) {
        if (i > 0) text += ',';
        text += base::dump_compact(body.findings[i]);
    }
    text += "]}";
    return text;
}

std::string serialize(const CleanStaleBody& body) {
    base::OrderedJson out = base::OrderedJson::object();
    out["scan_source"] = body.scan_source;
    out["older_than_days"] = body.older_than_days;
    out["actor"] = body.actor;
    return base::dump_compact(out);
}

base::Result<ScanResultsResponse> decode_scan_results_response(std::string_view body) {
    Json r = QM_TRY(jr::read(body, kScanResults));
    ScanResultsResponse out;
    out.files_created = u64(r, "files_created");
    out.files_updated = u64(r, "files_updated");
    out.findings_created = u64(r, "findings_created");
    out.findings_updated = u64(r, "findings_updated");
    out.observations_created = u64(r, "observations_created");
    out.observations_failed = u64(r, "observations_failed");
    // The element checks come after the reader has accepted the record, and a failure here
    // discards the counts already copied.
    out.new_finding_ids = QM_TRY(texts(r, "new_finding_ids"));
    out.warnings = QM_TRY(texts(r, "warnings"));
    return out;
}

base::Result<CleanStaleResponse> decode_clean_stale_response(std::string_view body) {
    Json r = QM_TRY(jr::read(body, kCleanStale));
    CleanStaleResponse out;
    out.findings_fixed = u64(r, "findings_fixed");
    out.scan_source = text(r, "scan_source");
    out.older_than_days = u64(r, "older_than_days");
    return out;
}

// The match is exact and case-sensitive, so "error" in lower case falls through to "info" like any
// unknown severity.
std::string_view tracker_severity(std::string_view severity) {
    if (severity == "CRITICAL") return "critical";
    if (severity == "ERROR") return "high";
    if (severity == "WARN") return "medium";
    return "info";
}

BuiltScanResults build_scan_results_body(const std::vector<storage::query::EmissionFinding>& rows,
                                         const ScanResultsOptions& options) {
    BuiltScanResults built;
    built.body.scan_source = "quillmark";
    built.body.scan_run_id = options.scan_run_id;
    built.body.mark_unseen = options.mark_unseen;
    // Fixed to false, as ScanResultsOptions offers no such choice.
    built.body.create_observations = false;
    built.body.complete_scan_run = options.complete_scan_run;
    built.body.findings.reserve(rows.size());
    for (const auto& row : rows) {
        // A row with no path and one whose path is only white space look the same from here on:
        // both are counted and skipped. The view points into the row and is copied once the
        // finding is built.
        std::string_view path =
            row.source_file_path ? base::trim_unicode_whitespace(*row.source_file_path) : std::string_view();
        if (path.empty()) {
            ++built.skipped_no_path;
            continue;
        }
        Json quillmark = Json::object();
        quillmark["entity_id"] = row.entity_id;
        quillmark["related_entities"] = stored_array(row.related_entities);
        quillmark["supports"] = stored_array(row.supports);
        quillmark["supported_by"] = stored_array(row.supported_by);
        // Keeps the severity as stored, since tracker_severity folds several values into "info"
        // and can't be reversed.
        quillmark["internal_severity"] = row.severity;
        quillmark["internal_status"] = "open";
        Json metadata = Json::object();
        metadata["kind"] = row.kind;
        // JSON has no number for NaN or infinity, so such a confidence is written as null. A row
        // without any confidence leaves the member out, which keeps the two cases apart.
        if (row.confidence) {
            if (std::isfinite(*row.confidence))
                metadata["confidence"] = *row.confidence;
            else
                metadata["confidence"] = nullptr;
        }
        if (row.confidence_basis) metadata["confidence_basis"] = *row.confidence_basis;
        metadata["quillmark"] = std::move(quillmark);
        Json finding = Json::object();
        finding["path"] = std::string(path);
        finding["rule_id"] = row.rule_id;
        finding["message"] = row.message;
        finding["severity"] = std::string(tracker_severity(row.severity));
        if (row.source_line_start) finding["line_start"] = *row.source_line_start;
        if (row.source_line_end) finding["line_end"] = *row.source_line_end;
        finding["metadata"] = std::move(metadata);
        built.body.findings.push_back(std::move(finding));
    }
    // Together with skipped_no_path this adds up to the number of rows: five rows with two blank
    // paths give 3 and 2.
    built.findings_total = built.body.findings.size();
    return built;
}

std::string scan_results_url(std::string_view base_url, const std::optional<std::string>& project) {
    std::string url(trim_slashes(base_url));
    url += "/api/v1/scan-results";
    if (!project) return url;
    std::string_view trimmed = base::trim_unicode_whitespace(*project);
    // A blank project is treated as no project, so the URL never ends in an empty project
    // parameter.
    if (!trimmed.empty()) {
        url += "?project=";
        url += trimmed;
    }
    return url;
}

std::string clean_stale_url(std::string_view base_url) {
    // The trimmed view is copied into a string before the path is appended, and a base ending in
    // one or more slashes doesn't lead to a doubled slash.
    return std::string(trim_slashes(base_url)) + "/api/kest/findings/clean-stale";
}

} // namespace quillmark::federation::brindlet
