// Plug-in discovery over directory layouts built in a temporary directory: the search order,
// refused and repeated directories, file-name rules, manifest locations and the size cap.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "plugin/discovery/discovery.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quillmark::plugin::discovery {
namespace {

namespace fs = std::filesystem;
using quillmark::testing::TempDir;
using quillmark::testing::write_file;

// Builds small directory trees in a temporary directory and checks what plug-in discovery makes of
// them. A search list in PATH form, with an optional extra directory, goes through scan_dirs;
// describe flattens the resulting entries into text lines, so a test can compare plug-ins, errors
// and their order in one step. Discovery walks the directories in order, lets the first file of a
// given name decide, and then looks for the manifest near the path it found. The helpers here
// produce the parts of such a tree, this one a manifest that parses.
std::string manifest_text(const std::string& plugin_id) {
    return "[plugin]\nname = \"" + plugin_id + "\"\nplugin_id = \"" + plugin_id +
           "\"\nversion = \"1\"\nprotocol_version = \"1.0\"\nexecutable = \"quillmark-plugin-" + plugin_id +
           "\"\nlanguage = \"x\"\nextensions = [\"x\"]\n\n[capabilities.runtime]\nexpected_max_rss_mb = 64\n"
           "expected_entities_per_file = 1\ntarnwick_aware = false\nreads_outside_project_root = false\n\n"
           "[ontology]\nentity_kinds = [\"module\"]\nrule_id_prefix = \"QKRN-X-\"\nontology_version = \"1\"\n";
}

// Callers pass paths whose directories do not exist yet and rely on write_file to create them. The
// mode is set afterwards, because a newly written file has no execute permission.
void make_executable(const fs::path& path, mode_t mode = 0755) {
    write_file(path, "#!/bin/sh\nexit 0\n");
    fs::permissions(path, static_cast<fs::perms>(mode));
}

// The mode is set by chmod after creation because directories are created under the process umask,
// which would usually strip the world-write bit some tests need.
void make_dir(const fs::path& path, mode_t mode = 0755) {
    fs::create_directories(path);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// One line per entry: "plugin <executable> <manifest>" or "error <message>".
std::vector<std::string> describe(const std::vector<DiscoveryEntry>& entries) {
    std::vector<std::string> out;
    for (const DiscoveryEntry& entry : entries) {
        if (const auto* found = std::get_if<DiscoveredPlugin>(&entry)) {
            out.push_back("plugin " + found->executable_path.string() + " " + found->manifest_path.string());
            continue;
        }
        out.push_back("error " + std::get<DiscoveryError>(entry).message());
    }
    return out;
}

// search_list has the colon-separated form of PATH; extra stands for the program's own directory,
// which need not be on it.
std::vector<std::string> scan(const std::string& search_list, std::optional<fs::path> extra = std::nullopt) {
    return describe(scan_dirs(search_list, extra));
}

// The directory appears in the message as it was written in the search list, so callers pass the
// spelling they expect, a link's path included.
std::string world_writable(const fs::path& dir) {
    return "error plugin directory " + dir.string() +
           " is world-writable and refused for security; install plugins in a 0o755 directory (~/.local/bin, "
           "/usr/local/bin)";
}

TEST(Discovery, FindsPluginBesideItsManifest) {
    TempDir tmp;
    fs::path dir = tmp / "bin1";
    make_executable(dir / "quillmark-plugin-py");
    write_file(dir / "plugin.toml", manifest_text("python"));
    auto entries = scan_dirs(dir.string(), std::nullopt);
    ASSERT_EQ(entries.size(), 1u);
    const auto& found = std::get<DiscoveredPlugin>(entries[0]);
    EXPECT_EQ(found.executable_path, dir / "quillmark-plugin-py");
    EXPECT_EQ(found.manifest_path, dir / "plugin.toml");
    // The file is called py while the id is python: the id comes from the manifest, and the file
    // name need not agree with it.
    EXPECT_EQ(found.manifest.plugin.plugin_id, "python");
}

TEST(Discovery, EmptyAndRelativeEntriesAreSkipped) {
    TempDir tmp;
    fs::path a = tmp / "a";
    fs::path b = tmp / "b";
    fs::path rel = tmp / "rel";
    make_executable(a / "quillmark-plugin-one");
    write_file(a / "plugin.toml", manifest_text("one"));
    make_executable(b / "quillmark-plugin-two");
    write_file(b / "plugin.toml", manifest_text("two"));
    make_executable(rel / "quillmark-plugin-three");
    write_file(rel / "plugin.toml", manifest_text("three"));
    // Relative to the working directory, so the path really leads to a complete plug-in. It is
    // missing from the result because relative entries are refused, not because it cannot be
    // found.
    std::string relative = fs::relative(rel).string();
    ASSERT_TRUE(fs::path(relative).is_relative());
    // The leading, doubled and trailing colons produce empty entries. A shell would take those as
    // the current directory; here they are skipped.
    EXPECT_EQ(scan(":" + a.string() + "::" + relative + ":" + b.string() + ":"),
              (std::vector<std::string>{"plugin " + (a / "quillmark-plugin-one").string() + " " + (a / "plugin.toml").string(),
                                        "plugin " + (b / "quillmark-plugin-two").string() + " " + (b / "plugin.toml").string()}));
}

TEST(Discovery, WorldWritableDirectoryRefusedOnceEvenWhenRepeated) {
    TempDir tmp;
    fs::path open_dir = tmp / "open";
    make_dir(open_dir, 0777);
    make_executable(open_dir / "quillmark-plugin-x");
    write_file(open_dir / "plugin.toml", manifest_text("x"));
    fs::create_directory_symlink(open_dir, tmp / "link");
    // The same directory three times, once through a link, and a fourth time as the extra one. One
    // refusal shows that repeats are recognised by the directory itself and not by its spelling.
    std::string list = open_dir.string() + ":" + open_dir.string() + ":" + (tmp / "link").string();
    EXPECT_EQ(scan(list, open_dir), (std::vector<std::string>{world_writable(open_dir)}));
    // Through the link first, the refusal names the link as written.
    EXPECT_EQ(scan((tmp / "link").string() + ":" + open_dir.string()),
              (std::vector<std::string>{world_writable(tmp / "link")}));
}

TEST(Discovery, StickyWorldWritableRefusedGroupWritableScanned) {
    TempDir tmp;
    fs::path sticky = tmp / "sticky";
    fs::path group = tmp / "group";
    // The sticky bit, as on /tmp, keeps users from deleting each other's files but still lets
    // anyone add one, so it does not lift the refusal. Group write access alone is accepted.
    make_dir(sticky, 01777);
    make_dir(group, 0775);
    make_executable(group / "quillmark-plugin-g");
    write_file(group / "plugin.toml", manifest_text("g"));
    auto lines = scan(sticky.string() + ":" + group.string());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], world_writable(sticky));
    EXPECT_TRUE(lines[1].starts_with("plugin ")) << lines[1];
}

