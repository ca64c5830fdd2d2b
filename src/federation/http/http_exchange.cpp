// The libcurl side of the sibling-tool exchanges: a small pool of easy handles, reset between
// uses so that no option of one exchange leaks into the next while the connection stays open.
#include "federation/http/http_exchange.h"

#include <mutex>

#include <fmt/format.h>

#include "base/curl/curl_easy.h"
#include "base/url/url.h"
#include "base/utf8/utf8.h"

namespace quillmark::federation::http {
namespace {

base::Error failure(std::string text) { return base::Error::typed(ExchangeFailure{std::move(text)}); }

} // namespace

struct Session::Pool {
    std::mutex mutex;
    std::vector<base::curl::Easy> idle;

    base::curl::Easy take() {
        {
            std::lock_guard lock(mutex);
            if (!idle.empty()) {
                base::curl::Easy handle = std::move(idle.back());
                idle.pop_back();
                curl_easy_reset(handle.get()); // keeps the open connection, forgets every option
                return handle;
            }
        }
        return base::curl::Easy(curl_easy_init());
    }
    void give_back(base::curl::Easy handle) {
        std::lock_guard lock(mutex);
        idle.push_back(std::move(handle));
    }
};

// The header lines of every exchange of one kind, built once and only read afterwards.
struct Session::HeaderList : base::curl::HeaderList {};

Session::Session(std::chrono::milliseconds timeout, bool direct)
    : m_timeout(timeout), m_direct(direct), m_pool(std::make_unique<Pool>()),
      m_get_headers(std::make_unique<HeaderList>()), m_post_headers(std::make_unique<HeaderList>()) {}
Session::~Session() = default;

base::Result<std::unique_ptr<Session>> Session::create(std::chrono::milliseconds timeout, std::vector<Header> headers,
                                                       bool direct) {
    std::unique_ptr<Session> session(new Session(timeout, direct));
    for (const auto& header : headers) {
        if (!base::curl::header_allowed(header.name, header.value))
            return failure(fmt::format("invalid value for header {}", base::utf8::lossy(header.name)));
        const std::string line = base::curl::header_line(header.name, header.value);
        if (!session->m_get_headers->append(line) || !session->m_post_headers->append(line))
            return failure("failed to build the request headers");
    }
    // An empty Expect stops libcurl from waiting for a 100-continue some servers never send.
    if (!session->m_post_headers->append("content-type: application/json") || !session->m_post_headers->append("Expect:"))
        return failure("failed to build the request headers");
    return session;
}

base::Result<Reply> Session::get(const std::string& url) const { return exchange(url, nullptr); }

base::Result<Reply> Session::post_json(const std::string& url, std::string_view body) const {
    return exchange(url, &body);
}

base::Result<Reply> Session::exchange(const std::string& url, const std::string_view* body) const {
    if (!base::curl::global_init()) return failure("failed to initialise the HTTP library");
    curl_slist* list = (body != nullptr ? m_post_headers : m_get_headers)->get();
    base::curl::Easy handle = m_pool->take();
    if (!handle) return failure("failed to create an HTTP client");
    base::curl::BodySink sink{.limit = kMaxReplyBytes};
    char errbuf[CURL_ERROR_SIZE] = {0};
    CURL* h = handle.get();
    bool set = base::curl::set_exchange_options(
        h, {.url = url.c_str(), .timeout = m_timeout, .headers = list, .sink = &sink, .errors = errbuf, .direct = m_direct});
    if (set && body != nullptr)
        set = curl_easy_setopt(h, CURLOPT_POST, 1L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size())) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data()) == CURLE_OK;
    else if (set)
        set = curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    if (!set) return failure("failed to configure the HTTP client");

    const CURLcode code = curl_easy_perform(h);
    // The handle was set up with pointers into this frame; none of them outlive it, since the
    // next user resets it first. A failed exchange drops the handle and its connection.
    if (sink.overflow || code == CURLE_FILESIZE_EXCEEDED) return failure(fmt::format("reply body exceeds {} bytes", kMaxReplyBytes));
    if (code != CURLE_OK) return failure(base::curl::failure_text(code, errbuf));
    Reply reply;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
    reply.body = std::move(sink.body);
    m_pool->give_back(std::move(handle));
    return reply;
}

base::Result<Reply> get_once(const std::string& url, std::chrono::milliseconds timeout) {
    auto session = QM_TRY(Session::create(timeout, {}, base::is_loopback_url(url)));
    return session->get(url);
}

} // namespace quillmark::federation::http
