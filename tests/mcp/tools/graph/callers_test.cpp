// entity_callers_list through the dispatcher: paging over the callers that exist, the tiers,
// the unresolved-caller hints, the inferred tier without LLM state, and the refusals.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/ids/hash.h"
#include "mcp/tools/graph/graph_fixture.h"
#include "support/temp_dir.h"

namespace quillmark::mcp {
namespace {

using base::Json;
using testing::GraphFixture;

// Checks the answer to who calls an entity, and above all how honestly it says that its list may
// have gaps. Each test fills an index with a target, callers, edges and unresolved sites, then
// reads the envelope through the dispatcher. The labels in scope_excludes drive the rest: with
// none the list is claimed complete, otherwise next_action says how to find the remainder. Where
// the neighbourhood tool is asked too, it must give the same labels and advice. Inferred calls
// need the write tools switched on first, or policy refuses them.
constexpr const char* kTarget = "py:function:app.target";

// Gives the target a short name apart from its dotted name. The short name is what the text of
// unresolved calls is matched against.
void add_target(GraphFixture& fx) {
    fx.index.entity({.id = kTarget, .plugin = "py", .name = "app.target", .short_name = "target"});
}

TEST(EntityCallersList, PagesCountTheCallersThatExist) {
    GraphFixture fx;
    add_target(fx);
    // The numbers are padded to three digits so that text order equals number order, which lets
    // the page checks predict the first id on a page.
    for (int i = 0; i < 120; ++i) {
        const std::string id = fmt::format("py:function:c{:03}", i);
        fx.index.entity({.id = id}).edge({.kind = "calls", .from = id, .to = kTarget});
    }
    // A null cursor means the argument is left out, a null next means the last page, and a null
    // first means there is no row to look at. The cursor is an offset written as text: "+100"
    // reads as 100 and leaves 20 of the 120 callers, while "500" is past the end and gives an
    // empty last page instead of an error.
    struct Case {
        Json cursor;
        std::size_t rows;
        Json next;
        const char* first;
    } cases[] = {
        {nullptr, 50, "50", "py:function:c000"},
        {"50", 50, "100", "py:function:c050"},
        {"+100", 20, nullptr, "py:function:c100"},
        {"500", 0, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        Json arguments{{"id", kTarget}, {"limit", 50}};
        if (!c.cursor.is_null()) arguments["cursor"] = c.cursor;
        // Goes through the tool's other name, while the calls after the loop use
        // entity_callers_list.
        const Json envelope = fx.envelope("callers_of", arguments);
        const Json& result = envelope["result"];
        // Asserts because the check of the first id below reads element 0.
        ASSERT_EQ(result["callers"].size(), c.rows) << c.cursor;
        EXPECT_EQ(result["next_cursor"], c.next) << c.cursor;
        // The flag inside the result tells of a further page. The one on the envelope is separate
        // and stays false even on the first page of 120 callers.
        EXPECT_EQ(result["truncated"], !c.next.is_null()) << c.cursor;
        if (c.first) { EXPECT_EQ(result["callers"][0]["entity"]["id"], c.first); }
        EXPECT_EQ(envelope["truncated"], false);
        EXPECT_EQ(envelope["stats_delta"], Json::object());
    }
    // Defaults and clamps: 50 rows without a limit, 1 for 0, at most 100.
    EXPECT_EQ(fx.envelope("entity_callers_list", {{"id", kTarget}})["result"]["callers"].size(), 50u);
    EXPECT_EQ(fx.envelope("entity_callers_list", {{"id", kTarget}, {"limit", 0}})["result"]["callers"].size(), 1u);
    EXPECT_EQ(fx.envelope("entity_callers_list", {{"id", kTarget}, {"limit", 1000}})["result"]["callers"].size(), 100u);
    // Exactly `limit` rows: all of them, no further page.
    const Json whole = fx.envelope("entity_callers_list", {{"id", kTarget}, {"limit", 20}, {"cursor", "100"}});
    // Offset 100 plus 20 rows reaches the total of 120 exactly. A next cursor here would send the
    // client to an empty page.
    EXPECT_EQ(whole["result"]["callers"].size(), 20u);
    EXPECT_EQ(whole["result"]["next_cursor"], nullptr);
}

TEST(EntityCallersList, TiersAndAmbiguousCandidatesAndSeis) {
    GraphFixture fx;
    add_target(fx);
    fx.index.entities({{.id = "py:function:a"}, {.id = "py:function:b"}, {.id = "py:function:other"}});
    // The call from b is stored against other and names the target just among its candidates, so a
    // lookup by the edge's stored end alone would miss it.
    fx.index.edges({{.kind = "calls", .from = "py:function:a", .to = kTarget},
                    {.kind = "calls", .from = "py:function:b", .to = "py:function:other", .confidence = "ambiguous",
                     .properties = fmt::format(R"({{"candidates":["{}","py:function:other"]}})", kTarget)}});
    // Binds a stable id to the target, so the second call below can ask by that id and must reach
    // the same entity.
    fx.index.binding("quillmark:eid:0123456789abcdef0123456789abcdef", kTarget, "alive");
    const Json resolved_result = fx.envelope("entity_callers_list", {{"id", kTarget}})["result"];
    const Json& resolved = resolved_result["callers"];
    ASSERT_EQ(resolved.size(), 1u);
    // The ambiguous caller the default tier leaves out is named, not claimed absent.
    EXPECT_EQ(resolved_result["scope_excludes"], Json::array({"dynamic-dispatch"}));
    // One resolved caller was found, yet the list is not called complete, because a possible
    // caller was left out by the tier.
    EXPECT_EQ(resolved_result["traversal_complete"], false);
    EXPECT_EQ(resolved_result["next_action"],
              "1 ambiguous call(s) may dispatch to this entity (an override called through its base, or one of several "
              "possible targets) and are NOT in `callers` (scope_excludes \"dynamic-dispatch\"); list them with "
              "confidence=ambiguous");
    // Raising the tier brings b into the list, so nothing is left to exclude or advise and the
    // same index now gives a complete answer.
    const Json ambiguous_result =
        fx.envelope("entity_callers_list",
                    {{"id", "quillmark:eid:0123456789abcdef0123456789abcdef"}, {"confidence", "ambiguous"}})["result"];
    EXPECT_EQ(ambiguous_result["scope_excludes"], Json::array());
    EXPECT_EQ(ambiguous_result["traversal_complete"], true);
    EXPECT_EQ(ambiguous_result["next_action"], nullptr);
    const Json& ambiguous = ambiguous_result["callers"];
    ASSERT_EQ(ambiguous.size(), 2u);
    EXPECT_EQ(ambiguous[1]["entity"]["id"], "py:function:b");
    EXPECT_EQ(ambiguous[1]["edge_confidence"], "ambiguous");
    // The two ids differ on purpose: the first is the end the edge was stored with, the second the
    // entity asked about. The second is the plain entity id even though the question used the
    // stable one.
    EXPECT_EQ(ambiguous[1]["stored_to_id"], "py:function:other");
    EXPECT_EQ(ambiguous[1]["target_id"], kTarget);
    const Json missing = fx.envelope("entity_callers_list", {{"id", "quillmark:eid:ffffffffffffffffffffffffffffffff"}});
    // The envelope repeats the id as it was given, so the caller can see which one failed.
    EXPECT_EQ(missing, entity_not_found_envelope("quillmark:eid:ffffffffffffffffffffffffffffffff"));
}

TEST(EntityCallersList, NameMatchingUnresolvedSitesAreCountedListedAndPointedAt) {
    GraphFixture fx;
    add_target(fx);
    std::filesystem::create_directories(fx.index.dir() / "src");
    quillmark::testing::write_file(fx.index.dir() / "src" / "caller.py", "import app\n\ndef run():\n    obj.target()\n");
    // The caller's stored hash is that of its lines now, so its sites are fresh and not drifted.
    const std::string h = base::blake3_hex("def run():\n    obj.target()");
    fx.index.entity({.id = "py:function:run", .path = "src/caller.py", .line_start = 3, .line_end = 4,
                     .content_hash = h});
    // This and the next two sites match on the last part of the expression, whatever stands before
    // it, with dots or double colons, and regardless of case: obj.target, target and m::TARGET.
    fx.index.site({.caller = "py:function:run", .caller_hash = h, .key = "k1", .callee_expr = "obj.target"});
    fx.index.site({.caller = "py:function:run", .caller_hash = h, .key = "k2", .ordinal = 1, .callee_expr = "target"});
    fx.index.site({.caller = "py:function:run", .caller_hash = h, .key = "k3", .ordinal = 2, .callee_expr = "m::TARGET"});
    // Stale sites and other names do not count.
    fx.index.site({.caller = "py:function:run", .caller_hash = "old", .key = "k4", .callee_expr = "target"});
    // The last part must be the whole name; targets merely begins with it.
    fx.index.site({.caller = "py:function:run", .caller_hash = h, .key = "k5", .ordinal = 3, .callee_expr = "targets"});
    fx.index.sql("UPDATE entity_unresolved_call_sites SET source_byte_start = 26 WHERE site_key = 'k1'");

    const Json result = fx.envelope("entity_callers_list", {{"id", kTarget}})["result"];
    // Five sites were stored. The one with the old hash and the one with the longer name drop out.
    EXPECT_EQ(result["unresolved_name_matches"], 3);
    EXPECT_EQ(result["next_action"],
              std::string("3 unresolved call site(s) name-match this entity and are NOT in `callers`; list them with "
                          "entity_call_site_list id=") + kTarget + " role=callee");
    EXPECT_EQ(result["scope_excludes"], Json::array({"attribute-receiver-calls", "unresolved-static-calls"}));
    EXPECT_EQ(result["traversal_complete"], false);
    // The reason depends on how the call is written: a name reached through a dot is an attribute
    // receiver, while the bare name and the double-colon form are given as dynamic.
    EXPECT_EQ(result["unresolved_candidates"],
              Json::parse(R"([{"callee_text":"obj.target","line":4,"path":"src/caller.py","why":"attribute-receiver"},
                              {"callee_text":"target","line":1,"path":"src/caller.py","why":"dynamic"},
                              {"callee_text":"m::TARGET","line":1,"path":"src/caller.py","why":"dynamic"}])"));
    // The same answer once the per-connection name table is in use.
    EXPECT_EQ(fx.envelope("entity_callers_list", {{"id", kTarget}})["result"], result);

    // Without any name match: nothing to recover, the search is complete.
    fx.index.sql("DELETE FROM entity_unresolved_call_sites");
    const Json clean = fx.envelope("entity_callers_list", {{"id", kTarget}})["result"];
    EXPECT_EQ(clean["unresolved_name_matches"], 0);
    EXPECT_EQ(clean["next_action"], nullptr);
    EXPECT_EQ(clean["scope_excludes"], Json::array());
    EXPECT_EQ(clean["traversal_complete"], true);
}

// An unresolved site and an ambiguous caller together: every label, both pointers in one text.
TEST(EntityCallersList, UnresolvedSitesAndAmbiguousCallersAreBothNamed) {
    GraphFixture fx;
    add_target(fx);
    // No source file is written in this test. A site counts as current when its caller hash equals
    // the caller's content hash, and both are this value, so the count does not depend on the
    // disk.
    const std::string h = base::blake3_hex("def run():\n    obj.target()");
    fx.index.entity({.id = "py:function:run", .path = "src/caller.py", .line_start = 3, .line_end = 4,
                     .content_hash = h});
    fx.index.site({.caller = "py:function:run", .caller_hash = h, .key = "k1", .callee_expr = "obj.target"});
    // The same function makes both kinds of call, so the two hints below concern one caller and
    // must still both appear.
    fx.index.entity({.id = "py:function:other"}).edge(
        {.kind = "calls", .from = "py:function:run", .to = "py:function:other", .confidence = "ambiguous",
         .properties = fmt::format(R"({{"candidates":["{}","py:function:other"]}})", kTarget)});
    const Json result = fx.envelope("entity_callers_list", {{"id", kTarget}})["result"];
    // Array comparison is by position: the labels for unresolved sites come before the one for
    // ambiguous calls, and the hints in the text follow the same order, joined by a semicolon.
    EXPECT_EQ(result["scope_excludes"],
              Json::array({"attribute-receiver-calls", "unresolved-static-calls", "dynamic-dispatch"}));
    EXPECT_EQ(result["traversal_complete"], false);
    EXPECT_EQ(result["next_action"],
              std::string("1 unresolved call site(s) name-match this entity and are NOT in `callers`; list them with "
                          "entity_call_site_list id=") +
                  kTarget +
                  " role=callee; 1 ambiguous call(s) may dispatch to this entity (an override called through its "
                  "base, or one of several possible targets) and are NOT in `callers` (scope_excludes "
                  "\"dynamic-dispatch\"); list them with confidence=ambiguous");
    // Both tools are asked about the same index, so a label or hint changed in one of them must
    // change in the other.
    const Json neighbourhood = fx.envelope("entity_neighborhood_get", {{"id", kTarget}})["result"];
    EXPECT_EQ(neighbourhood["scope_excludes"], result["scope_excludes"]);
    EXPECT_EQ(neighbourhood["next_action"], result["next_action"]);
    // At the ambiguous tier the caller is listed and only the unresolved labels remain.
    const Json ambiguous = fx.envelope("entity_callers_list", {{"id", kTarget}, {"confidence", "ambiguous"}})["result"];
    EXPECT_EQ(ambiguous["scope_excludes"], Json::array({"attribute-receiver-calls", "unresolved-static-calls"}));
    // The call from run is now a row, so the dynamic dispatch label goes. The unresolved site
    // stays outside the list at this tier.
    EXPECT_EQ(ambiguous["callers"].size(), 1u);
}

// Callers the index cannot list: a tag that says code outside the project reaches the entity,
// and references that hand it on as a value. Neither tier claims such a list whole; the
// ambiguous tier lists the hook calls the default tier leaves out.
TEST(EntityCallersList, CallersOutsideTheIndexAreNeverClaimedAbsent) {
    // Tied to the tag and not to a stored call, so it is expected at the ambiguous tier as well,
    // where no higher tier could complete the list.
    const std::string tag_hint = "this entity is tagged `dynamic-dispatch`: code the index does not hold (a framework, "
                                 "a hook caller, a registry, the interpreter) may call it, so `callers` cannot be the "
                                 "whole list (scope_excludes \"dynamic-dispatch\")";
    // Expected just at the resolved tier, because asking for ambiguous calls turns this one into a
    // row.
    const std::string hook_hint = "1 ambiguous call(s) may dispatch to this entity (an override called through its "
                                  "base, or one of several possible targets) and are NOT in `callers` (scope_excludes "
                                  "\"dynamic-dispatch\"); list them with confidence=ambiguous";
    // The advice includes the kind, so that following it leads to references and not to calls.
    const std::string reference_hint =
        fmt::format("1 reference(s) hand this entity on as a value (an argument, a stored, assigned or returned value) "
                    "and whatever receives it may call it; they are NOT in `callers` (scope_excludes \"reference\"); "
                    "list them with entity_call_site_list id={} role=callee kind=references",
                    kTarget);
    // A row pairs what is stored about the target with the tier asked for and the answer expected.
    // Shapes repeat across tiers on purpose: the hook implementation goes from no caller to one
    // when the tier rises and keeps its label because of the tag, while the value row gives the
    // same answer at three tiers.
    struct Case {
        const char* shape;
        std::vector<const char*> tags;
        bool hook_call;
        bool reference;
        const char* tier;
        std::size_t callers;
        Json scope_excludes;
        // Null beside a non-empty label list means that the text is not compared for that row;
        // beside an empty list it means that there must be no advice.
        Json next_action;
    } cases[] = {
        {"hook implementation", {"dynamic-dispatch"}, true, false, "resolved", 0, {"dynamic-dispatch"},
         hook_hint + "; " + tag_hint},
        {"hook implementation", {"dynamic-dispatch"}, true, false, "ambiguous", 1, {"dynamic-dispatch"}, tag_hint},
        {"callback", {"dynamic-dispatch"}, false, false, "resolved", 0, {"dynamic-dispatch"}, tag_hint},
        {"callback", {"dynamic-dispatch"}, false, false, "ambiguous", 0, {"dynamic-dispatch"}, tag_hint},
        {"loaded by name", {"reflection"}, false, false, "resolved", 0, {"reflection"},
         "this entity is tagged `reflection`: it is loaded by name (a dotted path in a string, an entry point, "
         "importlib), so its users are NOT in `callers` (scope_excludes \"reflection\")"},
        {"value", {}, false, true, "resolved", 0, {"reference"}, reference_hint},
        {"value", {}, false, true, "ambiguous", 0, {"reference"}, reference_hint},
        {"value", {}, false, true, "inferred", 0, {"reference"}, reference_hint},
        {"tagged value", {"dynamic-dispatch", "reflection"}, false, true, "ambiguous", 0,
         {"dynamic-dispatch", "reflection", "reference"}, nullptr},
        {"console script", {"cli-command", "entry-point"}, false, false, "ambiguous", 0,
         {"entry-point", "cli-command"},
         "this entity is tagged `entry-point`: it is run from outside the project (the interpreter, a launcher, a "
         "framework or a test runner), so `callers` cannot be the whole list (scope_excludes \"entry-point\"); this "
         "entity is tagged `cli-command`: it is run from outside the project (the interpreter, a launcher, a "
         "framework or a test runner), so `callers` cannot be the whole list (scope_excludes \"cli-command\")"},
        {"other tags", {"todo", "deprecated", "exported-api"}, false, false, "resolved", 0, Json::array(), nullptr},
    };
    for (const auto& c : cases) {
        // A fresh index per row, so that tags and edges from one shape cannot leak into the next.
        GraphFixture fx;
        // One row asks for the inferred tier, which policy refuses while the write tools are off.
        fx.server.enable_write_tools = true;
        add_target(fx);
        for (const char* tag : c.tags) fx.index.tag(kTarget, "py", tag);
        // The hook call is stored against another entity and reaches the target through the
        // candidates, so it is no caller at the resolved tier.
        if (c.hook_call)
            fx.index.entity({.id = "py:function:fire"})
                .entity({.id = "py:function:other.target"})
                .edge({.kind = "calls", .from = "py:function:fire", .to = "py:function:other.target",
                       .confidence = "ambiguous",
                       .properties = fmt::format(R"({{"candidates":["{}","py:function:other.target"],"via":"hook"}})",
                                                 kTarget)});
        if (c.reference)
            fx.index.entity({.id = "py:function:wire"}).edge({.kind = "references", .from = "py:function:wire", .to = kTarget});
        const Json result = fx.envelope("entity_callers_list", {{"id", kTarget}, {"confidence", c.tier}})["result"];
        const std::string label = std::string(c.shape) + " at " + c.tier;
        EXPECT_EQ(result["callers"].size(), c.callers) << label;
        // Order matters here as well. The console script row stores cli-command before entry-point
        // and expects the labels the other way round, so they do not follow the order of tagging.
        EXPECT_EQ(result["scope_excludes"], c.scope_excludes) << label;
        EXPECT_EQ(result["traversal_complete"], c.scope_excludes.empty()) << label;
        // Skips the text for the row that gives none but has labels, the tagged value, whose three
        // labels are still checked.
        if (!c.next_action.is_null() || c.scope_excludes.empty()) {
            EXPECT_EQ(result["next_action"], c.next_action) << label;
        }
        // The comparison with the neighbourhood tool covers the resolved and ambiguous rows.
        if (std::string(c.tier) == "inferred") continue;
        const Json neighbourhood = fx.envelope("entity_neighborhood_get", {{"id", kTarget}, {"confidence", c.tier}})["result"];
        EXPECT_EQ(neighbourhood["scope_excludes"], c.scope_excludes) << label;
        EXPECT_EQ(neighbourhood["next_action"], result["next_action"]) << label;
    }
}

// An initialiser runs whenever its class is made: what hands the class on, or tags it, counts
// for its callers too, and the hint points at the class's references.
TEST(EntityCallersList, AnInitialiserAnswersForWhatMakesItsClass) {
    GraphFixture fx;
    // The parent links are what connect the methods to their class. Without them the reference
    // stored against the class would say nothing about the initialiser.
    fx.index.entities({{.id = "py:class:m.Message", .kind = "class", .short_name = "Message"},
                       {.id = "py:method:m.Message.__init__", .kind = "method", .short_name = "__init__",
                        .parent = "py:class:m.Message"},
                       {.id = "py:method:m.Message.text", .kind = "method", .short_name = "text",
                        .parent = "py:class:m.Message"},
                       {.id = "py:function:m.report"}});
    // The only edge in this index ends at the class. Neither method has a caller or a reference of
    // its own.
    fx.index.edge({.kind = "references", .from = "py:function:m.report", .to = "py:class:m.Message"});
    const Json init = fx.envelope("entity_callers_list", {{"id", "py:method:m.Message.__init__"}})["result"];
    EXPECT_EQ(init["scope_excludes"], Json::array({"reference"}));
    EXPECT_EQ(init["traversal_complete"], false);
    // The id in the advice is that of the class, because a search for references to the
    // initialiser itself would find nothing.
    EXPECT_EQ(init["next_action"],
              "this entity runs whenever its class py:class:m.Message is made, so the class's tags and references "
              "below count for it; 1 reference(s) hand this entity on as a value (an argument, a stored, assigned or "
              "returned value) and whatever receives it may call it; they are NOT in `callers` (scope_excludes "
              "\"reference\"); list them with entity_call_site_list id=py:class:m.Message role=callee kind=references");
    // Any other method of the class is called on an instance, which the index follows.
    const Json other = fx.envelope("entity_callers_list", {{"id", "py:method:m.Message.text"}})["result"];
    EXPECT_EQ(other["traversal_complete"], true);
}

// The candidates are capped at 200; the count is every name-matching site, below, at and past
// the cap, in both tools and with the per-connection name table as without.
TEST(EntityCallersList, TheCountOfMatchingSitesIsWholeWhereTheCandidatesAreCut) {
    // The sizes sit around the cap of 200: one below it, one at it, one just over it, besides a
    // single site and a count well past it.
    for (const int sites : {1, 199, 200, 201, 450}) {
        GraphFixture fx;
        add_target(fx);
        fx.index.entity({.id = "py:function:run", .content_hash = "h"});
        // The sites alternate between a bare name and one on self, so both ways of writing the
        // call take part in the count. All share the caller's hash and are therefore current.
        for (int i = 0; i < sites; ++i)
            fx.index.site({.caller = "py:function:run", .caller_hash = "h", .key = fmt::format("k{:04}", i),
                           .ordinal = i, .callee_expr = i % 2 ? "target" : "self.target"});
        // The second round repeats the questions on the same fixture, when the first has already
        // used its connections, and must give equal numbers.
        for (int round = 0; round < 2; ++round) {
            for (const char* tool : {"entity_callers_list", "entity_neighborhood_get"}) {
                const Json result = fx.envelope(tool, {{"id", kTarget}})["result"];
                EXPECT_EQ(result["unresolved_name_matches"], sites) << tool << " " << sites;
                // With 450 sites the answer lists 200 candidates but still counts 450, so the
                // count cannot be taken from the length of the cut list.
                EXPECT_EQ(result["unresolved_candidates"].size(), static_cast<std::size_t>(std::min(sites, 200)))
                    << tool << " " << sites;
                EXPECT_EQ(result["next_action"],
                          fmt::format("{} unresolved call site(s) name-match this entity and are NOT in `callers`; "
                                      "list them with entity_call_site_list id={} role=callee",
                                      sites, kTarget))
                    << tool;
            }
        }
    }
}

// The whole answer of one call with a caller, an ambiguous caller and candidates whose owners
// read ok, drifted and missing, as agents rely on it.
TEST(EntityCallersList, TheAnswerAsAWhole) {
    GraphFixture fx;
    add_target(fx);
    std::filesystem::create_directories(fx.index.dir() / "src");
    quillmark::testing::write_file(fx.index.dir() / "src" / "ok.py", "def run():\n    obj.target()\n");
    quillmark::testing::write_file(fx.index.dir() / "src" / "old.py", "def old():\n    target()\n");
    // Computed from both lines of ok.py without the last newline, which makes this the one caller
    // whose stored hash agrees with its file.
    const std::string fresh = base::blake3_hex("def run():\n    obj.target()");
    fx.index.entity({.id = "py:function:run", .path = "src/ok.py", .line_start = 1, .line_end = 2, .content_hash = fresh});
    // The stored hash is not that of the file's text, so the owner reads as drifted. Its site
    // carries the same stored hash and is still counted, but gets no line number, since the offset
    // can no longer be trusted to fit the text.
    fx.index.entity({.id = "py:function:old", .path = "src/old.py", .line_start = 1, .line_end = 2, .content_hash = "stale"});
    // No such file is written. The site is counted and its path shown, with a null line.
    fx.index.entity({.id = "py:function:lost", .path = "src/lost.py", .line_start = 1, .line_end = 2, .content_hash = "x"});
    fx.index.entity({.id = "py:function:a"});
    fx.index.entity({.id = "py:function:b"});
    fx.index.entity({.id = "py:function:other"});
    fx.index.edges({{.kind = "calls", .from = "py:function:a", .to = kTarget},
                    {.kind = "calls", .from = "py:function:b", .to = "py:function:other", .confidence = "ambiguous",
                     .properties = fmt::format(R"({{"candidates":["{}","py:function:other"]}})", kTarget)}});
    fx.index.site({.caller = "py:function:run", .caller_hash = fresh, .key = "k1", .callee_expr = "obj.target"});
    fx.index.site({.caller = "py:function:old", .caller_hash = "stale", .key = "k2", .callee_expr = "target"});
    fx.index.site({.caller = "py:function:lost", .caller_hash = "x", .key = "k3", .callee_expr = "target"});
    fx.index.sql("UPDATE entity_unresolved_call_sites SET source_byte_start = 15 WHERE site_key = 'k1'");
    const Json result = fx.envelope("entity_callers_list", {{"id", kTarget}, {"confidence", "ambiguous"}})["result"];
    // Compared as text, so a key too many, a lost key or a null in place of a number fails the
    // test. The candidates come back as lost, old, ok, while they were stored in the opposite
    // order, and a changed order fails too.
    EXPECT_EQ(result.dump(), Json::parse(R"({
        "callers": [
            {"edge_confidence": "resolved",
             "entity": {"content_hash": null, "id": "py:function:a", "kind": "function", "name": "py:function:a",
                        "sei": null, "short_name": "py:function:a", "source_file_path": null,
                        "source_line_end": null, "source_line_start": null, "tags": []},
             "source_byte_end": null, "source_byte_start": null,
             "stored_to_id": "py:function:app.target", "target_id": "py:function:app.target"},
            {"edge_confidence": "ambiguous",
             "entity": {"content_hash": null, "id": "py:function:b", "kind": "function", "name": "py:function:b",
                        "sei": null, "short_name": "py:function:b", "source_file_path": null,
                        "source_line_end": null, "source_line_start": null, "tags": []},
             "source_byte_end": null, "source_byte_start": null,
             "stored_to_id": "py:function:other", "target_id": "py:function:app.target"}],
        "next_action": "3 unresolved call site(s) name-match this entity and are NOT in `callers`; list them with entity_call_site_list id=py:function:app.target role=callee",
        "next_cursor": null,
        "scope_excludes": ["attribute-receiver-calls", "unresolved-static-calls"],
        "traversal_complete": false,
        "truncated": false,
        "unresolved_candidates": [
            {"callee_text": "target", "line": null, "path": "src/lost.py", "why": "dynamic"},
            {"callee_text": "target", "line": null, "path": "src/old.py", "why": "dynamic"},
            {"callee_text": "obj.target", "line": 2, "path": "src/ok.py", "why": "attribute-receiver"}],
        "unresolved_name_matches": 3})").dump());
}

TEST(EntityCallersList, InferredTierWithoutLlmState) {
    // The steps below share one fixture and build on each other: no site, then a site, then a
    // cached answer, then a block on the caller. Moving a step changes what the later ones see.
    GraphFixture fx;
    fx.server.enable_write_tools = true;
    add_target(fx);
    // No unresolved site names the target, so there is no caller to ask the model about and the
    // call succeeds without one.
    const Json quiet = fx.envelope("entity_callers_list", {{"id", kTarget}, {"confidence", "inferred"}});
    EXPECT_EQ(quiet["ok"], true);
    EXPECT_EQ(quiet["stats_delta"]["inferred_candidate_callers_considered"], 0);
    // At this tier the counters are present even when they are zero, whereas the resolved tier
    // gives an empty object.
    EXPECT_EQ(quiet["stats_delta"].size(), 13u);
    EXPECT_EQ(quiet["result"]["unresolved_candidates"], Json::array());

    fx.index.entity({.id = "py:function:run", .content_hash = "h"});
    // The matching hash makes the caller a current candidate, which is what turns the next call
    // from an answer into an error.
    fx.index.site({.caller = "py:function:run", .caller_hash = "h", .key = "k", .callee_expr = "target"});
    // A caller to ask about and no cached answer: nothing may be asked without LLM state.
    const Json refused = fx.envelope("entity_callers_list", {{"id", kTarget}, {"confidence", "inferred"}});
    // The whole call fails instead of returning the callers it has, so a missing model cannot pass
    // for an empty list. It is marked as not retryable.
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(refused["error"], Json({{"code", "llm-disabled"},
                                      {"message", "LLM inferred-edge dispatch is disabled and no cache row is available"},
                                      {"retryable", false}}));
    // A failed call reports no counters, not even zeros.
    EXPECT_EQ(refused["stats_delta"], Json::object());

    // A cached answer needs the writer to put its edges into the index, and there is none.
    fx.index.sql("INSERT INTO inferred_edge_cache VALUES ('py:function:run', 'h', 'anthropic/claude-sonnet-4.6', "
                 "'inferred-calls-v1', '{\"edges\":[]}', 0.0, 0, 'unix:1', 'unix:1')");
    const Json cached = fx.envelope("entity_callers_list", {{"id", kTarget}, {"confidence", "inferred"}});
    // The code is the same as for the missing cache row; only the message tells the two cases
    // apart.
    EXPECT_EQ(cached["error"]["code"], "llm-disabled");
    EXPECT_EQ(cached["error"]["message"], "LLM inferred-edge dispatch is disabled and no writer is available");

    // A caller withheld from briefings is skipped and counted before the cache is looked at.
    fx.index.sql("UPDATE entities SET properties = '{\"briefing_blocked\":\"secret_detected\"}' "
                 "WHERE id = 'py:function:run'");
    const Json blocked = fx.envelope("entity_callers_list", {{"id", kTarget}, {"confidence", "inferred"}});
    // The cache row is still there and there is still no writer, so success shows that the blocked
    // caller was dropped before either was needed. Asserts and prints the envelope, as the
    // counters below exist just on success.
    ASSERT_EQ(blocked["ok"], true) << blocked;
    // The caller counts as considered and as blocked, so the two counters overlap and must not be
    // added up.
    EXPECT_EQ(blocked["stats_delta"]["inferred_candidate_callers_considered"], 1);
    EXPECT_EQ(blocked["stats_delta"]["inferred_dispatch_briefing_blocked_total"], 1);
}

TEST(EntityCallersList, RefusalsInReadingOrder) {
    GraphFixture fx;
    add_target(fx);
    // Entries with two faults fix the order of checks: the id is named before the limit, and the
    // limit before the cursor. Null is refused for confidence and limit but accepted for the
    // cursor, where it means the first page. The cursor has to be text, so the number 50 is
    // refused although "50" works. The inferred entry relies on the write tools being off in a new
    // fixture.
    const std::pair<Json, std::string> cases[] = {
        {Json::object(), "id must be a non-empty string"},
        {{{"id", ""}}, "id must be a non-empty string"},
        {{{"id", nullptr}, {"limit", -1}}, "id must be a non-empty string"},
        {{{"id", kTarget}, {"confidence", nullptr}}, "confidence must be a string"},
        {{{"id", kTarget}, {"confidence", "Resolved"}}, "confidence must be one of resolved, ambiguous, inferred"},
        {{{"id", kTarget}, {"limit", -1}}, "limit must be a non-negative integer"},
        {{{"id", kTarget}, {"limit", nullptr}}, "limit must be a non-negative integer"},
        {{{"id", kTarget}, {"limit", 2.5}, {"cursor", 5}}, "limit must be a non-negative integer"},
        {{{"id", kTarget}, {"cursor", 50}}, "cursor must be a string or null"},
        {{{"id", kTarget}, {"cursor", "-1"}}, "cursor must be a numeric offset"},
        {{{"id", kTarget}, {"cursor", "1.5"}}, "cursor must be a numeric offset"},
        {{{"id", kTarget}, {"cursor", ""}}, "cursor must be a numeric offset"},
        {{{"id", kTarget}, {"confidence", "inferred"}},
         "confidence=inferred/all is disabled by MCP tool policy because it may call an LLM and write inferred-edge "
         "cache rows"},
        {{{"id", kTarget}, {"depth", 1}}, "unknown argument for entity_callers_list: depth"},
        {{{"id", kTarget}, {"cursor", nullptr}}, "answered"},
    };
    for (const auto& [arguments, text] : cases) EXPECT_EQ(fx.refusal("entity_callers_list", arguments), text) << arguments;
    // With the policy out of the way the value itself is judged: the policy text mentions all, but
    // it is not among the accepted tiers.
    fx.server.enable_write_tools = true;
    EXPECT_EQ(fx.refusal("entity_callers_list", {{"id", kTarget}, {"confidence", "all"}}),
              "confidence must be one of resolved, ambiguous, inferred");
}

} // namespace
} // namespace quillmark::mcp
