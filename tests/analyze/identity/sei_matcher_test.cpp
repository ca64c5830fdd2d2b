// The matcher's steps as a table of cases: the locator's own binding, the first rename hint with
// the same body, the one vanished binding with the same body and signature, else a fresh mint.
#include "analyze/identity/sei_matcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmark::analyze::identity {
namespace {

using storage::sei::BindingSnapshot;
using storage::sei::RenameHint;
using storage::sei::SeiBinding;

// Body and signature are both optional strings side by side, so swapping them at a call still
// compiles; the order here is sei, locator, body, signature.
SeiBinding binding(const std::string& sei, const std::string& locator, std::optional<std::string> body,
                   std::optional<std::string> signature) {
    return SeiBinding{sei, locator, std::move(body), std::move(signature)};
}

// Rows fill this by position, so a reordered field changes what every row means.
struct MatchCase {
    const char* name;
    SeiInput input;
    // Each is filed under its own locator before matching, so the bindings of one row need
    // distinct locators.
    std::vector<SeiBinding> bindings;
    // Locators other entities of the run hold beside the input's own.
    std::vector<std::string> others;
    // Old locator first, then new. The order of the hints counts too: with p:f:old listed before
    // p:f:older, the differing body of S2 ends the hint step and S3 is not tried.
    std::vector<RenameHint> hints;
    std::string expected; // "<outcome> <sei>", or "Minted" when nothing is carried
};

// Folds the outcome and the sei into one string, so a single comparison checks both and a failure
// prints readably.
std::string describe(const std::optional<CarriedBinding>& carried) {
    if (!carried) return "Minted";
    // Indexed by the enumerator's integer value, so the names must stay in the order of the
    // enumerators.
    const char* names[] = {"Unchanged", "LocatorChanged", "Moved"};
    return std::string(names[static_cast<int>(carried->kind)]) + " " + carried->binding->sei;
}

TEST(SeiMatcher, EachStepInItsOrder) {
    // In the third row p:f:old is still held, which rules S2 out both for the hint and for the
    // content search; S3 is then the one match left, giving "Moved S3".
    const std::vector<MatchCase> cases = {
        {"same locator wins over hint and body",
         {"p:f:new", "h", "s"},
         {binding("S1", "p:f:new", "x", "y"), binding("S2", "p:f:old", "h", "s")},
         {},
         {{"p:f:old", "p:f:new"}},
         "Unchanged S1"},
        {"rename hint with the same body",
         {"p:f:new", "h", std::nullopt},
         {binding("S2", "p:f:old", "h", "s")},
         {},
         {{"p:f:old", "p:f:new"}},
         "LocatorChanged S2"},
        {"hint whose old locator is still held falls to body and signature",
         {"p:f:new", "h", "s"},
         {binding("S2", "p:f:old", "h", "s"), binding("S3", "p:f:other", "h", "s")},
         {"p:f:old"},
         {{"p:f:old", "p:f:new"}},
         "Moved S3"},
        {"hint with another body does not carry",
         {"p:f:new", "h", std::nullopt},
         {binding("S2", "p:f:old", "other", "s")},
         {},
         {{"p:f:old", "p:f:new"}},
         "Minted"},
        {"only the first hint for the locator is looked at",
         {"p:f:new", "h", std::nullopt},
         {binding("S2", "p:f:old", "other", std::nullopt), binding("S3", "p:f:older", "h", std::nullopt)},
         {},
         {{"p:f:old", "p:f:new"}, {"p:f:older", "p:f:new"}},
         "Minted"},
        {"two absent bodies are equal for a hint",
         {"p:f:new", std::nullopt, std::nullopt},
         {binding("S2", "p:f:old", std::nullopt, std::nullopt)},
         {},
         {{"p:f:old", "p:f:new"}},
         "LocatorChanged S2"},
        {"one body and signature match",
         {"p:f:new", "h", "s"},
         {binding("S2", "p:f:old", "h", "s"), binding("S3", "p:f:x", "h", "other")},
         {},
         {},
         "Moved S2"},
        {"a binding whose locator is still held never moves",
         {"p:f:new", "h", "s"},
         {binding("S2", "p:f:old", "h", "s")},
         {"p:f:old"},
         {},
         "Minted"},
        {"a tie is never broken",
         {"p:f:new", "h", "s"},
         {binding("S2", "p:f:old", "h", "s"), binding("S3", "p:f:x", "h", "s")},
         {},
         {},
         "Minted"},
        {"no signature, no move",
         {"p:f:new", "h", std::nullopt},
         {binding("S2", "p:f:old", "h", std::nullopt)},
         {},
         {},
         "Minted"},
    };
    for (const auto& c : cases) {
        // All rows share one expectation, so the trace is what tells which row failed.
        SCOPED_TRACE(c.name);
        BindingSnapshot snapshot;
        // The dereference relies on binding() having always set the locator.
        for (const auto& b : c.bindings) snapshot.emplace(*b.current_locator, b);
        // The input's own locator is held as well, since its entity is part of the run. The views
        // point into the row, which outlives the matcher.
        std::vector<std::string_view> held{c.input.locator};
        for (const auto& other : c.others) held.push_back(other);
        const CurrentLocators current(std::move(held));
        const SeiMatcher matcher(snapshot, current, c.hints);
        // An absent signature has to stay absent and not become an empty view, because the last
        // row expects no move without one.
        const std::optional<std::string_view> signature =
            c.input.signature ? std::optional<std::string_view>(*c.input.signature) : std::nullopt;
        // A failed expectation does not stop the loop, so the remaining rows still run.
        EXPECT_EQ(describe(matcher.match(c.input.locator, c.input.body_hash, signature)), c.expected);
    }
}

} // namespace
} // namespace quillmark::analyze::identity
