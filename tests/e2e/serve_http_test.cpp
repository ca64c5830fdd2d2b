// `quillmark serve` with the HTTP read API on: what it logs and publishes, what it answers in
// each authentication mode, what it refuses at start, and what it leaves behind at the end.
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/ids/hash.h"
#include "base/json/json.h"
#include "support/http_client.h"
#include "support/project_index.h"
#include "support/python_index.h"
#include "support/serve_session.h"
#include "support/temp_dir.h"

namespace quillmark::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

// HttpServe searches stderr for this text. The warning of the unauthenticated mode comes first and
// also carries a bind field, but it lacks these words, so the search does not stop at it.
constexpr std::string_view kHttpListening = "Quillmark HTTP read API listening";
// Compared as a whole body, so a request with no Authorization header and one with a wrongly
// written scheme must get the same bytes.
constexpr std::string_view kUnauthenticated = R"({"error":"authentication required","code":"UNAUTHENTICATED"})";
constexpr std::string_view kFileUnknown = R"({"error":"file is not known to Quillmark","code":"NOT_FOUND"})";
// What the locator route answers a body it cannot read: the request got past authentication.
constexpr std::string_view kLocatorBody =
    R"({"error":"request body must be a JSON object {\"locator\": \"...\"}","code":"INVALID_PATH"})";

// `serve` on an open pipe, waited for until its listening event (or its end).
struct HttpServe {
    // Declared before port because the constructor reads the log of this session to fill port in.
    ServeSession session;
    // Stays 0 when serve ended, or the deadline passed, without a listening event on 127.0.0.1.
    // Tests assert it is not 0 before they send anything, and print the log if it is.
    std::uint16_t port = 0;

    // Polls in steps of 50 ms until the listening event is logged, the program ends or the
    // deadline passes. It reports no failure itself; the caller has to look at port. Whether the
    // program still runs is asked before the log is searched, so an event written just before an
    // exit is still found in the last round.
    HttpServe(const fs::path& root, const Env& env) : session({"--path", root.string()}, ProgramOptions{.env = env}) {
        auto until = std::chrono::steady_clock::now() + ServeSession::kDeadline;
        while (std::chrono::steady_clock::now() < until) {
            bool running = session.still_running_after(std::chrono::milliseconds(50));
            std::size_t at = session.err().find(kHttpListening);
            if (at != std::string::npos) {
                // The search starts at the event found above, not at the start of the log, where
                // the bind field of an earlier warning would match first.
                std::size_t bind = session.err().find("bind=127.0.0.1:", at);
                if (bind != std::string::npos) port = static_cast<std::uint16_t>(std::stoi(session.err().substr(bind + 15)));
                return;
            }
            if (!running) return;
        }
    }
};

// An analysed Python project for each test, with nothing yet said about HTTP. The member order
// matters: root and port_file are computed from python and must follow it.
struct ServeHttp : ::testing::Test {
    PythonIndex python;
    fs::path root = python.project.root();
    fs::path port_file = python.project.store() / "ephemeral.port";

    void SetUp() override {
        auto analyzed = python.project.analyze({});
        ASSERT_EQ(analyzed.status, 0) << analyzed.err;
    }
    // The argument is pasted below "http:", so the caller supplies four spaces of indentation and
    // a newline for each setting. It has to run before HttpServe, which starts the program at
    // once.
    void configure(const std::string& http) { write_file(root / "quillmark.yaml", "serve:\n  http:\n" + http); }
};

// Keeps the nine permission bits and drops the file type: a regular file with st_mode 0100600
// gives 0600. If stat fails, the expectation reports it and the zeroed struct makes the result 0.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

