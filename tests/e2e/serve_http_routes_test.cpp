// The file and linkage routes of `quillmark serve` on an analysed package whose pkg/a.py holds
// `def f(): pass` and `def h(): f()`.
#include <unistd.h>

#include <chrono>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/ids/hash.h"
#include "base/process/process.h"
#include "support/http_client.h"
#include "support/project_index.h"
#include "support/python_index.h"
#include "support/serve_session.h"

namespace quillmark::testing {
namespace {

namespace fs = std::filesystem;

// Runs a real server over HTTP on a small analysed package and compares status codes, headers and
// bodies, often byte for byte. The base fixture writes the sources, analyses them, lets a derived
// fixture change the project or the configuration, starts serve and learns the port from its log;
// the tests then talk to that port. The source text is a constant because tests hash it themselves
// to get the content hash and entity tag they expect. Derived fixtures cover an entity removed
// before the start and a server with taint-fact writes on, which another user of the machine also
// calls.
constexpr std::string_view kSource = "def f(): pass\ndef h(): f()\n";
// Has to match the server's log text: SetUp looks for the bound address only after this message.
constexpr std::string_view kRoutesListening = "Quillmark HTTP read API listening";

struct ServeHttpRoutes : ::testing::Test {
    PythonIndex python;
    // Taken from python, so it must be declared after it.
    fs::path root = python.project.root();
    // Declared after python, so it is destroyed first and the server is gone before the project it
    // serves. Null until SetUp has come as far as starting it.
    std::unique_ptr<ServeSession> session;
    std::uint16_t port = 0;

    // The order matters: the analysis has to fill the index before serve opens it, and
    // quillmark.yaml has to be there before the start because it switches the HTTP routes on. No
    // port is configured; the one in the log is used.
    void SetUp() override {
        write_file(root / "pkg/__init__.py", "");
        write_file(root / "pkg/a.py", std::string(kSource));
        auto analyzed = python.project.analyze({});
        ASSERT_EQ(analyzed.status, 0) << analyzed.err;
        before_serve();
        write_file(root / "quillmark.yaml", "serve:\n  http:\n    enabled: true\n" + extra_config());
        session = std::make_unique<ServeSession>(std::vector<std::string>{"--path", root.string()}, ProgramOptions{});
        auto until = std::chrono::steady_clock::now() + ServeSession::kDeadline;
        while (std::chrono::steady_clock::now() < until) {
            // Whether the process runs is taken before the log is read and checked only after the
            // search, so a server that logged its address and then ended is still recognised by
            // its line.
            bool running = session->still_running_after(std::chrono::milliseconds(50));
            std::size_t at = session->err().find(kRoutesListening);
            // The search for the address begins at the listening message, so an earlier bind= in
            // the log is not taken for it. When the message is not there yet, npos is passed on
            // and the loop waits again.
            std::size_t bind = at == std::string::npos ? at : session->err().find("bind=127.0.0.1:", at);
            if (bind != std::string::npos) {
                port = static_cast<std::uint16_t>(std::stoi(session->err().substr(bind + 15)));
                return;
            }
            ASSERT_TRUE(running) << session->err();
        }
        FAIL() << session->err();
    }

    // Appended right below `enabled: true`, so each line needs four spaces of indent to belong to
    // serve.http, and its own line end.
    virtual std::string extra_config() const { return ""; }
    // Runs after the first analysis and before the server starts, the place to change sources and
    // analyse again.
    virtual void before_serve() {}

