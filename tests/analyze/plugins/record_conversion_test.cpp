// Record conversion: the columns of entity and edge records, content hashes over whole files
// and line ranges, the first claim of a file-scope id, and the unresolved call-site rules.
#include <gtest/gtest.h>

#include "analyze/plugins/file_analysis.h"
#include "analyze/plugins/record_conversion.h"
#include "analyze/support/plugin_run_support.h"
#include "base/ids/hash.h"

namespace quillmark::analyze::plugins {
namespace {

namespace fs = std::filesystem;
using plugin::host::AcceptedEdge;
using plugin::host::AcceptedEntity;
using plugin::host::AnalyzeFileOutput;

// With these roles "module" entities are treated as file-scope and "function" entities as possible
// callers of unresolved call sites; the tests below rely on both.
RoleKinds fixture_roles() { return RoleKinds{{"module"}, {"function"}, {"module"}}; }

// Builds an accepted entity the way a plug-in would report it. Kind, name, id and path are written
// both to the wrapper and to the inner record, so the two copies agree. For example kind
// "function" and name "f" give the id "fx:function:f".
AcceptedEntity entity(const std::string& kind, const std::string& name, const std::string& path,
                      std::optional<std::pair<int, int>> lines = std::nullopt) {
    AcceptedEntity out;
    out.kind = kind;
    out.qualified_name = name;
    out.id = "fx:" + kind + ":" + name;
    out.source_path = path;
    out.entity.id = out.id;
    out.entity.kind = kind;
    out.entity.qualified_name = name;
    out.entity.source.file_path = path;
    // The range travels as JSON in the source's extra fields. A function built without it has no
    // lines to hash, which the "no hash" call-site case depends on.
    if (lines)
        out.entity.source.extra["source_range"] = {{"start_line", lines->first}, {"end_line", lines->second}};
    return out;
}

// The ordinal comes last here so that it can default to 0, but it is the second field of the
// record; the braces below put it back in place.
plugin::records::UnresolvedCallSite site(const std::string& caller, std::int64_t start, std::int64_t end,
                                          const std::string& callee, std::int64_t ordinal = 0) {
    return plugin::records::UnresolvedCallSite{caller, ordinal, start, end, callee};
}

// Runs the conversion against a temporary project. GoogleTest builds a new object for each test,
// so claims never pass from one test to another, but several convert calls inside one test share
// the same state.
class RecordConversionTest : public ::testing::Test {
protected:
    RecordConversionTest() : state({}, {}) {}

    // One file's conversion with the core file entity of `path` at the head of the batch.
    base::Result<void> convert(const fs::path& path, AnalyzeFileOutput output, FileBatch& batch) {
        // The cache lives for one call, so a later conversion reads its files afresh.
        SourceTextCache texts(project.root);
        auto core = core_file_entity(project.root, path.native(), "fixture", {}, {}, texts, kStamp);
        if (!core.ok()) return std::move(core).take_error();
        // The id has to be copied before the next line moves the entity out of the result.
        batch.source_file_id = core->id;
        batch.entities.push_back(std::move(core).value());
        FileConversionContext context{"fx", project.root, path.native(), roles, kStamp, texts};
        return convert_file_result(std::move(output), batch, state, context);
    }

