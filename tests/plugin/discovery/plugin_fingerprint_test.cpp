// The plug-in fingerprint over an installed layout built in a temporary directory: what changes
// it, what leaves it alone, and the files it cannot vouch for.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>
#include <variant>

#include "plugin/discovery/discovery.h"
#include "plugin/discovery/plugin_fingerprint.h"
#include "support/temp_dir.h"

namespace quillmark::plugin::discovery {
namespace {

namespace fs = std::filesystem;
using quillmark::testing::write_file;

// The two `files` entries at the end decide which files of the layout count as code: a wildcard
// under pkg, and one exact name. Most cases below change the layout around these two entries, and
// one appends a TOML comment, which alters the manifest's bytes but none of its values.
const std::string kManifest =
    "[plugin]\nname = \"x\"\nplugin_id = \"x\"\nversion = \"1\"\nprotocol_version = \"1.0\"\n"
    "executable = \"quillmark-plugin-x\"\nlanguage = \"x\"\nextensions = [\"x\"]\n\n[capabilities.runtime]\n"
    "expected_max_rss_mb = 64\nexpected_entities_per_file = 1\ntarnwick_aware = false\n"
    "reads_outside_project_root = false\n\n[ontology]\nentity_kinds = [\"module\"]\nrule_id_prefix = \"QKRN-X-\"\n"
    "ontology_version = \"1\"\n\n[code]\nfiles = [\"pkg/*.py\", \"rules.txt\"]\n";

// bin/quillmark-plugin-x and share/quillmark/plugins/x/{plugin.toml, pkg/a.py, pkg/b.py, rules.txt}.
struct Layout {
    // Declared first, so the directory exists before the paths below are formed from it and
    // outlives them on destruction.
    quillmark::testing::TempDir dir;
    fs::path executable = dir / "bin/quillmark-plugin-x";
    fs::path share = dir / "share/quillmark/plugins/x";

    // Builds a complete installation on which both patterns match, so a test starts from a layout
    // that fingerprints without error and then spoils one thing.
    Layout() {
        fs::create_directories(executable.parent_path());
        fs::create_directories(share / "pkg");
        write_file(executable, "#!/bin/sh\nexit 0\n");
        write_file(share / "plugin.toml", kManifest);
        write_file(share / "pkg/a.py", "A = 1\n");
        write_file(share / "pkg/b.py", "B = 2\n");
        write_file(share / "rules.txt", "rule\n");
    }