    void TearDown() override {
        // GoogleTest calls TearDown also when SetUp failed, and then there may be no session to
        // end.
        if (!session) return;
        // The end of standard input is what asks serve to stop, with HTTP on as well; it must then
        // exit with 0.
        session->close_stdin();
        EXPECT_EQ(session->wait(), 0) << session->err();
    }
};

TEST_F(ServeHttpRoutes, FilesAnswerWithTheirTag) {
    // The content hash is the BLAKE3 of the file's bytes, the same text SetUp wrote.
    const std::string hash = base::blake3_hex(kSource);
    auto file = http_exchange(port, "GET", "/api/v1/files?path=pkg/a.py");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 200);
    EXPECT_EQ(file->body, fmt::format(R"({{"entity_id":"core:file:pkg/a.py","content_hash":"{}","canonical_path":"pkg/a.py",)"
                                      R"("language":"python"}})",
                                      hash));
    EXPECT_EQ(file->header("etag"), "\"" + hash + "\"");
    // The tag comes back in its weak form, W/ before the quotes, and still matches: If-None-Match
    // compares tags weakly, so the answer is 304 with no body.
    auto same = http_exchange(port, "GET", "/api/v1/files?path=pkg/a.py", {{"If-None-Match", "W/\"" + hash + "\""}});
    ASSERT_TRUE(same);
    EXPECT_EQ(same->status, 304);
    EXPECT_EQ(same->body, "");
    auto outside = http_exchange(port, "GET", "/api/v1/files?path=../x.py");
    ASSERT_TRUE(outside);
    EXPECT_EQ(outside->status, 400);
    EXPECT_EQ(outside->body, R"({"error":"path is outside project root","code":"PATH_OUTSIDE_PROJECT"})");
    // An unknown query parameter is refused instead of ignored, and the answer speaks of the query
    // although no a.py exists at the root.
    auto extra = http_exchange(port, "GET", "/api/v1/files?path=a.py&lang=py");
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->status, 400);
    EXPECT_EQ(extra->body, R"({"error":"query parameters are invalid","code":"INVALID_PATH"})");
}

TEST_F(ServeHttpRoutes, CallersOfAFunction) {
    auto callers = http_exchange(port, "GET", "/api/v1/entities/python:function:pkg.a.f/callers");
    ASSERT_TRUE(callers);
    EXPECT_EQ(callers->status, 200);
    // h calls f at one place, which makes one caller with one call site; total counts callers.
    EXPECT_EQ(callers->body, R"({"blocked_neighbor_count":0,"callers":[{"call_site_count":1,"confidence":"resolved",)"
                             R"("entity_id":"python:function:pkg.a.h"}],"entity_id":"python:function:pkg.a.f","total":1,)"
                             R"("truncated":false})");
    // Confidence names are matched with their case, so Resolved is not taken for resolved.
    auto cased = http_exchange(port, "GET", "/api/v1/entities/python:function:pkg.a.f/callers?confidence=Resolved");
    ASSERT_TRUE(cased);
    EXPECT_EQ(cased->status, 400);
    EXPECT_EQ(cased->body,
              R"({"error":"confidence must be one of: resolved, ambiguous, inferred, all","code":"INVALID_PATH"})");
    auto unknown = http_exchange(port, "GET", "/api/v1/entities/python:function:pkg.a.nope/callers");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
    EXPECT_EQ(unknown->body, R"({"error":"entity is not known to Quillmark","code":"NOT_FOUND"})");
}

