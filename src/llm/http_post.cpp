// The libcurl side of a POST: one easy handle per call, released on every path.
#include "llm/http_post.h"

#include <climits>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

namespace quillmark::llm {
namespace {

// Sends one POST through libcurl and returns the status with the whole body. http_post makes sure
// the library is set up, creates a handle, builds the header list, sets the options and then
// blocks in curl_easy_perform while write_body fills a Sink on its stack. The deleters release the
// handle and the list on each return. Problems before the transfer are reported with
// Stage::Client, those during it with Stage::Send.
struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Sink {
    std::string body;
    bool overflow = false;
};

// Called by libcurl for each piece of the body, which is not zero-terminated, so the length is
// always size * count. The limit is tested before appending, so body never grows past
// kMaxReplyBytes; a reply of exactly that size is still accepted.
size_t write_body(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t bytes = size * count;
    if (sink->body.size() + bytes > kMaxReplyBytes) {
        sink->overflow = true;
        return 0; // makes libcurl stop with a write error
    }
    sink->body.append(data, bytes);
    return bytes;
}

base::Error failure(HttpPostFailure::Stage stage, std::string text) {
    return base::Error::typed(HttpPostFailure{stage, std::move(text)});
}

// libcurl's global set-up is not safe to race with the first handle; do it once.
bool global_init() {
    // A function-local static is initialised once even when several threads arrive together. A
    // failed set-up is remembered too: later calls return false without another attempt.
    static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    return done;
}

// Clamps before multiplying so that the product fits in a long. With a 32-bit long kMax is
// 2147483, so 3000000 seconds becomes 2147483000 ms. Zero stays zero, which libcurl takes as no
// time-out at all.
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

    curl_slist* raw_list = nullptr;
    std::unique_ptr<curl_slist, ListDeleter> headers;
    for (const auto& line : request.headers) {
        // On failure curl_slist_append returns null and leaves the old list alone, so the result
        // goes into next first; overwriting raw_list directly would leak the lines added so far.
        curl_slist* next = curl_slist_append(raw_list, line.c_str());
        if (next == nullptr) {
            curl_slist_free_all(raw_list);
            return failure(Stage::Client, "failed to build the request headers");
        }
        raw_list = next;
    }
    // An empty Expect stops libcurl from waiting for a 100-continue some servers never send.
    curl_slist* next = curl_slist_append(raw_list, "Expect:");
    if (next == nullptr) {
        curl_slist_free_all(raw_list);
        return failure(Stage::Client, "failed to build the request headers");
    }
    // Ownership passes to the smart pointer only here; until now each failure path has to free
    // raw_list by hand.
    headers.reset(next);

    Sink sink;
    char errbuf[CURL_ERROR_SIZE] = {0};
    CURL* h = handle.get();
    // The chain stops at the first option that fails. libcurl does not copy the POSTFIELDS data,
    // so request.body must stay unchanged until the transfer ends; its size is given explicitly so
    // that a body holding zero bytes is sent whole.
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
               curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink) == CURLE_OK;
    // An empty proxy string turns proxies off, even those named by environment variables; leaving
    // the option unset would let those apply.
    if (set && request.direct) set = curl_easy_setopt(h, CURLOPT_PROXY, "") == CURLE_OK;
    if (!set) return failure(Stage::Client, "failed to configure the HTTP client");

    const CURLcode code = curl_easy_perform(h);
    // Tested before the code, because an overflow also makes curl_easy_perform fail, and its
    // general write error would hide the real reason.
    if (sink.overflow) return failure(Stage::Send, fmt::format("reply body exceeds {} bytes", kMaxReplyBytes));
    // The buffer was zeroed, so an empty one means libcurl wrote no detail and the code's general
    // text is used instead.
    if (code != CURLE_OK) return failure(Stage::Send, errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(code));
    HttpReply reply;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
    reply.body = std::move(sink.body);
    return reply;
}

} // namespace quillmark::llm
