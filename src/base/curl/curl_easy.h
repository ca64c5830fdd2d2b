// What every HTTP exchange of the program does the same over libcurl: owned handles and header
// lists, libcurl's global set-up done once, header lines checked and written one way, a reply
// body read up to a bound, and the options no exchange goes without (http and https only, no
// redirect, no signals, one total deadline, sockets closed on exec, no proxy for loopback).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <curl/curl.h>

namespace quillmark::base::curl {

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// libcurl's global set-up, done once and never raced with the first handle; false when it failed.
bool global_init();

// An owned header list; a failed append leaves it as it was.
class HeaderList {
public:
    bool append(const std::string& line);
    curl_slist* get() const { return m_list.get(); }

private:
    struct Deleter {
        void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    };
    std::unique_ptr<curl_slist, Deleter> m_list;
};

// Whether a header can go into a request: a name without a colon, and no byte in name or value
// that would split or end the header (bytes above 0x7F pass, as a client passes them on).
bool header_allowed(std::string_view name, std::string_view value);

// "Name: value", or "Name;" for an empty value: libcurl removes a header written "Name:" and
// sends "Name;" as an empty one.
std::string header_line(std::string_view name, std::string_view value);

// Where a reply body goes; more than `limit` bytes stops the exchange with a write error.
struct BodySink {
    std::string body;
    std::size_t limit = 0;
    bool overflow = false;
};

// What every exchange sets; `errors` is a CURL_ERROR_SIZE buffer, and it, `url`, `sink` and
// the handle's header list must outlive the exchange.
struct ExchangeOptions {
    const char* url = nullptr;
    std::chrono::milliseconds timeout{0};
    curl_slist* headers = nullptr;
    BodySink* sink = nullptr;
    char* errors = nullptr;
    bool direct = false; // no proxy: loopback hosts, which no proxy can reach
};

// Sets those options on `handle`; false when libcurl refused one.
bool set_exchange_options(CURL* handle, const ExchangeOptions& options);

// libcurl's words for a failed exchange: its error buffer when it wrote one, else the code's text.
std::string failure_text(CURLcode code, const char* errors);

} // namespace quillmark::base::curl