TEST(Discovery, ProgramDirectoryOnPathIsScannedAtItsPathPosition) {
    TempDir tmp;
    fs::path own = tmp / "own";
    fs::path other = tmp / "other";
    make_executable(own / "quillmark-plugin-own");
    write_file(own / "plugin.toml", manifest_text("own"));
    make_executable(other / "quillmark-plugin-other");
    write_file(other / "plugin.toml", manifest_text("other"));
    // The directory is both on the list and given as the extra one. Two lines mean that it was
    // scanned once.
    auto lines = scan(own.string() + ":" + other.string(), own);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("quillmark-plugin-own"), std::string::npos);
    EXPECT_NE(lines[1].find("quillmark-plugin-other"), std::string::npos);
    // Not on PATH: found through the extra directory alone.
    EXPECT_EQ(scan("", own).size(), 1u);
}

TEST(Discovery, FileNameRules) {
    TempDir tmp;
    fs::path dir = tmp / "names";
    write_file(dir / "plugin.toml", manifest_text("x"));
    // In turn: no suffix, a dot, a capital in the prefix, a non-ASCII letter, a byte that is not
    // valid UTF-8 and a missing prefix. Only the last name qualifies, with letters of either case,
    // a digit, an underscore and a hyphen. A manifest lies beside them all, so a name accepted by
    // mistake would add a line.
    for (const char* name : {"quillmark-plugin-", "quillmark-plugin-py.lsp", "Quillmark-plugin-x", "quillmark-plugin-p\xc3\xa9",
                             "quillmark-plugin-\xff", "plugin-x", "quillmark-plugin-Py_3-x"})
        make_executable(dir / name);
    auto lines = scan(dir.string());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "plugin " + (dir / "quillmark-plugin-Py_3-x").string() + " " + (dir / "plugin.toml").string());
}

