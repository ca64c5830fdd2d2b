// The `vosel` git API: plain GETs under a total time-out, answers read as JSON.
#include "federation/vosel/vosel_client.h"

#include <fmt/format.h>

#include "base/log/log.h"
#include "federation/http/http_exchange.h"
#include "federation/percent_encode.h"

namespace quillmark::federation::vosel {

namespace {

// Asks a `vosel` server which files were renamed since a revision and turns its JSON answer into
// FileRename pairs. fetch_file_renames builds the URL, sends one GET through http_get and passes a
// 2xx body to renames_from_body; is_healthy sends its probe through the same http_get. Failures on
// the renames path end as an empty list, so the caller can't tell them from a range without
// renames.
constexpr std::string_view kLogTarget = "quillmark::sei_git";

} // namespace

base::Result<HttpAnswer> http_get(const std::string& url, std::chrono::milliseconds timeout) {
    auto reply = http::get_once(url, timeout);
    // Only what get_once reports as failed becomes an error here; the status is handed on
    // unjudged, so both callers test for 200 to 299 themselves.
    if (!reply.ok()) return std::move(reply).take_error().context(fmt::format("GET {}", url));
    return HttpAnswer{reply->status, std::move(reply->body)};
}

bool is_healthy(std::string_view base_url, std::chrono::milliseconds timeout) {
    auto answer = http_get(trim_base_url(base_url) + "/health", timeout);
    return answer.ok() && answer->status >= 200 && answer->status <= 299;
}

std::string renames_url(std::string_view base_url, std::string_view revision) {
    // The "..HEAD" is added after the encoding, so a revision "abc123" asks for "abc123..HEAD".
    return fmt::format("{}/git/renames?rev_range={}..HEAD", trim_base_url(base_url),
                       percent_encode_component(revision));
}

std::vector<FileRename> renames_from_body(std::string_view body) {
    auto parsed = base::parse_json(body);
    if (!parsed.ok()) return {};
    const base::Json& value = *parsed;
    if (value.is_object()) {
        base::log::warn(kLogTarget,
                        "vosel GET /git/renames returned a JSON object, not an array — likely a wire-shape change; "
                        "no rename hints carried (renamed-with-edit entities may re-mint under new SEIs)");
        return {};
    }
    if (!value.is_array()) return {};
    std::vector<FileRename> out;
    for (const base::Json& row : value) {
        if (!row.is_object()) continue;
        auto old_path = row.find("old_path");
        auto new_path = row.find("new_path");
        // The end() tests must stay first, since the later ones dereference the iterators.
        if (old_path == row.end() || new_path == row.end() || !old_path->is_string() || !new_path->is_string()) continue;
        const auto& from = old_path->get_ref<const std::string&>();
        const auto& to = new_path->get_ref<const std::string&>();
        if (from.empty() || to.empty()) continue;
        out.push_back(FileRename{from, to});
    }
    // An empty array stays silent; two rows of which one is usable give one pair and no warning.
    if (!value.empty() && out.empty()) {
        base::log::warn(kLogTarget,
                        fmt::format("vosel GET /git/renames had {} row(s) but yielded 0 rename pairs — likely a "
                                    "producer key rename of old_path/new_path; SEI rename hints silently dropped",
                                    value.size()),
                        {{"items", std::to_string(value.size())}});
    }
    return out;
}

std::vector<FileRename> fetch_file_renames(std::string_view base_url, std::string_view revision) {
    // Without this the range would read "..HEAD", with no starting commit.
    if (revision.empty()) return {};
    auto answer = http_get(renames_url(base_url, revision));
    if (!answer.ok() || answer->status < 200 || answer->status > 299) return {};
    return renames_from_body(answer->body);
}

} // namespace quillmark::federation::vosel
