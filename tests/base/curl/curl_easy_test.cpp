// The shared libcurl options: header lines, the body bound, and sockets closed on exec.
#include "base/curl/curl_easy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_http_server.h"

namespace quillmark::base::curl {
namespace {

using quillmark::testing::CannedReply;
using quillmark::testing::FakeHttpServer;
using quillmark::testing::RecordedRequest;

// How many of the process's open TCP sockets would survive an exec. (libcurl's own wake-up
// socket pair is not one of the program's connections; the spawner closes it in every child.)
int inheritable_sockets() {
    // Entries under /proc/self/fd are links, and a socket's link reads "socket:[inode]". Each
    // entry passes through filters in turn: it must be a socket, of the AF_INET family, without
    // FD_CLOEXEC. What is left is counted, so a plain 0 means no IPv4 socket would be inherited.
    int count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    // -1 keeps an unreadable directory apart from a real count of 0, so a test expecting 0 still
    // fails.
    if (dir == nullptr) return -1;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // readlink writes no terminating null. The zeroed buffer and the length of one less than
        // its size keep `target` a valid C string, even when a long link is cut short.
        char target[64] = {0};
        const std::string link = "/proc/self/fd/" + name;
        if (::readlink(link.c_str(), target, sizeof target - 1) <= 0) continue;
        if (!std::string_view(target).starts_with("socket:")) continue;
        const int fd = std::stoi(name);
        int domain = 0;
        socklen_t size = sizeof domain;
        // Asking for the domain drops Unix socket pairs, which carry the same "socket:" link text
        // as TCP sockets.
        if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0 || domain != AF_INET) continue;
        if (::fcntl(fd, F_GETFD) & FD_CLOEXEC) continue;
        ++count;
    }
    ::closedir(dir);
    return count;
}

// What one transfer leaves behind once its handle is gone: libcurl's code, the HTTP status, the
// received body and the failure text.
struct Exchange {
    CURLcode code = CURLE_OK;
    long status = 0;
    BodySink sink;
    std::string errors;
};

// Runs one request to the end, keeping at most `limit` body bytes. The options carry bare pointers
// to the sink, the header list and the error buffer, so all three must stay alive until
// curl_easy_perform returns.
Exchange get(const std::string& url, std::size_t limit) {
    Exchange out;
    out.sink.limit = limit;
    EXPECT_TRUE(global_init());
    Easy handle(curl_easy_init());
    char errors[CURL_ERROR_SIZE] = {0};
    HeaderList headers;
    // libcurl takes "x-empty;" as a header to send with no value, whereas "x-empty:" would tell it
    // to leave the header out.
    EXPECT_TRUE(headers.append(header_line("x-empty", "")));
    EXPECT_TRUE(set_exchange_options(handle.get(), {.url = url.c_str(),
                                                    .timeout = std::chrono::seconds(10),
                                                    .headers = headers.get(),
                                                    .sink = &out.sink,
                                                    .errors = errors,
                                                    .direct = true}));
    out.code = curl_easy_perform(handle.get());
    curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &out.status);
    // The text is built here because `errors` is a local buffer that ends with this function.
    out.errors = failure_text(out.code, errors);
    return out;
}

TEST(CurlEasy, HeaderLinesAndTheBytesTheyRefuse) {
    EXPECT_EQ(header_line("authorization", "Bearer x"), "authorization: Bearer x");
    EXPECT_EQ(header_line("x-empty", ""), "x-empty;");
    const struct {
        std::string_view name, value;
        bool allowed;
    } cases[] = {
        {"x-actor", "caf\xC3\xA9 \t~", true},
        {"x-actor", "", true},
        {"", "v", false},
        {"x:y", "v", false},
        {"x-actor", "a\r\nx-injected: 1", false},
        {"x\nname", "v", false},
        {"x-actor", "a\x7F", false},
    };
    for (const auto& c : cases) EXPECT_EQ(header_allowed(c.name, c.value), c.allowed) << c.name << " " << c.value;
}

// Checked while the client's connection is open, from the server's side of it.
TEST(CurlEasy, ReadsTheBodyOverASocketClosedOnExec) {
    // -2 is neither a count nor the helper's -1, so a handler that never ran cannot pass for a
    // result of 0.
    std::atomic<int> inheritable{-2};
    FakeHttpServer server([&](const RecordedRequest&) {
        inheritable = inheritable_sockets();
        return CannedReply{.status = 201, .body = "{\"ok\":true}"};
    });
    ASSERT_TRUE(server.ok());
    Exchange done = get(server.base_url() + "/x", 1024);
    ASSERT_EQ(done.code, CURLE_OK) << done.errors;
    EXPECT_EQ(done.status, 201);
    EXPECT_EQ(done.sink.body, "{\"ok\":true}");
    EXPECT_EQ(inheritable.load(), 0);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("x-empty"), "");
}

// The bound is enforced in two places. With 4096 bytes and a limit of 4095, a declared length is
// refused before any body arrives, while a body of unknown size is only stopped by the sink as its
// bytes come in.
TEST(CurlEasy, ABodyOverTheBoundStopsTheExchange) {
    const std::string body(4096, 'b');
    FakeHttpServer declared([&](const RecordedRequest&) { return CannedReply{.body = body}; });
    FakeHttpServer unsized([&](const RecordedRequest&) { return CannedReply{.body = body, .shape = CannedReply::Shape::Unsized}; });
    ASSERT_TRUE(declared.ok() && unsized.ok());

    Exchange refused = get(declared.base_url(), body.size() - 1);
    EXPECT_EQ(refused.code, CURLE_FILESIZE_EXCEEDED);
    EXPECT_TRUE(refused.sink.body.empty());

    Exchange cut = get(unsized.base_url(), body.size() - 1);
    EXPECT_EQ(cut.code, CURLE_WRITE_ERROR);
    EXPECT_TRUE(cut.sink.overflow);
    EXPECT_LT(cut.sink.body.size(), body.size());

    // The limit is inclusive: 4096 bytes fit a limit of 4096.
    Exchange exact = get(declared.base_url(), body.size());
    EXPECT_EQ(exact.code, CURLE_OK) << exact.errors;
    EXPECT_EQ(exact.sink.body, body);
}

} // namespace
} // namespace quillmark::base::curl
