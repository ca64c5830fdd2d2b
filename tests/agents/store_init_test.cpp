/*
 * Checks creating the store directory, .kest/quillmark unless kest.toml says otherwise, finding it
 * again, and the limits on wiping it with force. The project root lies one level inside the
 * temporary directory, so its siblings can stand for places outside the project. Refusals come
 * back as errors, and the tests then look at the disk to see that nothing was deleted or created
 * where it should not be.
 */
#include "agents/store_init.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agents/assets.h"
#include "config/support/scoped_env.h"
#include "support/temp_dir.h"

namespace quillmark::agents {
namespace {

namespace fs = std::filesystem;
using quillmark::testing::read_file;
using quillmark::testing::TempDir;
using quillmark::testing::write_file;

struct StoreInit : ::testing::Test {
    TempDir dir;
    fs::path root;
    void SetUp() override {
        fs::create_directories(dir / "root");
        // Expected messages and store_dir are built from this path and compared exactly, so it
        // must be in resolved form.
        root = fs::canonical(dir / "root");
    }
};

TEST_F(StoreInit, CreatesTheStoreOnceAndKeepsAnExistingYaml) {
    write_file(root / "quillmark.yaml", "# mine\n");
    auto first = initialise_store(root, false);
    ASSERT_TRUE(first.ok()) << first.error().joined();
    EXPECT_EQ(first->result, StoreInitResult::Initialised);
    EXPECT_EQ(first->store_dir, root / ".kest/quillmark");
    EXPECT_EQ(read_file(root / ".kest/quillmark/.gitignore"), std::string(store_gitignore()));
    EXPECT_TRUE(fs::is_regular_file(root / ".kest/quillmark/quillmark.db"));
    EXPECT_EQ(read_file(root / "quillmark.yaml"), "# mine\n");

    // Finding a store is a success with a different result, not an error, even without force.
    auto second = initialise_store(root, false);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->result, StoreInitResult::AlreadyInitialised);
}

TEST_F(StoreInit, DanglingLinkCountsAsAnExistingYaml) {
    // fs::exists follows links and would call this YAML absent; writing it would then create
    // nowhere.yaml outside the root. Both the missing target and the surviving link are checked.
    fs::create_symlink(dir / "nowhere.yaml", root / "quillmark.yaml");
    ASSERT_TRUE(initialise_store(root, false).ok());
    EXPECT_FALSE(fs::exists(dir / "nowhere.yaml"));
    EXPECT_TRUE(fs::is_symlink(root / "quillmark.yaml"));
}

TEST_F(StoreInit, GitignoreListsItsPatternsInOrder) {
    const std::vector<std::string> patterns = {"quillmark.db", "ephemeral.port", "instance_id", "*.lock",
                                               "*-wal",        "*-shm",          "*.db-wal",    "*.db-shm",
                                               "*.shadow.db",  "*.db.new",       "embeddings.db", "tmp/",
                                               "logs/",        "runs/*/log.jsonl", "diagnostics/"};
    std::vector<std::string> found;
    std::string text(store_gitignore());
    // Collects the lines that are neither blank nor comments. Each line has to end in a newline,
    // since the next start is one past it.
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line[0] != '#') found.push_back(line);
        start = end + 1;
    }
    // Vector equality also fixes the order and rules out duplicates or additions.
    EXPECT_EQ(found, patterns);
}

TEST_F(StoreInit, ForceGuards) {
    struct Case {
        std::string name;
        std::string kest_toml; // empty: none
        std::string setup;     // "file": a file at the store path; "dir": a plain directory there
        // A file at the store path is refused with either value; force only changes the message.
        bool force;
        std::string message;
    };
    const std::string other = (dir / "other").string();
    const std::vector<Case> cases = {
        {"file without force", "", "file", false,
         "found a non-directory at " + (root / ".kest/quillmark").string() +
             "; expected an initialised .kest/quillmark/ directory. Remove it (or pass --force) and re-run."},
        {"file with force", "", "file", true,
         "--force can only overwrite an existing .kest/quillmark/ directory; found non-directory at " +
             (root / ".kest/quillmark").string() + "."},
        {"unrelated directory", "[quillmark]\nstore_dir = \"data\"\n", "dir", true,
         "--force refuses to delete " + (root / "data").string() +
             ": it does not look like a Quillmark store (no quillmark.db, and not the default .kest/quillmark path). "
             "Remove it manually if you intend to wipe it."},
        {"outside the project", "[quillmark]\nstore_dir = \"" + other + "\"\n", "dir", true,
         "--force refuses to delete " + other + ": it lies outside the project root " + root.string() +
             ". Remove it manually if you intend to wipe it."},
    };
    for (const auto& c : cases) {
        // Earlier cases leave a file or directory at these places, which would otherwise spoil the
        // next setup.
        fs::remove_all(root);
        fs::remove_all(dir / "other");
        fs::create_directories(root);
        if (!c.kest_toml.empty()) write_file(root / "kest.toml", c.kest_toml);
        // Must agree with the store_dir in kest_toml: the absolute path beside the root, the
        // default when there is no toml, or "data" resolved against the root.
        fs::path store = c.name == "outside the project" ? dir / "other"
                         : c.kest_toml.empty()           ? root / ".kest/quillmark"
                                                         : root / "data";
        // For directories the file is named quillmark.db.keep, a near miss that must not count as
        // the database marking a real store.
        if (c.setup == "file") write_file(store, "x");
        else write_file(store / "quillmark.db.keep", "x");
        // With a real database name the directory passes as a store, so its place outside the root
        // is the sole ground for refusal.
        if (c.name == "outside the project") write_file(store / "quillmark.db", "x");
        auto outcome = initialise_store(root, c.force);
        ASSERT_FALSE(outcome.ok()) << c.name;
        EXPECT_EQ(outcome.error().message(), c.message) << c.name;
        // Whatever stood at the store path must survive a refusal, even under force.
        EXPECT_TRUE(fs::exists(store)) << c.name;
    }
}

TEST_F(StoreInit, StoreLeadingOutOfTheProjectIsRefused) {
    fs::create_directories(dir / "elsewhere");
    // The store path looks inside the root by name but resolves into elsewhere, where not even an
    // empty directory may be made.
    fs::create_symlink(dir / "elsewhere", root / ".kest");
    auto outcome = initialise_store(root, false);
    ASSERT_FALSE(outcome.ok());
    EXPECT_TRUE(outcome.error().message().starts_with("refusing to write " + (root / ".kest/quillmark").string()))
        << outcome.error().message();
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

TEST_F(StoreInit, ForceRecreatesADefaultStore) {
    ASSERT_TRUE(initialise_store(root, false).ok());
    // A marker to tell a wiped store from a reused one; the result must likewise be Initialised,
    // not AlreadyInitialised.
    write_file(root / ".kest/quillmark/leftover", "x");
    auto outcome = initialise_store(root, true);
    ASSERT_TRUE(outcome.ok()) << outcome.error().joined();
    EXPECT_EQ(outcome->result, StoreInitResult::Initialised);
    EXPECT_FALSE(fs::exists(root / ".kest/quillmark/leftover"));
}

} // namespace
} // namespace quillmark::agents
