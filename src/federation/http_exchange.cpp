// The libcurl side of the sibling-tool exchanges: a small pool of easy handles, reset between
// uses so that no option of one exchange leaks into the next while the connection stays open.
#include "federation/http_exchange.h"

#include <sys/socket.h>

#include <climits>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include "base/text/ascii.h"
#include "base/text/utf8.h"
#include "base/url/url.h"

namespace quillmark::federation::http {
namespace {

// A header value passed on may hold bytes above 0x7F; control bytes would split or end it.
constexpr base::HeaderBytes kHeaderBytes = base::HeaderBytes::WithObsText;

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct Sink {
    std::string body;
    bool overflow = false;
};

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

// The connection's socket, closed on exec like every descriptor the program opens, so a child
// started while a connection is kept open never holds it.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// libcurl's global set-up is not safe to race with the first handle; do it once.
bool global_init() {
    static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    return done;
}

long clamp_ms(std::chrono::milliseconds timeout) {
    const auto count = timeout.count();
    if (count <= 0) return 1;
    return count > LONG_MAX ? LONG_MAX : static_cast<long>(count);
}

base::Error failure(std::string text) { return base::Error::typed(ExchangeFailure{std::move(text)}); }

} // namespace

struct Session::Pool {
    std::mutex mutex;
    std::vector<EasyHandle> idle;

    EasyHandle take() {
        {
            std::lock_guard lock(mutex);
            if (!idle.empty()) {
                EasyHandle handle = std::move(idle.back());
                idle.pop_back();
                curl_easy_reset(handle.get()); // keeps the open connection, forgets every option
                return handle;
            }
        }
        return EasyHandle(curl_easy_init());
    }
    void give_back(EasyHandle handle) {
        std::lock_guard lock(mutex);
        idle.push_back(std::move(handle));
    }
};

// The header lines of every exchange of one kind, built once and only read afterwards.
struct Session::HeaderList {
    std::unique_ptr<curl_slist, ListDeleter> list;

    bool append(const std::string& line) {
        curl_slist* head = curl_slist_append(list.get(), line.c_str());
        if (head == nullptr) return false;
        (void)list.release(); // the same head once the list has one
        list.reset(head);
        return true;
    }
};

bool loopback_url(const std::string& url) {
    auto parsed = base::parse_url(url);
    return parsed.ok() && parsed->host && base::loopback_host(*parsed->host);
}

Session::Session(std::chrono::milliseconds timeout, bool direct)
    : m_timeout(timeout), m_direct(direct), m_pool(std::make_unique<Pool>()),
      m_get_headers(std::make_unique<HeaderList>()), m_post_headers(std::make_unique<HeaderList>()) {}
Session::~Session() = default;

base::Result<std::unique_ptr<Session>> Session::create(std::chrono::milliseconds timeout, std::vector<Header> headers,
                                                       bool direct) {
    std::unique_ptr<Session> session(new Session(timeout, direct));
    for (const auto& header : headers) {
        if (header.name.empty() || header.name.find(':') != std::string::npos || !base::is_header_value_text(header.name, kHeaderBytes) ||
            !base::is_header_value_text(header.value, kHeaderBytes))
            return failure(fmt::format("invalid value for header {}", base::utf8::lossy(header.name)));
        // libcurl removes a header written "Name:" and sends "Name;" as an empty one.
        const std::string line =
            header.value.empty() ? header.name + ";" : fmt::format("{}: {}", header.name, header.value);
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
    if (!global_init()) return failure("failed to initialise the HTTP library");
    curl_slist* list = (body != nullptr ? m_post_headers : m_get_headers)->list.get();
    EasyHandle handle = m_pool->take();
    if (!handle) return failure("failed to create an HTTP client");
    Sink sink;
    char errbuf[CURL_ERROR_SIZE] = {0};
    CURL* h = handle.get();
    bool set = curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, clamp_ms(m_timeout)) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_HTTPHEADER, list) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_body) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink) == CURLE_OK &&
               // A declared length over the bound is refused before any of the body is read;
               // a body of no declared length is cut off by write_body as it passes the bound.
               curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxReplyBytes)) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &open_socket) == CURLE_OK;
    if (set && body != nullptr)
        set = curl_easy_setopt(h, CURLOPT_POST, 1L) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size())) == CURLE_OK &&
              curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data()) == CURLE_OK;
    else if (set)
        set = curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    if (set && m_direct) set = curl_easy_setopt(h, CURLOPT_PROXY, "") == CURLE_OK;
    if (!set) return failure("failed to configure the HTTP client");

    const CURLcode code = curl_easy_perform(h);
    // The handle was set up with pointers into this frame; none of them outlive it, since the
    // next user resets it first. A failed exchange drops the handle and its connection.
    if (sink.overflow || code == CURLE_FILESIZE_EXCEEDED) return failure(fmt::format("reply body exceeds {} bytes", kMaxReplyBytes));
    if (code != CURLE_OK) return failure(errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(code));
    Reply reply;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
    reply.body = std::move(sink.body);
    m_pool->give_back(std::move(handle));
    return reply;
}

base::Result<Reply> get_once(const std::string& url, std::chrono::milliseconds timeout) {
    auto session = QM_TRY(Session::create(timeout, {}, loopback_url(url)));
    return session->get(url);
}

} // namespace quillmark::federation::http