TEST(Discovery, FirstEntryOfANameDecidesItsFate) {
    TempDir tmp;
    fs::path first = tmp / "first";
    fs::path second = tmp / "second";
    // A plain file and a directory are no plug-ins and produce no error, yet they still claim
    // their names. The good executables in the second directory stay hidden and the result is
    // empty.
    write_file(first / "quillmark-plugin-x", "not executable");
    fs::create_directories(first / "quillmark-plugin-dir");
    make_executable(second / "quillmark-plugin-x");
    make_executable(second / "quillmark-plugin-dir");
    write_file(second / "plugin.toml", manifest_text("x"));
    EXPECT_TRUE(scan(first.string() + ":" + second.string()).empty());

    // An executable without a manifest hides a later complete one of the same name.
    fs::path bare = tmp / "bare";
    make_executable(bare / "quillmark-plugin-x");
    // With first moved to the end, bare decides x and reports its missing manifest, while dir is
    // met first in second, as a real executable, and is found.
    EXPECT_EQ(scan(bare.string() + ":" + second.string() + ":" + first.string()),
              (std::vector<std::string>{"error no plugin.toml found for " + (bare / "quillmark-plugin-x").string() +
                                            " (searched neighbor dir and install-prefix share/)",
                                        "plugin " + (second / "quillmark-plugin-dir").string() + " " +
                                            (second / "plugin.toml").string()}));
}

TEST(Discovery, LinkToAnExecutableKeepsTheLinkPath) {
    TempDir tmp;
    fs::path real = tmp / "real";
    fs::path links = tmp / "links";
    make_executable(real / "tool");
    fs::create_directories(links);
    // The target is called tool, which would fail the name rule; it is the link's own name that
    // counts. The manifest is also looked for beside the link.
    fs::create_symlink(real / "tool", links / "quillmark-plugin-t");
    write_file(links / "plugin.toml", manifest_text("t"));
    // A link to nothing is passed over without an error line.
    fs::create_symlink(real / "missing", links / "quillmark-plugin-dangling");
    EXPECT_EQ(scan(links.string()), (std::vector<std::string>{"plugin " + (links / "quillmark-plugin-t").string() + " " +
                                                              (links / "plugin.toml").string()}));
}

