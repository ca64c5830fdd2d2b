// The file and linkage routes over real connections, on a small index written row by row: a
// file read from disk, a blocked file and neighbour, ambiguous edges, a self-call.
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/ids/hash.h"
#include "support/log_capture.h"
#include "support/sanitizers.h"
#include "http/routes/linkages.h"
#include "storage/support/statement_texts.h"
#include "storage/writer/writer_channel.h"
#include "http/support/server_support.h"

namespace quillmark::http::testing {
namespace {

namespace fs = std::filesystem;
using quillmark::testing::http_exchange;

// Bound as ?7 by insert(), which uses it for both created_at and updated_at, so seeded entities
// all carry one fixed time.
constexpr std::string_view kStamp = "2026-01-01T00:00:00.000Z";
// The bearer value has to equal the one each test puts in kTokenEnv. The tests set that variable
// before they call serve(), so keep that order when adding one.
const Headers kAuth = {{"Authorization", "Bearer s3cret"}};

// Missing parent directories are created first. The stream is a temporary, so it is flushed and
// closed when the statement ends, and the bytes are in the file before a later request or hash
// check looks at it. An existing file is truncated.
void write_file(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// SetUp() seeds the index and the files before a server exists; a test may then change rows or
// files and call serve(). GoogleTest builds a new fixture object for each test, so edges starts
// again at 0. The expected counts and orders in the tests follow from the rows inserted here, so a
// new entity or edge can change several of them.
struct Routes : ServedProject {
    fs::path root;
    std::string hash_a;
    // Number of edges inserted so far, which doubles as the start byte of the latest one. It is
    // incremented before use, so the first edge spans bytes 1 to 2 and the second 2 to 3.
    std::int64_t edges = 0;

    // The base class goes first because dir and db, used below, are inherited from it.
    void SetUp() override {
        ServedProject::SetUp();
        // Links in the temporary directory's own path are resolved here, so the absolute paths
        // stored in the index and the absolute path sent in a query have one spelling.
        root = fs::canonical(dir.path());
        write_file(root / "pkg/a.py", "def f(): pass\ndef h(): f()\n");
        write_file(root / "pkg/secret.py", "key = 1\n");
        write_file(root / "Makefile", "all:\n");
        // Must be computed from exactly the bytes written to pkg/a.py above. The index row for
        // that file gets no hash, so the hash a response shows for it has to come from the file on
        // disk.
        hash_a = base::blake3_hex("def f(): pass\ndef h(): f()\n");
        storage::Connection conn = quillmark::testing::open_index(db);
        // Takes a path relative to the root and stores it as an absolute one, while the id keeps
        // the relative form that responses show as canonical_path.
        auto file = [&](std::string id, std::string path, std::string properties, std::string hash) {
            insert(conn, id, "file", (root / path).string(), properties, hash);
        };
        file("core:file:pkg/a.py", "pkg/a.py", "{}", "");
        // This row alone has a stored hash, "stored". The blocked-file test sends it back as an
        // entity tag to show that a match does not get past the block.
        file("core:file:pkg/secret.py", "pkg/secret.py", R"({"briefing_blocked":"secret_scan"})", "stored");
        file("core:file:Makefile", "Makefile", "{}", "");
        // These functions have no source path, so a taint fact on one of them is answered without
        // current_content_hash unless a test first gives it a path.
        for (const char* fn : {"f", "h", "g", "loop", "lonely", "amb"})
            insert(conn, fmt::format("python:function:pkg.a.{}", fn), "function", "", "{}", "");
        insert(conn, "python:function:pkg.a.hidden", "function", "", R"({"briefing_blocked":"secret_scan"})", "");
        // The first name calls the second. With the two edges below, f has three callers: h and g
        // are listed, and hidden is blocked, so responses for f give total 2 and
        // blocked_neighbor_count 1.
        edge(conn, "h", "f", "resolved", "");
        edge(conn, "g", "f", "resolved", "");
        edge(conn, "hidden", "f", "resolved", "");
        // A self-call has to show up from both ends: loop is listed once among its own callers and
        // once among its own callees.
        edge(conn, "loop", "loop", "resolved", "");
        // Stands for h and for a target that names no entity.
        edge(conn, "amb", "g", "ambiguous", R"({"candidates":["python:function:pkg.a.h","python:function:pkg.a.ghost"]})");
        // Second link from amb to h, next to the candidate named in the ambiguous edge. With
        // inferred edges included, h therefore has two call sites instead of one.
        edge(conn, "amb", "h", "inferred", "");
    }

    // The plugin id is cut from the entity id up to its first colon, so "python:function:pkg.a.f"
    // gives "python" and "core:file:Makefile" gives "core". A failed ASSERT here leaves this
    // helper but not its caller, so SetUp() would carry on with the row missing.
    static void insert(storage::Connection& conn, const std::string& id, const std::string& kind, const std::string& path,
                       const std::string& properties, const std::string& hash) {
        // ?1 fills id, name and short_name alike. NULLIF turns an empty path or hash into NULL,
        // which lets callers pass "" for a column that should have no value.
        auto stmt = conn.prepare(
            "INSERT INTO entities (id, plugin_id, kind, name, short_name, source_file_path, properties, content_hash, "
            "created_at, updated_at) VALUES (?1, ?2, ?3, ?1, ?1, NULLIF(?4, ''), ?5, NULLIF(?6, ''), ?7, ?7)");
        ASSERT_TRUE(stmt.ok());
        ASSERT_TRUE(stmt->bind_all(id, id.substr(0, id.find(':')), kind, path, properties, hash, kStamp).ok());
        ASSERT_TRUE(stmt->step().ok()) << id;
    }

    // Each edge at its own byte range, so that every one is a call site of its own.
    void edge(storage::Connection& conn, const std::string& from, const std::string& to, const std::string& confidence,
              const std::string& properties) {
        // The placeholders take properties before confidence, the reverse of the helper's
        // parameter order, so the bind call below swaps them. The end byte is derived from the
        // start, so one counter is enough to keep the ranges apart.
        auto stmt = conn.prepare(
            "INSERT INTO edges (kind, from_id, to_id, properties, confidence, source_byte_start, source_byte_end) "
            "VALUES ('calls', ?1, ?2, NULLIF(?3, ''), ?4, ?5, ?5 + 1)");
        ASSERT_TRUE(stmt.ok());
        ASSERT_TRUE(stmt->bind_all("python:function:pkg.a." + from, "python:function:pkg.a." + to, properties, confidence,
                                   ++edges)
                        .ok());
        ASSERT_TRUE(stmt->step().ok()) << from << ">" << to;
    }
};

// The message is pasted in without JSON escaping. A message that contains quotes must arrive
// already escaped, as the "request body must be a JSON object" ones do. The bodies are compared as
// text, so the order of error and code matters.
std::string error_body(std::string_view message, std::string_view code) {
    return fmt::format(R"({{"error":"{}","code":"{}"}})", message, code);
}

// One file is asked for under several spellings, all of which must give the same body. The rest
// separates paths outside the root, paths the index does not know, blank paths and malformed
// queries, each with its own message.
TEST_F(Routes, GetFileAnswersEachPathForm) {
    ScopedEnv token(kTokenEnv, "s3cret");
    auto server = serve(loopback_config());
    // The link stands beside the root and points at it. A path through it reaches the real
    // pkg/a.py, yet the request is expected to be refused as outside the project.
    fs::create_symlink(root, root.parent_path() / (root.filename().string() + "-link"));
    const std::string linked = (root.parent_path() / (root.filename().string() + "-link")).string();
    // In a fmt format string a doubled brace prints as one brace; the single pair is where the
    // hash goes.
    const std::string found_a = fmt::format(
        R"({{"entity_id":"core:file:pkg/a.py","content_hash":"{}","canonical_path":"pkg/a.py","language":"python"}})", hash_a);
    const std::string outside = error_body("path is outside project root", "PATH_OUTSIDE_PROJECT");
    const std::string unknown = error_body("file is not known to Quillmark", "NOT_FOUND");
    const std::string invalid = error_body("query parameters are invalid", "INVALID_PATH");
    const std::string blank = error_body("path query parameter must not be blank", "INVALID_PATH");
    struct Case {
        std::string query;
        int status;
        std::string body;
    };
    // "%20pkg/a.py" keeps its leading space and so names an unknown file (404), while "%20" alone
    // counts as blank (400). A missing path is also blank, but an unknown or repeated key makes
    // the whole query invalid. In the Makefile case "%20make+" decodes to " make ", and the
    // response shows it trimmed to "make".
    const Case cases[] = {
        {"?path=pkg/a.py", 200, found_a},
        {"?path=pkg/../pkg/a.py", 200, found_a},
        {"?path=./pkg/a.py", 200, found_a},
        {"?path=" + (root / "pkg/a.py").string(), 200, found_a},
        {"?path=../x.py", 400, outside},
        {"?path=/etc/passwd", 400, outside},
        {"?path=" + linked + "/pkg/a.py", 400, outside},
        {"?path=%20pkg/a.py", 404, unknown},
        {"?path=pkg/nope.py", 404, unknown},
        {"", 400, blank},
        {"?path=%20", 400, blank},
        {"?path=a.py&lang=py", 400, invalid},
        {"?path=a.py&path=b.py", 400, invalid},
        {"?path=Makefile&language=%20make+", 200,
         fmt::format(R"({{"entity_id":"core:file:Makefile","content_hash":"{}","canonical_path":"Makefile","language":"make"}})",
                     base::blake3_hex("all:\n"))},
        {"?path=pkg/secret.py", 403, error_body("entity is briefing-blocked and cannot be exposed", "BRIEFING_BLOCKED")},
    };
    // The ASSERT guards the dereferences below it. The bodies are compared byte for byte, so a
    // changed key order fails as surely as a changed value.
    for (const auto& c : cases) {
        auto answer = http_exchange(server.port(), "GET", "/api/v1/files" + c.query, kAuth);
        ASSERT_TRUE(answer) << c.query;
        EXPECT_EQ(answer->status, c.status) << c.query;
        EXPECT_EQ(answer->body, c.body) << c.query;
    }
    // The link lies next to the root and not in it, so the test removes it itself.
    fs::remove(root.parent_path() / (root.filename().string() + "-link"));
}

// The index row for pkg/a.py stays the same throughout; what changes is the thing found at that
// path on disk. An indexed path alone must therefore not be enough to get an answer.
TEST_F(Routes, GetFileReadsOnlyRegularFilesInsideTheRoot) {
    ScopedEnv token(kTokenEnv, "s3cret");
    auto server = serve(loopback_config());
    quillmark::testing::TempDir elsewhere;
    write_file(elsewhere / "x.py", "outside\n");
    // A FIFO, a deleted file and a directory share this general body, which does not tell the
    // client what was found at the path.
    const std::string failed = error_body("file lookup failed", "STORAGE_ERROR");
    struct Case {
        std::string what;
        std::function<void()> arrange;
        int status;
        std::string body;
    };
    // The cases run in order on one root, and each begins by removing what the one before it left
    // at pkg/a.py. After the deleted-file case nothing is left, which is fine: fs::remove returns
    // false for a missing path and does not throw. The FIFO has no writer, and a plain blocking
    // open for reading would wait for one, so the 500 also shows that the request does not hang.
    const Case cases[] = {
        {"a symbolic link out of the root", [&] { fs::remove(root / "pkg/a.py"); fs::create_symlink(elsewhere / "x.py", root / "pkg/a.py"); },
         400, error_body("path is outside project root", "PATH_OUTSIDE_PROJECT")},
        {"a FIFO", [&] { fs::remove(root / "pkg/a.py"); ASSERT_EQ(::mkfifo((root / "pkg/a.py").c_str(), 0600), 0); }, 500, failed},
        {"a deleted file", [&] { fs::remove(root / "pkg/a.py"); }, 500, failed},
        {"a directory", [&] { fs::remove(root / "pkg/a.py"); fs::create_directory(root / "pkg/a.py"); }, 500, failed},
    };
    for (const auto& c : cases) {
        // The disk is changed while the server is running, so the answer has to reflect the file's
        // state at the time of the request.
        c.arrange();
        auto answer = http_exchange(server.port(), "GET", "/api/v1/files?path=pkg/a.py", kAuth);
        ASSERT_TRUE(answer) << c.what;
        EXPECT_EQ(answer->status, c.status) << c.what;
        EXPECT_EQ(answer->body, c.body) << c.what;
    }
}

// The entity tag is the content hash in double quotes. A matching If-None-Match gives 304, and
// anything that is not a well-formed match falls back to a full 200.
TEST_F(Routes, GetFileTagsAndConditions) {
    ScopedEnv token(kTokenEnv, "s3cret");
    auto server = serve(loopback_config());
    const std::string tag = "\"" + hash_a + "\"";
    struct Case {
        std::string if_none_match;
        int status;
    };
    // A weak tag matches as well as a strong one, "*" matches, and a list matches if one member
    // does, even with spaces round the comma. Near misses get 200: the hash without quotes, a
    // lower-case "w/" prefix, and a correct tag followed by a stray non-ASCII byte.
    const Case cases[] = {
        {tag, 304},
        {"W/" + tag, 304},
        {"*", 304},
        {"\"other\" ,  W/" + tag, 304},
        {hash_a, 200},
        {"w/" + tag, 200},
        {tag + "\x80", 200},
    };
    for (const auto& c : cases) {
        // kAuth is shared and const, so each case adds its condition to a fresh copy and no header
        // carries over to the next one.
        Headers headers = kAuth;
        headers.emplace_back("If-None-Match", c.if_none_match);
        auto answer = http_exchange(server.port(), "GET", "/api/v1/files?path=pkg/a.py", headers);
        ASSERT_TRUE(answer) << c.if_none_match;
        EXPECT_EQ(answer->status, c.status) << c.if_none_match;
        // The current tag is expected on the 304 as well as on the 200, so a client can keep using
        // it after either.
        EXPECT_EQ(answer->header("etag"), tag) << c.if_none_match;
        if (c.status == 304) { EXPECT_EQ(answer->body, "") << c.if_none_match; }
    }
}

// "stored" is the hash in the blocked file's row, so the condition sent here would match. The
// expected 403 shows that the block wins over the tag comparison; a 304 would confirm the content
// to the client.
TEST_F(Routes, ABlockedFileIsRefusedAndLoggedEvenWhenItsTagMatches) {
    ScopedEnv token(kTokenEnv, "s3cret");
    auto server = serve(loopback_config());
    // Created before the request, so that the log lines of the refusal are caught.
    quillmark::testing::LogCapture logs;
    auto answer = http_exchange(server.port(), "GET", "/api/v1/files?path=pkg/secret.py",
                                {{"Authorization", "Bearer s3cret"}, {"If-None-Match", "\"stored\""}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 403);
    // The log has to carry the refusal, the path and the reason from the row's briefing_blocked
    // property. The response body for a blocked entity gives no such reason.
    EXPECT_TRUE(logs.contains("refusing to expose briefing-blocked entity")) << logs.lines();
    EXPECT_TRUE(logs.contains("pkg/secret.py")) << logs.lines();
    EXPECT_TRUE(logs.contains("secret_scan")) << logs.lines();
}

// Covers paging, the confidence filter, blocked neighbours and malformed queries on the edges that
// SetUp() inserts. Neighbours are expected in id order, g before h, although the edge from h was
// inserted first.
TEST_F(Routes, LinkagesOnePageAtATime) {
    ScopedEnv token(kTokenEnv, "s3cret");
    auto server = serve(loopback_config());
    const std::string g = R"({"call_site_count":1,"confidence":"resolved","entity_id":"python:function:pkg.a.g"})";
    const std::string h = R"({"call_site_count":1,"confidence":"resolved","entity_id":"python:function:pkg.a.h"})";
    const std::string amb_h_ambiguous = R"({"call_site_count":1,"confidence":"ambiguous","entity_id":"python:function:pkg.a.h"})";
    // Expected once inferred edges are included: the ambiguous edge that names h as a candidate
    // and the direct inferred edge make two call sites. They are merged into one entry, reported
    // as "ambiguous".
    const std::string amb_h_both = R"({"call_site_count":2,"confidence":"ambiguous","entity_id":"python:function:pkg.a.h"})";
    const std::string amb_g = R"({"call_site_count":1,"confidence":"ambiguous","entity_id":"python:function:pkg.a.g"})";
    // Builds the whole response for one entity. total is the number of visible neighbours before
    // paging and blocked is counted apart from it, so neither changes with limit or offset. The
    // arguments follow the order of the placeholders in the JSON, not the order of the parameters.
    auto single = [](std::string_view key, std::string_view id, std::uint64_t blocked, std::string list, int total, bool truncated) {
        return fmt::format(R"({{"blocked_neighbor_count":{},"{}":[{}],"entity_id":"python:function:pkg.a.{}","total":{},"truncated":{}}})",
                           blocked, key, list, id, total, truncated);
    };
    const std::string bad_confidence = error_body("confidence must be one of: resolved, ambiguous, inferred, all", "INVALID_PATH");
    const std::string bad_query = error_body("query parameters are invalid", "INVALID_PATH");
    struct Case {
        std::string target;
        int status;
        std::string body;
    };
    // f has two visible callers, so limit=1 returns g and is truncated, offset=1 returns h and is
    // not, and limit=0 is an empty but truncated page. "%2B5" decodes to "+5" and is read as 5.
    // 4294967295, the largest 32-bit unsigned value, is accepted for both numbers; one more is
    // refused. Without a confidence parameter amb has no callees, since its edges are ambiguous
    // and inferred. The target ghost is neither listed nor counted.
    const Case cases[] = {
        {"f/callers", 200, single("callers", "f", 1, g + "," + h, 2, false)},
        {"f/callers?limit=1", 200, single("callers", "f", 1, g, 2, true)},
        {"f/callers?limit=0", 200, single("callers", "f", 1, "", 2, true)},
        {"f/callers?offset=1&limit=%2B5", 200, single("callers", "f", 1, h, 2, false)},
        {"f/callers?limit=+5", 400, bad_query}, // "+" is a space in a query string
        {"f/callers?limit=500", 200, single("callers", "f", 1, g + "," + h, 2, false)},
        {"f/callers?offset=2", 200, single("callers", "f", 1, "", 2, false)},
        {"f/callers?offset=4294967295&limit=4294967295", 200, single("callers", "f", 1, "", 2, false)},
        {"loop/callers", 200, single("callers", "loop", 0, R"({"call_site_count":1,"confidence":"resolved","entity_id":"python:function:pkg.a.loop"})", 1, false)},
        {"loop/callees", 200, single("callees", "loop", 0, R"({"call_site_count":1,"confidence":"resolved","entity_id":"python:function:pkg.a.loop"})", 1, false)},
        {"lonely/callers", 200, single("callers", "lonely", 0, "", 0, false)},
        {"amb/callees", 200, single("callees", "amb", 0, "", 0, false)},
        {"amb/callees?confidence=ambiguous", 200, single("callees", "amb", 0, amb_g + "," + amb_h_ambiguous, 2, false)},
        {"amb/callees?confidence=inferred", 200, single("callees", "amb", 0, amb_g + "," + amb_h_both, 2, false)},
        {"amb/callees?confidence=all", 200, single("callees", "amb", 0, amb_g + "," + amb_h_both, 2, false)},
        {"h/callers?confidence=ambiguous", 200,
         single("callers", "h", 0, R"({"call_site_count":1,"confidence":"ambiguous","entity_id":"python:function:pkg.a.amb"})", 1, false)},
        {"f/callers?confidence=Resolved", 400, bad_confidence},
        {"f/callers?limit=", 400, bad_query},
        {"f/callers?limit=-1", 400, bad_query},
        {"f/callers?limit=1&limit=2", 400, bad_query},
        {"f/callers?Limit=1", 400, bad_query},
        {"f/callers?confidence=all&foo=1", 400, bad_query},
        {"f/callers?limit=4294967296", 400, bad_query},
        {"nope/callers", 404, error_body("entity is not known to Quillmark", "NOT_FOUND")},
        {"hidden/callees", 403, error_body("entity is briefing-blocked and cannot be exposed", "BRIEFING_BLOCKED")},
    };
    for (const auto& c : cases) {
        // The colons of the entity id are sent as they are here; a separate test sends them
        // percent-encoded.
        auto answer = http_exchange(server.port(), "GET", "/api/v1/entities/python:function:pkg.a." + c.target, kAuth);
        ASSERT_TRUE(answer) << c.target;
        EXPECT_EQ(answer->status, c.status) << c.target;
        EXPECT_EQ(answer->body, c.body) << c.target;
    }
}

// The neighbours' marks are read by the IN-list, 500 ids a statement, never one by one: 10,000
// callers (every 100th blocked) take 20 such reads, and the route answers all of them.
TEST_F(Routes, ManyCallersAreMarkedInChunksOfFiveHundred) {
    QM_SKIP_UNDER_THREAD_SANITIZER("10,000 callers take longer than the request time-out to read");
    constexpr int kCallers = 10'000;
    {
        storage::Connection conn = quillmark::testing::open_index(db);
        // One transaction covers all 20,000 inserts, which avoids a commit for each row.
        ASSERT_TRUE(conn.execute_batch("BEGIN").ok());
        for (int i = 0; i < kCallers; ++i) {
            // Five digits with leading zeros make the text order of the ids equal to their numeric
            // order. The check on the first page below relies on that.
            std::string name = fmt::format("many{:05}", i);
            // Callers 0, 100, 200 and so on are blocked, which makes 100 of the 10,000.
            insert(conn, "python:function:pkg.a." + name, "function", "",
                   i % 100 == 0 ? R"({"briefing_blocked":"secret_scan"})" : "{}", "");
            edge(conn, name, "lonely", "resolved", "");
        }
        ASSERT_TRUE(conn.execute_batch("COMMIT").ok());
    }
    storage::Connection conn = quillmark::testing::open_index(db);
    // Attached after the connection is opened and just before the call, so the statements counted
    // are those of collect_linkages() and not those of the seeding above, which used another
    // connection.
    storage::testing::StatementTexts started(conn);
    // Called directly and not over HTTP, so that its statements run on the connection being
    // watched.
    auto outcome = collect_linkages(conn, "python:function:pkg.a.lonely", LinkageDirection::Callers,
                                    storage::EdgeConfidence::Resolved);
    ASSERT_TRUE(outcome.ok()) << outcome.error().joined();
    // The outcome is a variant, and a successful call can still hold something other than a list.
    // The null check below has to come before the list is used.
    const auto* list = std::get_if<LinkageList>(&*outcome);
    ASSERT_NE(list, nullptr);
    // 10,000 callers less 100 blocked ones leaves 9,900 entries; the blocked ones appear just in
    // the count on the next line.
    EXPECT_EQ(list->entries.size(), std::size_t{kCallers - kCallers / 100});
    EXPECT_EQ(list->blocked_neighbor_count, std::uint64_t{kCallers / 100});
    // 10,000 ids at 500 a statement is exactly 20 reads. The blocked callers are among those ids,
    // because their marks are what the reads look up.
    EXPECT_EQ(started.containing("SELECT id, briefing_blocked FROM entities WHERE id IN ("), 20);
    EXPECT_LE(started.containing(""), 25) << "no read runs once per neighbour";

    ScopedEnv token(kTokenEnv, "s3cret");
    auto server = serve(loopback_config());
    auto answer = http_exchange(server.port(), "GET", "/api/v1/entities/python:function:pkg.a.lonely/callers?limit=1", kAuth);
    ASSERT_TRUE(answer);
    // many00000 is blocked, so the first entry of the page is many00001. The counts still cover
    // the whole set, 9,900 visible and 100 blocked, although one entry is returned.
    EXPECT_EQ(answer->body, fmt::format(R"({{"blocked_neighbor_count":{},"callers":[{{"call_site_count":1,"confidence":"resolved",)"
                                        R"("entity_id":"python:function:pkg.a.many00001"}}],)"
                                        R"("entity_id":"python:function:pkg.a.lonely","total":{},"truncated":true}})",
                                        kCallers / 100, kCallers - kCallers / 100));
}

// "%3A" is a colon, so the id must be decoded before it is looked up; the response then shows it
// in decoded form.
TEST_F(Routes, ALinkagePathParameterIsPercentDecoded) {
    ScopedEnv token(kTokenEnv, "s3cret");
    auto server = serve(loopback_config());
    auto answer = http_exchange(server.port(), "GET", "/api/v1/entities/python%3Afunction%3Apkg.a.lonely/callers", kAuth);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body,
              R"({"blocked_neighbor_count":0,"callers":[],"entity_id":"python:function:pkg.a.lonely","total":0,"truncated":false})");
    // The byte FF cannot occur in valid UTF-8, so this is a bad request (400) and not an unknown
    // entity (404).
    auto bad = http_exchange(server.port(), "GET", "/api/v1/entities/%FF/callers", kAuth);
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
}

// The batch form takes its ids, confidence and limit from a JSON body. It answers with two maps
// keyed by entity id, where the single route gives a list and a total.
TEST_F(Routes, LinkagesForABatchOfEntities) {
    ScopedEnv token(kTokenEnv, "s3cret");
    auto server = serve(loopback_config());
    // The content type matters: the last case sends a body without this header and gets the same
    // refusal as malformed JSON.
    Headers json = kAuth;
    json.emplace_back("Content-Type", "application/json");
    // The raw string keeps the backslashes, so the quotes are already escaped when error_body()
    // pastes the message into JSON.
    const std::string bad_body = error_body(R"(request body must be a JSON object {\"entity_ids\": [...]})", "INVALID_PATH");
    // Has two things wrong with it, 51 ids and an unknown confidence. The expected answer is the
    // size error, so the size is checked before the confidence.
    std::string fifty_one = R"({"confidence":"Nope","entity_ids":[)";
    std::string fifty = R"({"entity_ids":[)";
    for (int i = 0; i < 51; ++i) fifty_one += (i ? "," : "") + std::string("\"x\"");
    // The same id fifty times: the largest batch shown to be accepted, and one whose repeats must
    // come back as a single key in each map.
    for (int i = 0; i < 50; ++i) fifty += (i ? "," : "") + std::string("\"python:function:pkg.a.f\"");
    const std::string f_entries =
        R"([{"call_site_count":1,"confidence":"resolved","entity_id":"python:function:pkg.a.g"},)"
        R"({"call_site_count":1,"confidence":"resolved","entity_id":"python:function:pkg.a.h"}])";
    struct Case {
        std::string route, body;
        Headers headers;
        int status;
        std::string answer;
    };
    // Unknown and blocked ids are left out of both maps without an error, and keys come back
    // sorted, so f precedes lonely although it was asked for last. The body may also be an array
    // read by position: ids, then confidence (null means the default), then limit, here 1, which
    // cuts the list for f to g. Text after that array is ignored. A bad confidence or limit is
    // refused even when there are no ids to look up.
    const Case cases[] = {
        {"callers", R"({"entity_ids":["python:function:pkg.a.nope","python:function:pkg.a.lonely","python:function:pkg.a.hidden",)"
                    R"("python:function:pkg.a.f"]})",
         json, 200,
         R"({"blocked_neighbor_counts":{"python:function:pkg.a.f":1,"python:function:pkg.a.lonely":0},"results":{"python:function:pkg.a.f":)" +
             f_entries + R"(,"python:function:pkg.a.lonely":[]}})"},
        {"callers", R"([["python:function:pkg.a.f"], null, 1] trailing)", json, 200,
         R"({"blocked_neighbor_counts":{"python:function:pkg.a.f":1},"results":{"python:function:pkg.a.f":[{"call_site_count":1,"confidence":"resolved","entity_id":"python:function:pkg.a.g"}]}})"},
        {"callees", R"({"entity_ids":["python:function:pkg.a.amb"],"confidence":"all","limit":0})", json, 200,
         R"({"blocked_neighbor_counts":{"python:function:pkg.a.amb":0},"results":{"python:function:pkg.a.amb":[]}})"},
        {"callers", R"({"entity_ids":["python:function:pkg.a.nope"]})", json, 200, R"({"blocked_neighbor_counts":{},"results":{}})"},
        {"callers", fifty + "]}", json, 200,
         R"({"blocked_neighbor_counts":{"python:function:pkg.a.f":1},"results":{"python:function:pkg.a.f":)" + f_entries + "}}"},
        {"callers", fifty_one + "]}", json, 400,
         error_body("entity_ids[] exceeds the per-batch maximum of 50 entries", "BATCH_TOO_LARGE")},
        {"callers", R"({"entity_ids":[],"confidence":"Resolved"})", json, 400,
         error_body("confidence must be one of: resolved, ambiguous, inferred, all", "INVALID_PATH")},
        {"callers", R"({"entity_ids":[],"limit":-1})", json, 400, bad_body},
        {"callers", R"({"entity_ids":"x"})", json, 400, bad_body},
        {"callers", "not json", json, 400, bad_body},
        {"callers", R"({"entity_ids":[]})", kAuth, 400, bad_body},
    };
    for (const auto& c : cases) {
        auto answer = http_exchange(server.port(), "POST", "/api/v1/entities/" + c.route + ":batch-get", c.headers, c.body);
        ASSERT_TRUE(answer) << c.body;
        EXPECT_EQ(answer->status, c.status) << c.body;
        EXPECT_EQ(answer->body, c.answer) << c.body;
    }
}

// Paths in one request succeed or fail separately. The reply as a whole is 200, and each result
// holds its own status and body, in the order of the request.
TEST_F(Routes, FilesResolveAnswersEveryPathOnItsOwn) {
    QM_SKIP_UNDER_THREAD_SANITIZER("a thousand paths take longer than the request time-out to resolve");
    ScopedEnv token(kTokenEnv, "s3cret");
    auto server = serve(loopback_config());
    Headers json = kAuth;
    json.emplace_back("Content-Type", "application/json");
    // Unlike the single-file route, this body has its keys in alphabetical order. The six closing
    // braces print as three, for the body, the response and the result.
    const std::string resolved = fmt::format(
        R"({{"path":"pkg/a.py","response":{{"status":"resolved","body":{{"canonical_path":"pkg/a.py","content_hash":"{}",)"
        R"("entity_id":"core:file:pkg/a.py","language":"python"}}}}}})",
        hash_a);
    // An entry may be an object or an array whose first element is the path. In ["pkg/a.py","x"]
    // the second element does not stop the file from being resolved, so the last result equals the
    // first.
    auto answer = http_exchange(server.port(), "POST", "/api/v1/files:resolve", json,
                                R"({"paths":[{"path":"pkg/a.py"},["  "],["../x.py"],{"path":"nope.py"},["pkg/secret.py"],["pkg/a.py","x"]]})");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body,
              R"({"results":[)" + resolved +
                  R"(,{"path":"  ","response":{"status":"error","body":{"code":"INVALID_PATH","error":"path must not be blank"}}},)"
                  R"({"path":"../x.py","response":{"status":"error","body":{"code":"PATH_OUTSIDE_PROJECT","error":"path is outside project root"}}},)"
                  R"({"path":"nope.py","response":{"status":"not_found","body":{"code":"NOT_FOUND","error":"file is not known to Quillmark"}}},)"
                  R"({"path":"pkg/secret.py","response":{"status":"blocked","body":{"code":"BRIEFING_BLOCKED","error":"entity is briefing-blocked and cannot be exposed"}}},)" +
                  resolved + "]}");

    // The array is left open so that both requests below can end it in their own way: "]}" closes
    // it at 1000 entries, while ",[]]}" adds one more.
    std::string full = R"({"paths":[)";
    for (int i = 0; i < 1000; ++i) full += (i ? "," : "") + std::string(R"(["nope.py"])");
    auto thousand = http_exchange(server.port(), "POST", "/api/v1/files:resolve", json, full + "]}");
    ASSERT_TRUE(thousand);
    EXPECT_EQ(thousand->status, 200);
    // The 1001st entry has no path in it at all, yet the expected answer names the limit and not
    // the shape of the body.
    auto over = http_exchange(server.port(), "POST", "/api/v1/files:resolve", json, full + R"(,[]]})");
    ASSERT_TRUE(over);
    EXPECT_EQ(over->body, error_body("paths[] exceeds the per-batch maximum of 1000 entries", "INVALID_PATH"));
    // Plain strings as entries, a missing paths field and text that is not JSON all lead to the
    // same message.
    for (const std::string body : {R"({"paths":["a.py"]})", "{}", "x"}) {
        auto refused = http_exchange(server.port(), "POST", "/api/v1/files:resolve", json, body);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->body, error_body(R"(request body must be a JSON object {\"paths\": [...]})", "INVALID_PATH")) << body;
    }
}

// Sorts the outcomes into four lists instead of answering path by path. Within a list the order of
// the request is kept and repeats stay: nope.py is asked for twice and listed twice.
TEST_F(Routes, FilesBatchGroupsTheOutcomes) {
    ScopedEnv token(kTokenEnv, "s3cret");
    auto server = serve(loopback_config());
    Headers json = kAuth;
    json.emplace_back("Content-Type", "application/json");
    quillmark::testing::LogCapture logs;
    auto answer = http_exchange(server.port(), "POST", "/api/v1/files/batch", json,
                                R"({"queries":[["pkg/a.py"],["../x.py"],["nope.py"],["pkg/secret.py"],[" "],["nope.py"]]})");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body,
              fmt::format(R"({{"resolved":[{{"requested_path":"pkg/a.py","entity_id":"core:file:pkg/a.py","content_hash":"{}",)"
                          R"("canonical_path":"pkg/a.py","language":"python"}}],"not_found":["nope.py","nope.py"],)"
                          R"("briefing_blocked":["pkg/secret.py"],"errors":[{{"requested_path":"../x.py","code":"PATH_OUTSIDE_PROJECT",)"
                          R"("message":"path is outside project root"}},{{"requested_path":" ","code":"INVALID_PATH","message":"path must not be blank"}}]}})",
                          hash_a));
    // The request includes the blocked pkg/secret.py, but the batch route is expected to report it
    // in the response without logging it, unlike the single-file route.
    EXPECT_FALSE(logs.contains("briefing-blocked")) << logs.lines();
    std::string full = R"({"queries":[)";
    // 257 is one more than the limit of 256 named in the expected message.
    for (int i = 0; i < 257; ++i) full += (i ? "," : "") + std::string(R"(["nope.py"])");
    auto over = http_exchange(server.port(), "POST", "/api/v1/files/batch", json, full + "]}");
    ASSERT_TRUE(over);
    EXPECT_EQ(over->body, error_body("queries[] exceeds the per-batch maximum of 256 entries", "BATCH_TOO_LARGE"));
}

