// Requests refused on their header over real connections, before any route runs: a Host or
// Origin that is no loopback name of the server (a page whose name was rebound to 127.0.0.1),
// HTTP/1.1's Host and transfer-coding rules, and the blank lines a client may send first.
#include <string>

#include <gtest/gtest.h>

#include "http/support/server_support.h"

namespace quillmark::http::testing {
namespace {

using quillmark::testing::HttpConnection;

struct RequestHeads : ServedProject {};

TEST_F(RequestHeads, RefusalsAreJsonErrorsAndEndTheConnection) {
    ScopedEnv token(kTokenEnv, std::nullopt); // no authentication: the Host check is what guards
    auto server = serve(loopback_config());
    const std::string port = std::to_string(server.port());
    const std::string host = "Host: 127.0.0.1:" + port + "\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        int status;
        std::string body;
        bool closes = true;
    };
    const Case cases[] = {
        {"a rebound name", "GET /api/v1/_capabilities HTTP/1.1\r\nHost: evil.example:" + port + "\r\n\r\n", 403,
         R"({"error":"request Host is not a loopback address of this server","code":"UNAUTHENTICATED"})"},
        {"a foreign origin", "GET /api/v1/_capabilities HTTP/1.1\r\n" + host + "Origin: http://evil.example\r\n\r\n", 403,
         R"({"error":"request Origin is not a loopback origin of this server","code":"UNAUTHENTICATED"})"},
        {"no Host", "GET /api/v1/_capabilities HTTP/1.1\r\n\r\n", 400,
         R"({"error":"request must carry exactly one Host header","code":"INVALID_PATH"})"},
        {"two Hosts", "GET /api/v1/_capabilities HTTP/1.1\r\n" + host + host + "\r\n", 400,
         R"({"error":"request must carry exactly one Host header","code":"INVALID_PATH"})"},
        {"gzip, chunked", "POST /api/v1/files:resolve HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
         501, R"({"error":"the only transfer coding supported is chunked","code":"INTERNAL"})"},
        // Read as having no body, the bytes after the header would be taken for a next request.
        {"gzip", "POST /api/v1/files:resolve HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip\r\n\r\nGET / HTTP/1.1\r\n\r\n", 501,
         R"({"error":"the only transfer coding supported is chunked","code":"INTERNAL"})"},
        {"a header that does not parse", "NOT HTTP AT ALL\r\n\r\n", 400,
         R"({"error":"request header could not be read","code":"INVALID_PATH"})"},
        {"a path parameter that is not UTF-8", "GET /api/v1/identity/lineage/%ff HTTP/1.1\r\n" + host + "\r\n", 400,
         R"({"error":"Invalid URL: path parameter is not valid UTF-8","code":"INVALID_PATH"})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpConnection conn(server.port());
        ASSERT_TRUE(conn.send(c.bytes));
        auto answer = conn.read_answer();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        EXPECT_EQ(answer->header("content-type"), "application/json");
        EXPECT_EQ(answer->body, c.body);
        if (c.closes) { EXPECT_TRUE(conn.closed_by_server()); }
    }
    EXPECT_TRUE(server.stop().ok());
}

TEST_F(RequestHeads, LoopbackNamesAndBlankLinesBeforeTheRequestAreServed) {
    ScopedEnv token(kTokenEnv, std::nullopt);
    auto server = serve(loopback_config());
    const std::string port = std::to_string(server.port());
    HttpConnection conn(server.port());
    // One connection throughout: a request the server serves keeps it open.
    for (const std::string& head : {"\r\n\r\nGET /health HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n",
                                    "\nGET /health HTTP/1.1\r\nHost: localhost:" + port + "\r\nOrigin: http://localhost:" +
                                        port + "\r\n\r\n",
                                    "GET /health HTTP/1.1\r\nHost: [::1]:" + port + "\r\n\r\n",
                                    std::string("GET /health HTTP/1.0\r\nConnection: keep-alive\r\n\r\n")}) {
        SCOPED_TRACE(head);
        ASSERT_TRUE(conn.send(head));
        auto answer = conn.read_answer();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->body, R"({"status":"ok"})");
    }
    EXPECT_TRUE(server.stop().ok());
}

} // namespace
} // namespace quillmark::http::testing
