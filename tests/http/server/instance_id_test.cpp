// Loading and creating the project instance id.
#include "http/server/instance_id.h"

#include <sys/stat.h>

#include <set>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quillmark::http {
namespace {

using quillmark::testing::read_file;
using quillmark::testing::TempDir;
using quillmark::testing::write_file;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
namespace fs = std::filesystem;

// Runs load_or_create_instance_id on real temporary directories and checks both its result and
// what it leaves on disk. The tests put something at file, or nothing, and then call the loader
// with the project root, not the store. They cover creation, reuse, accepted spellings, refusals
// and racing first calls. mode_of supplies the permission checks; it uses stat, which follows
// links, so for a link it reports the target's mode.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits, so a regular file with st_mode 0100644 compares as 0644.
    return st.st_mode & 0777;
}

struct InstanceId : ::testing::Test {
    // Must stay the first member: store and file are initialised from it, in declaration order.
    TempDir dir;
    fs::path store = dir / ".kest/quillmark";
    fs::path file = store / "instance_id";
    // The loader does not create the store itself; FailuresNameThePath shows it failing without
    // one.
    void SetUp() override { fs::create_directories(store); }
};

TEST_F(InstanceId, CreatedOncePrivateAndWithoutLeftovers) {
    auto id = load_or_create_instance_id(dir.path());
    ASSERT_TRUE(id.ok()) << id.error().joined();
    std::string text = read_file(file);
    EXPECT_THAT(text, MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\n"));
    EXPECT_EQ(text, id->to_string() + "\n");
    EXPECT_EQ(mode_of(file), 0600u);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(store)) ++entries;
    // The id is first written under a temporary name in this same directory, so a second entry
    // would be a leftover.
    EXPECT_EQ(entries, 1u);
    auto again = load_or_create_instance_id(dir.path());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *id);
}

// A FIFO where the id should be fails the start at once instead of blocking it, and a file far
// larger than any id is refused without being read whole.
TEST_F(InstanceId, AFifoOrAnOversizedFileFailsAtOnce) {
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_FALSE(load_or_create_instance_id(dir.path()).ok());
    fs::remove(file);
    // A valid id follows 1,048,576 spaces. Surrounding blanks are accepted in a small file, so the
    // refusal here comes from the size.
    write_file(file, std::string(1 << 20, ' ') + "6f9619ff-8b86-4d11-b42d-00c04fc964ff\n");
    EXPECT_FALSE(load_or_create_instance_id(dir.path()).ok());
}

TEST_F(InstanceId, AcceptsEveryFormWithoutRewriting) {
    const std::string forms[] = {
        "6F9619FF-8B86-4D11-B42D-00C04FC964FF",
        "6f9619ff8b864d11b42d00c04fc964ff",
        "{6f9619ff-8b86-4d11-b42d-00c04fc964ff}",
        "urn:uuid:6f9619ff-8b86-4d11-b42d-00c04fc964ff",
        "\n\n  6f9619ff-8b86-4d11-b42d-00c04fc964ff  \n\n",
    };
    for (const auto& form : forms) {
        write_file(file, form);
        // Starts wider than 0600, so the mode check below proves that loading an existing file
        // tightens it.
        ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
        auto id = load_or_create_instance_id(dir.path());
        ASSERT_TRUE(id.ok()) << form << ": " << id.error().joined();
        EXPECT_EQ(id->to_string(), "6f9619ff-8b86-4d11-b42d-00c04fc964ff") << form;
        // Only the returned id is normalised to lower case with dashes; the bytes on disk keep
        // their form.
        EXPECT_EQ(read_file(file), form);
        EXPECT_EQ(mode_of(file), 0600u) << form;
    }
}

// A link planted under the id's name must not pass the permission change on to the file it
// points to.
TEST_F(InstanceId, ALinkInPlaceIsRefusedAndItsTargetKeepsItsMode) {
    fs::path target = dir / "elsewhere";
    write_file(target, "6f9619ff-8b86-4d11-b42d-00c04fc964ff\n");
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    fs::create_symlink(target, file);
    auto id = load_or_create_instance_id(dir.path());
    ASSERT_FALSE(id.ok());
    // The message shows that the refusal comes at the permission step, before any id is returned.
    EXPECT_EQ(id.error().message(), "set private mode on " + file.string());
    EXPECT_EQ(mode_of(target), 0644u);
    EXPECT_EQ(read_file(target), "6f9619ff-8b86-4d11-b42d-00c04fc964ff\n");
    EXPECT_TRUE(fs::is_symlink(file));
}

TEST_F(InstanceId, RefusesTextThatIsNoUuidAndLeavesIt) {
    // The third text is one digit short, the fourth has an upper-case prefix although upper-case
    // digits are accepted, and the last ends in a non-hex letter.
    for (const std::string text : {"", "not a uuid\n", "6f9619ff-8b86-4d11-b42d-00c04fc964f", "URN:UUID:6f9619ff-8b86-4d11-b42d-00c04fc964ff",
                                   "6f9619ff8b864d11b42d00c04fc964fg"}) {
        write_file(file, text);
        auto id = load_or_create_instance_id(dir.path());
        ASSERT_FALSE(id.ok()) << text;
        EXPECT_THAT(id.error().message(), HasSubstr("invalid Quillmark instance ID in " + file.string() + ": "));
        EXPECT_THAT(id.error().message(), HasSubstr("; expected a UUID"));
        EXPECT_EQ(read_file(file), text);
    }
}

TEST_F(InstanceId, FailuresNameThePath) {
    fs::remove_all(store);
    auto missing_store = load_or_create_instance_id(dir.path());
    ASSERT_FALSE(missing_store.ok());
    EXPECT_THAT(missing_store.error().message(), HasSubstr("create temporary " + store.string() + "/.instance_id."));
    // Brings the store back and puts a directory where the id file belongs.
    fs::create_directories(file);
    auto directory = load_or_create_instance_id(dir.path());
    ASSERT_FALSE(directory.ok());
    EXPECT_EQ(directory.error().message(), "read " + file.string());
}

TEST_F(InstanceId, RacingStartsAgreeOnOneId) {
    std::vector<std::string> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            auto id = load_or_create_instance_id(dir.path());
            // Each thread writes only its own preallocated element, so no lock is needed. An error
            // text is kept too, and would fail the comparisons below.
            seen[i] = id.ok() ? id->to_string() : id.error().joined();
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 1u) << seen[0];
    EXPECT_EQ(read_file(file), seen[0] + "\n");
}

} // namespace
} // namespace quillmark::http