TEST_F(Routes, TaintFactsAreReadByNameAndBySei) {
    {
        storage::Connection conn = quillmark::testing::open_index(db);
        auto run = [&](const std::string& sql) { ASSERT_TRUE(conn.execute_batch(sql).ok()) << sql; };
        // f and g now point at a file that exists, so the answer for f can include a
        // current_content_hash taken from pkg/a.py.
        run("UPDATE entities SET source_file_path = '" + (root / "pkg/a.py").string() + "' WHERE id IN "
            "('python:function:pkg.a.f', 'python:function:pkg.a.g')");
        // pkg/gone.py is never created. The fact for h must still be served, just without
        // current_content_hash.
        run("UPDATE entities SET source_file_path = '" + (root / "pkg/gone.py").string() + "' WHERE id = 'python:function:pkg.a.h'");
        // f and h share one sei; h has the later updated_at, so a lookup by that sei must return
        // the fact of h. The fact of loop is a JSON null, which counts as existing. The fact of g
        // is cut off in the middle, which makes reading it fail with a 500.
        run(R"(INSERT INTO tarnwick_taint_facts (entity_id, tarnwick_json, updated_at, sei) VALUES
            ('python:function:pkg.a.f', '{"t": 1.50}', '2026-01-02', 'quillmark:eid:1'),
            ('python:function:pkg.a.h', '[1,  2e3]', '2026-01-03', 'quillmark:eid:1'),
            ('python:function:pkg.a.loop', 'null', '2026-01-01', 'quillmark:eid:2'),
            ('python:function:pkg.a.g', '{"t": ', '2026-01-01', 'quillmark:eid:3'))");
    }
    ScopedEnv token(kTokenEnv, "s3cret");
    auto server = serve(loopback_config());
    Headers json = kAuth;
    json.emplace_back("Content-Type", "application/json");
    const std::string f = fmt::format(R"({{"qualname":"pkg.a.f","tarnwick_json":{{"t": 1.50}},"current_content_hash":"{}","exists":true}})", hash_a);
    // The project guard is expected to accept the name of the root directory; "other" is refused.
    const std::string project = root.filename().string();
    struct Case {
        std::string method, target, body;
        int status;
        std::string answer;
    };
    // A known entity without a fact and a name that matches no entity both answer exists:false.
    // The two batch reads repeat an answer for each repeated question and keep the request order.
    // resolve differs: its resolved names form a sorted map without repeats, while unresolved
    // names keep theirs. The project guard applies even to an empty list of names, and a plugin
    // that does not own the name leaves it unresolved.
    const Case cases[] = {
        {"GET", "/api/tarnwick/taint-facts?qualname=pkg.a.f", "", 200, f},
        {"GET", "/api/tarnwick/taint-facts?qualname=pkg.a.f&project=" + project, "", 200, f},
        {"GET", "/api/tarnwick/taint-facts?qualname=pkg.a.lonely", "", 200, R"({"qualname":"pkg.a.lonely","exists":false})"},
        {"GET", "/api/tarnwick/taint-facts?qualname=pkg.a.h", "", 200, R"({"qualname":"pkg.a.h","tarnwick_json":[1,  2e3],"exists":true})"},
        {"GET", "/api/tarnwick/taint-facts?qualname=%20", "", 400, error_body("qualname query parameter must not be blank", "INVALID_PATH")},
        {"GET", "/api/tarnwick/taint-facts?project=x", "", 400, error_body("query parameters are invalid", "INVALID_PATH")},
        {"GET", "/api/tarnwick/taint-facts?qualname=pkg.a.f&project=other", "", 403,
         error_body("project guard mismatch: this server serves a different project", "PROJECT_MISMATCH")},
        {"GET", "/api/tarnwick/taint-facts?qualname=pkg.a.g", "", 500, error_body("stored data failed an integrity check", "STORAGE_ERROR")},
        {"POST", "/api/tarnwick/taint-facts:batch-get", R"({"qualnames":["pkg.a.f","pkg.nope","pkg.a.f"]})", 200,
         "[" + f + R"(,{"qualname":"pkg.nope","exists":false},)" + f + "]"},
        {"POST", "/api/tarnwick/taint-facts:batch-get", "{}", 400,
         error_body("Failed to deserialize the JSON body into the target type: missing field `qualnames` at line 1 column 2", "INVALID_PATH")},
        {"POST", "/api/tarnwick/taint-facts:batch-get", R"({"project":"other","qualnames":[]})", 403,
         error_body("project guard mismatch: this server serves a different project", "PROJECT_MISMATCH")},
        {"POST", "/api/tarnwick/taint-facts/by-sei", R"({"seis":["quillmark:eid:1","quillmark:eid:2","quillmark:eid:9","quillmark:eid:1"]})", 200,
         R"([{"sei":"quillmark:eid:1","tarnwick_json":[1,  2e3],"exists":true},{"sei":"quillmark:eid:2","tarnwick_json":null,"exists":true},)"
         R"({"sei":"quillmark:eid:9","exists":false},{"sei":"quillmark:eid:1","tarnwick_json":[1,  2e3],"exists":true}])"},
        {"POST", "/api/tarnwick/resolve", R"({"qualnames":["pkg.a.h","pkg.a.f","nope","nope","pkg.a.f"]})", 200,
         R"({"resolved":{"pkg.a.f":"python:function:pkg.a.f","pkg.a.h":"python:function:pkg.a.h"},"unresolved":["nope","nope"]})"},
        {"POST", "/api/tarnwick/resolve", R"({"qualnames":["pkg.a.f"],"plugin":"core"})", 200, R"({"resolved":{},"unresolved":["pkg.a.f"]})"},
        {"POST", "/api/tarnwick/resolve", R"({"qualnames":[],"plugin":"  "})", 400,
         error_body("plugin must not be blank when present (omit the plugin field for cross-plugin resolution)", "INVALID_PATH")},
    };
    for (const auto& c : cases) {
        auto answer = c.method == "GET" ? http_exchange(server.port(), "GET", c.target, kAuth)
                                        : http_exchange(server.port(), "POST", c.target, json, c.body);
        ASSERT_TRUE(answer) << c.target;
        EXPECT_EQ(answer->status, c.status) << c.target << " " << c.body;
        EXPECT_EQ(answer->body, c.answer) << c.target << " " << c.body;
    }
    std::string many = R"({"qualnames":[)";
    // 2,001 names are too many. The status here is 413, whereas the linkage batch gives 400 with
    // the same BATCH_TOO_LARGE code.
    for (int i = 0; i < 2001; ++i) many += (i ? "," : "") + std::string(R"("x")");
    auto over = http_exchange(server.port(), "POST", "/api/tarnwick/taint-facts:batch-get", json, many + "]}");
    ASSERT_TRUE(over);
    EXPECT_EQ(over->status, 413);
    EXPECT_EQ(over->body, error_body("too many qualnames in one request", "BATCH_TOO_LARGE"));
}

