/*
 * Turns a SARIF log into finding objects and posts them to the tracker as one batch.
 * run_sarif_import resolves the root and builds the client first, then reads, parses and converts
 * the file, and sends the result from a helper thread that it joins. The conversion works through
 * small lookups that answer null or nullopt for absent or wrongly typed members, so an odd result
 * is dropped or given defaults instead of failing the import. Size limits apply to the bytes read
 * and to the number of results.
 */
#include "cli/sarif_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "analyze/run/tracker_exchange.h"
#include "base/fd.h"
#include "base/log.h"
#include "base/utf8.h"
#include "cli/stdout_text.h"
#include "config/unicode_trim.h"
#include "federation/brindlet_client.h"
#include "federation/scan_results.h"

namespace quillmark::cli::sarif {
namespace {

using base::Json;
constexpr const char* kTarget = "quillmark::sarif";

// The member `key` of `value` when both are there, else nullptr; never throws.
const Json* member(const Json* value, const char* key) {
    // Accepting null lets lookups be nested: once one step of member(member(x, "a"), "b") is
    // missing, the steps after it stay null.
    if (value == nullptr || !value->is_object()) return nullptr;
    auto found = value->find(key);
    return found == value->end() ? nullptr : &*found;
}

// The pointer refers into the JSON document, so it is valid only while that document lives
// unchanged.
const std::string* text_of(const Json* value) {
    return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// A string or a fractional number such as 3.5 yields no line rather than an error.
std::optional<std::int64_t> line_of(const Json* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (value->is_number_unsigned()) {
        auto n = value->get<std::uint64_t>();
        if (n <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(n);
    }
    return std::nullopt;
}

std::string severity_of(const Json* level) {
    const std::string* text = text_of(level);
    // A level that is missing or not a string counts as "warning", the level SARIF assumes by
    // default; "note", "none" and unknown words fall through to "info".
    if (text == nullptr || *text == "warning") return "medium";
    if (*text == "error") return "high";
    return "info";
}

constexpr auto& blank = config::is_blank;

std::optional<std::string> fingerprint_of(const Json* partial) {
    if (partial == nullptr || !partial->is_object() || partial->empty()) return std::nullopt;
    const std::string* preferred = text_of(member(partial, "tarnwickFingerprint/v1"));
    if (preferred != nullptr && !blank(*preferred)) return *preferred;
    // The sorted order makes the fallback independent of how the log orders its members: {"b":
    // "2", "a": " "} skips the blank "a" and gives "2".
    for (const auto& [key, value] : partial->items()) // Json keeps its keys sorted
        if (value.is_string() && !blank(value.get_ref<const std::string&>())) return value.get<std::string>();
    return std::nullopt;
}

// Where a result points: the URI of its first location and the lines of its region.
struct Placement {
    std::string uri;
    // Both lines stay empty when the result has no region, which still leaves a usable placement
    // for the whole file.
    std::optional<std::int64_t> line_start;
    std::optional<std::int64_t> line_end;
};

std::optional<Placement> placement_of(const Json& result) {
    const Json* locations = member(&result, "locations");
    // Just the first location is looked at. Without a URI there the caller drops the result, since
    // a finding needs a path.
    if (locations == nullptr || !locations->is_array() || locations->empty()) return std::nullopt;
    const Json* physical = member(&(*locations)[0], "physicalLocation");
    if (physical == nullptr) return std::nullopt;
    const std::string* uri = text_of(member(member(physical, "artifactLocation"), "uri"));
    if (uri == nullptr) return std::nullopt;
    const Json* region = member(physical, "region");
    Placement out{*uri, line_of(member(region, "startLine")), line_of(member(region, "endLine"))};
    // A region with startLine 12 and no endLine becomes 12 to 12; one with endLine alone keeps its
    // start empty.
    if (!out.line_end) out.line_end = out.line_start;
    return out;
}

std::string read_error_text(int code) { return std::system_category().message(code) + fmt::format(" (os error {})", code); }

// Returns the whole file as UTF-8 text without a byte order mark; each failure carries the file
// name as context.
base::Result<std::string> read_sarif_file(const std::filesystem::path& file) {
    const std::string label = file.string();
    const auto failed = [&label](std::string cause) {
        return base::Error(std::move(cause)).context(fmt::format("failed to read SARIF file: {}", label));
    };
    base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return failed(read_error_text(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return failed(read_error_text(errno));
    // Opening a directory read-only succeeds, so it is refused here with the error a read would
    // have given.
    if (S_ISDIR(st.st_mode)) return failed(read_error_text(EISDIR));
    // Checked before the reserve below, so an oversized file costs no allocation.
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxSarifBytes)
        return failed(fmt::format("file is larger than {} bytes", kMaxSarifBytes));
    std::string text;
    text.reserve(static_cast<std::size_t>(st.st_size));
    char chunk[64 * 1024];
    for (;;) {
        ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
        // A signal that interrupts the read before any byte arrives is no failure; the read is
        // repeated.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return failed(read_error_text(errno));
        if (got == 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
        // A file that grows while it is read is held to the same limit.
        if (text.size() > kMaxSarifBytes) return failed(fmt::format("file is larger than {} bytes", kMaxSarifBytes));
    }
    if (!base::utf8::is_valid(text)) return failed("stream did not contain valid UTF-8");
    // The mark is itself valid UTF-8 and passes the check above; its three bytes are cut so that
    // the text starts with the JSON.
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    return text;
}

} // namespace

std::string sarif_path(const std::string& uri, const std::filesystem::path& root) {
    std::string path = uri;
    if (uri.starts_with("file://localhost/")) path = "/" + uri.substr(17);
    else if (uri.starts_with("file:///")) path = "/" + uri.substr(8);
    else if (uri.starts_with("file://")) path = uri.substr(7);
    if (!path.starts_with("/")) return path;
    std::filesystem::path p(path);
    auto root_it = root.begin();
    auto path_it = p.begin();
    // Comparing whole components keeps /repo2/a.c from passing as a file under /repo.
    for (; root_it != root.end(); ++root_it, ++path_it) {
        // A root written with a trailing slash ends in an empty component, which has no
        // counterpart to match.
        if (root_it->empty()) continue;
        if (path_it == p.end() || *path_it != *root_it) return path;
    }
    std::string rest;
    for (; path_it != p.end(); ++path_it) {
        if (path_it->empty()) continue;
        // A ".." would climb back out of the root: such a path is sent as it was.
        if (*path_it == "..") return path;
        if (!rest.empty()) rest += '/';
        rest += path_it->string();
    }
    return rest;
}

base::Result<SarifFindings> sarif_findings(const Json& log, const std::optional<std::string>& scan_source,
                                           const std::filesystem::path& root, const std::string& file_label) {
    const Json* runs = member(&log, "runs");
    // A "runs" that is no array is treated like a missing one: the list comes back empty, without
    // an error.
    if (runs != nullptr && !runs->is_array()) runs = nullptr;
    // The tool name is taken from the first run, yet the findings of all runs go out under the one
    // source.
    std::string tool = "unknown";
    if (runs != nullptr && !runs->empty())
        if (const std::string* name = text_of(member(member(member(&(*runs)[0], "tool"), "driver"), "name")))
            tool = *name;
    SarifFindings out;
    if (scan_source) out.scan_source = *scan_source;
    else if (tool.size() == 8 && strncasecmp(tool.c_str(), "tarnwick", 8) == 0) out.scan_source = "tarnwick";
    else out.scan_source = tool;
    const bool tarnwick = out.scan_source == "tarnwick";
    if (runs == nullptr) return out;
    std::size_t seen = 0;
    for (const Json& run : *runs) {
        const Json* results = member(&run, "results");
        if (results == nullptr || !results->is_array()) continue;
        // Counts results over all runs, including those dropped later for want of a path, and
        // before any of this run's results are converted.
        seen += results->size();
        if (seen > kMaxSarifResults)
            return base::Error(fmt::format("SARIF file {} holds more than {} results", file_label, kMaxSarifResults));
        for (const Json& result : *results) {
            auto placed = placement_of(result);
            if (!placed) continue;
            std::string path = sarif_path(placed->uri, root);
            if (path.empty()) continue;
            Json finding = Json::object();
            finding["path"] = std::move(path);
            if (placed->line_start) finding["line_start"] = *placed->line_start;
            if (placed->line_end) finding["line_end"] = *placed->line_end;
            const std::string* rule = text_of(member(&result, "ruleId"));
            finding["rule_id"] = rule != nullptr ? *rule : std::string("unknown-rule");
            const std::string* message = text_of(member(member(&result, "message"), "text"));
            finding["message"] = message != nullptr ? *message : std::string();
            finding["severity"] = severity_of(member(&result, "level"));
            const Json* partial = member(&result, "partialFingerprints");
            if (auto fingerprint = fingerprint_of(partial)) finding["fingerprint"] = *fingerprint;
            Json metadata = Json::object();
            metadata["kind"] = "defect";
            if (partial != nullptr) metadata["partial_fingerprints"] = *partial;
            const Json* properties = member(&result, "properties");
            // The key depends on the scan source, and the member is present even when the result
            // has no properties, as an empty object.
            metadata[tarnwick ? "tarnwick_properties" : "sarif_properties"] =
                properties != nullptr ? *properties : Json::object();
            finding["metadata"] = std::move(metadata);
            out.findings.push_back(std::move(finding));
        }
    }
    return out;
}

// Settings and client come before the file, so a disabled integration is reported without reading
// or parsing a large log.
base::Result<void> run_sarif_import(const std::filesystem::path& file, const std::optional<std::string>& scan_source,
                                    const std::filesystem::path& path) {
    std::error_code ec;
    auto root = std::filesystem::canonical(path, ec);
    if (ec)
        return base::Error(read_error_text(ec.value())).context(fmt::format("cannot canonicalise path {}", path.string()));
    auto settings = analyze::load_emission_config(root, std::nullopt).integrations.brindlet;
    auto built = federation::brindlet_client_from_config(settings, root);
    if (!built.ok()) return std::move(built).take_error().context("build Brindlet HTTP client");
    std::shared_ptr<federation::BrindletClient> client = std::move(built).value();
    // A null client in a successful result means the integration is switched off, which is an
    // error for a command that exists to post.
    if (!client) return base::Error("Brindlet integration is disabled in quillmark.yaml");

    const std::string label = file.string();
    std::string text = QM_TRY(read_sarif_file(file));
    auto parsed = base::parse_json(text);
    if (!parsed.ok())
        return base::Error(parsed.error().message()).context(fmt::format("failed to parse SARIF JSON in file: {}", label));
    // Parsing is done with the text, so its memory is released before the findings are built
    // beside the parsed tree.
    text.clear();
    text.shrink_to_fit();
    SarifFindings findings = QM_TRY(sarif_findings(*parsed, scan_source, root, label));
    *parsed = nullptr;
    base::log::info(kTarget, "parsed SARIF findings",
                    {{"file", label},
                     {"scan_source", findings.scan_source},
                     {"findings_count", std::to_string(findings.findings.size())}});
    // The findings are moved out here, which is why their count is logged beforehand.
    federation::ScanResultsBody body{findings.scan_source, std::nullopt, true, false, true, std::move(findings.findings)};

    // Written by the poster thread and read after the join, so it needs no lock. It stays empty if
    // the post throws.
    std::optional<base::Result<federation::ScanResultsResponse>> answer;
    try {
        // Capturing by reference holds because the join below comes before any of these locals
        // ends. The constructor throws system_error when no thread can be started.
        std::thread poster([&answer, &client, &body] {
            try {
                answer.emplace(client->post_scan_results(body));
            } catch (...) {
                // An exception leaving a thread's function would terminate the process; an empty
                // answer reports it instead.
                answer.reset();
            }
        });
        poster.join();
    } catch (const std::system_error& e) {
        return base::Error(fmt::format("start SARIF post thread: {}", e.what()));
    }
    if (!answer) return base::Error("SARIF post thread panicked");
    if (!answer->ok()) return base::Error(fmt::format("post findings to Brindlet failed: {}", answer->error().message()));
    const federation::ScanResultsResponse& response = answer->value();
    base::log::info(kTarget, "successfully imported SARIF findings to Brindlet",
                    {{"scan_source", body.scan_source},
                     {"created", std::to_string(response.findings_created)},
                     {"updated", std::to_string(response.findings_updated)},
                     {"warnings", std::to_string(response.warnings.size())}});
    for (const auto& warning : response.warnings)
        base::log::warn(kTarget, "Brindlet intake warning", {{"warning", warning}});
    write_stdout(fmt::format("Import complete: {} created, {} updated\n", response.findings_created,
                             response.findings_updated));
    return base::ok();
}

} // namespace quillmark::cli::sarif
