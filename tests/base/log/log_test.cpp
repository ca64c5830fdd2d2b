/*
 * Checks the path of a log line from filter text to output. A comma-separated text is parsed into
 * directives, each pairing a target with a level, and the filter then answers whether a level is
 * enabled for a target. Rendering is tested apart from filtering, with the timestamp passed in so
 * that the expected lines are fixed. The last test joins the two by capturing what the logging
 * functions emit into a string; that capture is shared state and has to be switched off again.
 */
#include "base/log/log.h"

#include <gtest/gtest.h>

namespace quillmark::base::log {
namespace {

using Directives = std::vector<std::pair<std::string, LevelFilter>>;

// Turns the directives into plain pairs that can be compared and printed. Order and repeats are
// kept, so the tests also see that parsing neither sorts nor merges.
Directives directives_of(const Filter& filter) {
    Directives out;
    for (const auto& d : filter.directives()) out.emplace_back(d.target, d.level);
    return out;
}

TEST(LogFilter, Parse) {
    struct Case {
        std::string text;
        Directives expected;
    };
    // A lone word is a level for every target if it names one, and otherwise a target that gets
    // Trace. Blanks around items and around the equals sign are dropped, and empty items are
    // skipped, so "info,,warn," yields two directives with an empty target.
    const std::vector<Case> cases = {
        {"info", {{"", LevelFilter::Info}}},
        {"WARN", {{"", LevelFilter::Warn}}},
        {"off", {{"", LevelFilter::Off}}},
        {"quillmark::serve=debug", {{"quillmark::serve", LevelFilter::Debug}}},
        {"warn,quillmark::serve=trace,quillmark_core::plugin::host=error",
         {{"", LevelFilter::Warn}, {"quillmark::serve", LevelFilter::Trace}, {"quillmark_core::plugin::host", LevelFilter::Error}}},
        {"  info ,\tquillmark = debug  ", {{"", LevelFilter::Info}, {"quillmark", LevelFilter::Debug}}},
        {"info,,warn,", {{"", LevelFilter::Info}, {"", LevelFilter::Warn}}},
        {"quillmark", {{"quillmark", LevelFilter::Trace}}},
        {"", {}},
        {" , ", {}},
    };
    for (const auto& c : cases) {
        auto filter = Filter::parse(c.text);
        ASSERT_TRUE(filter.ok()) << "'" << c.text << "': " << filter.error().message();
        EXPECT_EQ(directives_of(*filter), c.expected) << "'" << c.text << "'";
    }
}

TEST(LogFilter, ParseRejectsInvalidDirectives) {
    // One bad item refuses the whole text, as "info,a b" shows, where the first item alone would
    // be fine. An empty level after the equals sign is an error, unlike an empty item.
    for (std::string text : {"quillmark=loud", "=info", "info,a b", "a=b=c", "quillmark::serve=", "tar/get=info"}) {
        auto filter = Filter::parse(text);
        ASSERT_FALSE(filter.ok()) << text;
        EXPECT_NE(filter.error().message().find("invalid filter directive"), std::string::npos) << text;
    }
}

TEST(LogFilter, FromEnvironmentValue) {
    struct Case {
        const char* value;
        bool info_enabled;
        bool warn_enabled;
        bool error_enabled;
    };
    const std::vector<Case> cases = {
        {nullptr, true, true, true},              // unset: info
        {"quillmark=loud", true, true, true},     // invalid: info
        {"\xff\xfe", true, true, true},           // not UTF-8: info
        {"", false, false, true},                 // empty: no directives, errors only
        {"warn", false, true, true},
    };
    for (const auto& c : cases) {
        // Unlike Filter::parse, this gives back a filter for every value. Text that cannot be
        // parsed falls back to info, so a typing mistake does not silence the log.
        Filter filter = filter_from_env_value(c.value);
        const char* shown = c.value ? c.value : "(unset)";
        // No row enables Debug, hence the fixed false in place of a column in the table.
        EXPECT_EQ(filter.enabled(Level::Debug, "quillmark"), false) << shown;
        EXPECT_EQ(filter.enabled(Level::Info, "quillmark"), c.info_enabled) << shown;
        EXPECT_EQ(filter.enabled(Level::Warn, "quillmark"), c.warn_enabled) << shown;
        EXPECT_EQ(filter.enabled(Level::Error, "quillmark"), c.error_enabled) << shown;
    }
}

TEST(LogFilter, MostSpecificTargetWins) {
    // The directives are deliberately out of order, since the longest matching target decides and
    // not the position. quillmark::serve::mcp has no entry and takes info from quillmark::serve,
    // quillmark::analyze takes error from quillmark, and "other" falls back to the bare warn.
    auto filter = Filter::parse("quillmark::serve::http=trace,warn,quillmark=error,quillmark::serve=info");
    ASSERT_TRUE(filter.ok());
    EXPECT_TRUE(filter->enabled(Level::Trace, "quillmark::serve::http"));
    EXPECT_TRUE(filter->enabled(Level::Info, "quillmark::serve"));
    EXPECT_FALSE(filter->enabled(Level::Debug, "quillmark::serve"));
    EXPECT_TRUE(filter->enabled(Level::Info, "quillmark::serve::mcp"));
    EXPECT_FALSE(filter->enabled(Level::Warn, "quillmark::analyze"));
    EXPECT_TRUE(filter->enabled(Level::Error, "quillmark::analyze"));
    EXPECT_TRUE(filter->enabled(Level::Warn, "other"));
    EXPECT_FALSE(filter->enabled(Level::Info, "other"));
}

TEST(LogFilter, OffSilencesATarget) {
    auto filter = Filter::parse("trace,quillmark::serve=off");
    ASSERT_TRUE(filter.ok());
    // Off blocks even Error, and it overrides the more generous bare trace for this target.
    EXPECT_FALSE(filter->enabled(Level::Error, "quillmark::serve"));
    EXPECT_TRUE(filter->enabled(Level::Trace, "quillmark::analyze"));
}

TEST(LogFilter, TargetPrefixMatchesOnlyAtModuleBoundaries) {
    auto filter = Filter::parse("error,quillmark::serve=debug");
    ASSERT_TRUE(filter.ok());
    EXPECT_TRUE(filter->enabled(Level::Debug, "quillmark::serve"));
    EXPECT_TRUE(filter->enabled(Level::Debug, "quillmark::serve::http"));
    // A directive covers its own target and whatever follows it after "::". Here only the leading
    // text is the same, so the bare error applies, as it does for the parent "quillmark".
    EXPECT_FALSE(filter->enabled(Level::Debug, "quillmark::server"));
    EXPECT_FALSE(filter->enabled(Level::Debug, "quillmark::serve_x"));
    EXPECT_FALSE(filter->enabled(Level::Debug, "quillmark"));
}

TEST(LogRender, LineLayout) {
    const std::vector<Field> fields = {{"plugin", "py"}, {"files", "3"}};
    // The level is padded on the left to five characters, which is why two spaces stand before
    // WARN and one would stand before ERROR. An empty timestamp takes its separating space with
    // it, so the lines below start with the level.
    EXPECT_EQ(render_line("2026-01-02T03:04:05.000006Z", Level::Warn, "quillmark::serve", "slow start", fields, false),
              "2026-01-02T03:04:05.000006Z  WARN quillmark::serve: slow start plugin=py files=3\n");
    EXPECT_EQ(render_line("", Level::Error, "t", "boom", {}, false), "ERROR t: boom\n");
    EXPECT_EQ(render_line("", Level::Info, "t", "m", {}, false), " INFO t: m\n");
    EXPECT_EQ(render_line("", Level::Debug, "t", "m", {}, false), "DEBUG t: m\n");
    EXPECT_EQ(render_line("", Level::Trace, "t", "m", {}, false), "TRACE t: m\n");
}

TEST(LogRender, LineLayoutWithColours) {
    // The padding of the level lies inside its colour. Each coloured piece is closed with its own
    // reset, which leaves the message and the field values in the terminal's normal style.
    EXPECT_EQ(render_line("TS", Level::Warn, "quillmark::serve", "slow", {{"k", "v"}}, true),
              "\x1b[2mTS\x1b[0m \x1b[33m WARN\x1b[0m \x1b[2mquillmark::serve:\x1b[0m slow "
              "\x1b[3mk\x1b[0m\x1b[2m=\x1b[0mv\n");
    EXPECT_EQ(render_line("", Level::Error, "t", "m", {}, true), "\x1b[31mERROR\x1b[0m \x1b[2mt:\x1b[0m m\n");
}

TEST(LogEmit, CapturedLinesFollowTheFilter) {
    std::string sink;
    auto filter = Filter::parse("warn,quillmark::serve=debug");
    ASSERT_TRUE(filter.ok());
    // Capturing starts only after the assertion above, because a failed one returns early and
    // would leave the logger with the address of a string that is gone.
    capture_for_tests(&sink, *filter);
    info("quillmark::analyze", "dropped");
    warn("quillmark::analyze", "kept", {{"n", "1"}});
    debug("quillmark::serve", "kept too");
    trace("quillmark::serve", "dropped");
    // Ends the capture while sink is still alive. The warning sent afterwards must leave the
    // string as it was.
    capture_for_tests(nullptr, Filter::info());
    // The bare warn drops the info line, and debug for quillmark::serve drops the trace line.
    // Captured lines carry neither timestamp nor colour, so they can be compared exactly.
    EXPECT_EQ(sink, " WARN quillmark::analyze: kept n=1\nDEBUG quillmark::serve: kept too\n");
    warn("quillmark::analyze", "after capture ends");
    EXPECT_EQ(sink, " WARN quillmark::analyze: kept n=1\nDEBUG quillmark::serve: kept too\n");
}

} // namespace
} // namespace quillmark::base::log
