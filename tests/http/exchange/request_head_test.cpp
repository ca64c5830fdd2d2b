// Which request headers are refused before routing, and with what: the names a loopback server
// answers to, and the framing it reads.
#include "http/exchange/request_head.h"

#include <string>

#include <gtest/gtest.h>

namespace quillmark::http {
namespace {

// Runs request heads through the check made before routing and compares the refusal, if there is
// one, with a table row. Each head lists the protocol version as 11 or 10, then the Host, Origin
// and Transfer-Encoding values, with one list entry per header line. What counts as an acceptable
// name depends on the bound address, so each test builds that first and passes it to check() with
// the case. The port is the same throughout, and rows with another port exist to be refused.
constexpr std::uint16_t kPort = 9437;

// With status 0 the body is not looked at, so accepted rows leave it empty.
struct Case {
    const char* name;
    RequestHead head;
    unsigned status; // 0: accepted
    std::string body;
};

// Builds the expected body by plain joining without escaping, so messages passed in must not
// contain quotes or backslashes.
std::string error(std::string_view message, std::string_view code) {
    return "{\"error\":\"" + std::string(message) + "\",\"code\":\"" + std::string(code) + "\"}";
}

void check(const Case& c, const BoundAddress& bound) {
    SCOPED_TRACE(c.name);
    auto refused = refuse_request_head(c.head, bound);
    if (c.status == 0) {
        // The streamed text is evaluated only when the expectation fails, which is when refused
        // holds a value, so the dereference does not touch an empty optional.
        EXPECT_FALSE(refused) << refused->body;
        return;
    }
    // This has to be the fatal form, because the lines below dereference the result.
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, c.status);
    EXPECT_EQ(refused->content_type, "application/json");
    EXPECT_EQ(refused->body, c.body);
    // A refusal must also end the connection, whether it concerns the name or the framing.
    EXPECT_TRUE(refused->close_connection);
}

TEST(RequestHead, OnALoopbackBindOnlyLoopbackNamesWithTheBoundPortAreServed) {
    const BoundAddress bound = bound_address("127.0.0.1", false, kPort);
    const std::string bad_host = error("request Host is not a loopback address of this server", "UNAUTHENTICATED");
    const std::string bad_origin = error("request Origin is not a loopback origin of this server", "UNAUTHENTICATED");
    const Case cases[] = {
        {"127.0.0.1 with the port", {11, {"127.0.0.1:9437"}, {}, {}}, 0, ""},
        {"localhost in capitals", {11, {"LocalHost:9437"}, {}, {}}, 0, ""},
        {"[::1]", {11, {"[::1]:9437"}, {}, {}}, 0, ""},
        {"a name alone", {11, {"localhost"}, {}, {}}, 0, ""},
        {"blanks around the value", {11, {" 127.0.0.1:9437\t"}, {}, {}}, 0, ""},
        {"a loopback origin", {11, {"localhost:9437"}, {"http://127.0.0.1:9437"}, {}}, 0, ""},
        {"HTTP/1.0 without Host", {10, {}, {}, {}}, 0, ""},
        {"a rebound name", {11, {"evil.example:9437"}, {}, {}}, 403, bad_host},
        {"another loopback address", {11, {"127.0.0.2:9437"}, {}, {}}, 403, bad_host},
        {"localhost.localdomain", {11, {"localhost.localdomain:9437"}, {}, {}}, 403, bad_host},
        {"another port", {11, {"127.0.0.1:9438"}, {}, {}}, 403, bad_host},
        {"port 80 written out", {11, {"127.0.0.1:80"}, {}, {}}, 403, bad_host},
        {"a foreign origin", {11, {"127.0.0.1:9437"}, {"http://evil.example"}, {}}, 403, bad_origin},
        {"an origin on another port", {11, {"127.0.0.1:9437"}, {"http://localhost:8080"}, {}}, 403, bad_origin},
        {"an origin without a port", {11, {"127.0.0.1:9437"}, {"http://localhost"}, {}}, 403, bad_origin},
        {"an https origin", {11, {"127.0.0.1:9437"}, {"https://localhost:9437"}, {}}, 403, bad_origin},
        {"the opaque origin", {11, {"127.0.0.1:9437"}, {"null"}, {}}, 403, bad_origin},
        {"an origin with a path", {11, {"127.0.0.1:9437"}, {"http://localhost:9437/x"}, {}}, 403, bad_origin},
    };
    for (const auto& c : cases) check(c, bound);
}

TEST(RequestHead, HostCountHostSyntaxAndTransferCodingsFollowHttp11) {
    const BoundAddress bound = bound_address("127.0.0.1", false, kPort);
    const std::string one_host = error("request must carry exactly one Host header", "INVALID_PATH");
    const std::string no_host = error("request Host header is not a host", "INVALID_PATH");
    const std::string coding = error("the only transfer coding supported is chunked", "INTERNAL");
    // HTTP/1.0 may omit Host, yet two Host lines are refused in both versions, even when they are
    // equal. Coding names ignore case and empty list members are skipped, so " , chunked ," is
    // just chunked. Several header lines count as one list, which makes gzip and chunked on
    // separate lines fail like "gzip, chunked". A header that is present but names no coding gets
    // 501 and is not treated as absent.
    const Case cases[] = {
        {"no Host", {11, {}, {}, {}}, 400, one_host},
        {"two Hosts", {11, {"127.0.0.1:9437", "127.0.0.1:9437"}, {}, {}}, 400, one_host},
        {"two Hosts in HTTP/1.0", {10, {"127.0.0.1:9437", "127.0.0.1:9437"}, {}, {}}, 400, one_host},
        {"user info in Host", {11, {"evil@127.0.0.1:9437"}, {}, {}}, 400, no_host},
        {"a path in Host", {11, {"127.0.0.1:9437/x"}, {}, {}}, 400, no_host},
        {"an empty Host", {11, {""}, {}, {}}, 400, no_host},
        {"a port that is no number", {11, {"127.0.0.1:x"}, {}, {}}, 400, no_host},
        {"chunked", {11, {"127.0.0.1:9437"}, {}, {"Chunked"}}, 0, ""},
        {"chunked with empty members", {11, {"127.0.0.1:9437"}, {}, {" , chunked ,"}}, 0, ""},
        {"gzip then chunked", {11, {"127.0.0.1:9437"}, {}, {"gzip, chunked"}}, 501, coding},
        {"gzip then chunked on two lines", {11, {"127.0.0.1:9437"}, {}, {"gzip", "chunked"}}, 501, coding},
        {"gzip alone", {11, {"127.0.0.1:9437"}, {}, {"gzip"}}, 501, coding},
        {"chunked with a parameter", {11, {"127.0.0.1:9437"}, {}, {"chunked;x=1"}}, 501, coding},
        {"an empty coding list", {11, {"127.0.0.1:9437"}, {}, {""}}, 501, coding},
        {"a coding in HTTP/1.0", {10, {}, {}, {"chunked"}}, 400,
         error("Transfer-Encoding is not allowed in an HTTP/1.0 request", "INVALID_PATH")},
    };
    for (const auto& c : cases) check(c, bound);
}

TEST(RequestHead, TheBoundAddressCountsAsItsOwnName) {
    // The second row spells the bound address ::1 differently, so the match has to be made on the
    // address and not on its text.
    const Case on_ipv6[] = {
        {"[::1]", {11, {"[::1]:9437"}, {"http://[::1]:9437"}, {}}, 0, ""},
        {"[0:0::1]", {11, {"[0:0::1]:9437"}, {}, {}}, 0, ""},
    };
    for (const auto& c : on_ipv6) check(c, bound_address("::1", false, kPort));
    const Case on_other_loopback[] = {
        {"the bound address", {11, {"127.0.0.5:9437"}, {"http://127.0.0.5:9437"}, {}}, 0, ""},
        {"127.0.0.1 still", {11, {"127.0.0.1:9437"}, {}, {}}, 0, ""},
    };
    for (const auto& c : on_other_loopback) check(c, bound_address("127.0.0.5", false, kPort));
    // A wildcard bind is reached under any of the machine's names.
    const Case on_wildcard[] = {
        {"any name", {11, {"build-host.lan:9437"}, {"http://build-host.lan:9437"}, {}}, 0, ""},
        {"still one Host", {11, {}, {}, {}}, 400, error("request must carry exactly one Host header", "INVALID_PATH")},
    };
    // The wildcard bind lifts the restriction on names, but the rule of exactly one Host still
    // applies.
    for (const auto& c : on_wildcard) check(c, bound_address("0.0.0.0", true, kPort));
}

} // namespace
} // namespace quillmark::http
