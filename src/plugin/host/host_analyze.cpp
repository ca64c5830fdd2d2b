// One analyze_file exchange: the request, the shape of its result, and the plug-in's findings
// checked against the per-file cap and the manifest's rule-id prefix.
#include <fmt/format.h>

#include "base/utf8/utf8.h"
#include "plugin/host/host.h"
#include "plugin/records/record_checks.h"
#include "plugin/records/reply_reader.h"

namespace quillmark::plugin::host {

// Sends one file to the plug-in, waits for the matching response and passes its findings,
// entities, edges and call sites, in that order, through their accept steps. Both public entry
// points share this path and differ only in whether the file's path comes already proved. A
// refused record becomes a host finding and the rest go on, but an error from a step ends the call
// with no output, though findings recorded by then stay in the host.
base::Result<AnalyzeFileOutput> PluginHost::analyze_file(const std::filesystem::path& file_path) {
    return analyze(file_path, nullptr);
}

base::Result<AnalyzeFileOutput> PluginHost::analyze_proved_file(const std::string& canonical_path) {
    return analyze(canonical_path, &canonical_path);
}

base::Result<AnalyzeFileOutput> PluginHost::analyze(const std::filesystem::path& file_path, const std::string* proved) {
    const std::string& path_text = file_path.native();
    // Such a path cannot travel in a JSON string: skipped before any id is taken, uncharged.
    if (!base::utf8::is_valid(path_text)) {
        m_findings.push_back(records::finding_non_utf8_path(base::utf8::lossy(path_text)));
        return AnalyzeFileOutput{};
    }
    // The id is used up even if sending fails, so a later request cannot share it.
    wire::Request sent = wire::analyze_file_request(path_text, m_next_request_id++);
    QM_TRY(send_request(sent));
    // A conforming reply is read straight into its records; any other frame the general way.
    std::optional<records::AnalyzeFileElements> read;
    auto read_directly = [&](std::string_view body) {
        read = records::read_analyze_file_response(body, sent.id);
        return read.has_value();
    };
    base::Json result = QM_TRY(await_response(sent.id, sent.method, read_directly));
    // Still empty only when the shortcut took no frame, and then `result` holds the response;
    // otherwise `result` is null and goes unused.
    if (!read) {
        auto decoded = records::decode_analyze_file_elements(std::move(result));
        if (!decoded.ok())
            return protocol_error(-32602, "analyze_file response did not conform to AnalyzeFileResult: " +
                                              decoded.error().joined());
        read = std::move(decoded).value();
    }
    records::AnalyzeFileElements& decoded = *read;

    QM_TRY(accept_findings(std::move(decoded.findings), path_text));
    AnalyzeFileOutput out;
    out.entities = QM_TRY(accept_entities(std::move(decoded.entities), proved));
    out.edges = QM_TRY(accept_edges(std::move(decoded.edges)));
    // Must follow accept_entities: call sites are checked against the ids of the entities accepted
    // above, so one belonging to a refused entity cannot rely on its id.
    out.stats = QM_TRY(accept_unresolved_call_sites(std::move(decoded.stats), out.entities, file_path));
    out.source = std::move(decoded.source);
    return out;
}

base::Result<void> PluginHost::accept_findings(std::vector<records::AnalyzeFileFinding> findings,
                                               const std::string& file_path) {
    // With 130 findings, one finding reports the excess, the first 100 are checked below and the
    // last 30 are dropped unchecked.
    if (findings.size() > kMaxFindingsPerFile) {
        QM_TRY(record_host_finding(records::finding_malformed_finding(
            fmt::format("findings count {} exceeds per-file cap {}", findings.size(), kMaxFindingsPerFile))));
        findings.resize(kMaxFindingsPerFile);
    }
    for (auto& finding : findings) {
        auto checked = records::validate_finding(std::move(finding), m_manifest.ontology.rule_id_prefix, file_path);
        if (checked.ok()) {
            // Valid findings and refusals alike are charged to the record cap, so either can end
            // the call here.
            QM_TRY(record_host_finding(std::move(checked).value()));
            continue;
        }
        QM_TRY(record_host_finding(records::finding_malformed_finding(checked.error().message())));
    }
    return base::ok();
}

} // namespace quillmark::plugin::host
