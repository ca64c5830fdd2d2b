// The libcurl side of a POST: one easy handle per call, released on every path.
#include "llm/remote/http_post.h"

#include <climits>

#include <fmt/format.h>

#include "base/curl/curl_easy.h"
#include "base/text/ascii.h"
#include "base/utf8/utf8.h"

namespace quillmark::llm {
namespace {

// Performs one cancellable POST and collects the status, body and retry-after field. http_post
// checks the headers, builds the handle and list, then blocks in curl_easy_perform while libcurl
// calls back into a Sink on its stack: the body part takes the reply, read_header the retry-after
// field, and progress polls the stop token. Afterwards the result code and the Sink together
// decide between a reply and a typed failure.
struct Sink {
    base::curl::BodySink body;
    std::optional<std::string> retry_after;
    const std::stop_token* stop = nullptr;
};

// Keeps the retry-after field of the final response; a new status line starts a new response.
size_t read_header(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t bytes = size * count;
    // libcurl does not zero-terminate header data, so the view is bounded by the byte count.
    std::string_view line(data, bytes);
    // One exchange can deliver several header blocks, for instance an interim 100 before the final
    // answer; clearing here keeps a value from an earlier block out of the reply.
    if (line.starts_with("HTTP/")) {
        sink->retry_after.reset();
        return bytes;
    }
    const auto colon = line.find(':');
    // Status lines aside, lines without a colon, such as the blank one ending the headers, are
    // skipped. The full byte count is still returned, since any other value makes libcurl abort
    // the transfer.
    if (colon == std::string_view::npos) return bytes;
    std::string_view name = line.substr(0, colon);
    if (!base::ascii_iequals(name, "retry-after")) return bytes;
    std::string_view value = base::trim_ascii_space(line.substr(colon + 1));
    // The first retry-after field in a block wins; repeats are ignored.
    if (!sink->retry_after) sink->retry_after = std::string(value);
    return bytes;
}

// libcurl calls this repeatedly during the transfer, and a non-zero result aborts it with
// CURLE_ABORTED_BY_CALLBACK. That is how a stop request ends a wait on a silent server.
int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* sink = static_cast<const Sink*>(user);
    return sink->stop != nullptr && sink->stop->stop_requested() ? 1 : 0;
}

base::Error failure(HttpPostFailure::Stage stage, std::string text) {
    return base::Error::typed(HttpPostFailure{stage, std::move(text)});
}

// Limits the seconds before multiplying so that the result fits in a long: where long has 32 bits
// the cap is 2147483 seconds, or 2147483000 ms.
std::chrono::milliseconds timeout_ms(std::uint64_t seconds) {
    constexpr std::uint64_t kMax = static_cast<std::uint64_t>(LONG_MAX) / 1000;
    return std::chrono::milliseconds(static_cast<long>(seconds > kMax ? kMax : seconds) * 1000);
}

} // namespace

base::Result<HttpReply> http_post(const HttpPostRequest& request) {
    using Stage = HttpPostFailure::Stage;
    if (!base::curl::global_init()) return failure(Stage::Client, "failed to initialise the HTTP library");
    base::curl::Easy handle(curl_easy_init());
    if (!handle) return failure(Stage::Client, "failed to create an HTTP client");

    for (const auto& header : request.headers) {
        // All headers are checked before any is added to the list. The message carries only the
        // name, as the value may be a key, and the name is made valid UTF-8 first.
        if (!base::curl::header_allowed(header.name, header.value))
            return failure(Stage::Send, fmt::format("invalid value for header {}", base::utf8::lossy(header.name)));
    }
    base::curl::HeaderList headers;
    for (const auto& header : request.headers) {
        if (!headers.append(base::curl::header_line(header.name, header.value)))
            return failure(Stage::Client, "failed to build the request headers");
    }
    // An empty Expect stops libcurl from waiting for a 100-continue some servers never send.
    if (!headers.append("Expect:")) return failure(Stage::Client, "failed to build the request headers");

    // A request already cancelled ends here, before any connection is opened.
    if (request.stop.stop_requested()) return failure(Stage::Cancelled, "request cancelled");
    Sink sink;
    sink.body.limit = request.max_reply_bytes;
    // Points into the caller's request, which outlives the blocking transfer below.
    sink.stop = &request.stop;
    char errbuf[CURL_ERROR_SIZE] = {0};
    CURL* h = handle.get();
    // The options borrow rather than own: the URL, header list, sink, error buffer and body must
    // all stay in place until curl_easy_perform returns. The body's size is passed explicitly, so
    // zero bytes inside it do not cut it short.
    bool set = base::curl::set_exchange_options(h, {.url = request.url.c_str(),
                                                     .timeout = timeout_ms(request.timeout_seconds),
                                                     .headers = headers.get(),
                                                     .sink = &sink.body,
                                                     .errors = errbuf,
                                                     .direct = request.direct}) &&
               curl_easy_setopt(h, CURLOPT_POST, 1L) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())) ==
                   CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data()) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &read_header) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_HEADERDATA, &sink) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &progress) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_XFERINFODATA, &sink) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    if (!set) return failure(Stage::Client, "failed to configure the HTTP client");

    const CURLcode code = curl_easy_perform(h);
    // Cancellation gets its own stage, so callers can tell a requested stop from a network
    // failure.
    if (code == CURLE_ABORTED_BY_CALLBACK) return failure(Stage::Cancelled, "request cancelled");
    // The limit can show up in two ways, as the sink's own flag or as libcurl's file-size error;
    // both must give the same message, ahead of the general failure text.
    if (sink.body.overflow || code == CURLE_FILESIZE_EXCEEDED)
        return failure(Stage::Send, fmt::format("reply body exceeds {} bytes", sink.body.limit));
    if (code != CURLE_OK) return failure(Stage::Send, base::curl::failure_text(code, errbuf));
    HttpReply reply;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
    reply.body = std::move(sink.body.body);
    reply.retry_after = std::move(sink.retry_after);
    return reply;
}

bool post_failure_retryable(const base::Error& error) {
    const auto* why = error.find<HttpPostFailure>();
    // An error that carries no HttpPostFailure counts as retryable; among those that do, only the
    // Client stage is ruled out.
    return why == nullptr || why->stage != HttpPostFailure::Stage::Client;
}

} // namespace quillmark::llm
