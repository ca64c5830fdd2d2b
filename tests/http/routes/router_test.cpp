// Matching raw request paths against the route table.
#include "http/routes/router.h"

#include <gtest/gtest.h>

#include "http/exchange/path_param.h"

namespace quillmark::http {
namespace {

// Checks how a method and a raw path select a route, and that the tables behind the routes agree
// with each other. Matching hands parameters on still percent-encoded; decoding is a separate
// later step with its own test. The last tests cover a few fixed properties of the routes and
// their groups.
TEST(MatchRoute, Table) {
    struct Case {
        std::string_view method, path;
        std::optional<std::string_view> route; // the matched pattern
        std::vector<std::string> params;
        std::string allow;
    };
    // A known path with the wrong method yields no route but fills allow, for example "GET,POST"
    // for PUT on the taint facts; an unknown path leaves allow empty. Matching happens before
    // decoding, so a%2Fb stays one segment while a/b is two and fails. An empty segment does not
    // match a parameter, and a trailing slash is not ignored.
    const Case cases[] = {
        {"GET", "/api/v1/files", "/api/v1/files", {}, ""},
        {"POST", "/api/v1/files:resolve", "/api/v1/files:resolve", {}, ""},
        {"POST", "/api/v1/files/batch", "/api/v1/files/batch", {}, ""},
        {"POST", "/api/v1/files:resolvex", std::nullopt, {}, ""},
        {"DELETE", "/api/v1/files", std::nullopt, {}, "GET"},
        {"GET", "/api/tarnwick/resolve", std::nullopt, {}, "POST"},
        {"PUT", "/api/tarnwick/taint-facts", std::nullopt, {}, "GET,POST"},
        {"POST", "/api/tarnwick/taint-facts", "/api/tarnwick/taint-facts", {}, ""},
        {"GET", "/api/v1/entities/a%2Fb/callers", "/api/v1/entities/:entity_id/callers", {"a%2Fb"}, ""},
        {"GET", "/api/v1/entities//callers", std::nullopt, {}, ""},
        {"GET", "/api/v1/entities/a/b/callers", std::nullopt, {}, ""},
        {"GET", "/api/v1/identity/sei/x", "/api/v1/identity/sei/:sei", {"x"}, ""},
        {"GET", "/api/v1/files/", std::nullopt, {}, ""},
        {"GET", "/nothing", std::nullopt, {}, ""},
        {"GET", "/api/v1/_capabilities", "/api/v1/_capabilities", {}, ""},
        {"GET", "/health", "/health", {}, ""},
    };
    for (const auto& c : cases) {
        RouteMatch match = match_route(c.method, c.path);
        std::string label = std::string(c.method) + " " + std::string(c.path);
        // A fatal check, because the block below dereferences match.route whenever the row expects
        // a route.
        ASSERT_EQ(match.route.has_value(), c.route.has_value()) << label;
        if (c.route) {
            EXPECT_EQ(route_spec(*match.route).path, *c.route) << label;
            EXPECT_EQ(route_spec(*match.route).method, c.method) << label;
        }
        EXPECT_EQ(match.params, c.params) << label;
        EXPECT_EQ(match.allow, c.allow) << label;
    }
}

TEST(RouteTable, EveryRouteHasItsRowAndABuiltInHandler) {
    const RouteHandlers handlers = default_route_handlers();
    // Walks the ids by number, so each row must carry the id it is looked up by. A route added
    // without its row or its handler is caught here.
    for (std::size_t i = 0; i < kRouteCount; ++i) {
        const auto id = static_cast<RouteId>(i);
        EXPECT_EQ(route_spec(id).id, id) << i;
        EXPECT_TRUE(handlers[id]) << route_spec(id).path;
    }
    EXPECT_EQ(route_spec(RouteId::Health).path, "/health");
}

TEST(PathParam, DecodesAndRefusesBadUtf8) {
    EXPECT_EQ(decode_path_param("a%2Fb"), "a/b");
    EXPECT_EQ(decode_path_param("caf%C3%A9"), "caf\xc3\xa9");
    EXPECT_EQ(decode_path_param("100%"), "100%");
    // Broken escapes pass through as written, like the lone percent sign above. A well-formed
    // escape whose byte is not valid UTF-8, such as %FF, refuses the whole parameter, whereas the
    // query string decoder puts in a replacement character.
    EXPECT_EQ(decode_path_param("%zz"), "%zz");
    EXPECT_EQ(decode_path_param("%FF"), std::nullopt);
}

TEST(Groups, Limits) {
    // The limits are 16 KiB for the data group and 4 MiB for the taint group, which is 256 times
    // as much.
    EXPECT_EQ(body_limit(RouteGroup::Data), 16'384u);
    EXPECT_EQ(body_limit(RouteGroup::Taint), 4'194'304u);
    EXPECT_FALSE(route_spec(RouteId::Capabilities).authenticated);
    EXPECT_EQ(route_spec(RouteId::Capabilities).path, "/api/v1/_capabilities");
}

} // namespace
} // namespace quillmark::http
