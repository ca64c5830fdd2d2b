// The libcurl options and callbacks the program's HTTP clients share.
#include "base/curl/curl_easy.h"

#include <sys/socket.h>

#include <climits>

#include "base/text/ascii.h"

namespace quillmark::base::curl {
namespace {

// A header value passed on may hold bytes above 0x7F; control bytes would split or end it.
constexpr HeaderBytes kHeaderBytes = HeaderBytes::WithObsText;

size_t write_body(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    const size_t bytes = size * count;
    if (sink->body.size() + bytes > sink->limit) {
        sink->overflow = true;
        return 0; // makes libcurl stop with a write error
    }
    sink->body.append(data, bytes);
    return bytes;
}

// The connection's socket, closed on exec like every descriptor the program opens, so a child
// started while a connection is open (or kept alive for the next exchange) never holds it.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

long clamp_ms(std::chrono::milliseconds timeout) {
    const auto count = timeout.count();
    if (count <= 0) return 1;
    return count > LONG_MAX ? LONG_MAX : static_cast<long>(count);
}

} // namespace

bool global_init() {
    static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    return done;
}

bool HeaderList::append(const std::string& line) {
    curl_slist* head = curl_slist_append(m_list.get(), line.c_str());
    if (head == nullptr) return false;
    (void)m_list.release(); // the same head once the list has one
    m_list.reset(head);
    return true;
}

bool header_allowed(std::string_view name, std::string_view value) {
    return !name.empty() && name.find(':') == std::string_view::npos && is_header_value_text(name, kHeaderBytes) &&
           is_header_value_text(value, kHeaderBytes);
}

std::string header_line(std::string_view name, std::string_view value) {
    std::string line(name);
    if (value.empty()) return line += ';';
    return (line += ": ") += value;
}

bool set_exchange_options(CURL* h, const ExchangeOptions& options) {
    bool set = curl_easy_setopt(h, CURLOPT_ERRORBUFFER, options.errors) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_URL, options.url) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
               // A redirect would carry the authorization header to another host, or onto plain http.
               curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, clamp_ms(options.timeout)) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_HTTPHEADER, options.headers) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_body) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_WRITEDATA, options.sink) == CURLE_OK &&
               // A declared length over the bound is refused before any of the body is read; a
               // body of no declared length is cut off by write_body as it passes the bound.
               curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.sink->limit)) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &open_socket) == CURLE_OK;
    if (set && options.direct) set = curl_easy_setopt(h, CURLOPT_PROXY, "") == CURLE_OK;
    return set;
}

std::string failure_text(CURLcode code, const char* errors) {
    return errors != nullptr && errors[0] != '\0' ? std::string(errors) : curl_easy_strerror(code);
}

} // namespace quillmark::base::curl
