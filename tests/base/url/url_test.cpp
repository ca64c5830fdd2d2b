#include "base/url/url.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmark::base {
namespace {

// The serialised URL, or "error: <description>".
std::string outcome(std::string_view input) {
    auto url = parse_url(input);
    if (!url.ok()) {
        const UrlParseError* err = url.error().find<UrlParseError>();
        return "error: " + (err == nullptr ? std::string("<untyped>") : err->description);
    }
    return url->href();
}

TEST(Url, ParsesAndSerialises) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"http://LOCALHOST:11434/v1", "http://localhost:11434/v1"},
        {"http://127.0.0.2:11434/v1", "http://127.0.0.2:11434/v1"},
        {"http://[::1]:11434/v1", "http://[::1]:11434/v1"},
        {"http://[::ffff:127.0.0.1]:8080/", "http://[::ffff:7f00:1]:8080/"},
        {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
        {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
        {"http://0x7f.1/", "http://127.0.0.1/"},
        {"http://0300.0250.0.1/", "http://192.168.0.1/"},
        {"http://4294967295/", "http://255.255.255.255/"},
        {"http://127.1./", "http://127.0.0.1/"},
        {"HTTPS://Example.COM:443/a/./b/../c?q=1 2#f g", "https://example.com/a/c?q=1%202#f%20g"},
        {"http://example.com", "http://example.com/"},
        {"http://example.com:80/", "http://example.com/"},
        {"http:example.com/x", "http://example.com/x"},
        {"http:\\\\example.com\\a\\b", "http://example.com/a/b"},
        {"http://a/b/%2e%2E/c/.", "http://a/c/"},
        {"  http://a/\t b\n  ", "http://a/%20b"},
        {"http://user:pa ss@host/", "http://user:pa%20ss@host/"},
        {"http://%41.com/", "http://a.com/"},
        {"http://localhost./", "http://localhost./"},
        {"ftp://127.0.0.1/v1", "ftp://127.0.0.1/v1"},
        {"localhost:11434", "localhost:11434"},
        {"mailto:user@example.com", "mailto:user@example.com"},
        {"foo://host:80/p", "foo://host:80/p"},
        {"foo://host", "foo://host"},
        {"foo:/a/b", "foo:/a/b"},
        {"file:///etc/passwd", "file:///etc/passwd"},
        {"file://localhost/etc", "file:///etc"},
        {"file://server/share", "file://server/share"},
        {"not a url", "error: relative URL without a base"},
        {"/v1", "error: relative URL without a base"},
        {"", "error: relative URL without a base"},
        {"http://", "error: empty host"},
        {"http://user@/", "error: empty host"},
        {"http://:80/", "error: empty host"},
        {"http://a:99999/", "error: invalid port number"},
        {"http://a:8x/", "error: invalid port number"},
        {"http://1.2.3.256/", "error: invalid IPv4 address"},
        {"http://4294967296/", "error: invalid IPv4 address"},
        {"http://1.2.3.4.5/", "error: invalid IPv4 address"},
        {"http://foo.09/", "error: invalid IPv4 address"},
        {"http://[::1/", "error: invalid IPv6 address"},
        {"http://[1:2]/", "error: invalid IPv6 address"},
        {"http://[::1::]/", "error: invalid IPv6 address"},
        {"http://[::ffff:127.0.0.01]/", "error: invalid IPv6 address"},
        {"http://exa mple/", "error: invalid domain character"},
        {"http://a%25b/", "error: invalid domain character"},
        {"foo://a b/", "error: invalid domain character"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.input), c.expected) << c.input;
}

TEST(Url, ExposesSchemeHostAndPort) {
    auto url = parse_url("http://[::1]:11434/v1");
    ASSERT_TRUE(url.ok());
    EXPECT_EQ(url->scheme, "http");
    ASSERT_TRUE(url->host);
    EXPECT_EQ(url->host->kind, UrlHost::Kind::Ipv6);
    EXPECT_EQ(url->host->ipv6, (Ipv6Pieces{0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(url->port, 11434);

    auto no_host = parse_url("localhost:11434");
    ASSERT_TRUE(no_host.ok());
    EXPECT_EQ(no_host->scheme, "localhost");
    EXPECT_FALSE(no_host->host);
    EXPECT_EQ(no_host->opaque_path, "11434");
}

TEST(Url, Ipv6TextForms) {
    struct Case {
        std::string text;
        std::string compressed; // "" when the text is not an address
        std::string dotted;
    };
    const Case cases[] = {
        {"::1", "::1", "::1"},
        {"::", "::", "::"},
        {"::ffff:127.0.0.1", "::ffff:7f00:1", "::ffff:127.0.0.1"},
        {"2001:DB8::8:800:200C:417A", "2001:db8::8:800:200c:417a", "2001:db8::8:800:200c:417a"},
        {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
        {"1::", "1::", "1::"},
        {"1:2:3:4:5:6:7:8:9", "", ""},
        {":1", "", ""},
        {"12345::", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        auto pieces = parse_ipv6_text(c.text);
        if (c.compressed.empty()) {
            EXPECT_FALSE(pieces) << c.text;
            continue;
        }
        ASSERT_TRUE(pieces) << c.text;
        EXPECT_EQ(format_ipv6(*pieces), c.compressed) << c.text;
        EXPECT_EQ(format_ipv6(*pieces, true), c.dotted) << c.text;
    }
}

TEST(Url, LoopbackHosts) {
    const struct {
        std::string_view url;
        bool loopback;
    } cases[] = {
        {"http://localhost:8080/v1", true},
        {"http://LocalHost.LocalDomain/", true},
        {"http://127.9.9.9/", true},
        {"http://0x7f.1/", true},
        {"http://[::1]:11434/", true},
        {"http://128.0.0.1/", false},
        {"http://[::2]/", false},
        {"http://localhost.example/", false},
        {"foo://localhost/", false}, // an opaque host
    };
    for (const auto& c : cases) {
        auto url = parse_url(c.url);
        ASSERT_TRUE(url.ok() && url->host) << c.url;
        EXPECT_EQ(loopback_host(*url->host), c.loopback) << c.url;
    }
}

// Only http and https count: the question is whether a request can go out without a proxy.
TEST(Url, LoopbackUrls) {
    const struct {
        std::string_view url;
        bool loopback;
    } cases[] = {
        {"http://localhost:8080/v1", true},
        {"HTTPS://[::1]/", true},
        {"http://127.0.0.1", true},
        {"http://example.com/", false},
        {"ws://localhost/", false},
        {"file:///tmp/x", false},
        {"localhost:11434", false}, // a scheme "localhost" with no host
        {"not a url", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_loopback_url(c.url), c.loopback) << c.url;
}

} // namespace
} // namespace quillmark::base
