// The scope argument: how its text is classified, the entities it selects in an index, and
// the path rule that tests one entity against a pattern.
#include "mcp/tools/shared/scope/catalogue_scope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "mcp/catalogue/catalogue_index.h"
#include "storage/query/entities/entity_lookups.h"

namespace quillmark::mcp::tools {
namespace {

using base::Json;

// Shows the chosen alternative as a word followed by its text, so one table can cover both the
// kind of scope and what was kept of the input.
std::string classified(const char* arguments) {
    auto parsed = parse_scope_arg(base::parse_json(arguments).value());
    if (!parsed.ok()) return "error: " + parsed.error().message();
    return std::visit(
        [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            // The glob branch takes whatever the earlier ones do not. A new alternative needs its
            // own branch here: without a pattern member it fails to compile, and with one it would
            // be shown as a glob.
            if constexpr (std::is_same_v<V, CatalogueScope::Project>) return "project";
            else if constexpr (std::is_same_v<V, CatalogueScope::Entity>) return "entity " + v.id;
            else if constexpr (std::is_same_v<V, CatalogueScope::QualnamePrefix>) return "prefix " + v.prefix;
            else return "glob " + v.pattern;
        },
        parsed.value().value);
}

TEST(ParseScopeArg, ClassifiesTheText) {
    // A '*' or '/' makes a glob and wins over colons, so "p:file:src/a.py" is a glob. Next, an
    // entity id needs two colons with text before each: "a:b:" qualifies, while "a:b", ":b:c" and
    // "a::c" do not. The rest are prefixes, including blanks, which are not trimmed, and '?',
    // which is no wildcard here.
    const std::pair<const char*, const char*> cases[] = {
        {"{}", "project"},
        {R"({"scope":null})", "project"},
        {R"({"scope":5})", "error: scope must be a string or null"},
        {R"({"scope":true})", "error: scope must be a string or null"},
        {R"({"scope":["a"]})", "error: scope must be a string or null"},
        {R"({"scope":""})", "error: scope must be a non-empty string when present"},
        {R"({"scope":"  "})", "prefix   "},
        {R"({"scope":"plugin:function:pkg.mod.fn"})", "entity plugin:function:pkg.mod.fn"},
        {R"({"scope":"pkg.mod"})", "prefix pkg.mod"},
        {R"({"scope":"a:b"})", "prefix a:b"},
        {R"({"scope":":b:c"})", "prefix :b:c"},
        {R"({"scope":"a::c"})", "prefix a::c"},
        {R"({"scope":"a:b:"})", "entity a:b:"},
        {R"({"scope":"src/*.py"})", "glob src/*.py"},
        {R"({"scope":"*"})", "glob *"},
        {R"({"scope":"p:file:src/a.py"})", "glob p:file:src/a.py"},
        {R"({"scope":"src?x"})", "prefix src?x"},
    };
    for (const auto& [arguments, expected] : cases) EXPECT_EQ(classified(arguments), expected) << arguments;
}

std::vector<std::string> members(const ScopeEntitySet& set) {
    // Unset ids stand for the whole project, the opposite of an empty set. The marker keeps the
    // two apart in the expectations.
    if (!set.ids) return {"(all)"};
    std::vector<std::string> out(set.ids->begin(), set.ids->end());
    // Sorted so that the expected lists do not depend on the order in which the set is walked.
    std::sort(out.begin(), out.end());
    return out;
}

struct ScopeIndex : ::testing::Test {
    testing::CatalogueIndex fx;
    std::filesystem::path root = "/proj";

    void SetUp() override {
        // The names are chosen to nearly collide. pkg.module starts with the text of pkg.mod but
        // is not below it, /projx starts with the text of the root but lies outside it, and loose
        // has no source path at all.
        fx.entity("p:module:pkg.mod", "/proj/pkg/mod.py");
        fx.entity("p:function:pkg.mod.f", "/proj/pkg/mod.py");
        fx.entity("p:class:pkg.mod.C", "/proj/pkg/mod.py");
        fx.entity("p:function:pkg.mod.C.m", "/proj/pkg/mod.py");
        fx.entity("p:module:pkg.module", "/proj/pkg/module.py");
        fx.entity("p:module:setup", "/proj/setup.py");
        fx.entity("p:module:elsewhere", "/projx/setup.py");
        fx.entity("p:function:loose");
        // Containment is two levels deep: the module holds f and C, and C holds m. The other
        // entities have no edges, so an entity scope cannot reach them.
        fx.edge("contains", "p:module:pkg.mod", "p:function:pkg.mod.f");
        fx.edge("contains", "p:module:pkg.mod", "p:class:pkg.mod.C");
        fx.edge("contains", "p:class:pkg.mod.C", "p:function:pkg.mod.C.m");
    }

    // Runs the three steps in their order: the text is classified, apply_scope turns it into a
    // resolved scope with the index at hand, and resolve_scope collects the ids. Both later
    // checks, the set and the per-entity test, use the same resolved scope.
    std::vector<std::string> selected(const char* scope_text) {
        const Json arguments{{"scope", scope_text}};
        auto scope = parse_scope_arg(arguments).value();
        auto resolved = apply_scope(scope, fx.conn());
        EXPECT_TRUE(resolved.ok()) << scope_text;
        auto set = resolve_scope(resolved.value(), fx.conn(), root);
        EXPECT_TRUE(set.ok()) << scope_text;
        EXPECT_FALSE(set.value().truncated);
        // The per-entity test agrees with the collected set.
        for (const auto* id : {"p:module:pkg.mod", "p:function:pkg.mod.f", "p:module:setup", "p:function:loose"}) {
            // The record is dereferenced unchecked below, so an id added to this list must also be
            // inserted in SetUp.
            auto record = storage::query::entity_by_id(fx.conn(), id).value();
            // With unset ids the entity counts as listed, since the scope then covers everything.
            const bool listed = !set.value().ids || set.value().ids->contains(id);
            EXPECT_EQ(scope_contains(resolved.value(), id, record->source_file_path, root), listed)
                << scope_text << " " << id;
        }
        return members(set.value());
    }
};

TEST_F(ScopeIndex, EntityScopeIsTheSubtreeAndTheEntityItself) {
    EXPECT_EQ(selected("p:class:pkg.mod.C"), (std::vector<std::string>{"p:class:pkg.mod.C", "p:function:pkg.mod.C.m"}));
    // The module, f, C and C.m: the last is two edges away, so containment has to be followed all
    // the way down.
    EXPECT_EQ(selected("p:module:pkg.mod").size(), 4u);
    // An id that the index does not hold still selects itself; it is neither an error nor an empty
    // set.
    EXPECT_EQ(selected("p:module:nope"), (std::vector<std::string>{"p:module:nope"}));
}

TEST_F(ScopeIndex, QualnamePrefixStopsAtADot) {
    // A match is the name itself or a name that goes on with a dot. pkg.mod.f qualifies, while
    // pkg.module continues with a letter and stays out.
    EXPECT_EQ(selected("pkg.mod"), (std::vector<std::string>{"p:class:pkg.mod.C", "p:function:pkg.mod.C.m",
                                                             "p:function:pkg.mod.f", "p:module:pkg.mod"}));
    EXPECT_EQ(selected("pkg.mod.C"), (std::vector<std::string>{"p:class:pkg.mod.C", "p:function:pkg.mod.C.m"}));
}

TEST_F(ScopeIndex, APrefixThatNamesNothingIsAPathPattern) {
    // /projx is not under /proj, so its stored path stays absolute and does not match.
    EXPECT_EQ(selected("setup.py"), (std::vector<std::string>{"p:module:setup"}));
    // Matching neither a name nor a path gives an empty selection, not an error and not the whole
    // project.
    EXPECT_EQ(selected("nothing"), (std::vector<std::string>{}));
}

TEST_F(ScopeIndex, PathGlobsMatchRootRelativePaths) {
    // Four entities share mod.py, and a path pattern selects all of them. The star in the next
    // line adds module.py with its single entity, which makes five.
    EXPECT_EQ(selected("pkg/mod.py").size(), 4u);
    EXPECT_EQ(selected("pkg/*.py").size(), 5u);
    // "**" also matches the path that stayed absolute, so elsewhere is in. loose is the one entity
    // left out, because it has no path to match.
    EXPECT_EQ(selected("**"), (std::vector<std::string>{"p:class:pkg.mod.C", "p:function:pkg.mod.C.m",
                                                        "p:function:pkg.mod.f", "p:module:elsewhere",
                                                        "p:module:pkg.mod", "p:module:pkg.module", "p:module:setup"}));
    EXPECT_EQ(selected("/projx/*.py"), (std::vector<std::string>{"p:module:elsewhere"}));
    // A trailing slash does not stand for the contents of the directory.
    EXPECT_EQ(selected("pkg/"), (std::vector<std::string>{}));
}

TEST_F(ScopeIndex, NoScopeIsTheWholeProject) {
    // A default-constructed scope behaves like an absent argument.
    auto resolved = apply_scope(CatalogueScope{}, fx.conn()).value();
    EXPECT_EQ(members(resolve_scope(resolved, fx.conn(), root).value()), (std::vector<std::string>{"(all)"}));
    // Unlike with "**", an entity without a source path belongs to the unscoped project.
    EXPECT_TRUE(scope_contains(resolved, "p:function:loose", std::nullopt, root));
    EXPECT_FALSE(resolved.scope_truncated());
}

TEST(ScopePath, RootRelativeComponentByComponent) {
    const std::filesystem::path root = "/p";
    // The root is removed first, leaving src/a/b.py, and "**" covers both a and b.py.
    EXPECT_TRUE(scope_path_matches("src/**", std::string("/p/src/a/b.py"), root));
    // "**" may also stand for no component at all, so the directory itself matches; the bare
    // test_x.py below matches for the same reason.
    EXPECT_TRUE(scope_path_matches("src/**", std::string("src"), root));
    EXPECT_TRUE(scope_path_matches("**/test_*.py", std::string("/p/a/b/test_x.py"), root));
    EXPECT_TRUE(scope_path_matches("**/test_*.py", std::string("test_x.py"), root));
    // A single star stays within one component and cannot cover pkg/setup.
    EXPECT_FALSE(scope_path_matches("*.py", std::string("/p/pkg/setup.py"), root));
    // /pq is not under /p despite the shared text, so the path stays absolute and can be matched
    // by an absolute pattern alone, as in the next line.
    EXPECT_FALSE(scope_path_matches("x.py", std::string("/pq/x.py"), root));
    EXPECT_TRUE(scope_path_matches("/pq/x.py", std::string("/pq/x.py"), root));
    // Matching is case-sensitive.
    EXPECT_FALSE(scope_path_matches("S*.py", std::string("/p/s.py"), root));
    // Without a stored path there is nothing to match, not even for a star.
    EXPECT_FALSE(scope_path_matches("*", std::nullopt, root));
}

} // namespace
} // namespace quillmark::mcp::tools

namespace quillmark::mcp::tools {
namespace {

// 50,001 functions under one module, each with a source path, written in one statement each.
void many_children(testing::CatalogueIndex& fx) {
    fx.entity("p:module:big", "/proj/big.py");
    // i runs from 0 to 50000 inclusive, one row more than the cap. %05d pads the numbers so that
    // ids sort as text in numeric order, f00000 to f50000.
    fx.sql("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 50000) "
           "INSERT INTO entities (id, plugin_id, kind, name, short_name, source_file_path, properties, created_at, "
           "updated_at) SELECT printf('p:function:big.f%05d', i), 'p', 'function', printf('big.f%05d', i), 'f', "
           "'/proj/big.py', '{}', 'x', 'x' FROM n");
    // Reads the ids back from the entities table, so it must follow the insert above. It puts
    // every function in the index under this module, which is why the helper expects a fresh
    // index.
    fx.sql("INSERT INTO edges (kind, from_id, to_id) SELECT 'contains', 'p:module:big', id FROM entities "
           "WHERE kind = 'function'");
}

TEST(ScopeCap, AScopeStopsAtFiftyThousandEntitiesAndSaysSo) {
    testing::CatalogueIndex fx;
    many_children(fx);
    const std::filesystem::path root = "/proj";
    auto entity = apply_scope(parse_scope_arg(Json{{"scope", "p:module:big"}}).value(), fx.conn()).value();
    // For an entity scope the cut is already known after apply_scope, and resolve_scope then
    // repeats it in its own flag.
    EXPECT_TRUE(entity.scope_truncated());
    const auto members = resolve_scope(entity, fx.conn(), root).value();
    EXPECT_TRUE(members.truncated);
    EXPECT_EQ(members.ids->size(), kScopeEntityCap + 1); // the named entity comes on top
    EXPECT_TRUE(members.ids->contains("p:module:big"));

    // 50,002 names match this prefix, the module and its 50,001 functions, so it passes the cap as
    // well.
    auto prefix = apply_scope(parse_scope_arg(Json{{"scope", "big"}}).value(), fx.conn()).value();
    EXPECT_TRUE(prefix.scope_truncated());

    // A path scope examines only the 50,000 lowest ids with a path, whatever would have matched.
    auto glob = apply_scope(parse_scope_arg(Json{{"scope", "*.py"}}).value(), fx.conn()).value();
    // Nothing is cut yet at this stage: for a path scope, truncation is reported by resolve_scope,
    // so a caller has to look at both flags.
    EXPECT_FALSE(glob.scope_truncated());
    const auto matched = resolve_scope(glob, fx.conn(), root).value();
    EXPECT_TRUE(matched.truncated);
    EXPECT_EQ(matched.ids->size(), kScopeEntityCap);
    // "p:function" sorts before "p:module", so the functions alone use up the 50,000 places. The
    // module's path would match *.py too, but it is not examined.
    EXPECT_FALSE(matched.ids->contains("p:module:big")); // the highest id of all
}

} // namespace
} // namespace quillmark::mcp::tools
