// Qualified names turned into entity ids of the plug-ins and kinds the index holds.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "storage/tarnwick_taint/entity_id_candidates.h"
#include "storage/support/query_fixture.h"

namespace quillmark::storage::tarnwick_taint {
namespace {

using namespace storage::testing;

// "name=id", "name=id|id" or "name=-" per name.
std::vector<std::string> outcomes(const std::vector<NameResolution>& all) {
    // Results are kept in the order they came, so the comparisons below check the order of the
    // names as well as their ids.
    std::vector<std::string> out;
    for (const auto& r : all) {
        std::string text = r.name + "=";
        // An outcome that is neither Resolved nor Ambiguous prints as "-". Ambiguous ids are
        // joined in the order given, so "alpha...|beta..." also pins that order.
        if (const auto* one = std::get_if<Resolved>(&r.outcome)) text += one->id;
        else if (const auto* many = std::get_if<Ambiguous>(&r.outcome)) text += fmt::format("{}", fmt::join(many->ids, "|"));
        else text += "-";
        out.push_back(text);
    }
    return out;
}

// "m.both" is a function in two plug-ins and also a core file, "m.only" is a function in beta
// alone, and "m.K" exists only as a class. The same index comes back, filled.
QueryIndex& plugins(QueryIndex& index) {
    index.entities({{.id = "alpha:function:m.both", .plugin = "alpha"},
                    {.id = "beta:function:m.both", .plugin = "beta"},
                    {.id = "beta:function:m.only", .plugin = "beta"},
                    {.id = "beta:class:m.K", .kind = "class", .plugin = "beta"},
                    {.id = "core:file:m.both", .kind = "file", .plugin = "core"}});
    return index;
}

TEST(FunctionIdCandidatesTest, EachNameOverThePlugInsThatHoldFunctions) {
    QueryIndex index;
    plugins(index);
    const std::vector<std::string> names = {"m.only", "m.both", "m.none", "m.K"};
    // "m.K" is in the index, but as a class, so a function lookup leaves it unresolved just like
    // the unknown "m.none". The core file "m.both" does not join the two function candidates.
    EXPECT_EQ(outcomes(QM_ASSERT_OK(function_id_candidates(index.conn(), names))),
              (std::vector<std::string>{"m.only=beta:function:m.only",
                                        "m.both=alpha:function:m.both|beta:function:m.both", "m.none=-", "m.K=-"}));
    // Restricting to alpha turns the ambiguous "m.both" into a single id, while "m.only", which
    // beta holds, has no candidate left.
    EXPECT_EQ(outcomes(QM_ASSERT_OK(function_id_candidates_for_plugins(index.conn(), {"m.both", "m.only"}, "alpha"))),
              (std::vector<std::string>{"m.both=alpha:function:m.both", "m.only=-"}));
    // The counter is made after the lookups above, so it sees only the call with no names, which
    // must return empty without running a statement.
    StatementCounter counter(index.conn());
    EXPECT_TRUE(QM_ASSERT_OK(function_id_candidates(index.conn(), {})).empty());
    EXPECT_EQ(counter.count(), 0);
}

TEST(FunctionIdCandidatesTest, NoFunctionsLeaveEveryNameUnresolved) {
    QueryIndex index;
    // The one entity is a class named "a". With no function in the index, the name must still get
    // its own "a=-" entry, not be dropped from the result.
    index.entity({.id = "p:class:a", .kind = "class"});
    EXPECT_EQ(outcomes(QM_ASSERT_OK(function_id_candidates(index.conn(), {"a"}))), std::vector<std::string>{"a=-"});
}

TEST(EntityIdPrefixesTest, AnyKindButFilesAndSubsystems) {
    QueryIndex index;
    plugins(index);
    const std::vector<std::string> names = {"m.both", "m.K", "beta:class:m.K", "m.none"};
    // A full id such as "beta:class:m.K" resolves to itself, beside the bare name "m.K". With no
    // kind given, the class is found too, but "core:file:m.both" stays out of the candidates.
    EXPECT_EQ(outcomes(QM_ASSERT_OK(entity_id_prefixes(index.conn(), names, std::nullopt, std::nullopt))),
              (std::vector<std::string>{"m.both=alpha:function:m.both|beta:function:m.both", "m.K=beta:class:m.K",
                                        "beta:class:m.K=beta:class:m.K", "m.none=-"}));
    EXPECT_EQ(outcomes(QM_ASSERT_OK(entity_id_prefixes(index.conn(), {"m.both"}, "function", std::nullopt))),
              std::vector<std::string>{"m.both=alpha:function:m.both|beta:function:m.both"});
    // The plug-in filter alone is enough to make an ambiguous name resolve.
    EXPECT_EQ(outcomes(QM_ASSERT_OK(entity_id_prefixes(index.conn(), {"m.both"}, std::nullopt, "beta"))),
              std::vector<std::string>{"m.both=beta:function:m.both"});
    EXPECT_EQ(outcomes(QM_ASSERT_OK(entity_id_prefixes(index.conn(), {"m.K"}, "class", "beta"))),
              std::vector<std::string>{"m.K=beta:class:m.K"});
    // A fresh counter shows that asking for kind "file" is answered without a query: each name
    // still gets an unresolved entry, even "m.both", which a core file does carry.
    StatementCounter counter(index.conn());
    EXPECT_EQ(outcomes(QM_ASSERT_OK(entity_id_prefixes(index.conn(), {"m.both", "x"}, "file", std::nullopt))),
              (std::vector<std::string>{"m.both=-", "x=-"}));
    EXPECT_EQ(counter.count(), 0);
}

} // namespace
} // namespace quillmark::storage::tarnwick_taint