TEST_F(ServeHttpRoutes, LocatorsResolveToTheirIdentity) {
    const std::vector<std::pair<std::string, std::string>> json = {{"Content-Type", "application/json"}};
    auto resolved = http_exchange(port, "POST", "/api/v1/identity/resolve", json, R"({"locator":"python:function:pkg.a.f"})");
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->status, 200);
    // ordered_json keeps the members in the order of the body; the plain json type sorts them and
    // would make the check of the key order below pass for any order.
    auto binding = nlohmann::ordered_json::parse(resolved->body);
    std::vector<std::string> keys;
    for (const auto& item : binding.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"alive", "content_hash", "current_locator", "sei"})) << resolved->body;
    EXPECT_EQ(binding["alive"], true);
    EXPECT_EQ(binding["current_locator"], "python:function:pkg.a.f");
    const std::string sei = binding["sei"].get<std::string>();
    ASSERT_TRUE(sei.starts_with("quillmark:eid:")) << sei;

    auto by_sei = http_exchange(port, "GET", "/api/v1/identity/sei/" + sei);
    ASSERT_TRUE(by_sei);
    // Both routes must give the same bytes for one binding, whether it was asked for by locator or
    // by SEI.
    EXPECT_EQ(by_sei->body, resolved->body);
    auto lineage = http_exchange(port, "GET", "/api/v1/identity/lineage/" + sei);
    ASSERT_TRUE(lineage);
    auto events = nlohmann::json::parse(lineage->body);
    // The project was analysed once, so the lineage holds just the birth, which has no old
    // locator.
    ASSERT_EQ(events["lineage"].size(), 1u) << lineage->body;
    EXPECT_EQ(events["lineage"][0]["event"], "born");
    EXPECT_EQ(events["lineage"][0]["new_locator"], "python:function:pkg.a.f");
    EXPECT_TRUE(events["lineage"][0]["old_locator"].is_null());
    EXPECT_EQ(events["sei"], sei);

    // The reserved prefix alone decides: x is no real identity, yet the answer is that an SEI was
    // given, not that the locator is unknown.
    auto refused = http_exchange(port, "POST", "/api/v1/identity/resolve", json, R"({"locator":"quillmark:eid:x"})");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(refused->body,
              R"x({"error":"not a valid locator: input is an SEI (reserved quillmark:eid: prefix)","code":"INVALID_PATH"})x");
    auto batch = http_exchange(port, "POST", "/api/v1/identity/resolve:batch", json,
                               R"({"locators":["python:function:pkg.a.h","x","python:function:pkg.a.nope","python:function:pkg.a.f","x"]})");
    ASSERT_TRUE(batch);
    auto document = nlohmann::json::parse(batch->body);
    // Repeated bad input is reported as often as it was sent: x was sent twice and is listed
    // twice.
    EXPECT_EQ(document["invalid"], nlohmann::json({"x", "x"}));
    EXPECT_EQ(document["not_found"], nlohmann::json({"python:function:pkg.a.nope"}));
    EXPECT_EQ(document["resolved"]["python:function:pkg.a.f"]["sei"], sei);
    // Compared in the raw body because parsing would sort the keys. h was requested before f, yet
    // f must come first, so the answer does not follow the order of the request.
    EXPECT_EQ(batch->body.find(R"("python:function:pkg.a.f")") < batch->body.find(R"("python:function:pkg.a.h")"), true);
    auto gone = http_exchange(port, "GET", "/api/v1/identity/sei/quillmark:eid:never");
    ASSERT_TRUE(gone);
    // An SEI that was never given out gets an ordinary answer, not alive and without lineage, in
    // place of an error body.
    EXPECT_EQ(gone->body, R"({"alive":false,"lineage":[],"sei":"quillmark:eid:never"})");
}

TEST_F(ServeHttpRoutes, TaintWritesAreOffByDefault) {
    // The body x is no JSON, yet the answer is the switched-off write API, so the switch decides
    // before the body matters.
    auto refused = http_exchange(port, "POST", "/api/tarnwick/taint-facts", {{"Content-Type", "application/json"}}, "x");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    EXPECT_EQ(refused->body, R"x({"error":"taint-fact write API is disabled (set serve.http.tarnwick_taint_write: true)","code":"WRITE_DISABLED"})x");
}

// h is taken out of pkg/a.py and analysed away before the server starts.
struct ServeHttpGoneEntity : ServeHttpRoutes {
    // Read while h still exists, since afterwards no entity row leads from the locator to it.
    std::string sei;
    void before_serve() override {
        // The SEI has to be fetched before the second analysis: the query goes by current_locator,
        // and h is about to lose its place in the index.
        sei = python.project.query("SELECT sei FROM sei_bindings WHERE current_locator = 'python:function:pkg.a.h'");
        write_file(root / "pkg/a.py", "def f(): pass\n");
        auto analyzed = python.project.analyze({});
        ASSERT_EQ(analyzed.status, 0) << analyzed.err;
    }
};