TEST_F(ServeHttp, WithoutAuthenticationItWarnsPublishesAndCleansUp) {
    configure("    enabled: true\n");
    HttpServe serve(root, {});
    ASSERT_NE(serve.port, 0) << serve.session.err();
    // The port is known only at run time, so the expected fields are built from the one HttpServe
    // read. Both log lines below must end in the same text.
    const std::string fields = "bind=127.0.0.1:" + std::to_string(serve.port) + " auth=none";
    const std::string& err = serve.session.err();
    std::size_t warn = err.find("WARN quillmark::http_read: [TRUST] HTTP API serving on loopback without "
                                "authentication; any local process on this host can read the catalogue. Set "
                                "identity_token_env or token_env for multi-tenant safety. " + fields);
    std::size_t info = err.find("INFO quillmark::http_read: Quillmark HTTP read API listening " + fields);
    ASSERT_NE(warn, std::string::npos) << err;
    ASSERT_NE(info, std::string::npos) << err;
    // Both offsets point into the same log, so a smaller one means the warning was written before
    // the listening event.
    EXPECT_LT(warn, info);

    EXPECT_EQ(read_file(port_file), std::to_string(serve.port) + "\n");
    // Owner may read and write, group and others nothing.
    EXPECT_EQ(mode_of(port_file), 0600u);
    std::string id = read_file(python.project.store() / "instance_id");
    // 36 characters of UUID and the closing newline. The capabilities answer carries the id
    // without the newline, hence substr(0, 36) below.
    ASSERT_EQ(id.size(), 37u);
    auto answer = http_exchange(serve.port, "GET", "/api/v1/_capabilities");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, R"({"registry_backend":true,"file_registry":true,"api_version":1,"instance_id":")" +
                                id.substr(0, 36) +
                                R"(","linkages":{"http":true},"sei":{"supported":true,"version":1},"taint_store":{"read_by_sei":true}})");

    // End of input is what tells serve to stop. The port file is looked for only after wait has
    // returned, because it may still be there while the program is shutting down.
    serve.session.close_stdin();
    EXPECT_EQ(serve.session.wait(), 0) << serve.session.err();
    EXPECT_FALSE(fs::exists(port_file));
}

TEST_F(ServeHttp, HealthAnswersWithoutCredentialsAndDoctorSeesTheLivePort) {
    configure("    enabled: true\n");
    // A token is set but the request below sends no header, so a 200 shows that /health is
    // answered ahead of authentication. Any other route tried this way in bearer mode would be a
    // 401, as the next test shows for files.
    HttpServe serve(root, {{"KEST_TOKEN", "s3cret"}});
    ASSERT_NE(serve.port, 0) << serve.session.err();
    auto answer = http_exchange(serve.port, "GET", "/health");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, R"({"status":"ok"})");

    // A second program, run while serve still holds the port. It has to come before close_stdin,
    // since a finished serve removes the port file that this message names.
    auto doctor = run_quillmark({"doctor", "--path", root.string(), "--format", "json"});
    auto report = base::parse_json(doctor.out);
    ASSERT_TRUE(report.ok()) << doctor.out;
    // The check is picked by its position, so a check added before it in the report moves this
    // index.
    EXPECT_EQ((*report)["checks"][7]["message"], "HTTP read API published on http://127.0.0.1:" +
                                                     std::to_string(serve.port) + " (.kest/quillmark/ephemeral.port)");
    serve.session.close_stdin();
    EXPECT_EQ(serve.session.wait(), 0) << serve.session.err();
}

