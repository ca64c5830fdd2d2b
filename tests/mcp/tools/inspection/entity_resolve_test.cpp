// Batch entity resolution: exact names, "::" paths, full ids and SEIs to one entry each, the
// constraints, and the argument checks in reading order.
#include "mcp/tools/inspection/entity_resolve.h"

#include <gtest/gtest.h>

#include "mcp/catalogue/catalogue_index.h"

namespace quillmark::mcp::tools::inspection {
namespace {

using base::Json;

// Bound to the file entity in SetUp, so the SEI tests expect that entity's id.
constexpr const char* kSei = "quillmark:eid:0000000000000000000000000000000f";

struct EntityResolve : ::testing::Test {
    testing::CatalogueIndex fx;

    // pkg.Shared exists under both py and ts, which is what makes a bare name ambiguous; the
    // function's name is unique.
    void SetUp() override {
        fx.entity("py:function:pkg.mod.f");
        fx.entity("py:class:pkg.Shared");
        fx.entity("ts:class:pkg.Shared");
        fx.entity("py:file:src/app.py");
        fx.alive_sei(kSei, "py:file:src/app.py");
    }

    // Returns the entries of a successful answer. The scope_excludes check sits here so that each
    // successful call made through this helper verifies it.
    Json results(const Json& arguments) {
        const Json envelope = fx.envelope("entity_resolve", arguments);
        EXPECT_TRUE(envelope.at("ok").get<bool>()) << envelope;
        EXPECT_EQ(envelope.at("result").at("scope_excludes"), Json::array({"heuristic-tier-not-implemented"}));
        return envelope.at("result").at("results");
    }
};

// Flattens an entry to "name -> kind id id", keeping the candidates' order, so that a whole batch
// compares as a list of strings. An unresolved entry has nothing after its kind.
std::string summary(const Json& entry) {
    std::string out = entry.at("qualname").get<std::string>() + " -> " + entry.at("result_kind").get<std::string>();
    for (const auto& c : entry.at("candidates")) out += " " + c.at("id").get<std::string>();
    return out;
}

std::vector<std::string> summaries(const Json& results) {
    std::vector<std::string> out;
    for (const auto& r : results) out.push_back(summary(r));
    return out;
}

TEST_F(EntityResolve, ExactMatchesOnly) {
    // "::" is read as ".", but otherwise the match is exact: a leading space, a bare suffix and
    // other letter case all stay unresolved. The repeated name gets its own entry, so results line
    // up with the input one to one.
    EXPECT_EQ(summaries(results({{"qualnames", {"pkg::mod::f", " pkg.mod.f", "pkg.mod.f", "py:function:pkg.mod.f",
                                                "mod.f", "PKG.MOD.F", "pkg::mod::f"}}})),
              (std::vector<std::string>{"pkg::mod::f -> resolved py:function:pkg.mod.f", " pkg.mod.f -> unresolved",
                                        "pkg.mod.f -> resolved py:function:pkg.mod.f",
                                        "py:function:pkg.mod.f -> resolved py:function:pkg.mod.f",
                                        "mod.f -> unresolved", "PKG.MOD.F -> unresolved",
                                        "pkg::mod::f -> resolved py:function:pkg.mod.f"}));
}

// Without a constraint both candidates are listed in id order. A constraint removes candidates,
// and the result kind follows from how many are left.
TEST_F(EntityResolve, AmbiguousUntilAConstraintNarrowsIt) {
    EXPECT_EQ(summaries(results({{"qualnames", {"pkg.Shared"}}})),
              (std::vector<std::string>{"pkg.Shared -> ambiguous py:class:pkg.Shared ts:class:pkg.Shared"}));
    EXPECT_EQ(summaries(results({{"qualnames", {"pkg.Shared"}}, {"plugin", "ts"}})),
              (std::vector<std::string>{"pkg.Shared -> resolved ts:class:pkg.Shared"}));
    // Both entities are of kind "class", so "Class" leaves none: constraints are case-sensitive.
    EXPECT_EQ(summaries(results({{"qualnames", {"pkg.Shared"}}, {"kind", "Class"}})),
              (std::vector<std::string>{"pkg.Shared -> unresolved"}));
    // A null kind counts as no constraint, so only the plugin narrows the match.
    EXPECT_EQ(summaries(results({{"qualnames", {"pkg.Shared"}}, {"kind", nullptr}, {"plugin", "py"}})),
              (std::vector<std::string>{"pkg.Shared -> resolved py:class:pkg.Shared"}));
}

TEST_F(EntityResolve, SeiEntriesIgnoreTheConstraints) {
    // The padding is ignored when the SEI is looked up, yet the entry echoes the text exactly as
    // it was sent. Plain names get no such trimming.
    const std::string padded = std::string("  ") + kSei + " ";
    // "identifiers" is accepted in place of "qualnames". The file's bare path does not resolve,
    // and the function is ruled out by the kind.
    EXPECT_EQ(summaries(results({{"identifiers", {padded, "src/app.py", "pkg.mod.f"}}, {"kind", "file"}})),
              (std::vector<std::string>{padded + " -> resolved py:file:src/app.py", "src/app.py -> unresolved",
                                        "pkg.mod.f -> unresolved"}));
    // A token that is too short is an unresolved entry, not a refusal of the whole batch.
    EXPECT_EQ(summaries(results({{"qualnames", {"quillmark:eid:ffff"}}})),
              (std::vector<std::string>{"quillmark:eid:ffff -> unresolved"}));
}

TEST_F(EntityResolve, ArgumentChecksInOrder) {
    // An array of 2001 copies, one over the cap.
    const Json cap(2001, "pkg.mod.f");
    // A present qualnames wins even when null, so identifiers is not used as a fallback. Entries
    // are checked left to right: a 3 before a blank reports the type, a blank before a 3 reports
    // the blank. Kind is checked before plugin.
    const std::pair<Json, const char*> refusals[] = {
        {Json::object(), "qualnames must be a non-empty array"},
        {{{"qualnames", Json::array()}}, "qualnames must be a non-empty array"},
        {{{"qualnames", nullptr}, {"identifiers", {"a"}}}, "qualnames must be a non-empty array"},
        {{{"identifiers", "a"}}, "qualnames must be a non-empty array"},
        {{{"qualnames", cap}}, "qualnames exceeds the 2000-entry batch cap"},
        {{{"qualnames", {"a", 3, " "}}}, "each qualname must be a string"},
        {{{"qualnames", {"a", "\t ", 3}}}, "qualnames must not contain a blank entry"},
        {{{"qualnames", {"a"}}, {"kind", "   "}, {"plugin", ""}}, "kind must be a non-blank string"},
        {{{"qualnames", {"a"}}, {"plugin", 4}}, "plugin must be a non-blank string"},
    };
    // The printed arguments are cut to 80 characters, or the oversized batch would flood the
    // failure output.
    for (const auto& [arguments, message] : refusals)
        EXPECT_EQ(fx.invalid_params("entity_resolve", arguments), message) << arguments.dump().substr(0, 80);
    // Exactly 2000 entries must pass, and the last one must be resolved too, not just the first
    // ones.
    const Json full(2000, "pkg.mod.f");
    const Json accepted = results({{"qualnames", full}});
    ASSERT_EQ(accepted.size(), 2000u);
    EXPECT_EQ(summary(accepted.at(1999)), "pkg.mod.f -> resolved py:function:pkg.mod.f");
    // Only qualnames is read when both are there.
    EXPECT_EQ(summaries(results({{"qualnames", {"pkg.mod.f"}}, {"identifiers", {"x"}}})),
              (std::vector<std::string>{"pkg.mod.f -> resolved py:function:pkg.mod.f"}));
}

} // namespace
} // namespace quillmark::mcp::tools::inspection
