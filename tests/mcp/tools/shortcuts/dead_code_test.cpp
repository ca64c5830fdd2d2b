// The dead-code survey over tools/call: roots and reach, the protections, the two root modes,
// the no-root-tags answer and the advisory.
#include "mcp/tools/shortcuts/dead_code.h"

#include <gtest/gtest.h>

#include "mcp/catalogue/catalogue_index.h"

namespace quillmark::mcp::tools::shortcuts {
namespace {

using base::Json;

// Lists the ids in the order of the answer, so the comparisons below also check sorting by id. at
// is used so that a row of another shape fails loudly.
std::vector<std::string> dead(const Json& result) {
    std::vector<std::string> out;
    for (const auto& row : result.at("dead_code")) out.push_back(row.at("entity").at("id").get<std::string>());
    return out;
}

// Deriving from the index as well as from Test gives each test a fresh index and lets its body
// call entity, edge, tag and sql directly.
struct DeadCode : ::testing::Test, testing::CatalogueIndex {
    // Common ground of these tests: main is the one root and x is live through its call, so the
    // reachable count starts at 2. The file is there to show that it is neither listed nor
    // counted.
    DeadCode() {
        entity("a:function:main");
        entity("a:function:x");
        entity("a:file:f.py");
        tag("a:function:main", "entry-point");
        edge("calls", "a:function:main", "a:function:x");
    }
    void add(const std::string& id) { entity(id); }
    // Writes the row by hand because the edge needs the confidence ambiguous and a candidate list
    // in its properties. The candidates are targets for most kinds but stand for the from side of
    // a decorates edge.
    void ambiguous_edge(const std::string& kind, const std::string& from, const std::string& to,
                        std::initializer_list<const char*> candidates) {
        Json list = Json::array();
        for (const char* id : candidates) list.push_back(id);
        sql("INSERT INTO edges (kind, from_id, to_id, confidence, properties) VALUES ('" + kind + "', '" + from +
            "', '" + to + "', 'ambiguous', '" + Json{{"candidates", list}}.dump() + "')");
    }
    // Uses EXPECT rather than ASSERT because the fatal form needs a function that returns void. On
    // failure the dumped answer is printed and the test goes on.
    Json result(const Json& arguments = Json::object()) {
        Json answer = envelope("entity_dead_list", arguments);
        EXPECT_EQ(answer["ok"], true) << answer.dump();
        return answer["result"];
    }
};

TEST_F(DeadCode, UncalledEntitiesAreListedAndReachedOnesAreNot) {
    add("a:function:b");
    Json r = result();
    EXPECT_EQ(dead(r), (std::vector<std::string>{"a:function:b"}));
    EXPECT_EQ(r["page"], (Json{{"limit", 50}, {"offset", 0}, {"returned", 1}, {"total", 1}, {"truncated", false}}));
    EXPECT_EQ(r["summary"]["reachable"], 2);
    EXPECT_EQ(r["summary"]["dead_candidates"], 1);
    EXPECT_EQ(r["summary"]["confidence"], "low"); // 1 of 3 is 33%
    EXPECT_EQ(r["summary"]["roots_mode"], "explicit");
    EXPECT_EQ(r["summary"]["roots_confidence"], nullptr);
    EXPECT_EQ(r["excluded"]["non_code_kinds"], (Json{"file", "project", "subsystem", "guidance"}));
    EXPECT_EQ(r["finding"]["rule_id"], "QKRN-FACT-DEAD-CODE-CANDIDATE");
    EXPECT_EQ(r["finding"]["confidence"], 0.6);
    EXPECT_EQ(r["withheld"], (Json{{"count", 0}, {"reasons", Json::array()}, {"recovery", nullptr}}));
    EXPECT_EQ(r["scan_truncated"], false);
    EXPECT_EQ(r["app_only"], false);
    // The other tool name has to give the same list.
    EXPECT_EQ(dead(envelope("find_dead_code", Json::object())["result"]), dead(r));
}

TEST_F(DeadCode, AmbiguousCandidatesDynamicReachAndBarriers) {
    for (const char* id : {"a:function:p", "a:function:q", "a:function:t", "a:function:dyn", "a:function:y",
                           "a:function:h", "a:function:k", "a:function:r1", "a:function:r2"})
        add(id);
    // p and q are live as candidates and t as the target the edge names. The 7 is not an id and is
    // skipped without spooiling the rest of the list.
    sql("INSERT INTO edges (kind, from_id, to_id, confidence, properties) VALUES ('calls', 'a:function:main', "
        "'a:function:t', 'ambiguous', '{\"candidates\":[\"a:function:p\",\"a:function:q\",7]}')");
    // dynamic-dispatch makes dyn live without a caller, and its reach goes on to y.
    tag("a:function:dyn", "dynamic-dispatch");
    edge("calls", "a:function:dyn", "a:function:y");
    // framework-handler keeps h itself off the list but passes nothing on, so k, which h alone
    // calls, is still listed.
    tag("a:function:h", "framework-handler");
    edge("calls", "a:function:h", "a:function:k");
    // Candidates count only on an ambiguous edge. This one is resolved, so r1 is live and r2 stays
    // dead.
    sql("INSERT INTO edges (kind, from_id, to_id, confidence, properties) VALUES ('calls', 'a:function:x', "
        "'a:function:r1', 'resolved', '{\"candidates\":[\"a:function:r2\"]}')");
    EXPECT_EQ(dead(result()), (std::vector<std::string>{"a:function:k", "a:function:r2"}));
}

// A base class is live when a live class derives from it, through any of the candidates of an
// ambiguous base; a dead subclass keeps nothing alive, and a base reaches none of its subclasses.
TEST_F(DeadCode, BasesOfLiveClassesAreLive) {
    for (const char* id : {"a:class:Sub", "a:class:Base", "a:class:Root", "a:class:B1", "a:class:B2",
                           "a:class:Orphan", "a:class:OrphanBase", "a:class:Leaf"})
        add(id);
    // Makes Sub live; the inheritance edges below are judged from there.
    edge("calls", "a:function:main", "a:class:Sub");
    // Two steps in a row, Sub to Base to Root, show that the rule is applied again to each base it
    // reaches.
    edge("inherits_from", "a:class:Sub", "a:class:Base");
    edge("inherits_from", "a:class:Base", "a:class:Root");
    ambiguous_edge("inherits_from", "a:class:Sub", "a:class:B1", {"a:class:B1", "a:class:B2"});
    // Nothing reaches Orphan, so its edge gives OrphanBase no life and both are listed.
    edge("inherits_from", "a:class:Orphan", "a:class:OrphanBase");
    // The edge runs from the subclass to the base and is not followed backwards: Sub is live, Leaf
    // is not.
    edge("inherits_from", "a:class:Leaf", "a:class:Sub");
    EXPECT_EQ(dead(result()), (std::vector<std::string>{"a:class:Leaf", "a:class:Orphan", "a:class:OrphanBase"}));
}

// Every import that runs reaches: at module scope from the importer, inside a function or a
// class body from the holder its properties name (from the importer when none is named); an
// import for type checking never runs.
TEST_F(DeadCode, ImportsReachFromWhereTheyRunAndTypeOnlyOnesNever) {
    for (const char* id : {"a:module:m1", "a:module:m2", "a:module:m3", "a:module:m4", "a:module:m5", "a:module:m6",
                           "a:module:m7", "a:module:m8", "a:module:m9", "a:function:dead_holder"})
        add(id);
    // m2 names no holder and m8 names a number, so both fall back to the importer main and are
    // live. m3 has broken JSON and m4 has none, and both count as plain imports. m6 waits on a
    // holder that never runs. m1 and m7 are for type checking, which wins even though the importer
    // of m1 and the holder of m7 are live.
    sql("INSERT INTO edges (kind, from_id, to_id, properties) VALUES ('imports', 'a:function:main', 'a:module:m1', "
        "'{\"type_only\":true}'), ('imports', 'a:function:main', 'a:module:m2', '{\"scope\":\"function\"}'), "
        "('imports', 'a:function:main', 'a:module:m3', '{'), ('imports', 'a:function:main', 'a:module:m4', NULL), "
        "('imports', 'a:module:m9', 'a:module:m5', "
        "'{\"scope\":\"function\",\"scope_entity_id\":\"a:function:x\"}'), "
        "('imports', 'a:function:main', 'a:module:m6', "
        "'{\"scope\":\"function\",\"scope_entity_id\":\"a:function:dead_holder\"}'), "
        "('imports', 'a:module:m9', 'a:module:m7', "
        "'{\"scope\":\"class\",\"scope_entity_id\":\"a:function:x\",\"type_only\":true}'), "
        "('imports', 'a:function:main', 'a:module:m8', '{\"scope\":\"function\",\"scope_entity_id\":7}')");
    // m9 itself is dead, yet m5 is loaded whenever x, which holds the import, runs.
    EXPECT_EQ(dead(result()), (std::vector<std::string>{"a:function:dead_holder", "a:module:m1", "a:module:m6",
                                                        "a:module:m7", "a:module:m9"}));
}

// What live code hands on as a value may be called where it lands: a reference from a live
// entity reaches its target (and the candidates of an ambiguous one); one from dead code does not.
TEST_F(DeadCode, AReferenceFromLiveCodeReaches) {
    for (const char* id : {"a:function:callback", "a:function:via_callback", "a:function:p", "a:function:q",
                           "a:function:dead_ref", "a:function:only_dead_ref"})
        add(id);
    // x is live and hands callback on, so callback is live; the call edge after it shows that
    // reach continues from there as from a called function.
    edge("references", "a:function:x", "a:function:callback");
    edge("calls", "a:function:callback", "a:function:via_callback");
    // Both candidates are live, since either may be the value handed on.
    ambiguous_edge("references", "a:function:main", "a:function:p", {"a:function:p", "a:function:q"});
    // The same kind of edge from an entity nothing reaches: both ends are listed.
    edge("references", "a:function:dead_ref", "a:function:only_dead_ref");
    EXPECT_EQ(dead(result()), (std::vector<std::string>{"a:function:dead_ref", "a:function:only_dead_ref"}));
}

// A module or a class that holds a live entity is loaded or run, and so is live, and so is what
// its own body reaches; a container of nothing live stays a candidate.
TEST_F(DeadCode, WhatHoldsALiveEntityIsLive) {
    for (const char* id : {"a:module:pkg", "a:class:pkg.C", "a:method:pkg.C.run", "a:function:pkg.helper",
                           "a:module:other", "a:function:other.idle", "a:module:loaded", "a:function:setup"})
        add(id);
    // The parent links build the nesting the rule climbs: run sits in class C, C in module pkg,
    // and pkg in the file.
    sql("UPDATE entities SET parent_id = 'a:module:pkg' WHERE id IN ('a:class:pkg.C', 'a:function:pkg.helper')");
    sql("UPDATE entities SET parent_id = 'a:class:pkg.C' WHERE id = 'a:method:pkg.C.run'");
    sql("UPDATE entities SET parent_id = 'a:module:other' WHERE id = 'a:function:other.idle'");
    // Puts a file on top of the chain to show that the climb does not add it to the reachable
    // count.
    sql("UPDATE entities SET parent_id = 'a:file:f.py' WHERE id = 'a:module:pkg'");
    // The one call into pkg. It makes run live, then the class C that holds it, then the module
    // that holds C.
    edge("calls", "a:function:x", "a:method:pkg.C.run");
    // With pkg live its own import runs, and with C live so does the call in its body, so loaded
    // and setup are live as well.
    edge("imports", "a:module:pkg", "a:module:loaded");
    edge("calls", "a:class:pkg.C", "a:function:setup");
    // What runs when a live class is made is live; a dead class's initialiser is not.
    for (const char* id : {"a:method:pkg.C.__init__", "a:method:pkg.C.__post_init__", "a:method:pkg.C.other",
                           "a:class:other.D", "a:method:other.D.__init__"})
        add(id);
    // The pattern also matches run, which already has this parent, so the update changes nothing
    // for it.
    sql("UPDATE entities SET parent_id = 'a:class:pkg.C' WHERE id LIKE 'a:method:pkg.C.%'");
    sql("UPDATE entities SET parent_id = 'a:class:other.D' WHERE id = 'a:method:other.D.__init__'");
    // Sets short_name to the text after the last dot. The inner replace gives the characters of
    // the id other than dots, and rtrim strips those from the end until it meets a dot. For
    // a:method:pkg.C.run that leaves a:method:pkg.C., 15 characters long, so substr starts at 16
    // and yields run.
    sql("UPDATE entities SET short_name = substr(id, length(rtrim(id, replace(id, '.', ''))) + 1) WHERE kind = "
        "'method'");
    const Json r = result();
    // Life climbs to holders but does not spread down: helper is in the live pkg and other in the
    // live C, yet both are listed. D is dead, so its initialiser is too, although it has the same
    // name as the live one in C.
    EXPECT_EQ(dead(r), (std::vector<std::string>{"a:class:other.D", "a:function:other.idle", "a:function:pkg.helper",
                                                 "a:method:other.D.__init__", "a:method:pkg.C.other",
                                                 "a:module:other"}));
    // main, x, run, its class and module, what they reach, C's initialisers; never the file that
    // holds the module.
    EXPECT_EQ(r["summary"]["reachable"], 9);
}

// A decorator runs when the body holding what it decorates runs, though that is never called;
// a definition in a body that never runs (a dead function's) runs no decorator, and a
// definition held by nothing runs its own.
TEST_F(DeadCode, ADecoratorRunsWithTheBodyThatHoldsWhatItDecorates) {
    for (const char* id : {"a:module:app", "a:function:app.view", "a:method:app.Trap.passes", "a:function:register",
                           "a:function:app.dead", "a:function:app.dead.inner", "a:function:deco_of_inner",
                           "a:function:loose", "a:function:deco_of_loose", "a:function:other_candidate"})
        add(id);
    // view and dead share the module app. inner is placed one level deeper, inside dead, so the
    // body that would define it is one that never runs.
    sql("UPDATE entities SET parent_id = 'a:module:app' WHERE id IN ('a:function:app.view', 'a:function:app.dead')");
    sql("UPDATE entities SET parent_id = 'a:function:app.dead' WHERE id = 'a:function:app.dead.inner'");
    // Makes the module app live, so its body runs and with it the decorators of what it holds.
    edge("imports", "a:function:x", "a:module:app");
    // The edge points from the decorator to what it decorates, so it is followed against its
    // direction, and the holder of view decides. passes becomes live while view itself stays on
    // the list.
    edge("decorates", "a:method:app.Trap.passes", "a:function:app.view");
    // An ambiguous decorator makes both candidates live, register and other_candidate.
    ambiguous_edge("decorates", "a:function:register", "a:function:app.view",
                   {"a:function:register", "a:function:other_candidate"});
    // inner is held by dead, which is not live, so this decorator never runs.
    edge("decorates", "a:function:deco_of_inner", "a:function:app.dead.inner");
    // loose has no parent, so its own state decides instead of a holder's. Nothing reaches it, and
    // the decorator is listed with it.
    edge("decorates", "a:function:deco_of_loose", "a:function:loose");
    EXPECT_EQ(dead(result()),
              (std::vector<std::string>{"a:function:app.dead", "a:function:app.dead.inner", "a:function:app.view",
                                        "a:function:deco_of_inner", "a:function:deco_of_loose", "a:function:loose"}));
}

// A call through a class's live method may run the method of that name of any class in the
// lineage of a live class: the override below it, at any depth, or a mixin's beside it. A class
// nothing makes runs none of its methods so.
TEST_F(DeadCode, InTheLineageOfALiveClassAMethodNamedAsALiveOneIsLive) {
    for (const char* id : {"a:class:Key", "a:method:Key.size", "a:method:Key.sign", "a:class:Mid", "a:class:Impl",
                           "a:method:Impl.size", "a:method:Impl.sign", "a:method:Impl.extra", "a:function:helper",
                           "a:class:Unmade", "a:method:Unmade.size", "a:class:Mixin", "a:method:Mixin.size",
                           "a:method:Mixin.other"})
        add(id);
    // Mixin is a second base of Impl and has no link to Key, so the two meet only in the lineage
    // of Impl.
    sql("UPDATE entities SET parent_id = 'a:class:Mixin' WHERE id LIKE 'a:method:Mixin.%'");
    edge("inherits_from", "a:class:Impl", "a:class:Mixin");
    sql("UPDATE entities SET parent_id = 'a:class:Key' WHERE id LIKE 'a:method:Key.%'");
    sql("UPDATE entities SET parent_id = 'a:class:Impl' WHERE id LIKE 'a:method:Impl.%'");
    sql("UPDATE entities SET parent_id = 'a:class:Unmade' WHERE id = 'a:method:Unmade.size'");
    sql("UPDATE entities SET short_name = substr(id, length(rtrim(id, replace(id, '.', ''))) + 1) WHERE kind = "
        "'method'");
    // Makes Key.size live without a call edge. It is the live method whose name is then looked for
    // in the lineage.
    tag("a:method:Key.size", "exported-api"); // its callers are outside the project
    edge("inherits_from", "a:class:Mid", "a:class:Key");
    // Mid stands between Key and Impl without a size of its own, so the override is two steps
    // below.
    edge("inherits_from", "a:class:Impl", "a:class:Mid");
    // Unmade also derives from Key, but no live code makes it, so its size is listed although the
    // name matches.
    edge("inherits_from", "a:class:Unmade", "a:class:Key");
    // Makes Impl live and, through the inheritance edges, Mid, Key and Mixin. Impl.size and
    // Mixin.size follow by name. The two sign methods stay dead, as neither is live to begin with.
    edge("calls", "a:function:x", "a:class:Impl");
    // helper has no other caller, so its absence from the list proves that the override is
    // followed like any live method.
    edge("calls", "a:method:Impl.size", "a:function:helper");
    EXPECT_EQ(dead(result()),
              (std::vector<std::string>{"a:class:Unmade", "a:method:Impl.extra", "a:method:Impl.sign",
                                        "a:method:Key.sign", "a:method:Mixin.other", "a:method:Unmade.size"}));
}

// A module is loaded after the packages that hold it, whose own code runs first.
TEST_F(DeadCode, AModuleLoadedLoadsItsPackages) {
    for (const char* id : {"a:module:top", "a:module:top.mid", "a:module:top.mid.leaf", "a:module:top.other",
                           "a:module:solo.leaf"})
        add(id);
    // One import makes leaf, top.mid and top live. No parent link or edge joins them, so the
    // packages are found from the dotted name. top.other is beside the path and not on it, and
    // nothing imports solo.leaf.
    edge("imports", "a:function:x", "a:module:top.mid.leaf");
    EXPECT_EQ(dead(result()), (std::vector<std::string>{"a:module:solo.leaf", "a:module:top.other"}));
}

// What only a shielded entity reaches is shielded with it, and counted so.
TEST_F(DeadCode, TheShieldCoversWhatAShieldedEntityReaches) {
    for (const char* id : {"a:method:C.shielded", "a:function:only_via_shield", "a:function:deeper", "a:function:lone"})
        add(id);
    sql("UPDATE entities SET short_name = 'shielded' WHERE id = 'a:method:C.shielded'");
    edge("calls", "a:method:C.shielded", "a:function:only_via_shield");
    edge("calls", "a:function:only_via_shield", "a:function:deeper");
    // Gives main the hash that the call site below records for its caller, so the two agree on the
    // caller's text.
    sql("UPDATE entities SET content_hash = 'h' WHERE id = 'a:function:main'");
    // main calls obj.shielded and the target could not be resolved. The last part of the
    // expression equals a short name in the index, so that method may be the one called and is not
    // reported.
    sql("INSERT INTO entity_unresolved_call_sites (caller_entity_id, caller_content_hash, site_key, site_ordinal, "
        "source_byte_start, source_byte_end, callee_expr, created_at) VALUES ('a:function:main', 'h', 'k1', 0, 0, 1, "
        "'obj.shielded', 'x')");
    const Json r = result();
    EXPECT_EQ(dead(r), (std::vector<std::string>{"a:function:lone"}));
    // The three are the method itself, only_via_shield and deeper, two calls down. lone has no
    // such link and remains the one candidate.
    EXPECT_EQ(r["unresolved_call_site_suppressed"], 3);
    EXPECT_EQ(r["summary"]["not_analysed"]["shielded_by_unresolved_calls"], 3);
}

TEST_F(DeadCode, ShieldThenWithholdThenScope) {
    add("a:function:shielded");
    add("a:function:secret");
    add("a:function:unscanned");
    // Is both blocked and named by an unresolved call. It is counted as shielded and not as
    // withheld, which shows that the shield is applied first.
    entity("a:function:blocked_shielded", std::nullopt, R"({"briefing_blocked":"secret_present"})");
    sql("UPDATE entities SET short_name = 'blocked_shielded' WHERE id = 'a:function:blocked_shielded'");
    sql("UPDATE entities SET properties = '{\"briefing_blocked\":\"unscanned_source\"}' WHERE id = 'a:function:unscanned'");
    sql("UPDATE entities SET content_hash = 'h' WHERE id = 'a:function:main'");
    // The first site names its callee through an object and the second by the bare name; both
    // shield the entity with that short name.
    sql("INSERT INTO entity_unresolved_call_sites (caller_entity_id, caller_content_hash, site_key, site_ordinal, "
        "source_byte_start, source_byte_end, callee_expr, created_at) VALUES ('a:function:main', 'h', 'k1', 0, 0, 1, "
        "'obj.shielded', 'x'), ('a:function:main', 'h', 'k2', 1, 0, 1, 'blocked_shielded', 'x')");
    Json r = result();
    EXPECT_EQ(dead(r), (std::vector<std::string>{"a:function:secret"}));
    EXPECT_EQ(r["unresolved_call_site_suppressed"], 2);
    EXPECT_EQ(r["summary"]["not_analysed"]["shielded_by_unresolved_calls"], 2);
    // Only unscanned is left to withhold: blocked_shielded was already taken out by the shield.
    EXPECT_EQ(r["withheld"]["count"], 1);
    EXPECT_EQ(r["withheld"]["reasons"], (Json{"unscanned_source"}));
    EXPECT_EQ(r["withheld"]["recovery"],
              "Entity source file was not covered by the pre-ingest secret scan. Re-run with scanner coverage for that "
              "path or fix the plugin source path before requesting a summary.");
    EXPECT_EQ(r["summary"]["not_analysed"]["withheld_secret"], 1);

    // Blocks the last listed candidate too, so two reasons meet in one answer.
    sql("UPDATE entities SET properties = '{\"briefing_blocked\":\"secret_present\"}' WHERE id = 'a:function:secret'");
    Json two = result();
    EXPECT_EQ(two["withheld"]["reasons"], (Json{"secret_present", "unscanned_source"}));
    // With two reasons present a single recovery text is given, that of secret_present, which also
    // comes first in the list.
    EXPECT_EQ(two["withheld"]["recovery"], "File flagged by pre-ingest secret scan. Fix the secret or whitelist via "
                                           ".kest/quillmark/secrets-baseline.yaml. See ADR-013.");
    EXPECT_EQ(two["dead_code"], Json::array());
    // Withheld entities do not weigh on the confidence. Counting both would make 2 of 4
    // unreachable, above a quarter, and the answer would be low.
    EXPECT_EQ(two["summary"]["confidence"], "moderate");
}

TEST_F(DeadCode, ExplicitModeSetsAsidePlugInsWithoutRoots) {
    // The plug-in is the part of the id before the first colon. Neither b nor core has a root tag,
    // while a has one through main.
    add("b:function:f");
    add("b:class:g");
    add("b:file:g.py");
    add("core:function:c");
    Json r = result();
    EXPECT_EQ(dead(r), std::vector<std::string>{});
    // b has three entities, but its file is not code, so 2 are counted. The row of core takes its
    // reason from the answer itself, so the wording is checked for b alone.
    EXPECT_EQ(r["excluded"]["plugins_without_roots"],
              (Json::array({{{"entities_excluded", 2},
                             {"plugin", "b"},
                             {"reason", "plugin 'b' emitted no reachability root tags (entry-point / exported-api / "
                                        "\u2026), so its entities cannot be honestly surveyed \u2014 excluded rather "
                                        "than false-flagged dead"}},
                            {{"entities_excluded", 1}, {"plugin", "core"}, {"reason", r["excluded"]["plugins_without_roots"][1]["reason"]}}})));
    // The sum over the plug-ins: 2 of b and 1 of core.
    EXPECT_EQ(r["summary"]["not_analysed"]["plugins_without_roots"], 3);

    // In automatic mode no plug-in is set aside, so the same three entities come back as
    // candidates.
    Json automatic = result({{"roots", "auto"}});
    EXPECT_EQ(dead(automatic), (std::vector<std::string>{"b:class:g", "b:function:f", "core:function:c"}));
    EXPECT_EQ(automatic["excluded"]["plugins_without_roots"], Json::array());
    EXPECT_EQ(automatic["summary"]["roots_mode"], "auto");
    EXPECT_EQ(automatic["summary"]["roots_confidence"], "derived");
    EXPECT_EQ(automatic["summary"]["not_analysed"]["plugins_without_roots"], 0);
    // app_only drops the candidate of core and keeps those of b.
    EXPECT_EQ(dead(result({{"roots", "auto"}, {"app_only", true}})),
              (std::vector<std::string>{"b:class:g", "b:function:f"}));
}

TEST_F(DeadCode, AScopeNarrowsTheListButNotTheReach) {
    entity("a:function:b", "src/b.py");
    entity("a:function:c", "src/c.py");
    // b and c are both dead, and the scope leaves b. The total and the candidate count follow the
    // scope, while the reachable count does not.
    Json r = result({{"scope", "src/b.py"}});
    EXPECT_EQ(dead(r), (std::vector<std::string>{"a:function:b"}));
    EXPECT_EQ(r["page"]["total"], 1);
    EXPECT_EQ(r["summary"]["dead_candidates"], 1);
    EXPECT_EQ(r["summary"]["reachable"], 2); // main and x, outside the scope
    EXPECT_EQ(r["scope_truncated"], false);
    EXPECT_EQ(dead(result()), (std::vector<std::string>{"a:function:b", "a:function:c"}));
}

TEST_F(DeadCode, AnInferredCallFromAReachableCallerReaches) {
    add("a:function:y");
    add("a:function:z");
    // The second row is a call of z to itself: the caller is not reachable, so the edge cannot
    // make it live.
    sql("INSERT INTO edges (kind, from_id, to_id, confidence) VALUES ('calls', 'a:function:x', 'a:function:y', "
        "'inferred'), ('calls', 'a:function:z', 'a:function:z', 'inferred')");
    Json r = result();
    EXPECT_EQ(dead(r), (std::vector<std::string>{"a:function:z"}));
    // main, x and y.
    EXPECT_EQ(r["summary"]["reachable"], 3);
}

TEST_F(DeadCode, AnOffsetAtOrPastTheTotalIsAnEmptyPage) {
    add("a:function:b");
    // With one candidate, 1 is exactly the total and 5 lies beyond it. The offset is given back as
    // asked, nothing more follows so the page is not truncated, and the summary still counts the
    // candidate that is not shown.
    for (const int offset : {1, 5}) {
        Json r = result({{"offset", offset}});
        EXPECT_EQ(r["dead_code"], Json::array()) << offset;
        EXPECT_EQ(r["page"],
                  (Json{{"limit", 50}, {"offset", offset}, {"returned", 0}, {"total", 1}, {"truncated", false}}));
        EXPECT_EQ(r["summary"]["dead_candidates"], 1);
    }
}

// main calls c1, c2, c3 and imports m1, m2, in that key order; z1 and z2 are reached by
// nothing. Small caps show where the reads stop and what the survey then believes.
struct DeadCodeCapped : ::testing::Test, testing::CatalogueIndex {
    // Nine entities, the file included, and three call edges. The two import edges are left to
    // imports, so that a test can also run without them.
    DeadCodeCapped() {
        for (const char* id : {"a:file:f.py", "a:function:main", "a:function:c1", "a:function:c2", "a:function:c3",
                               "a:function:z1", "a:function:z2", "a:module:m1", "a:module:m2"})
            entity(id);
        tag("a:function:main", "entry-point");
        for (const char* callee : {"a:function:c1", "a:function:c2", "a:function:c3"})
            edge("calls", "a:function:main", callee);
    }
    void imports() {
        edge("imports", "a:function:main", "a:module:m1");
        edge("imports", "a:function:main", "a:module:m2");
    }
    // Calls the survey directly, because the caps are a parameter of the function and the tests
    // through the tool do not set them.
    Json survey(DeadCodeCaps caps) {
        auto envelope = dead_code_list(conn(), server.project_root, CatalogueScope{}, PageArgs{50, 0}, false,
                                       DeadCodeRoots::Explicit, caps);
        EXPECT_TRUE(envelope.ok());
        return envelope.ok() ? envelope.value()["result"] : Json();
    }
};

TEST_F(DeadCodeCapped, TheEdgeCapSpansCallsThenImports) {
    struct Case {
        bool with_imports;
        std::size_t cap;
        bool truncated;
        std::vector<std::string> dead;
    };
    // There are three calls and two imports. A cap of 4 leaves room for one import, so m2 looks
    // dead. At 3 the calls fill the cap: an import still waiting means truncated, and with none
    // stored the read was complete. At 2 the call to c3 is lost and no import is read.
    const Case cases[] = {
        {true, 6, false, {"a:function:z1", "a:function:z2"}},
        {true, 5, false, {"a:function:z1", "a:function:z2"}}, // exactly the cap
        {true, 4, true, {"a:function:z1", "a:function:z2", "a:module:m2"}}, // one over, inside the imports
        {true, 3, true, {"a:function:z1", "a:function:z2", "a:module:m1", "a:module:m2"}}, // the calls fill it
        {true, 2, true, {"a:function:c3", "a:function:z1", "a:function:z2", "a:module:m1", "a:module:m2"}},
        {false, 3, false, {"a:function:z1", "a:function:z2", "a:module:m1", "a:module:m2"}}, // no import to probe
        {false, 2, true, {"a:function:c3", "a:function:z1", "a:function:z2", "a:module:m1", "a:module:m2"}},
    };
    // The cases share one index, so this tracks whether the import edges are stored. They are
    // added or deleted only when a case needs the other state, and never inserted twice.
    bool imported = false;
    for (const auto& c : cases) {
        if (c.with_imports && !imported) {
            imports();
            imported = true;
        }
        if (!c.with_imports && imported) {
            sql("DELETE FROM edges WHERE kind = 'imports'");
            imported = false;
        }
        // The entity cap keeps its normal value, so the edge cap alone explains what is missing.
        const Json r = survey({c.cap, kDeadCodeCaps.entity_rows});
        EXPECT_EQ(r["scan_truncated"], c.truncated) << c.cap << " imports " << c.with_imports;
        EXPECT_EQ(dead(r), c.dead) << c.cap << " imports " << c.with_imports;
    }
}

TEST_F(DeadCodeCapped, TheEntityCapKeepsTheLowestIds) {
    // By id the file comes first, then c1, c2, c3, main, z1, z2, m1 and m2. A cap of 8 loses m2,
    // which is live and so changes just the flag. A cap of 6 ends at z1, and a cap of 1 reads the
    // file alone and leaves no candidate.
    imports();
    // Nine rows, the file among them: it is read, and counts, though it is never a candidate.
    const std::tuple<std::size_t, bool, std::vector<std::string>> cases[] = {
        {10, false, {"a:function:z1", "a:function:z2"}},
        {9, false, {"a:function:z1", "a:function:z2"}},
        {8, true, {"a:function:z1", "a:function:z2"}},
        {6, true, {"a:function:z1"}},
        {1, true, {}},
    };
    for (const auto& [cap, truncated, expected] : cases) {
        // Here the edge cap keeps its normal value, so the cut comes from the entities.
        const Json r = survey({kDeadCodeCaps.edge_rows, cap});
        EXPECT_EQ(r["scan_truncated"], truncated) << cap;
        EXPECT_EQ(dead(r), expected) << cap;
    }
}

TEST(DeadCodeWithoutRoots, AnswersHonestlyWithoutReadingFurther) {
    testing::CatalogueIndex index;
    // The entity has no caller and would be a candidate, but without any root nothing can be
    // called dead, so the total is 0 and it is not named.
    index.entity("a:function:lonely");
    const Json envelope = index.envelope("entity_dead_list", {{"limit", 3}});
    EXPECT_EQ(envelope["truncated"], false);
    // The result is compared whole, so the summary, finding and withheld parts of a normal answer
    // must be absent. The requested limit of 3 is still given back.
    EXPECT_EQ(envelope["result"],
              (Json{{"dead_code", Json::array()},
                    {"page", {{"limit", 3}, {"offset", 0}, {"returned", 0}, {"total", 0}, {"truncated", false}}},
                    {"scan_truncated", false},
                    {"scope_truncated", false},
                    {"signal",
                     {{"available", false},
                      {"signal", "entity_tags"},
                      {"reason", "this index has no reachability root tags (entry-point / http-route / test / "
                                 "data-model / cli-command / exported-api), so dead code cannot be determined \u2014 "
                                 "this is NOT a guarantee there is no dead code"}}}}));
}

TEST(DeadCodeArguments, RefusalsInReadingOrder) {
    testing::CatalogueIndex index;
    // The cases with two bad arguments fix the order of reading: scope before limit, limit before
    // roots, roots before app_only. The value of roots is matched exactly, so a capital letter or
    // a leading space is refused, and a null is treated like an empty string.
    const std::pair<Json, const char*> cases[] = {
        {Json{{"roots", "Auto"}}, "roots must be one of explicit, auto"},
        {Json{{"roots", ""}}, "roots must be a non-empty string"},
        {Json{{"roots", nullptr}}, "roots must be a non-empty string"},
        {Json{{"app_only", "true"}}, "app_only must be a boolean"},
        {Json{{"app_only", "true"}, {"roots", "Auto"}}, "roots must be one of explicit, auto"},
        {Json{{"app_only", nullptr}, {"roots", " auto"}}, "roots must be one of explicit, auto"},
        {Json{{"limit", "x"}, {"roots", "Auto"}}, "limit must be a non-negative integer"},
        {Json{{"scope", ""}, {"limit", "x"}}, "scope must be a non-empty string when present"},
    };
    for (const auto& [arguments, message] : cases)
        EXPECT_EQ(index.invalid_params("entity_dead_list", arguments), message) << arguments.dump();
}

TEST(DeadCodeSummary, AdvisoryAboveAQuarter) {
    // The first two arguments are the dead and the reachable count, and the share is taken of
    // their sum: 26 of 26 + 74 is 26%.
    const Json high = dead_code_result(26, 74, 0, 0, 0, DeadCodeRoots::Explicit);
    EXPECT_EQ(high["confidence"], "low");
    EXPECT_EQ(high["advisory"],
              "26% of analysed entities (26/100) are unreachable from the configured reachability roots \u2014 "
              "implausibly high, so the roots likely do not cover this corpus (e.g. a library exercised only by "
              "tests). Treat these candidates as LOW CONFIDENCE: configure entry-point roots (tag cli-command / "
              "entry-point / test / exported-api / data-model entities) before relying on dead-code detection.");
    // Exactly a quarter, 1 of 4, gives no advisory; the share has to be above it.
    EXPECT_EQ(dead_code_result(1, 3, 0, 0, 0, DeadCodeRoots::Explicit)["advisory"], nullptr);
    // Nothing was analysed, so the sum is 0 and no share can be formed; the confidence is then
    // moderate.
    EXPECT_EQ(dead_code_result(0, 0, 0, 0, 0, DeadCodeRoots::Auto)["confidence"], "moderate");
}

} // namespace
} // namespace quillmark::mcp::tools::shortcuts