// Starts with writing switched off, then writes through a second server and reads the result back
// both over HTTP and straight from the database.
TEST_F(Routes, TaintFactsAreWrittenOneAtATime) {
    {
        // Just h gets a binding. This lets the test compare a fact whose sei the server can fill
        // in with one, for f, that has none.
        storage::Connection conn = quillmark::testing::open_index(db);
        ASSERT_TRUE(conn.execute_batch(
                            "INSERT INTO sei_bindings (sei, current_locator, status, born_run_id, updated_run_id, updated_at) VALUES "
                            "('quillmark:eid:h', 'python:function:pkg.a.h', 'alive', 'r', 'r', 'x')")
                        .ok());
    }
    ScopedEnv token(kTokenEnv, "s3cret");
    Headers json = kAuth;
    json.emplace_back("Content-Type", "application/json");
    {
        // The configuration is left at its default, which has writing off. The body "x" is not
        // JSON, so the 403 shows that the switch is looked at before the body is parsed.
        auto off = serve(loopback_config());
        auto refused = http_exchange(off.port(), "POST", "/api/tarnwick/taint-facts", json, "x");
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 403);
        EXPECT_EQ(refused->body, error_body("taint-fact write API is disabled (set serve.http.tarnwick_taint_write: true)", "WRITE_DISABLED"));
    }
    auto http = loopback_config();
    http.tarnwick_taint_write = true;
    auto server = serve(http);
    // Returns a value, so it has to use EXPECT: the ASSERT macros work only in functions returning
    // void. If no answer arrives, an empty one is returned and the caller's comparisons fail
    // without a bad dereference.
    auto post = [&](const std::string& body) {
        auto answer = http_exchange(server.port(), "POST", "/api/tarnwick/taint-facts", json, body);
        EXPECT_TRUE(answer) << body;
        return answer.value_or(quillmark::testing::HttpAnswer{});
    };
    // Three facts, of which pkg.nope matches no entity: two are written and the third name is
    // reported back without failing the request. The scan_id of the request is a default that h
    // replaces with its own.
    auto first = post(R"({"scan_id":"s1","facts":[{"qualname":"pkg.a.f","tarnwick_json":{"t": 1.50}},{"qualname":"pkg.nope","tarnwick_json":1},)"
                      R"({"qualname":"pkg.a.h","tarnwick_json":[],"scan_id":"own","content_hash_at_compute":"c"}]})");
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, R"({"written":2,"unresolved_qualnames":["pkg.nope"]})");
    auto read = http_exchange(server.port(), "GET", "/api/tarnwick/taint-facts?qualname=pkg.a.f", kAuth);
    ASSERT_TRUE(read);
    // No current_content_hash this time, because in this test f has no source path in the index.
    EXPECT_EQ(read->body, fmt::format(R"({{"qualname":"pkg.a.f","tarnwick_json":{{"t": 1.50}},"exists":true}})"));
    // The fact for h was sent without a sei. Finding it by one shows that the server took it from
    // the binding when it stored the fact.
    auto by_sei = http_exchange(server.port(), "POST", "/api/tarnwick/taint-facts/by-sei", json, R"({"seis":["quillmark:eid:h"]})");
    ASSERT_TRUE(by_sei);
    EXPECT_EQ(by_sei->body, R"([{"sei":"quillmark:eid:h","tarnwick_json":[],"exists":true}])");

    storage::Connection check = quillmark::testing::open_index(db);
    // Collects the first column of every row as text, with SQL NULL shown as "NULL". A failed step
    // counts as the end of the rows, so an error shows up as a list that is too short.
    auto column = [&](const std::string& sql) {
        auto stmt = check.prepare(sql);
        EXPECT_TRUE(stmt.ok());
        std::vector<std::string> out;
        while (stmt.ok() && stmt->step().value_or(false)) out.push_back(stmt->column_opt_text(0).value().value_or("NULL"));
        return out;
    };
    // f sorts before h, so the default scan_id comes first and the fact's own value second.
    EXPECT_EQ(column("SELECT scan_id FROM tarnwick_taint_facts ORDER BY entity_id"), (std::vector<std::string>{"s1", "own"}));
    EXPECT_EQ(column("SELECT coalesce(sei, 'NULL') FROM tarnwick_taint_facts ORDER BY entity_id"),
              (std::vector<std::string>{"NULL", "quillmark:eid:h"}));
    // DISTINCT has to leave one row: both facts of the request carry the same time.
    auto stamps = column("SELECT DISTINCT updated_at FROM tarnwick_taint_facts");
    ASSERT_EQ(stamps.size(), 1u);
    // The length of a UTC time with milliseconds in the form of kStamp: 10 characters of date,
    // "T", 12 of time and "Z".
    EXPECT_EQ(stamps[0].size(), 24u) << stamps[0];
    EXPECT_TRUE(stamps[0].ends_with("Z")) << stamps[0];

    // The conflict comes at the second fact: the first is stored, the third is not.
    auto conflict = post(R"({"facts":[{"qualname":"pkg.a.g","tarnwick_json":1},{"qualname":"pkg.a.h","tarnwick_json":2,"sei":"quillmark:eid:other"},)"
                         R"({"qualname":"pkg.a.loop","tarnwick_json":3}]})");
    // h is bound to quillmark:eid:h, so the different sei sent for it is a conflict and not an
    // update.
    EXPECT_EQ(conflict.status, 400);
    EXPECT_EQ(conflict.body, error_body("caller-supplied sei conflicts with server-resolved locator identity", "INVALID_PATH"));
    // f and h are left from the first request, and h still has "[]", so the refused fact did not
    // overwrite it. g is the one stored before the conflict, and loop is absent.
    EXPECT_EQ(column("SELECT entity_id || '=' || tarnwick_json FROM tarnwick_taint_facts ORDER BY entity_id"),
              (std::vector<std::string>{"python:function:pkg.a.f={\"t\": 1.50}", "python:function:pkg.a.g=1", "python:function:pkg.a.h=[]"}));
    auto bad = post("{}");
    EXPECT_EQ(bad.body, error_body("Failed to deserialize the JSON body into the target type: missing field `facts` at line 1 column 2", "INVALID_PATH"));
    // An empty list is a valid request that writes nothing, unlike the missing field above.
    EXPECT_EQ(post(R"({"facts":[]})").body, R"({"written":0,"unresolved_qualnames":[]})");
}