TEST_F(ServeHttpGoneEntity, AnOrphanedSeiStillAnswersItsLineage) {
    ASSERT_TRUE(sei.starts_with("quillmark:eid:")) << sei;
    // Makes sure the entity row is really gone, so the answers below can only come from the
    // identity records.
    EXPECT_EQ(python.project.count("SELECT count(*) FROM entities WHERE id = 'python:function:pkg.a.h'"), 0);
    auto by_sei = http_exchange(port, "GET", "/api/v1/identity/sei/" + sei);
    ASSERT_TRUE(by_sei);
    EXPECT_EQ(by_sei->status, 200);
    auto answer = nlohmann::json::parse(by_sei->body);
    EXPECT_EQ(answer["alive"], false) << by_sei->body;
    // The first analysis recorded the birth and the second the loss, in that order; the orphaned
    // event keeps the locator h had.
    ASSERT_EQ(answer["lineage"].size(), 2u) << by_sei->body;
    EXPECT_EQ(answer["lineage"][0]["event"], "born");
    EXPECT_EQ(answer["lineage"][1]["event"], "orphaned");
    EXPECT_EQ(answer["lineage"][1]["old_locator"], "python:function:pkg.a.h");
    auto lineage = http_exchange(port, "GET", "/api/v1/identity/lineage/" + sei);
    ASSERT_TRUE(lineage);
    EXPECT_EQ(nlohmann::json::parse(lineage->body)["lineage"], answer["lineage"]) << lineage->body;
}

// Turns on what the base fixture leaves off; the four spaces make it a sibling of enabled under
// serve.http.
struct ServeHttpTaintWrite : ServeHttpRoutes {
    std::string extra_config() const override { return "    tarnwick_taint_write: true\n"; }
};

// What curl, run as the unprivileged user nobody, is answered: the status and the body.
std::optional<std::pair<int, std::string>> exchange_as_nobody(std::uint16_t port, const std::string& method,
                                                              const std::string& path, const std::string& body) {
    // setpriv changes user and group and drops the extra groups before it runs curl, so the server
    // sees a connection owned by someone else. Becoming nobody takes the rights of root.
    base::ProcessSpec spec("setpriv");
    for (const char* arg : {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--", "curl", "-s", "-X"}) spec.arg(arg);
    // The -w text puts a line break and the status code behind the body, so both arrive on one
    // output stream.
    spec.arg(method).arg("-w").arg("\n%{http_code}").arg("-H").arg("Content-Type: application/json");
    if (!body.empty()) spec.arg("--data-binary").arg(body);
    spec.arg(fmt::format("http://127.0.0.1:{}{}", port, path));
    // The directory of the test may be closed to nobody, while / can be entered by any user.
    spec.cwd = "/";
    auto run = base::run_capture(spec, "", std::chrono::steady_clock::now() + std::chrono::seconds(30));
    // No value means that no answer was had, by a timeout or a failure of curl. A 401 is still an
    // answer, as curl exits with 0 for it unless told otherwise.
    if (!run.ok() || run->status.code() != 0) return std::nullopt;
    // The last line break is the one -w added, so line breaks in the body stay in the body: output
    // `{}`, a line break and 401 gives 401 and `{}`.
    std::size_t cut = run->stdout_bytes.rfind('\n');
    if (cut == std::string::npos) return std::nullopt;
    return std::pair{std::stoi(run->stdout_bytes.substr(cut + 1)), run->stdout_bytes.substr(0, cut)};
}

// Lets a test skip itself on a machine without these programs, where the helper would only return
// no value.
bool have_setpriv_and_curl() {
    return ::access("/usr/bin/setpriv", X_OK) == 0 && ::access("/usr/bin/curl", X_OK) == 0;
}

TEST_F(ServeHttpTaintWrite, WithoutCredentialsAnotherUserIsRefusedAndStoresNothing) {
    if (!have_setpriv_and_curl()) GTEST_SKIP() << "needs setpriv and curl";
    // The note is a text that occurs nowhere else in the project, so finding it in a later answer
    // proves that this fact was stored.
    const std::string fact = R"({"facts":[{"qualname":"pkg.a.f","tarnwick_json":{"note":"from another user"}}]})";
    const std::string refusal = R"({"error":"authentication required","code":"UNAUTHENTICATED"})";
    struct Case {
        const char* method;
        std::string path;
        std::string body;
    };
    // One write and three reads, so that reading is shown to need credentials as much as writing;
    // each must get the same refusal.
    const Case refused[] = {
        {"POST", "/api/tarnwick/taint-facts", fact},
        {"GET", "/api/v1/files?path=pkg/a.py", ""},
        {"GET", "/api/tarnwick/taint-facts?qualname=pkg.a.f", ""},
        {"GET", "/api/v1/entities/python:function:pkg.a.f/callers", ""},
    };
    for (const auto& c : refused) {
        auto answer = exchange_as_nobody(port, c.method, c.path, c.body);
        ASSERT_TRUE(answer) << c.path;
        EXPECT_EQ(answer->first, 401) << c.path;
        EXPECT_EQ(answer->second, refusal) << c.path;
    }
    // What tells a caller nothing of the project stays open to everyone.
    for (const char* open : {"/health", "/api/v1/_capabilities"}) {
        auto answer = exchange_as_nobody(port, "GET", open, "");
        ASSERT_TRUE(answer) << open;
        EXPECT_EQ(answer->first, 200) << open;
    }

    // Nothing was stored: the same user reads no fact, then writes one and reads it.
    const std::vector<std::pair<std::string, std::string>> json = {{"Content-Type", "application/json"}};
    // http_exchange connects from the test process itself, the user that also started the server,
    // and sends no credentials either.
    auto none = http_exchange(port, "GET", "/api/tarnwick/taint-facts?qualname=pkg.a.f");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->body.find("from another user"), std::string::npos) << none->body;
    auto file = http_exchange(port, "GET", "/api/v1/files?path=pkg/a.py");
    ASSERT_TRUE(file);
    // The same request was answered 401 for nobody, so the caller made the difference and not the
    // route.
    EXPECT_EQ(file->status, 200);
    auto written = http_exchange(port, "POST", "/api/tarnwick/taint-facts", json, fact);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->status, 200);
    // The very body refused above is accepted here, which shows that it was valid and that only
    // the caller kept it out.
    EXPECT_EQ(written->body, R"({"written":1,"unresolved_qualnames":[]})");
    auto read = http_exchange(port, "GET", "/api/tarnwick/taint-facts?qualname=pkg.a.f");
    ASSERT_TRUE(read);
    EXPECT_NE(read->body.find("from another user"), std::string::npos) << read->body;
}

