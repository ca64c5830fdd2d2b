// The tracker's REST paths and the two observation tools.
#include "federation/brindlet/brindlet_client.h"

#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include <fmt/format.h>

#include "base/text/unicode_trim.h"
#include "base/url/url.h"
#include "base/utf8/utf8.h"
#include "federation/brindlet/brindlet_error.h"
#include "federation/brindlet/brindlet_mcp_session.h"
#include "federation/brindlet/brindlet_records.h"
#include "federation/percent_encode.h"

namespace quillmark::federation::brindlet {
namespace {

using ErrorKind = BrindletClientError::Kind;

// These texts become the body of an HttpStatus error with status 0, a value no HTTP reply carries;
// the message then starts "Brindlet returned HTTP 0: kest/files truncated".
constexpr std::string_view kFilesTruncated =
    "kest/files truncated before exact path match; cannot conclude no findings";
constexpr std::string_view kFindingsTruncated = "kest/findings truncated; cannot enumerate all findings for file";
constexpr std::string_view kObservationsUnending =
    "kest/observations paging did not end; cannot conclude the observation is absent";

// The explicit length of 3 keeps the NUL in the search set; built from the bare literal, the view
// would end before it and a NUL would go unnoticed.
bool splits_header(std::string_view value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// A blank or non-UTF-8 value counts as unset, so the search moves on to the next source. Trimming
// serves the blank test alone: " abc" comes back with its space.
std::optional<std::string> token_from_env(std::string_view name) {
    if (name.empty()) return std::nullopt;
    const char* raw = std::getenv(std::string(name).c_str());
    if (raw == nullptr || !base::utf8::is_valid(raw) || base::trim_unicode_whitespace(raw).empty()) return std::nullopt;
    return std::string(raw);
}

// Rewraps a decoder's failure as Contract, so that callers can tell a body of the wrong shape from
// a failed exchange (Request) or a refused one (HttpStatus). A good result passes through
// untouched.
template <class T>
base::Result<T> contract(base::Result<T> decoded) {
    if (!decoded.ok()) return brindlet_error(ErrorKind::Contract, decoded.error().message());
    return decoded;
}

} // namespace

// The first source that yields a token wins, and one that fails is passed over without an error.
// An empty `token_env` leads straight to BRINDLET_API_TOKEN, and without a root the file is not
// tried.
std::optional<std::string> find_brindlet_token(std::string_view token_env, const std::optional<std::filesystem::path>& root) {
    if (auto token = token_from_env(token_env)) return token;
    if (auto token = token_from_env("BRINDLET_API_TOKEN")) return token;
    if (!root) return std::nullopt;
    std::ifstream file(*root / ".kest" / "brindlet" / "federation_token", std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    // The view below points into `contents`, so the copy out of the stream must outlive it.
    const std::string contents = std::move(text).str();
    // Since the file's text is trimmed, a final newline in it does no harm; one at the end of a
    // variable's value is kept and makes create() refuse the token.
    if (file.bad() || !base::utf8::is_valid(contents)) return std::nullopt;
    const std::string_view trimmed = base::trim_unicode_whitespace(contents);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

base::Result<std::unique_ptr<BrindletClient>> BrindletClient::create(Settings settings) {
    // Both values end up in header lines, where a CR or LF could start a header of its own, so the
    // checks come before the headers are built.
    if (settings.token && splits_header(*settings.token))
        return brindlet_error(ErrorKind::Build, "the bearer token holds a line break or NUL byte");
    if (splits_header(settings.actor)) return brindlet_error(ErrorKind::Build, "the actor holds a line break or NUL byte");
    // Raises a zero or negative timeout to one second. The raised value is stored too, so the HTTP
    // session and the MCP calls work from the same figure.
    settings.timeout = std::max(settings.timeout, std::chrono::seconds(1));
    // Trimmed before the loopback test and before it is stored, so both use the same URL; the
    // reads join "/api/..." straight onto it.
    settings.base_url = trim_base_url(settings.base_url);
    std::vector<http::Header> headers{{"accept", "application/json"}};
    if (!base::trim_unicode_whitespace(settings.actor).empty()) headers.push_back({"x-brindlet-actor", settings.actor});
    if (settings.token) headers.push_back({"authorization", "Bearer " + *settings.token});
    auto session = http::Session::create(std::chrono::duration_cast<std::chrono::milliseconds>(settings.timeout),
                                         std::move(headers), base::is_loopback_url(settings.base_url));
    if (!session.ok()) return brindlet_error(ErrorKind::Build, session.error().message());
    // The constructor is private and std::make_unique cannot reach it, hence the plain `new`,
    // owned at once by the unique_ptr.
    return std::unique_ptr<BrindletClient>(new BrindletClient(std::move(settings), std::move(session).value()));
}

BrindletClient::BrindletClient(Settings settings, std::unique_ptr<http::Session> http)
    : m_settings(std::move(settings)), m_http(std::move(http)) {}

base::Result<http::Reply> BrindletClient::get(const std::string& url, bool not_found_is_answer) const {
    auto reply = m_http->get(url);
    if (!reply.ok()) return brindlet_error(ErrorKind::Request, reply.error().message());
    // Has to come before the range test, which would turn the 404 into an error. issue_detail()
    // asks for this; the other reads treat a 404 as a failure.
    if (not_found_is_answer && reply->status == 404) return reply;
    if (reply->status < 200 || reply->status > 299)
        return brindlet_status_error(static_cast<std::uint16_t>(reply->status), base::utf8::lossy(reply->body));
    return reply;
}

// Passes the session's error on unlabelled, because post_record() names it differently for scan
// results and for the clean-up.
base::Result<http::Reply> BrindletClient::post_json(const std::string& url, std::string_view body) const {
    return m_http->post_json(url, body);
}

namespace {

// A POST that reads one record: the exchange failure as `request`, a status outside 2xx as
// HttpStatus, an undecodable body as `invalid`.
template <typename Decode>
auto post_record(const BrindletClient& client, const std::string& url, std::string_view body, ErrorKind request,
                 ErrorKind invalid, Decode decode) -> decltype(decode(std::string_view())) {
    auto reply = client.post_json(url, body);
    if (!reply.ok()) return brindlet_error(request, reply.error().message());
    if (reply->status < 200 || reply->status > 299)
        return brindlet_status_error(static_cast<std::uint16_t>(reply->status), base::utf8::lossy(reply->body));
    // Decoding waits until the status is known to be 2xx, so an error page is reported with its
    // status and text and not as an undecodable record.
    auto decoded = decode(reply->body);
    if (!decoded.ok()) return brindlet_error(invalid, decoded.error().message());
    return decoded;
}

} // namespace

base::Result<ScanResultsResponse> BrindletClient::post_scan_results(const ScanResultsBody& body) const {
    return post_serialized_scan_results(serialize(body));
}

base::Result<ScanResultsResponse> BrindletClient::post_serialized_scan_results(std::string_view wire_body) const {
    return post_record(*this, scan_results_url(m_settings.base_url, m_settings.project), wire_body,
                       ErrorKind::ScanResultsRequest, ErrorKind::InvalidScanResultsResponse, decode_scan_results_response);
}

// Follows the same steps as the scan-results post under its own pair of error kinds; the URL is
// built from the base URL alone, without the project.
base::Result<CleanStaleResponse> BrindletClient::clean_stale(const CleanStaleBody& body) const {
    return post_record(*this, clean_stale_url(m_settings.base_url), serialize(body), ErrorKind::CleanStaleRequest,
                       ErrorKind::InvalidCleanStaleResponse, decode_clean_stale_response);
}

// The id is percent-encoded because a character such as & or # in it would otherwise end the query
// parameter early.
base::Result<std::vector<EntityAssociation>> BrindletClient::entity_associations(std::string_view entity_id) const {
    auto reply = QM_TRY(get(fmt::format("{}/api/entity-associations?entity_id={}", m_settings.base_url,
                                        percent_encode_component(entity_id))));
    return contract(decode_entity_associations(reply.body));
}

base::Result<std::optional<IssueDetail>> BrindletClient::issue_detail(std::string_view issue_id) const {
    auto reply = QM_TRY(
        get(fmt::format("{}/api/kest/issues/{}", m_settings.base_url, percent_encode_component(issue_id)), true));
    // Tested before decoding, since the body of a 404 is not an issue record and could come out as
    // a Contract error.
    if (reply.status == 404) return std::optional<IssueDetail>();
    IssueDetail detail = QM_TRY(contract(decode_issue_detail(reply.body)));
    return std::optional<IssueDetail>(std::move(detail));
}

// Takes two requests: the first finds the tracker's file id for the path, the second lists the
// findings under that id.
base::Result<std::vector<TarnwickFinding>> BrindletClient::findings_for_file(std::string_view path) const {
    auto files_reply = QM_TRY(get(fmt::format("{}/api/kest/files?scan_source={}&path_prefix={}", m_settings.base_url,
                                              percent_encode_component("tarnwick"), percent_encode_component(path))));
    KestFilesResponse files = QM_TRY(contract(decode_kest_files(files_reply.body)));
    const KestFileRecord* match = nullptr;
    // The query goes by prefix, so asking for src/a.c may also bring src/a.cpp; byte equality
    // picks the right one. `match` points into `files`, which must stay unchanged until the file
    // id has been used.
    for (const auto& file : files.items)
        if (file.path == path) {
            match = &file;
            break;
        }
    // No match proves absence only if the list was complete; with has_more set, the file may be
    // among the records not sent. Once a match is found, has_more on this list no longer matters.
    if (match == nullptr) {
        if (files.has_more) return brindlet_status_error(0, std::string(kFilesTruncated));
        return std::vector<TarnwickFinding>{};
    }
    auto findings_reply = QM_TRY(get(fmt::format("{}/api/kest/findings?scan_source={}&file_id={}", m_settings.base_url,
                                                 percent_encode_component("tarnwick"),
                                                 percent_encode_component(match->file_id))));
    TarnwickFindingsResponse findings = QM_TRY(contract(decode_tarnwick_findings(findings_reply.body)));
    if (findings.has_more) return brindlet_status_error(0, std::string(kFindingsTruncated));
    return std::move(findings.items);
}

// Walks by offset (0, 100, 200 and so on) for at most 1000 pages, or 100000 records. "Absent" is
// answered only from a page that says nothing follows it.
base::Result<std::optional<ObservationRecord>> BrindletClient::list_observations(std::string_view observation_id) const {
    std::uint64_t offset = 0;
    for (std::uint64_t page = 0; page < kObservationPageLimit; ++page) {
        auto reply = QM_TRY(get(fmt::format("{}/api/kest/observations?limit={}&offset={}", m_settings.base_url,
                                            kObservationPageSize, offset)));
        KestObservationsResponse answer = QM_TRY(contract(decode_kest_observations(reply.body)));
        // The page is searched before has_more is read, so a match on the last page still counts.
        for (auto& item : answer.items)
            if (item.observation_id == observation_id) return std::optional<ObservationRecord>(std::move(item));
        if (!answer.has_more) return std::optional<ObservationRecord>();
        // A page that says there is more yet brings nothing would keep the walk going forever.
        if (answer.items.empty()) break;
        const auto max = std::numeric_limits<std::uint64_t>::max();
        // Stops at the maximum instead of wrapping: a wrapped offset would be small and send the
        // walk back to pages already read.
        offset = offset > max - kObservationPageSize ? max : offset + kObservationPageSize;
    }
    return brindlet_status_error(0, std::string(kObservationsUnending));
}

base::Result<ObservationCreateResponse> BrindletClient::create_observation(NewObservation observation) const {
    base::Json arguments{{"summary", std::move(observation.summary)},
                         {"detail", std::move(observation.detail)},
                         {"priority", observation.priority},
                         {"actor", std::move(observation.actor)}};
    // Absent options are left out of the arguments rather than sent as null.
    if (observation.file_path) arguments["file_path"] = std::move(*observation.file_path);
    if (observation.line) arguments["line"] = *observation.line;
    base::Json value = QM_TRY(call_mcp_tool(m_settings.root, "observation_create", arguments, m_settings.timeout));
    // Errors reported by the tool have already become a failure in call_mcp_tool(), so what fails
    // here is JSON without the expected record.
    auto decoded = decode_observation_create(value);
    if (!decoded.ok()) return brindlet_error(ErrorKind::InvalidObservationResponse, decoded.error().message());
    return decoded;
}

// The actor comes from the client's settings, whereas create_observation() sends the one in its
// argument. The tool's returned JSON is dropped; an `error` member in it has already made the call
// fail.
base::Result<void> BrindletClient::dismiss_observation(std::string_view observation_id, std::string_view reason) const {
    const base::Json arguments{{"observation_id", observation_id}, {"reason", reason}, {"actor", m_settings.actor}};
    QM_TRY(call_mcp_tool(m_settings.root, "observation_dismiss", arguments, m_settings.timeout));
    return base::ok();
}

} // namespace quillmark::federation::brindlet