    // A fixed time stamp lets the tests compare created_at exactly.
    static constexpr std::string_view kStamp = "2026-01-01T00:00:00.000Z";
    testing::Project project;
    RoleKinds roles = fixture_roles();
    // Collects the accepted ids, the file-scope claims and the findings across convert calls.
    // Tests that need a clean start swap in a new one.
    ConversionState state;
};

TEST(SourceTextCacheTest, LineRangeHashesJoinTheLinesWhateverTheLineEnds) {
    testing::Project project;
    project.put("lf.fx", "l1\nl2\nl3\nl4\n");
    project.put("crlf.fx", "l1\r\nl2\r\nl3\r\nl4\r\n");
    project.put("cr.fx", "l1\nl2\nl\r3\nl4");
    project.put("bad.fx", "l1\n\xff\xfe\n");
    project.put("mixed.fx", "l1\nl2\r\nl3\nl4\r");
    struct Case {
        std::string file;
        std::int64_t start, end;
        std::optional<std::string> hashed; // the text hashed, or no hash
    };
    const std::vector<Case> cases = {
        {"lf.fx", 3, 5, "l3\nl4"},     // the end is cut to the last line
        {"crlf.fx", 3, 5, "l3\nl4"},   // "\r\n" ends lines like "\n"
        {"lf.fx", 1, 1, "l1"},
        {"lf.fx", 2, 4, "l2\nl3\nl4"},
        {"mixed.fx", 1, 4, "l1\nl2\nl3\nl4\r"}, // one "\r\n" in the file; a last "\r" ends no line
        {"mixed.fx", 3, 3, "l3"},
        {"cr.fx", 3, 4, "l\r3\nl4"},   // a "\r" inside a line stays; no final "\n" needed
        {"lf.fx", 5, 6, std::nullopt}, // past the last line: the final "\n" opens none
        {"bad.fx", 1, 1, std::nullopt}, // not UTF-8
        {"missing.fx", 1, 1, std::nullopt},
    };
    // One cache serves all the cases, so lf.fx is asked for several times with different ranges
    // and an earlier answer must not affect a later one.
    SourceTextCache texts(project.root);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + " " + std::to_string(c.start));
        auto hash = texts.line_range_hash((project.root / c.file).native(), c.start, c.end);
        EXPECT_EQ(hash, c.hashed ? std::optional(base::blake3_hex(*c.hashed)) : std::nullopt);
    }
    // The whole-file hash covers the raw bytes, line ends included. Unlike the range hash, it
    // therefore differs between an LF and a CRLF copy of the same text.
    EXPECT_EQ(texts.file_hash((project.root / "crlf.fx").native()), base::blake3_hex("l1\r\nl2\r\nl3\r\nl4\r\n"));
    EXPECT_EQ(texts.file_hash((project.root / "missing.fx").native()), std::nullopt);
}

// Both ends are inclusive, so 3 to 3 is a valid range of one line. A floating-point 1.0 is refused
// although its value is whole, and a reversed range, a missing end or a value that is no object
// gives no range.
TEST(SourceLineRangeTest, OnlyIntegerRangesStartingAtOneOrLaterCount) {
    struct Case {
        base::Json range;
        std::optional<std::pair<std::int64_t, std::int64_t>> expected;
    };
    const std::vector<Case> cases = {
        {{{"start_line", 3}, {"end_line", 5}}, std::pair<std::int64_t, std::int64_t>{3, 5}},
        {{{"start_line", 3}, {"end_line", 3}}, std::pair<std::int64_t, std::int64_t>{3, 3}},
        {{{"start_line", 0}, {"end_line", 2}}, std::nullopt},
        {{{"start_line", 1.0}, {"end_line", 2}}, std::nullopt},
        {{{"start_line", 3}, {"end_line", 2}}, std::nullopt},
        {{{"start_line", 3}}, std::nullopt},
        {base::Json("1-2"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range.dump());
        plugin::records::JsonMap extra;
        extra["source_range"] = c.range;
        EXPECT_EQ(source_line_range(extra), c.expected);
    }
}

// A name without a dot is its own short name, and a name that ends in a dot has an empty one.
TEST(ShortNameTest, PartAfterTheLastDot) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a.b.c", "c"}, {"main", "main"}, {"a.", ""}, {".hidden", "hidden"}};
    for (const auto& [name, expected] : cases) EXPECT_EQ(short_name_of(name), expected) << name;
}