TEST(Discovery, ManifestCandidatesForALinkBetweenBinDirectories) {
    struct Layout {
        const char* name;
        const char* manifest; // relative to the temporary directory, "" for none
        bool found;
    };
    // Four places for the manifest, one at a time. A prefix is the parent of a bin directory: for
    // a/bin it is a, and the manifest is then sought in share/quillmark/plugins/x below it. The
    // link's prefix and the target's both work, but a manifest right beside the target does not.
    const Layout layouts[] = {
        {"beside the link", "a/bin/plugin.toml", true},
        {"prefix of the link", "a/share/quillmark/plugins/x/plugin.toml", true},
        {"prefix of the target", "b/share/quillmark/plugins/x/plugin.toml", true},
        {"beside the target is never tried", "b/bin/plugin.toml", false},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        // A fresh tree for each layout, so a manifest from the previous one cannot satisfy this
        // one.
        TempDir tmp;
        make_executable(tmp / "b/bin/quillmark-plugin-x");
        fs::create_directories(tmp / "a/bin");
        fs::create_symlink(tmp / "b/bin/quillmark-plugin-x", tmp / "a/bin/quillmark-plugin-x");
        write_file(tmp / layout.manifest, manifest_text("x"));
        auto lines = scan((tmp / "a/bin").string());
        ASSERT_EQ(lines.size(), 1u);
        if (layout.found) {
            EXPECT_EQ(lines[0], "plugin " + (tmp / "a/bin/quillmark-plugin-x").string() + " " + (tmp / layout.manifest).string());
            continue;
        }
        EXPECT_TRUE(lines[0].starts_with("error no plugin.toml found for ")) << lines[0];
    }
}

TEST(Discovery, NoInstallPrefixOutsideABinDirectory) {
    TempDir tmp;
    make_executable(tmp / "real/bin/quillmark-plugin-x");
    write_file(tmp / "real/share/quillmark/plugins/x/plugin.toml", manifest_text("x"));
    fs::create_directories(tmp / "libexec");
    // The link lies in libexec, not in a directory called bin. That rules out the prefix route
    // altogether: the manifest below tmp/share is ignored, and so is the one under the target's
    // prefix, even though the target itself is in a bin directory.
    fs::create_symlink(tmp / "real/bin/quillmark-plugin-x", tmp / "libexec/quillmark-plugin-x");
    write_file(tmp / "share/quillmark/plugins/x/plugin.toml", manifest_text("x"));
    EXPECT_EQ(scan((tmp / "libexec").string()),
              (std::vector<std::string>{"error no plugin.toml found for " + (tmp / "libexec/quillmark-plugin-x").string() +
                                        " (searched neighbor dir and install-prefix share/)"}));
}

TEST(Discovery, ManifestThatIsADirectoryIsAbsent) {
    TempDir tmp;
    make_executable(tmp / "bin/quillmark-plugin-x");
    // Something with the right name exists beside the executable, but it is not a file, so the
    // search moves on to the install prefix and does not stop with an error.
    fs::create_directories(tmp / "bin/plugin.toml");
    write_file(tmp / "share/quillmark/plugins/x/plugin.toml", manifest_text("x"));
    EXPECT_EQ(scan((tmp / "bin").string()),
              (std::vector<std::string>{"plugin " + (tmp / "bin/quillmark-plugin-x").string() + " " +
                                        (tmp / "share/quillmark/plugins/x/plugin.toml").string()}));
}

TEST(Discovery, ShareThatIsAFileIsAnIoError) {
    TempDir tmp;
    make_executable(tmp / "bin/quillmark-plugin-x");
    // A path below a plain file fails with "Not a directory" where a missing one would give "No
    // such file or directory". Only the latter counts as absent; this one is reported, with the
    // path that was being tried.
    write_file(tmp / "share", "a file");
    EXPECT_EQ(scan((tmp / "bin").string()),
              (std::vector<std::string>{"error io error reading " + (tmp / "share/quillmark/plugins/x/plugin.toml").string() +
                                        ": Not a directory (os error 20)"}));
}

