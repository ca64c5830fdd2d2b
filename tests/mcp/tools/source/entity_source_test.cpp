// entity_source_get's result: every source status, the context decision and the line window.
#include "mcp/tools/source/entity_source.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "base/ids/hash.h"
#include "mcp/support/entity_rows.h"
#include "support/storage/index_writer.h"
#include "support/temp_dir.h"

namespace quillmark::mcp::tools::source {
namespace {

namespace fs = std::filesystem;
using base::Json;
using quillmark::testing::write_file;

// Builds text whose content names its own line number, so a wrong row shows up directly in a
// comparison. The ending is a parameter so that the same text can be made with CRLF.
std::string numbered_lines(int count, const char* ending = "\n") {
    std::string out;
    for (int i = 1; i <= count; ++i) out += "line " + std::to_string(i) + ending;
    return out;
}

// Holds an index and a temporary source tree for one test. dir must stay declared before root,
// because members are initialised in declaration order and root is computed from dir. The root is
// canonical, so paths built from it contain no links that resolving would change.
struct SourceIndex {
    quillmark::testing::IndexWriter index;
    quillmark::testing::TempDir dir;
    fs::path root = fs::canonical(dir.path());

    storage::Connection& conn() { return index.reader(); }
    Json result(const storage::EntityRecord& e, std::uint64_t context = 10) {
        return entity_source_result(conn(), root, e, context);
    }
    std::string path(const std::string& name) const { return (root / name).string(); }
};

// The lines of a result as "number:text:in" items.
std::string window(const Json& result) {
    std::string out;
    for (const auto& row : result.at("lines"))
        out += std::to_string(row.at("number").get<int>()) + ":" + row.at("text").get<std::string>() +
               (row.at("in_entity").get<bool>() ? "*" : "") + " ";
    return out;
}

// Each entity is built to stop at one status before any lines are returned. Whole results are
// compared, so a stray key such as lines in a refused result fails the test.
TEST(EntitySourceResult, StatusesBeforeTheWindow) {
    SourceIndex s;
    write_file(s.root / "m.py", "a\nb\n");
    write_file(s.root / "bin.py", "a\xff\n");
    // blocked.py is never written to disk. The entity inside it must still report briefing_blocked
    // rather than missing, which shows that the block is decided before the file is read.
    auto blocked_file = testing::entity_record("core:file:blocked.py", s.path("blocked.py"), 1, 2);
    blocked_file.properties = R"({"briefing_blocked":"secret_in_file"})";
    testing::insert_entity(s.conn(), blocked_file);

    // Properties that cannot be parsed count as a block, and the result leaves out the path
    // although m.py exists.
    auto malformed = testing::entity_record("python:function:m.f", s.path("m.py"), 1, 2);
    malformed.properties = "{not json";
    auto no_path = testing::entity_record("python:function:m.g");
    auto in_blocked = testing::entity_record("python:function:blocked.f", s.path("blocked.py"), 1, 2);
    // The function has no block of its own; it takes the one on the file entity named here, which
    // is why that entity has to be in the index.
    in_blocked.source_file_id = blocked_file.id;
    auto no_range = testing::entity_record("python:function:m.h");
    no_range.source_file_path = s.path("m.py");
    auto missing = testing::entity_record("python:function:gone.f", s.path("gone.py"), 1, 2);
    auto directory = testing::entity_record("python:function:d.f", s.root.string(), 1, 2);
    auto binary = testing::entity_record("python:function:bin.f", s.path("bin.py"), 1, 1);
    auto drifted = testing::entity_record("python:function:m.k", s.path("m.py"), 1, 2);
    drifted.content_hash = std::string(64, '0');

    struct Case {
        // The rows refer to the entities above without copying them, so those locals must outlive
        // the table.
        const storage::EntityRecord& entity;
        Json expected; // the result without "entity"
    } cases[] = {
        {malformed, {{"briefing_blocked", "malformed_properties_json"}, {"source_status", "briefing_blocked"}}},
        {no_path, {{"source_status", "no_source_path"}}},
        {in_blocked,
         {{"briefing_blocked", "secret_in_file"}, {"source_file_path", s.path("blocked.py")}, {"source_status", "briefing_blocked"}}},
        {no_range, {{"source_file_path", s.path("m.py")}, {"source_status", "no_range"}}},
        {missing, {{"source_file_path", s.path("gone.py")}, {"source_status", "missing"}}},
        {directory, {{"source_file_path", s.root.string()}, {"source_status", "missing"}}},
        {binary, {{"source_file_path", s.path("bin.py")}, {"source_status", "binary"}}},
        {drifted,
         {{"drift", {{"current_content_hash", base::blake3_hex("a\nb")}, {"stored_content_hash", std::string(64, '0')}}},
          {"source_file_path", s.path("m.py")},
          {"source_status", "drifted"}}},
    };
    for (const auto& c : cases) {
        Json got = s.result(c.entity);
        EXPECT_EQ(got.at("entity").value("kind", ""), c.entity.kind) << c.entity.id;
        // The entity part is checked by kind only and then removed, which lets the rest be
        // compared exactly.
        got.erase("entity");
        EXPECT_EQ(got, c.expected) << c.entity.id;
    }
}

// Rows stop at 2000, but window_end and line_end still say 3000. A caller learns of the cut from
// truncated and from the last row's number, not from the window.
TEST(EntitySourceResult, AWholeFileEntityOf3000LinesGives2000RowsAndTheFullWindowEnd) {
    SourceIndex s;
    write_file(s.root / "big.py", numbered_lines(3000));
    auto fn = testing::entity_record("python:function:big.f", s.path("big.py"), 1, 3000);
    const Json got = s.result(fn, 0);
    EXPECT_EQ(got.at("source_status"), "ok");
    EXPECT_EQ(got.at("lines").size(), 2000u);
    EXPECT_EQ(got.at("lines").back().at("number"), 2000);
    EXPECT_EQ(got.at("truncated"), true);
    EXPECT_EQ(got.at("window_start"), 1);
    EXPECT_EQ(got.at("window_end"), 3000);
    EXPECT_EQ(got.at("line_end"), 3000);
}

// Lines around a function are shown only when the file's stored hash vouches for them. The steps
// build on each other: no file entity, then a matching one, then a changed file, then a module, so
// their order matters.
TEST(EntitySourceResult, ContextNeedsTheFileHashUnlessTheEntityIsFileScope) {
    SourceIndex s;
    const std::string text = numbered_lines(30, "\r\n");
    write_file(s.root / "m.py", text);
    auto fn = testing::entity_record("python:function:m.f", s.path("m.py"), 10, 11);

    // No file entity: only the entity's own lines.
    Json got = s.result(fn, 5);
    // The context falls from 5 to 0, while the requested number is kept beside it with the reason.
    // The rows also show that the CRLF endings are stripped.
    EXPECT_EQ(got.at("context_lines"), 0);
    EXPECT_EQ(got.at("requested_context_lines"), 5);
    EXPECT_EQ(got.at("context_omitted_reason"), "unverified_context");
    EXPECT_EQ(window(got), "10:line 10* 11:line 11* ");

    // A file entity whose hash matches: the context is shown.
    auto file = testing::entity_record("core:file:m.py", s.path("m.py"), 1, 30);
    file.kind = "file";
    // A file's hash covers its raw bytes, carriage returns included, unlike an entity's hash over
    // joined lines.
    file.content_hash = base::blake3_hex(text);
    testing::insert_entity(s.conn(), file);
    got = s.result(fn, 2);
    EXPECT_EQ(got.at("context_lines"), 2);
    EXPECT_EQ(got.at("context_omitted_reason"), nullptr);
    EXPECT_EQ(window(got), "8:line 8 9:line 9 10:line 10* 11:line 11* 12:line 12 13:line 13 ");

    // The file changed since: file drift, with the whole file's hash.
    write_file(s.root / "m.py", text + "more\r\n");
    got = s.result(fn, 2);
    EXPECT_EQ(got.at("source_status"), "drifted");
    EXPECT_EQ(got.at("drift").at("stored_content_hash"), base::blake3_hex(text));
    EXPECT_EQ(got.at("drift").at("current_content_hash"), base::blake3_hex(text + "more\r\n"));
    // Without context the file entity is not consulted.
    EXPECT_EQ(s.result(fn, 0).at("source_status"), "ok");

    // A module directly under its file gets its context without the comparison.
    auto module = testing::entity_record("python:module:m", s.path("m.py"), 2, 3);
    // Parent and source file are the same entity, which makes the module file scope. The file on
    // disk still differs from the stored hash here, so an ok status shows that the comparison was
    // skipped.
    module.parent_id = module.source_file_id = file.id;
    got = s.result(module, 1);
    EXPECT_EQ(got.at("source_status"), "ok");
    EXPECT_EQ(window(got), "1:line 1 2:line 2* 3:line 3* 4:line 4 ");
}

TEST(EntitySourceResult, BoundsAreClampedAndSumsSaturate) {
    SourceIndex s;
    write_file(s.root / "m.py", numbered_lines(5));
    write_file(s.root / "empty.py", "");
    struct Case {
        std::int64_t start, end;
        std::uint64_t context;
        std::int64_t line_start, line_end, window_start, window_end;
        std::size_t rows;
    } cases[] = {
        {0, 2, 0, 1, 2, 1, 2, 2},
        {4, 99, 0, 4, 5, 4, 5, 2},
        {3, 3, 200, 3, 3, 1, 5, 5},
        {9, 12, 0, 9, 9, 9, 5, 0},
        {INT64_MAX - 1, INT64_MAX, 200, INT64_MAX - 1, INT64_MAX - 1, INT64_MAX - 201, 5, 0},
    };
    // In the last row the start is INT64_MAX - 1, so the window starts at INT64_MAX - 201. Adding
    // 200 to the end would overflow, so it must saturate before it is cut to 5.
    for (const auto& c : cases) {
        // A module is used because it gets its context here with no file entity in the index,
        // where a function would be reduced to its own lines.
        auto fn = testing::entity_record("python:module:m", s.path("m.py"), c.start, c.end);
        const Json got = s.result(fn, c.context);
        ASSERT_EQ(got.at("source_status"), "ok") << c.start;
        EXPECT_EQ(got.at("line_start"), c.line_start) << c.start;
        EXPECT_EQ(got.at("line_end"), c.line_end) << c.start;
        EXPECT_EQ(got.at("window_start"), c.window_start) << c.start;
        EXPECT_EQ(got.at("window_end"), c.window_end) << c.start;
        EXPECT_EQ(got.at("lines").size(), c.rows) << c.start;
        EXPECT_EQ(got.at("truncated"), false) << c.start;
    }
    auto empty = testing::entity_record("python:module:empty", s.path("empty.py"), 1, 1);
    EXPECT_EQ(s.result(empty).at("lines"), Json::array());
}

// Every refused path reports missing, whatever the cause. The FIFO has no writer, so a plain
// blocking open for reading would hang the test instead of failing it.
TEST(EntitySourceResult, ReadsOnlyInsideTheRoot) {
    SourceIndex s;
    quillmark::testing::TempDir elsewhere;
    write_file(elsewhere / "out.py", "x = 1\n");
    // The link's own path lies inside the root, so only following it to its target shows that it
    // leads out.
    fs::create_symlink(elsewhere / "out.py", s.root / "link.py");
    ::mkfifo((s.root / "fifo.py").c_str(), 0600);
    std::ofstream(s.root / "sparse.py").close();
    // Growing the file sets its size to 33 MiB without writing that much data, which keeps the
    // size check cheap to test.
    fs::resize_file(s.root / "sparse.py", 33u * 1024 * 1024);
    write_file(s.root / "rel.py", "y = 2\n");
    for (const std::string& path :
         {s.path("link.py"), (elsewhere / "out.py").string(), s.path("fifo.py"), s.path("sparse.py")}) {
        auto e = testing::entity_record("python:module:x", path, 1, 1);
        EXPECT_EQ(s.result(e).at("source_status"), "missing") << path;
    }
    // A relative stored path is taken from the root, not from the working directory.
    auto rel = testing::entity_record("python:module:rel", "rel.py", 1, 1);
    EXPECT_EQ(window(s.result(rel)), "1:y = 2* ");
}

// An unknown id is a successful lookup with an empty value, not an error, so ok() has to be
// checked before the value and the value before its content. An id in the quillmark:eid form that
// nothing is bound to gets the same answer.
TEST(EntitySourceLookup, ResolvesIdsAndAnswersNoneForUnknownOnes) {
    SourceIndex s;
    write_file(s.root / "m.py", "a\n");
    testing::insert_entity(s.conn(), testing::entity_record("python:module:m", s.path("m.py"), 1, 1));
    auto found = entity_source_lookup(s.conn(), s.root, "python:module:m", 10);
    ASSERT_TRUE(found.ok());
    ASSERT_TRUE(found.value());
    EXPECT_EQ(found.value()->at("source_status"), "ok");
    auto none = entity_source_lookup(s.conn(), s.root, "python:module:nope", 10);
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none.value());
    auto sei = entity_source_lookup(s.conn(), s.root, "quillmark:eid:" + std::string(64, 'a'), 10);
    ASSERT_TRUE(sei.ok());
    EXPECT_FALSE(sei.value());
}

} // namespace
} // namespace quillmark::mcp::tools::source
