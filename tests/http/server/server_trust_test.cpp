// What the start refuses before anything is bound, and which authentication mode it picks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log/log.h"
#include "http/support/server_support.h"

namespace quillmark::http::testing {
namespace {

// Starts the HTTP read API in-process under different bind, token and identity settings and checks
// what comes back: an error with its exact text, an ok result that holds no server, or a running
// server. The settings carry the names of the environment variables rather than their values, so
// each test puts the variables in place with ScopedEnv before it starts anything. Tests that look
// at a refusal or an empty result call start, while the mode test calls serve, which throws unless
// a server is running. Every server that does start is stopped within its own loop pass.
struct TrustCase {
    std::string label;
    std::optional<std::string> bind;
    bool allow_non_loopback = false;
    bool identity_env_configured = false;
    std::optional<std::string> token;
    std::optional<std::string> identity;
    std::string chain; // empty: the start succeeds
};

// Adds nothing to ServedProject but the suite name. GoogleTest builds a fresh fixture for each
// TEST_F, so the rows of one table share a directory, an index and a reader pool.
struct ServerTrust : ServedProject {};

TEST_F(ServerTrust, Table) {
    // The {} is a plain marker that with_bind fills in, so the same text serves both rows that are
    // refused for their bind address.
    const std::string non_loopback =
        "validate HTTP read API trust model: QKRN-CONFIG-HTTP-NON-LOOPBACK: serve.http.bind {} exposes the "
        "unauthenticated non-loopback Quillmark HTTP read API; bind to loopback (127.0.0.1 or ::1) or set "
        "serve.http.allow_non_loopback: true only on a trusted network";
    auto with_bind = [](std::string text, const std::string& bind) {
        return text.replace(text.find("{}"), 2, bind);
    };
    // The mapped-address row carries a token and still expects the bind refusal, so a token does
    // not stand in for allow_non_loopback. A token of only blanks expects the same message as an
    // unset one. Rows that start use port 0, which leaves the choice of a free port to the system.
    const TrustCase cases[] = {
        {"pinned non-loopback", "0.0.0.0:9400", false, false, std::nullopt, std::nullopt, with_bind(non_loopback, "0.0.0.0:9400")},
        {"IPv4-mapped loopback is not loopback", "[::ffff:127.0.0.1]:9400", false, false, "t", std::nullopt,
         with_bind(non_loopback, "[::ffff:127.0.0.1]:9400")},
        {"non-loopback without a token", "0.0.0.0:0", true, false, std::nullopt, std::nullopt,
         "validate HTTP read API auth trust model: QKRN-CONFIG-HTTP-NO-AUTH: serve.http.bind 0.0.0.0:0 is non-loopback "
         "and serve.http.allow_non_loopback is true, but the inbound auth env var $QM_HTTP_TEST_TOKEN is unset; "
         "refusing to start an unauthenticated HTTP read API on a routable interface. Set $QM_HTTP_TEST_TOKEN to a "
         "non-empty bearer token, or bind to loopback."},
        {"non-loopback with a blank token", "0.0.0.0:0", true, false, " \t", std::nullopt,
         "validate HTTP read API auth trust model: QKRN-CONFIG-HTTP-NO-AUTH: serve.http.bind 0.0.0.0:0 is non-loopback "
         "and serve.http.allow_non_loopback is true, but the inbound auth env var $QM_HTTP_TEST_TOKEN is unset; "
         "refusing to start an unauthenticated HTTP read API on a routable interface. Set $QM_HTTP_TEST_TOKEN to a "
         "non-empty bearer token, or bind to loopback."},
        {"identity variable unset", "127.0.0.1:0", false, true, "t", std::nullopt,
         "validate HTTP read API auth trust model: QKRN-CONFIG-HTTP-IDENTITY-MISSING: serve.http.identity_token_env "
         "names $QM_HTTP_TEST_IDENTITY, but that env var is unset; refusing to start an HTTP read API with incomplete "
         "Kest component identity configuration."},
        {"127.1.2.3 is loopback", "127.1.2.3:0", false, false, std::nullopt, std::nullopt, ""},
        {"non-loopback with a token", "0.0.0.0:0", true, false, "t", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        // Both guards live until the end of the loop pass, so the row's environment is in place
        // for the whole of start and of the checks after it.
        ScopedEnv token(kTokenEnv, c.token);
        ScopedEnv identity(kIdentityEnv, c.identity);
        config::HttpReadConfig http = loopback_config();
        http.bind = c.bind ? config::SocketAddress::parse(*c.bind) : std::nullopt;
        http.allow_non_loopback = c.allow_non_loopback;
        // Only the variable's name goes into the settings. The row that names it without giving it
        // a value is refused even though its token is set.
        if (c.identity_env_configured) http.identity_token_env = kIdentityEnv;
        auto started = start(http);
        if (c.chain.empty()) {
            ASSERT_TRUE(started.ok()) << c.label << ": " << started.error().joined();
            // An ok result can still hold no server, as it does when the API is disabled, so both
            // layers are checked before the server is reached through them.
            ASSERT_TRUE(started->has_value()) << c.label;
            EXPECT_TRUE((*started)->stop().ok()) << c.label;
            continue;
        }
        ASSERT_FALSE(started.ok()) << c.label;
        EXPECT_EQ(started.error().joined(), c.chain) << c.label;
        // A port file here would mean that the start got past the checks. The directory is shared
        // by all rows, which is why the refused rows stand before those that start and could leave
        // a file behind.
        EXPECT_FALSE(std::filesystem::exists(port_file)) << c.label;
    }
}

// The bind address alone would be refused if the API were enabled, as the first row of the table
// shows. Here the result is ok and empty, so enabled is decided before the trust rules apply.
TEST_F(ServerTrust, DisabledStartsNothingWhateverElseIsSet) {
    ScopedEnv token(kTokenEnv, std::nullopt);
    config::HttpReadConfig http = loopback_config();
    http.enabled = false;
    http.bind = config::SocketAddress::parse("0.0.0.0:9400");
    http.identity_token_env = kIdentityEnv;
    auto started = start(http);
    ASSERT_TRUE(started.ok());
    EXPECT_FALSE(started->has_value());
}

TEST_F(ServerTrust, ModeAndStartUpEvents) {
    struct Case {
        std::optional<std::string> token, identity;
        bool identity_configured;
        HttpAuthMode mode;
        bool trust_warning;
    };
    // A configured identity gives Hmac with or without a token. In the last row the identity
    // variable has a value but the settings do not name it, so the token decides and the mode is
    // Bearer. Blanks around a token do not stop it from counting as one.
    const Case cases[] = {
        {std::nullopt, std::nullopt, false, HttpAuthMode::None, true},
        {" s3cret ", std::nullopt, false, HttpAuthMode::Bearer, false},
        {"s3cret", "k3y", true, HttpAuthMode::Hmac, false},
        {std::nullopt, "k3y", true, HttpAuthMode::Hmac, false},
        {"s3cret", "k3y", false, HttpAuthMode::Bearer, false},
    };
    for (const auto& c : cases) {
        ScopedEnv token(kTokenEnv, c.token);
        ScopedEnv identity(kIdentityEnv, c.identity);
        config::HttpReadConfig http = loopback_config();
        if (c.identity_configured) http.identity_token_env = kIdentityEnv;
        std::string log;
        base::log::capture_for_tests(&log, base::log::Filter::info());
        auto server = serve(http);
        // The capture holds the address of a string local to this loop pass, so it has to be
        // switched away before that string is destroyed. It also limits the log to what was
        // written during the start.
        base::log::capture_for_tests(nullptr, base::log::Filter::info());
        // The address is asked of the server because the configured port is 0 and the real one is
        // known only once it is bound.
        std::string fields = "bind=" + server.bound_address() + " auth=" + std::string(auth_mode_name(c.mode));
        EXPECT_EQ(server.auth_mode(), c.mode);
        std::size_t warn = log.find("[TRUST] HTTP API serving on loopback without authentication; any local process on "
                                    "this host can read the catalogue. Set identity_token_env or token_env for "
                                    "multi-tenant safety.");
        std::size_t info = log.find("Quillmark HTTP read API listening");
        ASSERT_NE(info, std::string::npos) << log;
        // The search begins at the listening message, so a match in the warning before it would
        // not count.
        EXPECT_NE(log.find(fields, info), std::string::npos) << log;
        EXPECT_EQ(warn != std::string::npos, c.trust_warning) << log;
        if (c.trust_warning) { EXPECT_LT(warn, info); }
        // The search uses the token without its surrounding blanks, so it finds both the trimmed
        // and the untrimmed form.
        EXPECT_EQ(log.find("s3cret"), std::string::npos);
        EXPECT_EQ(log.find("k3y"), std::string::npos);
        EXPECT_TRUE(server.stop().ok());
    }
}

} // namespace
} // namespace quillmark::http::testing