    // Loads the manifest again on each call, so a change made to the layout between two calls
    // reaches both the loading and the hashing. A load error is turned into a failed Result
    // carrying its message, so that std::get below is reached with a DiscoveredPlugin. `host` goes
    // through unchanged as the host's version string.
    base::Result<Fingerprint> fingerprint(std::string_view host = "1") const {
        DiscoveryEntry entry = load_plugin(executable, share / "plugin.toml");
        if (const auto* error = std::get_if<DiscoveryError>(&entry)) return base::fail(error->message());
        return plugin_fingerprint(std::get<DiscoveredPlugin>(entry), host);
    }
};

// Each case takes a fingerprint, applies one change to its own fresh layout and takes another, so
// no change leaks into the next case. `same` says whether the two digests must agree.
TEST(PluginFingerprint, ChangesWithTheCodeAndOnlyWithIt) {
    struct Case {
        const char* what;
        std::function<void(Layout&)> change;
        bool same;
    };
    // The cases separate what is hashed from what is not. Adding an empty c.py and renaming b.py
    // with its bytes intact both change the digest, so file names count as well as contents. A new
    // modification time, a hidden file and a directory named sub.py do not. Removing rules.txt
    // still gives a fingerprint, only a different one.
    const Case cases[] = {
        {"nothing", [](Layout&) {}, true},
        {"a code file's time only",
         [](Layout& l) { fs::last_write_time(l.share / "pkg/a.py", fs::file_time_type::clock::now() + std::chrono::hours(1)); },
         true},
        {"a file the patterns do not match", [](Layout& l) { write_file(l.share / "pkg/notes.md", "x"); }, true},
        {"a hidden file", [](Layout& l) { write_file(l.share / "pkg/.a.py", "x"); }, true},
        {"a directory the pattern matches", [](Layout& l) { fs::create_directory(l.share / "pkg/sub.py"); }, true},
        {"a code file's bytes", [](Layout& l) { write_file(l.share / "pkg/a.py", "A = 2\n"); }, false},
        {"a code file more", [](Layout& l) { write_file(l.share / "pkg/c.py", ""); }, false},
        {"a code file fewer", [](Layout& l) { fs::remove(l.share / "pkg/b.py"); }, false},
        {"a code file renamed", [](Layout& l) { fs::rename(l.share / "pkg/b.py", l.share / "pkg/bb.py"); }, false},
        {"a named file gone", [](Layout& l) { fs::remove(l.share / "rules.txt"); }, false},
        {"the manifest's bytes", [](Layout& l) { write_file(l.share / "plugin.toml", kManifest + "# note\n"); }, false},
        {"the executable's bytes", [](Layout& l) { write_file(l.executable, "#!/bin/sh\nexit 0 \n"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Layout layout;
        auto before = layout.fingerprint();
        // Stops here on a failure, because the comparison further down dereferences both results.
        ASSERT_TRUE(before.ok()) << before.error().joined();
        c.change(layout);
        auto after = layout.fingerprint();
        ASSERT_TRUE(after.ok()) << after.error().joined();
        EXPECT_EQ(before->hex == after->hex, c.same);
        // 64 hexadecimal digits are a 32-byte digest.
        EXPECT_EQ(after->hex.size(), 64u);
    }
}

// The layout stays untouched between the two calls, so only the host string can make the digests
// differ.
TEST(PluginFingerprint, TheHostsFactsVersionIsPartOfIt) {
    Layout layout;
    EXPECT_NE(layout.fingerprint("1")->hex, layout.fingerprint("2")->hex);
}

// A pattern without a match is reported in `unmatched` and is not an error, even when the whole
// pkg directory is gone. The files are removed in the opposite order to the expected list, which
// follows the manifest.
TEST(PluginFingerprint, EntriesThatNameNoFileAreTold) {
    Layout layout;
    EXPECT_TRUE(layout.fingerprint()->unmatched.empty());
    fs::remove(layout.share / "rules.txt");
    fs::remove_all(layout.share / "pkg");
    EXPECT_EQ(layout.fingerprint()->unmatched, (std::vector<std::string>{"pkg/*.py", "rules.txt"}));
}

TEST(PluginFingerprint, FailsWhereItCannotVouchForTheCode) {
    {
        // An exact entry that names a directory is an error, whereas a directory met by the
        // wildcard, pkg/sub.py in the table above, is passed over.
        Layout layout;
        fs::remove(layout.share / "rules.txt");
        fs::create_directory(layout.share / "rules.txt");
        auto fingerprint = layout.fingerprint();
        ASSERT_FALSE(fingerprint.ok());
        EXPECT_EQ(fingerprint.error().joined(), "plug-in code file " + (layout.share / "rules.txt").string() +
                                                    " is not a regular file");
    }
    {
        Layout layout;
        // The plug-in is loaded while the executable still exists and fingerprinted after its
        // removal, so the failure comes from hashing and not from loading. Layout::fingerprint
        // would load again, hence the direct call.
        DiscoveryEntry entry = load_plugin(layout.executable, layout.share / "plugin.toml");
        fs::remove(layout.executable);
        auto fingerprint = plugin_fingerprint(std::get<DiscoveredPlugin>(entry), "1");
        ASSERT_FALSE(fingerprint.ok());
        EXPECT_EQ(fingerprint.error().message(), "hash the plug-in executable");
    }
}

TEST(PluginFingerprint, CodePatterns) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    // `*` may stand for no characters ("m*" matches "m") but does not take a leading dot, so
    // "*.py" refuses ".py" while ".*" accepts ".hidden". For "a*c" on "abcbc" the star has to
    // stretch past the first c to end on the last one. `?` takes exactly one character.
    const Case cases[] = {
        {"*.py", "a.py", true},        {"*.py", ".py", false},        {"*.py", "a.pyi", false},
        {"*", "anything", true},       {"*", ".hidden", false},       {".*", ".hidden", true},
        {"a*b*c", "abc", true},        {"a*b*c", "axxbyyc", true},    {"a*b*c", "axxbyy", false},
        {"a*c", "abcbc", true},        {"exact.txt", "exact.txt", true}, {"exact.txt", "exact.tx", false},
        {"**.py", "m.py", true},       {"m*", "m", true},             {"?.py", "a.py", true},
        {"?.py", "ab.py", false},
    };
    for (const Case& c : cases) EXPECT_EQ(matches_code_pattern(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
}

} // namespace
} // namespace quillmark::plugin::discovery
