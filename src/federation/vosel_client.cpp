// The `vosel` git API over libcurl: plain GETs under a total time-out, answers read as JSON.
#include "federation/vosel_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>
#include <mutex>

#include "base/log.h"

namespace quillmark::federation::vosel {

namespace {

// Talks to a `vosel` server through libcurl and turns its list of renamed files into FileRename
// pairs. Each request gets its own curl handle, and collect_body gathers the answer into the
// string http_get returns. fetch_file_renames chains renames_url, http_get and renames_from_body,
// while is_healthy looks at the status alone. The one state shared between calls is libcurl's
// global set-up, done on the first request.
constexpr std::string_view kLogTarget = "quillmark::sei_git";
// An answer larger than this is no list of renames; reading stops there.
constexpr std::size_t kMaxBody = 32 * 1024 * 1024;

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// libcurl calls this for each received chunk, so the limit is tested against the sum so far,
// before appending. Returning fewer bytes than were handed over makes curl_easy_perform fail, and
// http_get then reports an error instead of a cut-off body.
size_t collect_body(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    const size_t bytes = size * count;
    if (body->size() + bytes > kMaxBody) return 0; // aborts the transfer
    body->append(data, bytes);
    return bytes;
}

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

} // namespace

base::Result<HttpAnswer> http_get(const std::string& url, std::chrono::milliseconds timeout) {
    // The global set-up must be complete before another thread makes a handle; call_once makes
    // concurrent first callers wait for it.
    static std::once_flag global_init;
    std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle) return base::fail("could not set up the HTTP client");
    HttpAnswer answer;
    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    // Limits the whole transfer, connecting included; libcurl reads 0 as no limit.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    // Keeps libcurl from using signals for its time-outs, which could disturb other threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // A redirect comes back with its own 3xx status, which the callers below count as failure.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect_body);
    // libcurl keeps this raw pointer, so `answer` must stay in place until the transfer ends.
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer.body);
    const CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) return base::fail(fmt::format("GET {}: {}", url, curl_easy_strerror(rc)));
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
    return answer;
}

// Drops trailing slashes one by one: "base//" becomes "base", and the paths appended later bring
// their own slash.
std::string trim_base_url(std::string_view url) {
    while (url.ends_with('/')) url.remove_suffix(1);
    return std::string(url);
}

bool is_healthy(std::string_view base_url) {
    auto answer = http_get(trim_base_url(base_url) + "/health");
    return answer.ok() && answer->status >= 200 && answer->status <= 299;
}

std::string renames_url(std::string_view base_url, std::string_view revision) {
    std::string encoded;
    // As unsigned char, bytes from 0x80 up stay positive and format as two hex digits: '/' (0x2F)
    // becomes "%2F" and '&' (0x26) becomes "%26".
    for (unsigned char c : revision) {
        if (is_unreserved(c)) {
            encoded.push_back(static_cast<char>(c));
            continue;
        }
        encoded += fmt::format("%{:02X}", c);
    }
    return fmt::format("{}/git/renames?rev_range={}..HEAD", trim_base_url(base_url), encoded);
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
        if (old_path == row.end() || new_path == row.end() || !old_path->is_string() || !new_path->is_string()) continue;
        const auto& from = old_path->get_ref<const std::string&>();
        const auto& to = new_path->get_ref<const std::string&>();
        if (from.empty() || to.empty()) continue;
        out.push_back(FileRename{from, to});
    }
    // Three rows without a usable pair are logged; an empty array, or one good row among bad ones,
    // isn't.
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
    if (revision.empty()) return {};
    auto answer = http_get(renames_url(base_url, revision));
    if (!answer.ok() || answer->status < 200 || answer->status > 299) return {};
    return renames_from_body(answer->body);
}

} // namespace quillmark::federation::vosel