TEST_F(RecordConversionTest, RecordsHoldTheColumnsHashesAndContainsEdges) {
    auto path = project.put("pkg/app.fx", "def main\n  call helper\ndef helper\n");
    AnalyzeFileOutput output;
    auto module = entity("module", "pkg.app", path.native(), std::pair{1, 3});
    // Out of order and with a repeat on purpose: the record must hold the tags sorted and without
    // duplicates.
    module.entity.tags = {"b", "a", "b"};
    // Inserted as "z" before "a", while the expected text has "a" first, so the stored properties
    // do not depend on insertion order.
    module.entity.extra["z"] = 1;
    module.entity.extra["a"] = "x";
    output.entities.push_back(module);
    auto main = entity("function", "pkg.app.main", path.native(), std::pair{1, 2});
    main.entity.parent_id = module.id;
    // The signature must end up in the batch's signature map under the entity's id and not among
    // the properties, which stay "{}" for this entity.
    main.entity.signature = base::Json{{"params", base::Json::array()}};
    output.entities.push_back(main);
    plugin::records::RawEdge calls;
    calls.kind = "calls";
    calls.from_id = main.id;
    // No entity with this id is emitted. The conversion still keeps the edge, so a target missing
    // from the file is no reason to drop it at this stage.
    calls.to_id = "fx:function:pkg.app.helper";
    calls.source_byte_start = 15;
    calls.source_byte_end = 21;
    calls.properties = base::Json{{"k", 1}};
    output.edges.push_back(AcceptedEdge{calls});

    FileBatch batch;
    ASSERT_TRUE(convert(path, std::move(output), batch).ok());
    // The core file entity placed there by convert, then the module and the function in the order
    // they were emitted.
    ASSERT_EQ(batch.entities.size(), 3u);
    EXPECT_EQ(batch.entities[0].id, "core:file:pkg/app.fx");
    EXPECT_EQ(batch.entities[0].record.entity.short_name, "app.fx");

    const auto& m = batch.entities[1].record;
    EXPECT_EQ(m.entity.plugin_id, "fx");
    EXPECT_EQ(m.entity.short_name, "app");
    EXPECT_EQ(m.entity.parent_id, "core:file:pkg/app.fx"); // a file-scope entity hangs on its file
    EXPECT_EQ(m.entity.source_file_id, "core:file:pkg/app.fx");
    // The module is hashed as the whole file, final "\n" included. Hashing its range 1 to 3 as
    // joined lines would have left that "\n" out.
    EXPECT_EQ(m.entity.content_hash, base::blake3_hex("def main\n  call helper\ndef helper\n"));
    EXPECT_EQ(m.entity.source_line_start, 1);
    EXPECT_EQ(m.entity.source_line_end, 3);
    EXPECT_EQ(m.entity.properties, R"({"a":"x","z":1})");
    EXPECT_EQ(m.tags, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(m.created_at, kStamp);

    const auto& f = batch.entities[2].record;
    EXPECT_EQ(f.entity.short_name, "main");
    EXPECT_EQ(f.entity.parent_id, module.id);
    EXPECT_EQ(f.entity.content_hash, base::blake3_hex("def main\n  call helper"));
    EXPECT_EQ(f.entity.properties, "{}");
    EXPECT_EQ(batch.signatures, (std::map<std::string, std::string>{{main.id, R"({"params":[]})"}}));

    // One contains edge is added for the module, ahead of the plug-in's own edge. The function
    // names its parent itself and gets no contains edge here.
    ASSERT_EQ(batch.edges.size(), 2u);
    EXPECT_EQ(edge_label(batch.edges[0].edge), "(contains core:file:pkg/app.fx -> fx:module:pkg.app)");
    EXPECT_EQ(batch.edges[0].edge.source_file_id, "core:file:pkg/app.fx");
    EXPECT_EQ(edge_label(batch.edges[1].edge), "(calls fx:function:pkg.app.main -> fx:function:pkg.app.helper)");
    EXPECT_EQ(batch.edges[1].edge.properties, R"({"k":1})");
    EXPECT_EQ(batch.edges[1].edge.source_byte_start, 15);
    EXPECT_EQ(batch.edges[1].edge.source_file_id, "core:file:pkg/app.fx");
    // The core file entity is not recorded as accepted, and neither is the helper that only
    // appears as an edge target.
    EXPECT_EQ(state.accepted_ids, (std::set<std::string>{module.id, main.id}));
    // The function is missing here because only file-scope ids are subject to the first-claim
    // rule.
    EXPECT_EQ(state.accepted_file_scope, (std::set<std::string>{module.id}));
}

TEST_F(RecordConversionTest, FirstClaimOfAFileScopeIdWins) {
    auto a = project.put("a.fx", "x\n");
    auto b = project.put("b.fx", "y\n");
    const std::string id = "fx:module:m";

    // A second file emitting the id: dropped without a finding.
    AnalyzeFileOutput first, second;
    first.entities.push_back(entity("module", "m", a.native()));
    second.entities.push_back(entity("module", "m", b.native()));
    FileBatch batch_a, batch_b;
    ASSERT_TRUE(convert(a, std::move(first), batch_a).ok());
    ASSERT_TRUE(convert(b, std::move(second), batch_b).ok());
    // The core file entity and the module, joined by one contains edge.
    EXPECT_EQ(batch_a.entities.size(), 2u);
    EXPECT_EQ(batch_a.edges.size(), 1u);
    EXPECT_EQ(batch_b.entities.size(), 1u); // the core file entity alone
    // The dropped module takes its contains edge with it, so no edge from b.fx points at an entity
    // that belongs to a.fx.
    EXPECT_TRUE(batch_b.edges.empty());
    EXPECT_TRUE(state.findings.empty());

    // One file emitting it twice: dropped, and reported as in_run_same_file.
    ConversionState fresh({}, {});
    // Starts without claims, since the id is still held by a.fx from the conversions above.
    std::swap(state, fresh);
    AnalyzeFileOutput twice;
    twice.entities.push_back(entity("module", "m", a.native()));
    twice.entities.push_back(entity("module", "m", a.native()));
    FileBatch batch_twice;
    ASSERT_TRUE(convert(a, std::move(twice), batch_twice).ok());
    // The core file entity and the first of the two modules; a repeat inside one file drops the
    // later copy and does not fail the conversion.
    EXPECT_EQ(batch_twice.entities.size(), 2u);
    ASSERT_EQ(state.findings.size(), 1u);
    EXPECT_EQ(state.findings[0].properties.at("shape"), "in_run_same_file");

    // An unchanged file's claim: dropped without a finding.
    ConversionState seeded({id}, {{id, b.native()}});
    // The seeded state holds the id as already accepted and names b.fx as its owner, so a.fx loses
    // although it is the first file converted with this state.
    std::swap(state, seeded);
    AnalyzeFileOutput claimed;
    claimed.entities.push_back(entity("module", "m", a.native()));
    FileBatch batch_claimed;
    ASSERT_TRUE(convert(a, std::move(claimed), batch_claimed).ok());
    EXPECT_EQ(batch_claimed.entities.size(), 1u);
    EXPECT_TRUE(state.findings.empty());
}

// A bad call site fails the whole conversion with an exact message, while a good one is grouped
// under its caller together with the caller's content hash.
TEST_F(RecordConversionTest, UnresolvedCallSitesAreGroupedOrKeyedOrFailThePlugin) {
    auto path = project.put("a.fx", "def f\ndef g\n");
    struct Case {
        std::string name;
        plugin::records::UnresolvedCallSite site;
        std::string failure; // empty: accepted
    };
    const std::string f = "fx:function:f";
    // Each failing case changes one thing in the accepted site (f, 0, 3, "x"), so the message can
    // be traced to that change. The limit of 512 bytes is inclusive, and the end offset is
    // exclusive, which makes 3 to 3 an empty range.
    const std::vector<Case> cases = {
        {"ok", site(f, 0, 3, "x"), ""},
        {"512 bytes", site(f, 0, 3, std::string(512, 'x')), ""},
        {"513 bytes", site(f, 0, 3, std::string(513, 'x')), "unresolved call site callee_expr exceeds 512 bytes"},
        {"ordinal", site(f, 0, 3, "x", -1), "unresolved call site has negative site_ordinal"},
        {"start", site(f, -1, 3, "x"), "unresolved call site has negative source_byte_start"},
        {"range", site(f, 3, 3, "x"), "unresolved call site has empty or reversed source byte range"},
        {"callee", site(f, 0, 3, ""), "unresolved call site has empty callee_expr"},
        {"other file", site("fx:function:h", 0, 3, "x"),
         "unresolved call site refers to caller not emitted in same file: fx:function:h"},
        {"not callable", site("fx:module:a", 0, 3, "x"),
         "unresolved call site caller kind module is not manifest-declared callable: fx:module:a"},
        {"no hash", site("fx:function:g", 0, 3, "x"), "unresolved call site caller lacks content_hash: fx:function:g"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConversionState fresh({}, {});
        // Every case emits the same ids, so without a new state the module would already be
        // claimed by the case before.
        std::swap(state, fresh);
        AnalyzeFileOutput output;
        output.entities.push_back(entity("module", "a", path.native(), std::pair{1, 2}));
        output.entities.push_back(entity("function", "f", path.native(), std::pair{1, 1}));
        output.entities.push_back(entity("function", "g", path.native())); // no range, no hash
        output.stats.unresolved_call_sites = {c.site};
        // Equal to the length of the list, which marks the list as complete.
        output.stats.unresolved_call_sites_total = 1;
        FileBatch batch;
        auto converted = convert(path, std::move(output), batch);
        if (!c.failure.empty()) {
            ASSERT_FALSE(converted.ok());
            EXPECT_EQ(converted.error().message(), c.failure);
            // After a failure the batch is not examined; the checks below apply to accepted sites.
            continue;
        }
        ASSERT_TRUE(converted.ok()) << converted.error().joined();
        ASSERT_EQ(batch.call_site_groups.size(), 1u);
        const auto& group = batch.call_site_groups[0];
        EXPECT_EQ(group.caller_entity_id, f);
        EXPECT_EQ(group.caller_content_hash, base::blake3_hex("def f"));
        ASSERT_EQ(group.sites.size(), 1u);
        // The key is built from the caller, the two offsets and the callee; the ordinal is not
        // part of it.
        EXPECT_EQ(group.sites[0].site_key, call_site_key(f, 0, 3, c.site.callee_expr));
        EXPECT_EQ(group.sites[0].source_file_id, "core:file:a.fx");
        EXPECT_EQ(group.sites[0].created_at, kStamp);
    }
}

// A group with no sites tells the consumer that its caller has none left. With a total of 0 the
// empty list is complete, so both functions get such a group. With a total of 7 the empty list is
// partial, and no group may be made for callers whose sites were left out.
TEST_F(RecordConversionTest, CompleteSiteListsClearEveryCallableAndPartialOnesOnlyTheirCallers) {
    auto path = project.put("a.fx", "def f\ndef g\n");
    for (std::uint64_t total : {0u, 7u}) {
        SCOPED_TRACE(total);
        AnalyzeFileOutput output;
        output.entities.push_back(entity("function", "f", path.native(), std::pair{1, 1}));
        output.entities.push_back(entity("function", "g", path.native(), std::pair{2, 2}));
        output.stats.unresolved_call_sites_total = total;
        FileBatch batch;
        ASSERT_TRUE(convert(path, std::move(output), batch).ok());
        std::vector<std::string> callers;
        for (const auto& group : batch.call_site_groups) {
            callers.push_back(group.caller_entity_id);
            EXPECT_TRUE(group.sites.empty());
        }
        std::vector<std::string> expected;
        if (total == 0) expected = {"fx:function:f", "fx:function:g"};
        EXPECT_EQ(callers, expected);
    }
}

// The parts are joined without separators, each offset as eight bytes with the highest first. The
// offset 258 is 0x0102, so its last two bytes are 01 and 02.
TEST(CallSiteKeyTest, DigestOfCallerOffsetsBigEndianAndCallee) {
    std::string bytes = "c";
    // The explicit length is needed because the literal starts with zero bytes; without it the
    // string would end at the first one and be empty.
    bytes += std::string("\0\0\0\0\0\0\0\x01", 8);
    bytes += std::string("\0\0\0\0\0\0\x01\x02", 8);
    bytes += "go";
    EXPECT_EQ(call_site_key("c", 1, 258, "go"), base::blake3_hex(bytes));
}

// Edges are filtered in place and the return value counts the dropped ones. A member import is
// first tried as a module of its own: target "fx:module:pkg" with the name "sub" becomes
// "fx:module:pkg.sub", which is known and file-scope.
TEST(ImportFilterTest, KnownTargetsStayMemberImportsAreRetargetedTheRestIsCounted) {
    auto import_edge = [](const std::string& to, std::optional<std::string> properties = std::nullopt) {
        DeferredEdge edge;
        edge.edge.kind = "imports";
        edge.edge.from_id = "fx:module:a";
        edge.edge.to_id = to;
        edge.edge.properties = std::move(properties);
        return edge;
    };
    const std::string from_sub = R"({"import_style":"from_import","imported_name":"sub","level":0})";
    std::vector<DeferredEdge> edges = {
        import_edge("fx:module:pkg", from_sub),                                                       // retargeted
        import_edge("fx:module:gone", R"({"import_style":"from_import","imported_name":"sub","level":1})"), // dropped
        import_edge("fx:module:pkg", R"({"import_style":"from_import","imported_name":"*","level":0})"),    // kept as is
        import_edge("fx:module:ext"),                                                                  // dropped
    };
    // "fx:module:pkg" is known but not in the file-scope set, so the edges that name it directly
    // show that being known is enough to stay.
    std::set<std::string> known = {"fx:module:pkg", "fx:module:pkg.sub"};
    std::set<std::string> file_scope = {"fx:module:pkg.sub"};
    // The edges to "gone" and "ext" are counted; the retargeted one is not, since it survives.
    EXPECT_EQ(filter_import_edges(edges, known, file_scope), 2u);
    ASSERT_EQ(edges.size(), 2u);
    EXPECT_EQ(edges[0].edge.to_id, "fx:module:pkg.sub");
    EXPECT_EQ(edge_label(edges[0].edge), "(imports fx:module:a -> fx:module:pkg.sub)");
    // This was the third edge: "*" names no single member, so its target stays the package, and
    // the surviving edges keep their order.
    EXPECT_EQ(edges[1].edge.to_id, "fx:module:pkg");
}

} // namespace
} // namespace quillmark::analyze::plugins