TEST(Discovery, ManifestSizeCap) {
    TempDir tmp;
    std::string base = manifest_text("x");
    // Pads the manifest with a TOML comment so that it still parses. The # and the newline account
    // for the 2 subtracted, which brings the total to exactly kMaxManifestBytes.
    std::string exact = base + "#" + std::string(kMaxManifestBytes - base.size() - 2, 'p') + "\n";
    ASSERT_EQ(exact.size(), kMaxManifestBytes);
    make_executable(tmp / "ok/quillmark-plugin-x");
    write_file(tmp / "ok/plugin.toml", exact);
    make_executable(tmp / "big/quillmark-plugin-y");
    // One newline more makes 65537 bytes. The limit is inclusive: the exact size loads and this
    // one is refused.
    write_file(tmp / "big/plugin.toml", exact + "\n");
    auto lines = scan((tmp / "ok").string() + ":" + (tmp / "big").string());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("plugin ")) << lines[0];
    EXPECT_EQ(lines[1], "error plugin.toml at " + (tmp / "big/plugin.toml").string() + " exceeded max size 65536 bytes");
}

TEST(Discovery, BrokenManifestBesideAWorkingPlugin) {
    TempDir tmp;
    make_executable(tmp / "bin/quillmark-plugin-good");
    make_executable(tmp / "bin/quillmark-plugin-bad");
    write_file(tmp / "share/quillmark/plugins/good/plugin.toml", manifest_text("good"));
    // The name is a number where a string is needed, and it stands on the second line, which is
    // the position the error has to give.
    write_file(tmp / "share/quillmark/plugins/bad/plugin.toml", "[plugin]\nname = 1\n");
    auto entries = scan_dirs((tmp / "bin").string(), std::nullopt);
    ASSERT_EQ(entries.size(), 2u);
    auto lines = describe(entries);
    // Both files lie in one directory and the order in which a directory is listed is not fixed.
    // Sorting puts "error" before "plugin".
    std::sort(lines.begin(), lines.end());
    EXPECT_TRUE(lines[0].starts_with("error plugin.toml at " + (tmp / "share/quillmark/plugins/bad/plugin.toml").string() +
                                     " failed to parse: QKRN-INFRA-MANIFEST-MALFORMED: TOML parse error at line 2"))
        << lines[0];
    EXPECT_TRUE(lines[1].starts_with("plugin ")) << lines[1];
    for (const DiscoveryEntry& entry : entries) {
        if (const auto* error = std::get_if<DiscoveryError>(&entry)) {
            EXPECT_EQ(error->kind, DiscoveryError::Kind::ManifestParse);
            // A parse failure keeps the structured manifest error besides the message text, so
            // callers can read its details without taking the string apart.
            ASSERT_TRUE(error->manifest_error.has_value());
        }
    }
}

TEST(Discovery, ReadsPathFromTheEnvironment) {
    TempDir tmp;
    make_executable(tmp / "env/quillmark-plugin-e");
    write_file(tmp / "env/plugin.toml", manifest_text("e"));
    // Held in an optional so that the changed PATH can be ended right after discovery, before the
    // assertions run.
    std::optional<quillmark::testing::ScopedEnv> path(std::in_place, "PATH", (tmp / "env").string());
    auto entries = discover_plugins();
    path.reset();
    ASSERT_FALSE(entries.empty());
    // Just the first entry is compared, so plug-ins found elsewhere on the machine running the
    // test do no harm.
    EXPECT_EQ(std::get<DiscoveredPlugin>(entries[0]).executable_path, tmp / "env/quillmark-plugin-e");
}

// The comparison works on the text of the paths and does not touch the disk. Doubled slashes, a
// trailing slash and an inner "." are ignored, but a leading "." counts as a component, so "./a"
// differs from "a/.". ".." is not resolved either, since /a may be a link and /a/../b then lies
// somewhere other than /b.
TEST(Discovery, SamePathComparesComponents) {
    EXPECT_TRUE(same_path("/a//b", "/a/b"));
    EXPECT_TRUE(same_path("/a/./b/", "/a/b"));
    EXPECT_TRUE(same_path("./a", "./a"));
    EXPECT_FALSE(same_path("./a", "a/."));
    EXPECT_FALSE(same_path("/a/../b", "/b"));
    EXPECT_FALSE(same_path("/a/b", "a/b"));
}

} // namespace
} // namespace quillmark::plugin::discovery
