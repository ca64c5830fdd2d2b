// The libcurl side of a POST: one easy handle per call, released on every path.
#include "llm/remote/http_post.h"

#include <climits>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include "base/text/ascii.h"
#include "base/text/utf8.h"

namespace quillmark::llm {
namespace {

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Sink {
    std::string body;
    std::size_t limit = kMaxReplyBytes;
    bool overflow = false;
    std::optional<std::string> retry_after;
    const std::stop_token* stop = nullptr;
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t bytes = size * count;
    if (sink->body.size() + bytes > sink->limit) {
        sink->overflow = true;
        return 0; // makes libcurl stop with a write error
    }
    sink->body.append(data, bytes);
    return bytes;
}

bool ows(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Keeps the retry-after field of the final response; a new status line starts a new response.
size_t read_header(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t bytes = size * count;
    std::string_view line(data, bytes);
    if (line.starts_with("HTTP/")) {
        sink->retry_after.reset();
        return bytes;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return bytes;
    std::string_view name = line.substr(0, colon);
    if (!base::ascii_iequals(name, "retry-after")) return bytes;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && ows(value.front())) value.remove_prefix(1);
    while (!value.empty() && ows(value.back())) value.remove_suffix(1);
    if (!sink->retry_after) sink->retry_after = std::string(value);
    return bytes;
}

int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* sink = static_cast<const Sink*>(user);
    return sink->stop != nullptr && sink->stop->stop_requested() ? 1 : 0;
}

// A field value may hold visible characters, spaces, tabs and bytes above 0x7F; any other
// control byte would split or end the header.
constexpr base::HeaderBytes kHeaderBytes = base::HeaderBytes::WithObsText;

base::Error failure(HttpPostFailure::Stage stage, std::string text) {
    return base::Error::typed(HttpPostFailure{stage, std::move(text)});
}

// libcurl's global set-up is not safe to race with the first handle; do it once.
bool global_init() {
    static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    return done;
}

long timeout_ms(std::uint64_t seconds) {
    constexpr std::uint64_t kMax = static_cast<std::uint64_t>(LONG_MAX) / 1000;
    return static_cast<long>(seconds > kMax ? kMax : seconds) * 1000;
}

} // namespace

base::Result<HttpReply> http_post(const HttpPostRequest& request) {
    using Stage = HttpPostFailure::Stage;
    if (!global_init()) return failure(Stage::Client, "failed to initialise the HTTP library");
    std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle) return failure(Stage::Client, "failed to create an HTTP client");

    for (const auto& header : request.headers) {
        if (!base::is_header_value_text(header.value, kHeaderBytes) || !base::is_header_value_text(header.name, kHeaderBytes) || header.name.empty() ||
            header.name.find(':') != std::string::npos)
            return failure(Stage::Send, fmt::format("invalid value for header {}", base::utf8::lossy(header.name)));
    }
    // The list stays owned on every path; curl_slist_append leaves it untouched when it fails.
    std::unique_ptr<curl_slist, ListDeleter> headers;
    const auto append = [&headers](const std::string& line) {
        curl_slist* head = curl_slist_append(headers.get(), line.c_str());
        if (head == nullptr) return false;
        (void)headers.release(); // the same head once the list has one
        headers.reset(head);
        return true;
    };
    for (const auto& header : request.headers) {
        // libcurl removes a header written "Name:" and sends "Name;" as an empty one.
        const std::string line =
            header.value.empty() ? header.name + ";" : fmt::format("{}: {}", header.name, header.value);
        if (!append(line)) return failure(Stage::Client, "failed to build the request headers");
    }
    // An empty Expect stops libcurl from waiting for a 100-continue some servers never send.
    if (!append("Expect:")) return failure(Stage::Client, "failed to build the request headers");

    if (request.stop.stop_requested()) return failure(Stage::Cancelled, "request cancelled");
    Sink sink;
    sink.limit = request.max_reply_bytes;
    sink.stop = &request.stop;
    char errbuf[CURL_ERROR_SIZE] = {0};
    CURL* h = handle.get();
    bool set = curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms(request.timeout_seconds)) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_POST, 1L) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())) ==
                   CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data()) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_body) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &read_header) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_HEADERDATA, &sink) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &progress) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_XFERINFODATA, &sink) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    if (set && request.direct) set = curl_easy_setopt(h, CURLOPT_PROXY, "") == CURLE_OK;
    if (!set) return failure(Stage::Client, "failed to configure the HTTP client");

    const CURLcode code = curl_easy_perform(h);
    if (code == CURLE_ABORTED_BY_CALLBACK) return failure(Stage::Cancelled, "request cancelled");
    if (sink.overflow) return failure(Stage::Send, fmt::format("reply body exceeds {} bytes", sink.limit));
    if (code != CURLE_OK) return failure(Stage::Send, errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(code));
    HttpReply reply;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
    reply.body = std::move(sink.body);
    reply.retry_after = std::move(sink.retry_after);
    return reply;
}

bool post_failure_retryable(const base::Error& error) {
    const auto* why = error.find<HttpPostFailure>();
    return why == nullptr || why->stage != HttpPostFailure::Stage::Client;
}

} // namespace quillmark::llm