// One session serves all the requests, so a refused one must leave the server fit to answer the
// next. The 404 and the 413 are the telling statuses: the first comes from behind authentication,
// the second from in front of it.
TEST_F(ServeHttp, BearerModeRefusesAndLimitsBeforeTheHandler) {
    configure("    enabled: true\n");
    HttpServe serve(root, {{"KEST_TOKEN", "s3cret"}});
    ASSERT_NE(serve.port, 0) << serve.session.err();
    EXPECT_THAT(serve.session.err(), HasSubstr("auth=bearer"));
    EXPECT_THAT(serve.session.err(), ::testing::Not(HasSubstr("WARN quillmark::http_read")));
    struct Case {
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
        std::string_view body;
    };
    // No header is refused, and so is the right token after a lower-case "bearer". Blanks after
    // the token are tolerated: that request gets as far as the file lookup, which does not know
    // pkg/a.py and says 404 instead of 401.
    const Case cases[] = {
        {{}, 401, kUnauthenticated},
        {{{"Authorization", "bearer s3cret"}}, 401, kUnauthenticated},
        {{{"Authorization", "Bearer s3cret  "}}, 404, kFileUnknown},
    };
    for (const auto& c : cases) {
        auto answer = http_exchange(serve.port, "GET", "/api/v1/files?path=pkg/a.py", c.headers);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        EXPECT_EQ(answer->body, c.body);
    }
    // One byte over 16 * 1024 = 16,384, and without credentials. A 413 rather than a 401 shows
    // that the length is checked before the token.
    auto too_long = http_exchange(serve.port, "POST", "/api/v1/files:resolve", {}, std::string(16'385, 'x'));
    ASSERT_TRUE(too_long);
    EXPECT_EQ(too_long->status, 413);
    EXPECT_EQ(too_long->header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(too_long->body, "length limit exceeded");
    // Exactly at the limit the body passes the length check, and the missing token then decides:
    // 401.
    auto at_limit = http_exchange(serve.port, "POST", "/api/v1/files:resolve", {}, std::string(16'384, 'x'));
    ASSERT_TRUE(at_limit);
    EXPECT_EQ(at_limit->status, 401);

    serve.session.close_stdin();
    EXPECT_EQ(serve.session.wait(), 0);
    // Looked for after wait, so that the log of the whole run is covered, shutdown included.
    EXPECT_THAT(serve.session.err(), ::testing::Not(HasSubstr("s3cret")));
}

TEST_F(ServeHttp, HmacModeTakesSignedRequestsOnce) {
    configure("    enabled: true\n    identity_token_env: KEST_IDENTITY\n");
    // Both secrets are given. The log must name hmac, so the identity key takes precedence over
    // the bearer token.
    HttpServe serve(root, {{"KEST_TOKEN", "s3cret"}, {"KEST_IDENTITY", "k3y"}});
    ASSERT_NE(serve.port, 0) << serve.session.err();
    EXPECT_THAT(serve.session.err(), HasSubstr("auth=hmac"));
    const std::string path = "/api/v1/identity/resolve";
    const std::string body = R"({"entity_id":"python:module:app"})";
    // Signs method, path, hex SHA-256 of the body, timestamp and nonce, joined by newlines with
    // none at the end. The timestamp and nonce are sent as headers too, for the server to rebuild
    // the same text; changing one of the parts, or their order, gives another signature and a 401.
    auto signed_by = [&](int64_t ts, const std::string& nonce) {
        std::string signing = "POST\n" + path + "\n" + base::sha256_hex(body) + "\n" + std::to_string(ts) + "\n" + nonce;
        return std::vector<std::pair<std::string, std::string>>{
            {"x-kest-component", "quillmark:" + base::hmac_sha256_hex("k3y", signing)},
            {"x-kest-timestamp", std::to_string(ts)},
            {"x-kest-nonce", nonce}};
    };
    int64_t now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The body has entity_id where the route wants locator. The 400 is therefore the route's own
    // complaint, which proves the signature was accepted without needing an entity that resolves.
    auto first = http_exchange(serve.port, "POST", path, signed_by(now, "n-1"), body);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 400);
    EXPECT_EQ(first->body, kLocatorBody);
    // The same signature, time and nonce as the accepted request, so the used nonce is what gets
    // it refused.
    EXPECT_EQ(http_exchange(serve.port, "POST", path, signed_by(now, "n-1"), body)->status, 401) << "resent";
    // A new nonce and a correct signature over the old time, so the age of 301 seconds is the one
    // thing left to refuse.
    EXPECT_EQ(http_exchange(serve.port, "POST", path, signed_by(now - 301, "n-2"), body)->status, 401) << "too old";
    // The bearer token is no second way in once hmac is on, although KEST_TOKEN is set.
    EXPECT_EQ(http_exchange(serve.port, "POST", path, {{"Authorization", "Bearer s3cret"}}, body)->status, 401);
    serve.session.close_stdin();
    EXPECT_EQ(serve.session.wait(), 0);
    EXPECT_THAT(serve.session.err(), ::testing::Not(HasSubstr("k3y")));
}

// allow_non_loopback permits the address as such, which leaves the missing authentication as the
// reason to refuse. The program ends by itself here, so it is run to its end instead of through
// HttpServe.
TEST(ServeHttpStart, NonLoopbackWithoutATokenIsRefused) {
    ProjectIndex index;
    write_file(index.project / "quillmark.yaml",
               "serve:\n  http:\n    enabled: true\n    bind: 0.0.0.0:9400\n    allow_non_loopback: true\n");
    auto run = run_quillmark({"serve", "--path", index.project.string()}, ProgramOptions{.env = {{"KEST_TOKEN", std::nullopt}}});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr("Error: start HTTP read API\n\nCaused by:\n"
                                   "    0: validate HTTP read API auth trust model\n"
                                   "    1: QKRN-CONFIG-HTTP-NO-AUTH: serve.http.bind 0.0.0.0:9400 is non-loopback "));
}

TEST(ServeHttpStart, APinnedPortInUseEndsServe) {
    ProjectIndex index;
    // Port 0 lets the system choose a free port. The holder keeps it until the end of the test, so
    // serve cannot bind it.
    HeldPort held(0);
    ASSERT_TRUE(held.fd.valid());
    write_file(index.project / "quillmark.yaml",
               "serve:\n  http:\n    enabled: true\n    bind: 127.0.0.1:" + std::to_string(held.port) + "\n");
    auto run = run_quillmark({"serve", "--path", index.project.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr("Error: start HTTP read API\n\nCaused by:\n    bind HTTP read API on 127.0.0.1:" +
                                   std::to_string(held.port) + ": Address already in use"));
    // A start that failed must not leave a port file pointing at someone else's listener.
    EXPECT_FALSE(fs::exists(index.project / ".kest/quillmark/ephemeral.port"));
}

// With no bind setting, a busy port is not fatal as it is for a pinned one: serve moves to another
// port and publishes that.
TEST(ServeHttpStart, APreferredPortInUseFallsBackAndPublishesTheRealOne) {
    ProjectIndex index;
    write_file(index.project / "quillmark.yaml", "serve:\n  http:\n    enabled: true\n");
    // The preferred port of this project, read from a first start.
    std::uint16_t preferred = 0;
    {
        // This session must have ended before the port is held below, or it would be holding the
        // port itself.
        HttpServe first(index.project, {});
        preferred = first.port;
        first.session.close_stdin();
        ASSERT_EQ(first.session.wait(), 0);
    }
    ASSERT_NE(preferred, 0);
    HeldPort held(preferred);
    // Between the end of the first serve and this line another process can take the port. That
    // says nothing about serve, so the test is skipped rather than failed.
    if (!held.fd.valid()) GTEST_SKIP() << "the preferred port was taken meanwhile";
    HttpServe serve(index.project, {});
    ASSERT_NE(serve.port, 0) << serve.session.err();
    EXPECT_NE(serve.port, preferred);
    EXPECT_EQ(read_file(index.project / ".kest/quillmark/ephemeral.port"), std::to_string(serve.port) + "\n");
    // A request to the published port shows that it is the one being listened on, not merely the
    // one written down.
    auto answer = http_exchange(serve.port, "GET", "/api/v1/_capabilities");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    serve.session.close_stdin();
    EXPECT_EQ(serve.session.wait(), 0);
}

TEST(ServeHttpStart, AnInstanceIdThatIsNoUuidEndsServe) {
    ProjectIndex index;
    const std::filesystem::path file = index.project / ".kest/quillmark/instance_id";
    write_file(file, "not-a-uuid\n");
    auto run = run_quillmark({"serve", "--path", index.project.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, ::testing::HasSubstr("Error: load Quillmark project instance ID\n\nCaused by:\n    invalid Quillmark "
                                              "instance ID in "));
    // The bad file is left as it was: serve neither replaces it with a new id nor trims it.
    EXPECT_EQ(read_file(file), "not-a-uuid\n");
}

} // namespace
} // namespace quillmark::testing
