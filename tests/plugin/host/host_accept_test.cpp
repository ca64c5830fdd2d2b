// analyze_file over scripted replies: every entity, edge, finding and call site accepted or
// refused on its own with its host finding; only the shape, the cap and the breaker fail a file.
#include <gtest/gtest.h>

#include "plugin/host/host.h"
#include "plugin/support/host_support.h"
#include "support/temp_dir.h"

namespace quillmark::plugin::host {
namespace {

namespace fs = std::filesystem;
using base::Json;
using namespace test_support;

// Every "{root}" in `text` replaced by the project root.
std::string with_root(std::string text, const fs::path& root) {
    // The search resumes where the replacement begins, so the loop ends only as long as the root
    // path does not itself contain "{root}".
    for (auto at = text.find("{root}"); at != std::string::npos; at = text.find("{root}", at))
        text.replace(at, 6, root.string());
    return text;
}

using Results = std::vector<Json>;

// A project with one 40-byte file, src/a.fx, and a host past its handshake that reads the
// responses with `results` (ids from 2) next.
struct Project {
    // Members are destroyed in reverse order, so the host goes first and the directory it works on
    // last.
    quillmark::testing::TempDir dir;
    fs::path root;
    fs::path file;
    std::optional<ScriptedHost> scripted;

    // Writes the whole conversation in advance: id 1 answers the handshake, and results[i] carries
    // id i + 2, so the first analysis reads results[0] as id 2. A test must therefore ask in the
    // order of its results, and a request beyond them finds no reply.
    explicit Project(const Results& results) {
        // Expected messages and source paths are compared as text with canonical paths, so the
        // root has to be canonical too where the temporary directory is reached through a link.
        root = fs::canonical(dir.path());
        fs::create_directories(root / "src");
        file = root / "src" / "a.fx";
        // The length matters to the call-site test, where a range ending at byte 40 is kept and
        // one ending at 41 is refused.
        quillmark::testing::write_file(file, std::string(40, '#'));
        std::string replies = result_frame(1, initialize_result());
        for (std::size_t i = 0; i < results.size(); ++i)
            replies += frame(with_root(R"({"jsonrpc":"2.0","id":)" + std::to_string(i + 2) + R"(,"result":)" +
                                           base::dump_compact(results[i]) + "}",
                                       root));
        // Held in an optional because the host can be built only once the root and the reply bytes
        // exist.
        scripted.emplace(scripted_host(fixture_manifest(), root, replies));
        // An EXPECT, since the ASSERT macros return from the function and cannot be used in a
        // constructor.
        EXPECT_TRUE(host().initialize().ok());
    }
    PluginHost& host() { return scripted->host; }
};

// Builds a well-formed analysis result in which each list can be filled on its own. The 7 is a
// marker that the call-site test looks for, to show that statistics the host does not check come
// through.
Json reply(Json entities, Json edges = Json::array(), Json findings = Json::array(), Json sites = Json::array()) {
    return {{"entities", std::move(entities)},
            {"edges", std::move(edges)},
            {"findings", std::move(findings)},
            {"stats", {{"unresolved_call_sites", std::move(sites)}, {"reference_sites_total", 7}}}};
}

// The id joins the plug-in id, the kind and the qualified name with colons, and the host
// recomputes it. A test that changes the kind or the name must change the id with it, unless it
// wants the mismatch.
Json module_entity(const std::string& path = "{root}/src/a.fx") {
    return {{"id", "fixture:module:src.a"}, {"kind", "module"}, {"qualified_name", "src.a"}, {"source", {{"file_path", path}}}};
}

// Keeps the order in which the host recorded its findings, which the comparisons rely on.
std::vector<std::string> messages(const PluginHost& host) {
    std::vector<std::string> out;
    for (const records::HostFinding& f : host.host_findings()) out.push_back(f.message);
    return out;
}

struct RecordCase {
    const char* name;
    std::string json;    // one entity (or edge), "{root}" standing for the project root
    std::string message; // the host finding's message, "" when accepted
};

// Each refused row expects one message, which also fixes the order of the checks: shape first,
// then the declared kind, then the id, so an entity with both an undeclared kind and a wrong id is
// told about its kind alone. A path that does not resolve is quoted as sent, and one that resolves
// outside the root is quoted in canonical form. The name with a colon is quoted twice over, hence
// the doubled escapes.
const RecordCase kEntityCases[] = {
    {"accepted", R"({"id":"fixture:module:src.a","kind":"module","qualified_name":"src.a","source":{"file_path":"{root}/src/a.fx"}})", ""},
    {"relative path from the project root",
     R"({"id":"fixture:module:src.a","kind":"module","qualified_name":"src.a","source":{"file_path":"src/a.fx"}})", ""},
    {"not an object", "5",
     "plugin emitted an entity that failed to deserialise: invalid type: integer `5`, expected struct RawEntity"},
    {"missing id", R"({"kind":"module","qualified_name":"src.a","source":{"file_path":"src/a.fx"}})",
     "plugin emitted an entity that failed to deserialise: missing field `id`"},
    {"source not an object", R"({"id":"x","kind":"module","qualified_name":"src.a","source":"src/a.fx"})",
     "plugin emitted an entity that failed to deserialise: invalid type: string \"src/a.fx\", expected struct RawSource"},
    {"undeclared kind before the id", R"({"id":"wrong","kind":"klass","qualified_name":"a.B","source":{"file_path":"src/a.fx"}})",
     "entity kind \"klass\" is not declared in the manifest ontology"},
    {"id of another name", R"({"id":"fixture:function:a.b","kind":"function","qualified_name":"a.c","source":{"file_path":"src/a.fx"}})",
     "entity id mismatch: got \"fixture:function:a.b\", expected \"fixture:function:a.c\""},
    {"qualified name with a colon",
     R"({"id":"fixture:function:a:c","kind":"function","qualified_name":"a:c","source":{"file_path":"src/a.fx"}})",
     "entity id mismatch: got \"fixture:function:a:c\", expected \"<invalid: segment canonical_qualified_name contains "
     "reserved ':' separator: \\\"a:c\\\">\""},
    {"missing file: the path as sent", R"({"id":"fixture:module:src.b","kind":"module","qualified_name":"src.b","source":{"file_path":"src/b.fx"}})",
     "entity source path escapes project root: \"src/b.fx\""},
    {"outside the root: the canonical path", R"({"id":"fixture:module:src.a","kind":"module","qualified_name":"src.a","source":{"file_path":"{root}/src/../.."}})",
     "entity source path escapes project root: \"{parent}\""},
    {"empty path", R"({"id":"fixture:module:src.a","kind":"module","qualified_name":"src.a","source":{"file_path":""}})",
     "entity source path escapes project root: \"\""},
};

// Each row gets its own project and host, so the findings and the charge belong to that one
// entity.
TEST(RecordAcceptance, EachEntityOnItsOwn) {
    for (const RecordCase& c : kEntityCases) {
        SCOPED_TRACE(c.name);
        Project project(Results{reply(Json::array({Json::parse(c.json)}))});
        auto out = project.host().analyze_file(project.file);
        ASSERT_TRUE(out.ok()) << out.error().joined();
        // The relative and the absolute spelling must both come out as the same absolute source
        // path.
        if (c.message.empty()) {
            // The streamed message is evaluated only when the check fails, and then there is at
            // least one finding to index.
            EXPECT_TRUE(project.host().host_findings().empty()) << messages(project.host())[0];
            ASSERT_EQ(out->entities.size(), 1u);
            EXPECT_EQ(out->entities[0].id, "fixture:module:src.a");
            EXPECT_EQ(out->entities[0].source_path, project.file.string());
            // An accepted entity costs one record, as a refused one does through its finding
            // below.
            EXPECT_EQ(project.host().records_charged(), 1u);
            continue;
        }
        std::string expected = with_root(c.message, project.root);
        // "{root}/src/../.." climbs out of src and then out of the root, so the canonical path is
        // the root's parent, known only at run time.
        for (auto at = expected.find("{parent}"); at != std::string::npos; at = expected.find("{parent}"))
            expected.replace(at, 8, project.root.parent_path().string());
        EXPECT_TRUE(out->entities.empty());
        EXPECT_EQ(messages(project.host()), std::vector<std::string>{expected});
        EXPECT_EQ(project.host().records_charged(), 1u); // the finding
    }
}

// An answer set aside takes its findings with it and gives back its charge against the cap;
// what came before it stays; what the plug-in says of its bytes passes through.
TEST(RecordAcceptance, AnAnswerSetAsideLeavesTheHostAsItWas) {
    const Json finding = {{"subcode", "QKRN-FX-NOTE"}, {"severity", "info"}, {"message", "m"}};
    Json digested = reply(Json::array({module_entity()}), Json::array(), Json::array({finding}));
    digested["source_sha256"] = std::string(64, 'c');
    // The first answer leaves one finding behind, which must survive when the second answer,
    // holding an entity, a finding and a digest, is set aside.
    Project project(Results{reply(Json::array(), Json::array(), Json::array({finding})), digested});
    ASSERT_TRUE(project.host().analyze_file(project.file).ok());
    // The mark is taken between the two answers, since it records the counts to which the host
    // will return.
    const auto mark = project.host().answer_mark();
    EXPECT_EQ(mark.findings, 1u);
    EXPECT_EQ(mark.records_charged, 1u);

    auto out = project.host().analyze_file(project.file);
    ASSERT_TRUE(out.ok()) << out.error().joined();
    // The digest is 64 times the letter c and not computed from the file, so the host reports what
    // the plug-in sent.
    EXPECT_EQ(out->source, (records::ParsedSource{records::ParsedSource::Kind::Sha256, std::string(64, 'c')}));
    EXPECT_EQ(project.host().host_findings().size(), 2u);
    // One record from the first answer, then the entity and the finding of the second.
    EXPECT_EQ(project.host().records_charged(), 3u);
    project.host().set_aside_answer(mark);
    // Findings fall from two to one and the charge from three to one, exactly the values in the
    // mark.
    EXPECT_EQ(project.host().host_findings().size(), 1u);
    EXPECT_EQ(project.host().records_charged(), 1u);
}

// What one project's host answered, with its root written "{root}": the findings' messages,
// then each accepted entity's source path.
std::vector<std::string> answers(const PluginHost& host, const fs::path& root, const AnalyzeFileOutput& out) {
    // Writing the root as "{root}" lets the answers of two projects in different temporary
    // directories be compared as equal text.
    std::vector<std::string> lines = messages(host);
    for (const AcceptedEntity& entity : out.entities) lines.push_back("accepted " + entity.source_path);
    for (std::string& line : lines)
        for (auto at = line.find(root.string()); at != std::string::npos; at = line.find(root.string(), at))
            line.replace(at, root.string().size(), "{root}");
    return lines;
}

// A file the caller proved inside the root changes no answer: an entity naming it, another
// spelling of it, another file or a path out of the root gets what analyze_file gives it.
TEST(RecordAcceptance, AProvedFileChangesNoEntitysAnswer) {
    quillmark::testing::TempDir outside;
    quillmark::testing::write_file(outside / "secret.fx", "x");
    // The finding names the link's target in canonical form, which lies outside both projects and
    // so is the same text for each.
    const std::string escape = "entity source path escapes project root: \"" +
                               fs::canonical(outside / "secret.fx").string() + "\"";
    // Copies the whole entity table, so each row there is also run through analyze_proved_file,
    // then adds two rows that need the proved file or the link.
    std::vector<RecordCase> cases(std::begin(kEntityCases), std::end(kEntityCases));
    cases.push_back({"a link out of the root beside the proved file",
                     R"({"id":"fixture:module:src.a","kind":"module","qualified_name":"src.a","source":{"file_path":"{root}/src/link.fx"}})",
                     escape});
    cases.push_back({"the proved file by another spelling",
                     R"({"id":"fixture:module:src.a","kind":"module","qualified_name":"src.a","source":{"file_path":"{root}/src/./a.fx"}})",
                     ""});
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Two separate hosts receive the same reply, so one analysis cannot affect the findings or
        // the charge of the other.
        Project plain(Results{reply(Json::array({Json::parse(c.json)}))});
        Project proved(Results{reply(Json::array({Json::parse(c.json)}))});
        // The link is made in both projects after their roots exist and before the analyses,
        // because the host resolves paths while it reads the reply.
        for (const Project* project : {&plain, &proved})
            fs::create_symlink(outside / "secret.fx", project->root / "src" / "link.fx");
        auto each = plain.host().analyze_file(plain.file);
        auto once = proved.host().analyze_proved_file(proved.file.string());
        ASSERT_TRUE(each.ok()) << each.error().joined();
        ASSERT_TRUE(once.ok()) << once.error().joined();
        const std::vector<std::string> answered = answers(proved.host(), proved.root, *once);
        EXPECT_EQ(answered, answers(plain.host(), plain.root, *each));
        // Equality alone would also hold if both hosts accepted the link, so the refusal itself is
        // pinned here.
        if (c.message == escape) { EXPECT_EQ(answered, std::vector<std::string>{escape}); }
        EXPECT_EQ(proved.host().records_charged(), plain.host().records_charged());
    }
}

// Covers the two size limits, 4096 bytes for a single field and 65536 for `extra`, and what
// happens when one entity breaks more than one limit.
TEST(RecordAcceptance, OversizedEntityFields) {
    Json long_id = module_entity();
    long_id["id"] = std::string(4097, 'i');
    Json big_extra = module_entity();
    // `extra` is measured as JSON text: {"p":""} takes 8 bytes, and the 69992 letters bring it to
    // exactly 70000.
    big_extra["p"] = std::string(70000 - 8, 'x'); // members the record does not name form `extra`
    // Both the path and the kind are 5000 bytes long, yet the expected list has one finding, for
    // the kind: an entity is refused at its first oversized field, and the kind is checked before
    // the path.
    Json two_over = module_entity(std::string(5000, 'p'));
    two_over["kind"] = std::string(5000, 'k');
    Project project(Results{reply(Json::array({long_id, big_extra, two_over}))});
    auto out = project.host().analyze_file(project.file);
    ASSERT_TRUE(out.ok());
    EXPECT_TRUE(out->entities.empty());
    EXPECT_EQ(project.host().host_findings(),
              (std::vector<records::HostFinding>{records::finding_entity_field_oversize("id", 4097, 4096),
                                        records::finding_entity_field_oversize("extra", 70000, 65536),
                                        records::finding_entity_field_oversize("kind", 5000, 4096)}));
}

TEST(RecordAcceptance, SymbolicLinkOutOfTheRootNamesItsTarget) {
    quillmark::testing::TempDir outside;
    quillmark::testing::write_file(outside / "secret.fx", "x");
    Project project(Results{reply(Json::array({module_entity("{root}/src/link.fx")}))});
    // Made after the project, which supplies the root, and before the analysis, which follows the
    // link. The link lies inside the root, but its target decides.
    fs::create_symlink(outside / "secret.fx", project.root / "src" / "link.fx");
    auto out = project.host().analyze_file(project.file);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(project.host().host_findings(),
              std::vector<records::HostFinding>{records::finding_path_escape(fs::canonical(outside / "secret.fx").string())});
}

// Entities of one reply that name the same file, accepted ones between refused ones: each is
// checked as if it came alone, whatever was accepted before it.
TEST(RecordAcceptance, EntitiesOfOneReplyNamingOneFile) {
    Json relative = module_entity("src/a.fx");
    Json missing = module_entity("src/b.fx");
    // The order is accepted, missing, accepted, relative, missing. A result remembered from an
    // earlier entity must neither let the missing file through nor refuse the good one, and the
    // second missing entity gets its own finding.
    Project project(Results{reply(Json::array({module_entity(), missing, module_entity(), relative, missing}))});
    auto out = project.host().analyze_file(project.file);
    ASSERT_TRUE(out.ok()) << out.error().joined();
    ASSERT_EQ(out->entities.size(), 3u);
    for (const AcceptedEntity& entity : out->entities) EXPECT_EQ(entity.source_path, project.file.string());
    EXPECT_EQ(project.host().host_findings(),
              (std::vector<records::HostFinding>{records::finding_path_escape("src/b.fx"), records::finding_path_escape("src/b.fx")}));
}

// As with entities, a row expects either acceptance or exactly one message. "{long}" stands for
// 70000 letters, and the two quotes of the JSON string make the 70002 bytes in the message.
const RecordCase kEdgeCases[] = {
    {"accepted", R"({"kind":"calls","from_id":"fixture:module:src.a","to_id":"fixture:function:b.g","source_byte_start":1,"source_byte_end":2})", ""},
    {"not an object", R"("calls")",
     "plugin emitted an edge that failed to deserialise: invalid type: string \"calls\", expected struct RawEdge"},
    {"unknown confidence", R"({"kind":"calls","from_id":"a","to_id":"b","confidence":"maybe"})",
     "plugin emitted an edge that failed to deserialise: unknown variant `maybe`, expected one of `resolved`, `ambiguous`, `inferred`"},
    {"missing to_id", R"({"kind":"calls","from_id":"a"})", "plugin emitted an edge that failed to deserialise: missing field `to_id`"},
    {"undeclared kind", R"({"kind":"uses","from_id":"a","to_id":"b"})", "edge kind \"uses\" is not declared in the manifest ontology"},
    {"properties of 70002 bytes", R"({"kind":"calls","from_id":"a","to_id":"b","properties":"{long}"})",
     "edge field \"properties\" is 70002 bytes, over the 65536-byte limit"},
};

TEST(RecordAcceptance, EachEdgeOnItsOwn) {
    for (const RecordCase& c : kEdgeCases) {
        SCOPED_TRACE(c.name);
        std::string json = c.json;
        // Expanded before parsing, so the table can stay readable; rows without the marker are
        // left as they are.
        if (auto at = json.find("{long}"); at != std::string::npos) json.replace(at, 6, std::string(70000, 'p'));
        Project project(Results{reply(Json::array(), Json::array({Json::parse(json)}))});
        auto out = project.host().analyze_file(project.file);
        ASSERT_TRUE(out.ok()) << out.error().joined();
        if (c.message.empty()) {
            EXPECT_TRUE(project.host().host_findings().empty());
            ASSERT_EQ(out->edges.size(), 1u);
            EXPECT_EQ(out->edges[0].edge.to_id, "fixture:function:b.g"); // ends are not checked here
            EXPECT_EQ(out->edges[0].edge.source_byte_start, 1);
            continue;
        }
        EXPECT_TRUE(out->edges.empty());
        EXPECT_EQ(messages(project.host()), std::vector<std::string>{c.message});
    }
}

// 150 findings against a cap of 100 give 101 entries: one that reports the count, then the first
// 100 in order. The plug-in's finding i is therefore found at index i + 1.
TEST(RecordAcceptance, FindingsOverThePerFileCap) {
    Json findings = Json::array();
    for (int i = 0; i < 150; ++i) findings.push_back({{"subcode", "QKRN-FX-NOTE"}, {"message", "note " + std::to_string(i)}});
    // This one lands at index 4. The refusal takes the finding's own place, so those after it keep
    // their positions. The others carry no severity at all and are accepted.
    findings[3]["severity"] = "warn";
    Project project(Results{reply(Json::array(), Json::array(), findings)});
    auto out = project.host().analyze_file(project.file);
    ASSERT_TRUE(out.ok());
    const auto& found = project.host().host_findings();
    ASSERT_EQ(found.size(), 101u);
    EXPECT_EQ(found[0], records::finding_malformed_finding("findings count 150 exceeds per-file cap 100"));
    EXPECT_EQ(found[4], records::finding_malformed_finding("unsupported severity \"warn\""));
    EXPECT_EQ(found[1].rule_id, "QKRN-FX-NOTE");
    // The plug-in sent no properties; the host adds the path of the analyzed file.
    EXPECT_EQ(found[1].properties, (std::map<std::string, std::string>{{"anchor_file_path", project.file.string()}}));
    EXPECT_EQ(found[100].message, "note 99");
    // The finding about the cap is charged as well, so the charge equals the number of entries.
    EXPECT_EQ(project.host().records_charged(), 101u);
}

// `message` holds the end of the error text; the test supplies the beginning, which the cases
// share.
struct ShapeCase {
    const char* name;
    Json result;
    std::string message;
};

// A malformed entity costs only itself, but a missing `entities` list or a finding without its
// subcode makes the whole reply unreadable, so the file fails with a protocol error.
TEST(RecordAcceptance, ReplyOfTheWrongShapeFailsTheFile) {
    const ShapeCase cases[] = {
        {"no entities", {{"edges", Json::array()}}, "missing field `entities`"},
        {"a finding without a subcode", {{"entities", Json::array()}, {"findings", {{{"message", "m"}}}}},
         "missing field `subcode`"},
        {"null", nullptr, "invalid type: null, expected struct AnalyzeFileResult"},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Project project(Results{c.result});
        auto out = project.host().analyze_file(project.file);
        ASSERT_FALSE(out.ok());
        EXPECT_EQ(host_error_of(out.error()).message(),
                  "protocol error: code=-32602, message=analyze_file response did not conform to AnalyzeFileResult: " +
                      c.message);
        // The failure is carried by the returned error alone and leaves no finding on the host.
        EXPECT_TRUE(project.host().host_findings().empty());
    }
}

TEST(RecordAcceptance, NonUtf8PathSendsNothingAndUsesNoId) {
    Project project(Results{reply(Json::array())});
    // The byte 0xff cannot occur in UTF-8, so the path cannot be written into a JSON request. The
    // file counts as skipped, which is a success with an empty output, and it need not exist on
    // disk.
    auto skipped = project.host().analyze_file(project.root / "b\xff.fx");
    ASSERT_TRUE(skipped.ok());
    EXPECT_TRUE(skipped->entities.empty());
    EXPECT_TRUE(skipped->stats.unresolved_call_sites.empty());
    // The finding shows the path with the bad byte replaced by U+FFFD, whose UTF-8 form is ef bf
    // bd.
    EXPECT_EQ(project.host().host_findings(),
              std::vector<records::HostFinding>{records::finding_non_utf8_path((project.root / "b\xef\xbf\xbd.fx").string())});
    EXPECT_EQ(project.host().records_charged(), 0u);
    // The handshake used id 1, so id 2 is still free. Had the skipped file consumed it, the next
    // request would carry id 3 and the scripted reply would not match.
    EXPECT_EQ(project.host().next_request_id(), 2);
    ASSERT_TRUE(project.host().analyze_file(project.file).ok()); // answered as id 2
}

TEST(RecordAcceptance, UnresolvedCallSites) {
    Json caller = {{"id", "fixture:function:src.a.f"}, {"kind", "function"}, {"qualified_name", "src.a.f"},
                   {"source", {{"file_path", "src/a.fx"}}}};
    // Same shape as the accepted caller, but its source file does not exist, so the entity is
    // refused and any call site that names it loses its caller.
    Json refused_caller = caller;
    refused_caller["id"] = "fixture:function:src.a.h";
    refused_caller["qualified_name"] = "src.a.h";
    refused_caller["source"]["file_path"] = "src/missing.fx";
    // The first site ends at 40, the file's length, and is kept because the end is exclusive. The
    // second names the refused caller. The third ends at 41, one byte past the file.
    Json sites = {
        {{"caller_entity_id", "fixture:function:src.a.f"}, {"callee_expr", "g"}, {"site_ordinal", 0}, {"source_byte_start", 0}, {"source_byte_end", 40}},
        {{"caller_entity_id", "fixture:function:src.a.h"}, {"callee_expr", "g"}, {"site_ordinal", 0}, {"source_byte_start", 1}, {"source_byte_end", 2}},
        {{"caller_entity_id", "fixture:function:src.a.f"}, {"callee_expr", "g"}, {"site_ordinal", 1}, {"source_byte_start", 0}, {"source_byte_end", 41}},
    };
    Project project(Results{reply(Json::array({caller, refused_caller}), Json::array(), Json::array(), sites)});
    auto out = project.host().analyze_file(project.file);
    ASSERT_TRUE(out.ok()) << out.error().joined();
    ASSERT_EQ(out->stats.unresolved_call_sites.size(), 1u);
    EXPECT_EQ(out->stats.unresolved_call_sites[0].source_byte_end, 40);
    EXPECT_EQ(out->stats.reference_sites_total, 7u); // other stats pass through
    // The fields are the caller, the ordinal, the start, the end and the callee, in that order.
    records::UnresolvedCallSite second{"fixture:function:src.a.h", 0, 1, 2, "g"};
    records::UnresolvedCallSite third{"fixture:function:src.a.f", 1, 0, 41, "g"};
    const auto& found = project.host().host_findings();
    ASSERT_EQ(found.size(), 3u);
    // The refused entity's finding comes first because entities are settled before call sites,
    // which need to know the accepted callers.
    EXPECT_EQ(found[0].rule_id, "QKRN-INFRA-PLUGIN-PATH-ESCAPE");
    EXPECT_EQ(found[1], records::finding_malformed_unresolved_call_site(second, "caller entity was not accepted for this file"));
    EXPECT_EQ(found[2], records::finding_malformed_unresolved_call_site(third, "source byte range exceeds analyzed file length"));
    EXPECT_EQ(project.host().records_charged(), 4u); // one entity, three findings; kept sites are free
}

// Builds `count` entities that are valid except for their path: "/" exists but lies outside the
// project root. `first` shifts the numbering, so that escapes(5, 6) yields names 6 to 10, distinct
// from those of escapes(6).
Json escapes(int count, int first = 0) {
    Json out = Json::array();
    for (int i = first; i < first + count; ++i) {
        std::string name = "src.a.escape_" + std::to_string(i);
        out.push_back({{"id", "fixture:function:" + name}, {"kind", "function"}, {"qualified_name", name},
                       {"source", {{"file_path", "/"}}}});
    }
    return out;
}

TEST(RecordAcceptance, TenEscapesAreToleratedTheEleventhTripsTheBreaker) {
    Json file1 = escapes(6);
    file1.insert(file1.begin(), module_entity());
    // The third result, a null with id 4, answers the shutdown request that the host sends once
    // the breaker trips.
    Project project(Results{reply(file1), reply(escapes(5, 6)), nullptr});
    auto first = project.host().analyze_file(project.file);
    ASSERT_TRUE(first.ok());
    // Six escapes stay below the limit, so the good entity beside them is still accepted.
    EXPECT_EQ(first->entities.size(), 1u);

    LogCapture log;
    // The five escapes here follow the six of the first file and reach eleven, although neither
    // file alone would trip the breaker.
    auto second = project.host().analyze_file(project.file); // the window lives as long as the host
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(host_error_of(second.error()).message(), "path-escape breaker tripped; plugin killed");
    ASSERT_NE(host_error_of(second.error()).get_if<PathEscapeBreakerTripped>(), nullptr);
    // Each escape keeps its own finding, and the one that tells of the disabled plug-in comes
    // after all eleven.
    std::vector<records::HostFinding> expected(11, records::finding_path_escape("/"));
    expected.push_back(records::finding_disabled_path_escape());
    EXPECT_EQ(project.host().host_findings(), expected);
    EXPECT_TRUE(project.host().shutting_down());
    auto sent = frames_in(project.scripted->sent->bytes());
    // The host closes in the protocol's order, the shutdown request before the exit notification.
    EXPECT_EQ(sent[sent.size() - 2]["method"], "shutdown");
    EXPECT_EQ(sent.back()["method"], "exit");
    // The shutdown was answered, so no failure is logged; the next test covers the case without an
    // answer.
    EXPECT_EQ(log.count("best-effort shutdown"), 0u);
}

TEST(RecordAcceptance, FailedBreakerShutdownIsOnlyLogged) {
    // All eleven escapes arrive in one reply, and nothing is scripted after it, so the shutdown
    // request meets the end of the input.
    Project project(Results{reply(escapes(11))});
    LogCapture log;
    auto out = project.host().analyze_file(project.file);
    ASSERT_FALSE(out.ok());
    // The caller still learns about the breaker; the failed shutdown must not replace that error.
    EXPECT_NE(host_error_of(out.error()).get_if<PathEscapeBreakerTripped>(), nullptr);
    EXPECT_EQ(log.count("best-effort shutdown after path-escape breaker failed error=transport: "), 1u) << log.lines();
}

TEST(RecordAcceptance, RecordCapEndsTheFileButKeepsItsFindings) {
    Json two = Json::array({module_entity(), module_entity()});
    Project project(Results{reply(two)});
    // Charges 499999 records directly, which leaves room for exactly one more without sending half
    // a million entities.
    for (std::uint64_t i = 0; i + 1 < kRecordCap; ++i) ASSERT_TRUE(project.host().charge_record_cap().ok());
    LogCapture log;
    // The first entity takes the last place, and the second would be number 500001. The file then
    // fails as a whole, so the entity that did fit is not returned either.
    auto out = project.host().analyze_file(project.file);
    ASSERT_FALSE(out.ok());
    EXPECT_NE(host_error_of(out.error()).get_if<EntityCapExceeded>(), nullptr);
    // The finding stays on the host although the file failed. It is not charged itself, so the
    // count below remains at the cap.
    EXPECT_EQ(project.host().host_findings(), std::vector<records::HostFinding>{records::finding_entity_cap(500000, 500001)});
    EXPECT_EQ(project.host().records_charged(), 500000u);
}

// `flagged` and `scanned` describe what the host is told about the file, and `mark` is the value
// expected in the entity's `extra` afterwards, with nullopt for no mark at all.
struct BriefingCase {
    const char* name;
    std::optional<records::BriefingReason> flagged;
    bool scanned;
    const char* plugin_mark; // what the plug-in put in extra.briefing_blocked, or null
    std::optional<std::string> mark;
};

TEST(RecordAcceptance, BriefingMarkComesFromTheSecretScanOnly) {
    // The host's sets decide, whatever the plug-in wrote: "secret_present" from the plug-in is
    // removed for a scanned file without a flag, and its "none" is overwritten when the host holds
    // the file as unscanned. A flag outweighs membership in the scanned set, as the third case has
    // both.
    const BriefingCase cases[] = {
        {"scanned and clean", std::nullopt, true, nullptr, std::nullopt},
        {"scanned and clean, plug-in mark removed", std::nullopt, true, "secret_present", std::nullopt},
        {"flagged with a secret", records::BriefingReason::SecretPresent, true, nullptr, "secret_present"},
        {"flagged unscanned", records::BriefingReason::UnscannedSource, false, "none", "unscanned_source"},
        {"never scanned", std::nullopt, false, nullptr, "unscanned_source"},
    };
    for (const BriefingCase& c : cases) {
        SCOPED_TRACE(c.name);
        Json e = module_entity();
        // The extra member `kept` shows that the host takes out the plug-in's mark alone and
        // leaves its other members in place.
        if (c.plugin_mark != nullptr) e.update({{"briefing_blocked", c.plugin_mark}, {"kept", 1}});
        Project project(Results{reply(Json::array({e}))});
        auto flagged = std::make_shared<records::FlaggedPaths>();
        auto scanned = std::make_shared<records::ScannedPaths>();
        if (c.flagged) (*flagged)[project.file] = *c.flagged;
        if (c.scanned) scanned->insert(project.root / "src//a.fx"); // compared component by component
        // Keeps the scanned set from being empty, so the last case tests a file absent from a
        // filled set; the test below covers the empty one.
        scanned->insert(project.root / "other.fx");
        // Set before the analysis, because the mark is written as the reply's entities are
        // accepted.
        project.host().set_briefing_sets(flagged, scanned);
        auto out = project.host().analyze_file(project.file);
        ASSERT_TRUE(out.ok());
        ASSERT_EQ(out->entities.size(), 1u);
        const auto& extra = out->entities[0].entity.extra;
        auto mark = extra.find("briefing_blocked");
        // A missing member becomes nullopt, so that one comparison covers both an absent mark and
        // a wrong one.
        EXPECT_EQ(mark == extra.end() ? std::nullopt : std::optional<std::string>(mark->second.get<std::string>()), c.mark);
        if (c.plugin_mark != nullptr) { EXPECT_EQ(extra.at("kept"), 1); }
    }
}

// The briefing sets are not supplied here, and without them the host treats the file as unscanned.
// The entity is still accepted, but it carries the mark.
TEST(RecordAcceptance, EmptyScannedSetMarksEveryEntityUnscanned) {
    Project project(Results{reply(Json::array({module_entity()}))});
    auto out = project.host().analyze_file(project.file);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->entities[0].entity.extra.at("briefing_blocked"), "unscanned_source");
}

} // namespace
} // namespace quillmark::plugin::host
