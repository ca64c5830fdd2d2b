// Public names followed through the names modules bind by import, over hand-made imports edges:
// chains of packages, star imports, a chain that comes back on itself and bindings that are no
// dotted path.
#include <gtest/gtest.h>

#include <set>

#include "storage/query/entities/reexports.h"
#include "storage/support/query_fixture.h"

namespace quillmark::storage::query {
namespace {

using namespace storage::testing;

// Public dotted names are traced to the place that defines them, over modules joined by imports
// edges. The helper wraps raw JSON members as the properties of such an edge, mapping each bound
// name to a dotted path. follow_reexports reads these edges from the index and asks the held
// callback whether a name it reaches is defined. Its answer pairs the defining name with the
// modules passed on the way, in order.
std::string binds(const std::string& members) {
    return R"({"import_style":"from_import","binds":{)" + members + "}}";
}

TEST(FollowReexportsTest, ChainsStarsLoopsAndOddBindings) {
    QueryIndex index;
    const std::vector<std::string> modules = {"pkg", "pkg.api", "pkg.api.app", "pkg.core", "loop.a", "loop.b", "odd"};
    std::vector<Entity> entities;
    for (const auto& module : modules)
        entities.push_back({.id = "py:module:" + module, .kind = "module", .plugin = "py"});
    entities.push_back({.id = "py:class:pkg.api.app.App", .kind = "class", .plugin = "py"});
    entities.push_back({.id = "py:method:pkg.api.app.App.run", .kind = "method", .plugin = "py"});
    entities.push_back({.id = "py:class:pkg.core.Star", .kind = "class", .plugin = "py"});
    entities.push_back({.id = "py:class:pkg.core._Private", .kind = "class", .plugin = "py"});
    index.entities(entities);
    // App takes two steps, from pkg.App to pkg.api.App to pkg.api.app.App, while pkg also takes
    // names from pkg.core by a star. The two loop modules bind X to each other.
    index.edges({
        {.kind = "imports", .from = "py:module:pkg", .to = "py:module:pkg.api",
         .properties = binds(R"("App":"pkg.api.App")")},
        {.kind = "imports", .from = "py:module:pkg.api", .to = "py:module:pkg.api.app",
         .properties = binds(R"("App":"pkg.api.app.App")")},
        {.kind = "imports", .from = "py:module:pkg", .to = "py:module:pkg.core",
         .properties = binds(R"("*":"pkg.core")")},
        {.kind = "imports", .from = "py:module:loop.a", .to = "py:module:loop.b",
         .properties = binds(R"("X":"loop.b.X")")},
        {.kind = "imports", .from = "py:module:loop.b", .to = "py:module:loop.a",
         .properties = binds(R"("X":"loop.a.X")")},
        {.kind = "imports", .from = "py:module:odd", .to = "py:module:pkg",
         .properties = binds(R"("N":7,"L":["pkg.App"])")},
        // A calls edge's properties are no imports' bindings.
        {.kind = "calls", .from = "py:module:odd", .to = "py:module:pkg", .properties = binds(R"("C":"pkg.App")")},
    });
    std::set<std::string> asked;
    const NameHeld held = [&](const std::string& name) -> Result<bool> {
        asked.insert(name);
        return name == "pkg.api.app.App" || name == "pkg.api.app.App.run" || name == "pkg.core.Star" ||
               name == "pkg.core._Private";
    };
    struct Case {
        const char* name;
        std::optional<std::string> defining;
        std::vector<std::string> through;
    };
    // For pkg.App.run the binding of App is followed and the rest, run, is carried along to the
    // end. A star does not pass on _Private, although held knows pkg.core._Private. The loop ends
    // without an answer instead of running forever, and a binding to a number or a list leads
    // nowhere.
    const std::vector<Case> cases = {
        {"pkg.App", "pkg.api.app.App", {"py:module:pkg", "py:module:pkg.api"}},
        {"pkg.App.run", "pkg.api.app.App.run", {"py:module:pkg", "py:module:pkg.api"}},
        {"pkg.Star", "pkg.core.Star", {"py:module:pkg"}},
        {"pkg._Private", std::nullopt, {}},
        {"loop.a.X", std::nullopt, {}},
        {"odd.N", std::nullopt, {}},
        {"odd.L", std::nullopt, {}},
        {"odd.C", std::nullopt, {}},
        {"nowhere.App", std::nullopt, {}},
        {"pkg", std::nullopt, {}},
        {"", std::nullopt, {}},
    };
    for (const Case& c : cases) {
        const auto followed = QM_ASSERT_OK(follow_reexports(index.conn(), c.name, held));
        // A name that cannot be followed is an empty success, not an error. Once both sides agree
        // on having a value, the expected name can be read after the continue.
        ASSERT_EQ(followed.has_value(), c.defining.has_value()) << c.name;
        if (!followed) continue;
        EXPECT_EQ(followed->defining_name, *c.defining) << c.name;
        EXPECT_EQ(followed->through, c.through) << c.name;
    }
}

} // namespace
} // namespace quillmark::storage::query