// The race another user once won: a write sent and its socket closed at once, before the server
// looked at the connection, left a socket listed as uid 0, the user serve runs as here. Decided
// as each connection is taken, and only for a live socket, none of them gets in.
TEST_F(ServeHttpTaintWrite, AnotherUsersWritesClosedAtOnceStoreNothing) {
    if (!have_setpriv_and_curl()) GTEST_SKIP() << "needs setpriv and curl";
    const std::string body = R"({"facts":[{"qualname":"pkg.a.f","tarnwick_json":{"note":"closed at once"}}]})";
    base::ProcessSpec spec("setpriv");
    for (const char* arg : {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--", "/usr/bin/python3", "-c"})
        spec.arg(arg);
    // The script opens 200 connections one after another and closes each without reading an
    // answer, to give the race many chances. Python joins the adjacent byte strings before it
    // applies %, so %d receives the length of the body. The doubled backslashes leave the escapes
    // for Python to read.
    spec.arg("import socket, sys\n"
             "port, body = int(sys.argv[1]), sys.argv[2].encode()\n"
             "head = b'POST /api/tarnwick/taint-facts HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\n' \\\n"
             "    b'Content-Type: application/json\\r\\nContent-Length: %d\\r\\n\\r\\n' % len(body)\n"
             "for _ in range(200):\n"
             "    s = socket.create_connection(('127.0.0.1', port))\n"
             "    s.sendall(head + body)\n"
             "    s.close()\n");
    // With -c the script's own arguments start at sys.argv[1]: first the port, then the body.
    spec.arg(std::to_string(port)).arg(body);
    spec.cwd = "/";
    auto sent = base::run_capture(spec, "", std::chrono::steady_clock::now() + std::chrono::seconds(60));
    ASSERT_TRUE(sent.ok());
    // Success means that every connect and send went through; had the script failed early, the
    // missing fact below would prove nothing.
    ASSERT_TRUE(sent->status.success()) << sent->stderr_bytes;

    auto read = http_exchange(port, "GET", "/api/tarnwick/taint-facts?qualname=pkg.a.f");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->status, 200);
    // As the script reads no answers, the store is the only witness: one accepted write out of 200
    // would show its note here.
    EXPECT_EQ(read->body.find("closed at once"), std::string::npos) << read->body;
}

TEST_F(ServeHttpTaintWrite, FactsAreStoredAndReadBack) {
    const std::vector<std::pair<std::string, std::string>> json = {{"Content-Type", "application/json"}};
    auto written = http_exchange(port, "POST", "/api/tarnwick/taint-facts", json,
                                 R"({"facts":[{"qualname":"pkg.a.f","tarnwick_json":{"t": 1.50}},{"qualname":"pkg.nope","tarnwick_json":{}}]})");
    ASSERT_TRUE(written);
    EXPECT_EQ(written->status, 200);
    // An unknown qualname does not fail the batch: the known one is written and the other is
    // handed back by name.
    EXPECT_EQ(written->body, R"({"written":1,"unresolved_qualnames":["pkg.nope"]})");
    const std::string hash = base::blake3_hex(kSource);
    // The tail shared by both read forms. The fact must come back as written, with its space and
    // 1.50; a parse and dump would give 1.5. Doubled braces are fmt's way to write a single one.
    const std::string fact = fmt::format(R"("tarnwick_json":{{"t": 1.50}},"current_content_hash":"{}","exists":true}})", hash);
    auto read = http_exchange(port, "GET", "/api/tarnwick/taint-facts?qualname=pkg.a.f");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->body, R"({"qualname":"pkg.a.f",)" + fact);

    auto resolved = http_exchange(port, "POST", "/api/v1/identity/resolve", json, R"({"locator":"python:function:pkg.a.f"})");
    ASSERT_TRUE(resolved);
    const std::string sei = nlohmann::json::parse(resolved->body)["sei"].get<std::string>();
    auto by_sei = http_exchange(port, "POST", "/api/tarnwick/taint-facts/by-sei", json, R"({"seis":[")" + sei + R"("]})");
    ASSERT_TRUE(by_sei);
    // The same fact as above under another key: one object with qualname there, an array with an
    // object per SEI here.
    EXPECT_EQ(by_sei->body, R"([{"sei":")" + sei + R"(",)" + fact + "]");

    auto missing = http_exchange(port, "POST", "/api/tarnwick/taint-facts:batch-get", json, "{}");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 400);
    EXPECT_EQ(missing->body, R"({"error":"Failed to deserialize the JSON body into the target type: missing field `qualnames` at line 1 column 2","code":"INVALID_PATH"})");
    std::string many = R"({"qualnames":[)";
    // The first name gets no comma. All 2001 names are the same x, so the limit counts names as
    // sent and not distinct ones.
    for (int i = 0; i < 2001; ++i) many += (i ? "," : "") + std::string(R"("x")");
    auto over = http_exchange(port, "POST", "/api/tarnwick/taint-facts:batch-get", json, many + "]}");
    ASSERT_TRUE(over);
    EXPECT_EQ(over->status, 413);
    EXPECT_EQ(over->body, R"({"error":"too many qualnames in one request","code":"BATCH_TOO_LARGE"})");
    // The project is checked even when the list of names is empty, so a caller bound to another
    // project is told at once.
    auto other = http_exchange(port, "POST", "/api/tarnwick/taint-facts:batch-get", json, R"({"project":"other","qualnames":[]})");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 403);
    EXPECT_EQ(nlohmann::json::parse(other->body)["code"], "PROJECT_MISMATCH");
}

} // namespace
} // namespace quillmark::testing