// A writer that is gone, and one that takes the fact but drops its reply unanswered: each has
// its own answer, and neither stores anything.
TEST_F(Routes, TaintWritesAnswerTheWritersOwnFailure) {
    namespace writer = storage::writer;
    ScopedEnv token(kTokenEnv, "s3cret");
    Headers json = kAuth;
    json.emplace_back("Content-Type", "application/json");
    struct Case {
        const char* name;
        bool drop_reply; // else the channel is closed before the request
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"writer gone", false, 503, error_body("taint-fact writer is unavailable", "STORAGE_ERROR")},
        {"reply dropped", true, 500, error_body("taint-fact writer dropped the response channel", "INTERNAL")},
    };
    for (const auto& c : cases) {
        // The test keeps its own shared pointer to the channel, so it can close it or take
        // commands from it while the server sends through it. Each case gets a new channel, since
        // one closed by the first case could not serve the second.
        auto channel = std::make_shared<writer::detail::ChannelState>(4);
        HttpServeOptions options;
        options.taint_writer.emplace(channel);
        // Closed before the server starts, so the writer is already gone when the request comes in
        // and the fact cannot be handed over.
        if (!c.drop_reply) channel->close();
        auto http = loopback_config();
        // Without this the request would be refused as disabled before it got as far as the
        // writer.
        http.tarnwick_taint_write = true;
        auto server = serve(http, std::move(options));
        // Stands for an actor that ends a command without answering it.
        std::thread dropper([&] {
            if (!c.drop_reply) return;
            // Takes the server's command off the channel and lets it go out of scope unanswered.
            // Destroying it drops the reply the request is waiting for, which leads to the 500.
            auto envelope = channel->receive();
            EXPECT_TRUE(envelope.has_value()) << c.name;
        });
        auto answer = http_exchange(server.port(), "POST", "/api/tarnwick/taint-facts", json,
                                    R"({"facts":[{"qualname":"pkg.a.f","tarnwick_json":1}]})");
        // Joined before the first ASSERT below: a failed ASSERT returns at once, and destroying a
        // thread that has not been joined ends the whole test program.
        dropper.join();
        ASSERT_TRUE(answer) << c.name;
        EXPECT_EQ(answer->status, c.status) << c.name;
        EXPECT_EQ(answer->body, c.body) << c.name;
        // Each case stops its server explicitly, so a failure to shut down is reported under the
        // name of that case.
        EXPECT_TRUE(server.stop().ok()) << c.name;
    }
    storage::Connection check = quillmark::testing::open_index(db);
    auto count = check.prepare("SELECT COUNT(*) FROM tarnwick_taint_facts");
    ASSERT_TRUE(count.ok());
    ASSERT_TRUE(count->step().value_or(false));
    // Zero after both cases. The fallback of -1 keeps a failed read of the column from passing as
    // an empty table.
    EXPECT_EQ(count->column_int64(0).value_or(-1), 0);
}

} // namespace
} // namespace quillmark::http::testing
