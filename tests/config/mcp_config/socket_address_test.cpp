/*
 * Runs a table of texts through SocketAddress::parse, then checks the printed form and the
 * loopback flag of each accepted address. Accepted IPv6 text may come back shortened, so the
 * expected output is listed apart from the input.
 */
#include "config/mcp_config/socket_address.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmark::config {
namespace {

// A port must fit 16 bits, so 65535 passes and 65536 is refused, while port 0 is accepted. An
// IPv4-mapped loopback address does not count as loopback.
TEST(SocketAddress, ParsesShowsAndClassifies) {
    struct Case {
        std::string text;
        std::string shown; // "" when the text is refused
        bool loopback;
    };
    const Case cases[] = {
        {"127.0.0.1:8080", "127.0.0.1:8080", true},
        {"127.8.9.10:9000", "127.8.9.10:9000", true},
        {"0.0.0.0:9000", "0.0.0.0:9000", false},
        {"192.168.1.5:0", "192.168.1.5:0", false},
        {"[::1]:8080", "[::1]:8080", true},
        {"[0:0:0:0:0:0:0:1]:80", "[::1]:80", true},
        {"[::ffff:127.0.0.1]:9000", "[::ffff:127.0.0.1]:9000", false},
        {"[::]:80", "[::]:80", false},
        {"[fe80::1%2]:80", "[fe80::1%2]:80", false},
        {"127.0.0.1:65535", "127.0.0.1:65535", true},
        {"127.0.0.1:65536", "", false},
        {"127.0.0.1", "", false},
        {"127.0.0.01:80", "", false},
        {"127.1:80", "", false},
        {"localhost:8080", "", false},
        {"::1:8080", "", false},
        {"[::1]", "", false},
        {"127.0.0.1:+80", "", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        auto address = SocketAddress::parse(c.text);
        // A refused text has no address to inspect, so the loop moves on before the dereferences
        // below.
        if (c.shown.empty()) {
            EXPECT_FALSE(address) << c.text;
            continue;
        }
        ASSERT_TRUE(address) << c.text;
        EXPECT_EQ(address->to_string(), c.shown);
        EXPECT_EQ(address->is_loopback(), c.loopback) << c.text;
    }
}

} // namespace
} // namespace quillmark::config
