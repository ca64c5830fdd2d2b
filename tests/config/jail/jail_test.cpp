// The jail-rooted open and the in-root check against links, swaps, FIFOs and odd names.
#include "config/jail/jail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <optional>

#include <gtest/gtest.h>

#include "config/paths/safe_open.h"
#include "support/temp_dir.h"

namespace quillmark::config::jail {
namespace {

using quillmark::testing::TempDir;
using quillmark::testing::write_file;
namespace fs = std::filesystem;

// Counts the entries of /proc/self/fd, so it works on Linux only. The directory iterator holds a
// descriptor of its own during the walk and is counted too, so a single result means little; only
// the difference between two calls shows a leak.
size_t open_descriptor_count() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// A read failure is recorded with its errno but does not stop the test; whatever was read up to
// then is returned and the caller's comparison fails as well.
std::string read_all(const base::UniqueFd& fd) {
    std::string out;
    int error = 0;
    EXPECT_TRUE(base::read_fd(fd.get(), out, error)) << error;
    return out;
}

// The result refers into the given error, so the Result that holds it must outlive the use. If the
// error holds no IoError, a failure is recorded and a static default is returned, which keeps
// callers from dereferencing null.
const IoError& io_error_of(const base::Error& error) {
    const IoError* io = error.find<IoError>();
    EXPECT_NE(io, nullptr) << error.message();
    static const IoError none{};
    return io ? *io : none;
}

// A project root and, beside it, a directory outside the jail.
struct Layout {
    // Must stay the first member: root and outside are initialised from it, and members are
    // initialised in the order they are declared.
    TempDir base;
    fs::path root = base / "app";
    // "app2" begins with "app", so a check that compared plain string prefixes would take this
    // directory to be inside the root.
    fs::path outside = base / "app2";
    Layout() {
        fs::create_directories(root);
        fs::create_directories(outside);
    }
    // Expected messages hold resolved paths, and the temporary directory may itself be reached
    // through a link. The path has to exist, as fs::canonical throws otherwise.
    std::string canonical(const fs::path& p) const { return fs::canonical(p).string(); }
};

TEST(JailOpen, RegularFileAndInRootLinkOpen) {
    Layout l;
    write_file(l.root / "src/a.txt", "alpha");
    fs::create_symlink(l.root / "src/a.txt", l.root / "link.txt");
    // The second candidate is a link whose target stays inside the root, so both must yield the
    // same bytes: a link is refused for where it leads, not for being one.
    for (const fs::path& candidate : {l.root / "src/a.txt", l.root / "link.txt"}) {
        auto file = jail_open(l.root, candidate);
        ASSERT_TRUE(file.ok()) << file.error().message();
        EXPECT_EQ(read_all(*file), "alpha");
        // Close-on-exec is a descriptor flag, read with F_GETFD, while O_NONBLOCK is a file status
        // flag, read with F_GETFL. The caller must get a descriptor that is not inherited across
        // exec and whose reads block as usual.
        EXPECT_NE(::fcntl(file->get(), F_GETFD) & FD_CLOEXEC, 0);
        EXPECT_EQ(::fcntl(file->get(), F_GETFL) & O_NONBLOCK, 0);
    }
}

TEST(JailOpen, RefusesEscapesAndClosesTheDescriptor) {
    Layout l;
    write_file(l.outside / "secret.txt", "x");
    fs::create_symlink(l.outside / "secret.txt", l.root / "escape.txt");
    // A sibling whose name begins with the root's last component is outside.
    size_t before = open_descriptor_count();
    // A link, a direct path and a dot-dot path all lead to the same file outside, which is why one
    // expected message serves all three.
    for (const fs::path& candidate : {l.root / "escape.txt", l.outside / "secret.txt", l.root / ".." / "app2" / "secret.txt"}) {
        auto file = jail_open(l.root, candidate);
        ASSERT_FALSE(file.ok()) << candidate;
        EXPECT_EQ(io_error_of(file.error()).code, EACCES);
        // The message names the resolved target, not the candidate as it was passed in.
        EXPECT_EQ(file.error().message(), "Path escape: " + l.canonical(l.outside / "secret.txt") + " resolves outside jail root");
    }
    // Each Result of the loop is gone by now, so a higher count would mean that a refusal left its
    // descriptor open.
    EXPECT_EQ(open_descriptor_count(), before);
}

TEST(JailOpen, StepErrorsComeThroughUnchanged) {
    Layout l;
    write_file(l.root / "a.txt", "a");
    // Root and candidate are separate so that a missing root can be paired with a file that does
    // exist.
    struct Case {
        const char* name;
        fs::path root;
        fs::path candidate;
        int code;
    };
    // In the "missing root" row the candidate exists, so ENOENT can only come from resolving the
    // root. In the last row a.txt is a regular file in the middle of the path, for which the
    // system answers ENOTDIR and not ENOENT.
    const Case cases[] = {
        {"missing candidate", l.root, l.root / "missing.txt", ENOENT},
        {"missing candidate and root", l.base / "nope", l.base / "nope" / "a.txt", ENOENT},
        {"missing root", l.base / "nope", l.root / "a.txt", ENOENT},
        {"file used as directory", l.root, l.root / "a.txt" / "b", ENOTDIR},
    };
    size_t before = open_descriptor_count();
    for (const auto& c : cases) {
        auto file = jail_open(c.root, c.candidate);
        ASSERT_FALSE(file.ok()) << c.name;
        EXPECT_EQ(io_error_of(file.error()).code, c.code) << c.name;
    }
    EXPECT_EQ(open_descriptor_count(), before);
}

// Runs the open and the verification as two separate calls, so the swap falls between them every
// time and the test depends on no race.
TEST(JailOpen, FileSwappedAfterTheOpenIsRefused) {
    Layout l;
    write_file(l.root / "a.txt", "original");
    write_file(l.root / "b.txt", "replacement");
    int error = 0;
    base::UniqueFd reference = open_path_reference(l.root / "a.txt", error);
    ASSERT_TRUE(reference.valid());
    // The rename gives the name a.txt to the other file, while the reference still holds the first
    // one. Both files existed side by side, so their inode numbers differ, and the open reference
    // keeps the old number from being reused.
    fs::rename(l.root / "b.txt", l.root / "a.txt");
    // Ownership of the reference moves into the call; the test must not use it afterwards.
    auto file = verify_opened(l.root, l.root / "a.txt", std::move(reference));
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.error().message(), "TOCTOU validation failure: device or inode mismatch");
    EXPECT_EQ(io_error_of(file.error()).code, EACCES);
}

// The root counts as lying within itself, and a directory is an accepted kind of file. The open
// therefore succeeds, and only reading the descriptor as a file fails, with EISDIR.
TEST(JailOpen, RootItselfOpensAsADirectory) {
    Layout l;
    auto file = jail_open(l.root, l.root);
    ASSERT_TRUE(file.ok()) << file.error().message();
    std::string out;
    int error = 0;
    EXPECT_FALSE(base::read_fd(file->get(), out, error));
    EXPECT_EQ(error, EISDIR);
}

// The bound is inclusive: ten bytes pass with a bound of 10, while a bound of 9 gives EFBIG.
TEST(JailOpen, ReadFdStopsOnceItsBoundIsPassed) {
    Layout l;
    write_file(l.root / "ten.txt", "0123456789");
    for (const std::size_t bound : {std::size_t{10}, std::size_t{9}}) {
        // Opened anew for each bound, because reading moves the descriptor's offset and a second
        // read would start where the first one ended.
        auto file = jail_open(l.root, l.root / "ten.txt");
        ASSERT_TRUE(file.ok()) << file.error().message();
        std::string out;
        int error = 0;
        const bool read = base::read_fd(file->get(), out, error, bound);
        EXPECT_EQ(read, bound == 10) << bound;
        if (read) { EXPECT_EQ(out, "0123456789"); }
        else EXPECT_EQ(error, EFBIG);
    }
}

TEST(JailOpen, ReadFdAppendsEveryByteWhateverRoomWasReserved) {
    Layout l;
    // The three sizes round 16384 would show an off-by-one at a 16 KiB edge, and 100000 spans six
    // such blocks with 1696 bytes left over. Size 0 checks that an empty file reads as success and
    // adds nothing.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{16383}, std::size_t{16384},
                                   std::size_t{16385}, std::size_t{100000}}) {
        std::string content(size, 'x');
        // The letters repeat every 26 bytes, which does not divide 16384 (the remainder is 4), so
        // a 16 KiB block lost or read twice changes the text and not just its length.
        for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + i % 26);
        write_file(l.root / "f.txt", content);
        // Spare room for the content ranges from none asked for, through an exact fit and one byte
        // over, to far more than needed. For size 16384 the values are 0, 16384, 16385 and 66387.
        for (const std::size_t reserved : {std::size_t{0}, size, size + 1, size + 3 + 50000}) {
            auto file = jail_open(l.root, l.root / "f.txt");
            ASSERT_TRUE(file.ok()) << file.error().message();
            // Text already in the string must survive, since read_fd appends and does not
            // overwrite.
            std::string out = "kept:";
            // The five bytes already held are added, so that the reserved amount is room for the
            // file's content alone.
            out.reserve(reserved + out.size());
            int error = 0;
            EXPECT_TRUE(base::read_fd(file->get(), out, error)) << size << " " << reserved;
            EXPECT_EQ(out, "kept:" + content) << size << " " << reserved;
        }
    }
}

TEST(JailOpen, ARootMadeCanonicalOnceChecksEachCandidateAlike) {
    Layout l;
    write_file(l.root / "src/a.txt", "alpha");
    write_file(l.outside / "secret.txt", "no");
    fs::create_symlink(l.outside / "secret.txt", l.root / "out-link.txt");
    fs::create_symlink(l.root, l.base / "root-link");
    // The root is named through a link, so the value that comes back has to be the link's target
    // and not the path given.
    auto root = canonical_root(l.base / "root-link");
    ASSERT_TRUE(root.ok()) << root.error().message();
    EXPECT_EQ(*root, l.canonical(l.root));
    // The flag says whether the candidate opens. The second row spells the path through the root's
    // link and still opens, because the candidate is resolved before it is compared with the root.
    const std::pair<fs::path, bool> cases[] = {
        {l.root / "src/a.txt", true},
        {l.base / "root-link" / "src/a.txt", true},
        {l.root / "out-link.txt", false},
        {l.root / ".." / "app2" / "secret.txt", false},
        {l.root / "none.txt", false},
    };
    for (const auto& [candidate, opens] : cases) {
        // Starts empty for each candidate, so a refusal that wrote a path here would be noticed.
        std::string proved;
        // The first call gets the root already resolved; the second gets the link and has to
        // resolve it again each time. Both must decide alike.
        auto once = jail_open_canonical(*root, candidate, &proved);
        auto each = jail_open(l.base / "root-link", candidate);
        EXPECT_EQ(once.ok(), opens) << candidate;
        EXPECT_EQ(each.ok(), opens) << candidate;
        // The canonical path the open was proved against comes back only with the open file.
        EXPECT_EQ(proved, opens ? l.canonical(l.root) + "/src/a.txt" : "") << candidate;
        if (once.ok()) { EXPECT_EQ(read_all(*once), "alpha"); }
        // For the three refused rows the wording must match too, so a caller may switch between
        // the two functions without its messages changing.
        if (!once.ok() && !each.ok()) { EXPECT_EQ(once.error().message(), each.error().message()) << candidate; }
    }
    EXPECT_FALSE(canonical_root(l.base / "none").ok());
}

// An entry opened in a directory the caller holds: a file opens; a link (not followed, so it is
// the link that is refused), a FIFO or a missing name is refused with jail_open's texts.
TEST(JailOpen, AWalkedEntryOpensInItsDirectoryWithoutFollowingALink) {
    Layout l;
    write_file(l.root / "a.txt", "alpha");
    write_file(l.outside / "secret.txt", "no");
    fs::create_symlink(l.outside / "secret.txt", l.root / "link.txt");
    ASSERT_EQ(::mkfifo((l.root / "pipe").c_str(), 0600), 0);
    // O_DIRECTORY makes the open fail on anything but a directory. The test keeps ownership and
    // passes only the raw number, so dir must outlive the calls in the loop.
    base::UniqueFd dir(::open(l.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dir.valid());
    const std::string canonical = l.canonical(l.root);
    struct Case {
        const char* name;
        std::string refusal; // empty: opens
    };
    const Case cases[] = {
        {"a.txt", ""},
        {"link.txt", "Not a regular file or directory: " + canonical + "/link.txt"}, // the link itself
        {"pipe", "Not a regular file or directory: " + canonical + "/pipe"},
        {"none.txt", "No such file or directory"},
    };
    for (const Case& c : cases) {
        // The name is opened relative to the directory descriptor, while the full path is passed
        // beside it; the refusals of the link and the FIFO print that path.
        auto opened = jail_open_walked(dir.get(), c.name, canonical + "/" + c.name);
        // This has to be an ASSERT: it makes sure that the branches below read the content only of
        // an opened entry and the error only of a refused one.
        ASSERT_EQ(opened.ok(), c.refusal.empty()) << c.name;
        if (opened.ok()) { EXPECT_EQ(read_all(*opened), "alpha"); }
        else EXPECT_NE(opened.error().message().find(c.refusal), std::string::npos) << opened.error().message();
    }
}

// Opening a FIFO for reading normally waits for a writer, and there is none here. An open that
// blocked would hang the test instead of failing it.
TEST(JailOpen, FifosAndDevicesAreRefusedWithoutBlocking) {
    Layout l;
    ASSERT_EQ(::mkfifo((l.root / "pipe").c_str(), 0600), 0);
    fs::create_symlink(l.root / "pipe", l.root / "pipe-link");
    std::vector<fs::path> candidates = {l.root / "pipe", l.root / "pipe-link"};
    // Creating a device node needs a privilege the machine may not grant.
    if (::mknod((l.root / "null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) candidates.push_back(l.root / "null");
    for (const auto& candidate : candidates) {
        auto file = jail_open(l.root, candidate);
        ASSERT_FALSE(file.ok()) << candidate;
        EXPECT_EQ(io_error_of(file.error()).code, EINVAL) << candidate;
        // With position 0, rfind matches only at the very start, so this is a prefix test. What
        // follows the root is left open, so the test does not fix how the rest of the path is
        // spelled for the FIFO's link.
        EXPECT_EQ(file.error().message().rfind("Not a regular file or directory: " + l.root.string(), 0), 0u)
            << file.error().message();
    }
}

TEST(JailOpen, NonUtf8NameOpens) {
    Layout l;
    // In UTF-8 the byte 0xE9 starts a three-byte sequence, and the dot after it cannot continue
    // one, so the name is not valid UTF-8. It is still a legal Linux file name.
    fs::path odd = l.root / "caf\xe9.txt";
    write_file(odd, "bytes");
    auto file = jail_open(l.root, odd);
    ASSERT_TRUE(file.ok()) << file.error().message();
    EXPECT_EQ(read_all(*file), "bytes");

    // Unlike the open, which takes the name as raw bytes, this call refuses a path that is not
    // valid UTF-8, even though it exists and lies inside the root.
    auto resolved = resolve_within_root(l.root, odd);
    ASSERT_FALSE(resolved.ok());
    const JailError* e = resolved.error().find<JailError>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind, JailError::Kind::NonUtf8);
    // The error keeps the original bytes, so the path can still be used; only the message below
    // replaces the bad byte with U+FFFD.
    EXPECT_EQ(e->path, l.canonical(odd));
    EXPECT_EQ(resolved.error().message(), "path is not valid UTF-8: " + l.canonical(l.root) + "/caf\ufffd.txt");
}

TEST(ResolveWithinRoot, AnswersWithTheCanonicalPath) {
    Layout l;
    write_file(l.root / "src/a.txt", "a");
    fs::create_symlink(l.root / "src", l.root / "alias");
    EXPECT_EQ(resolve_within_root(l.root, l.root / "alias/a.txt").value(), l.canonical(l.root / "src/a.txt"));
    // Dots and dot-dots are resolved before the check, so a path that leaves src and comes back is
    // accepted and returned in its short form.
    EXPECT_EQ(resolve_within_root(l.root, l.root / "src/../src/./a.txt").value(), l.canonical(l.root / "src/a.txt"));
    EXPECT_EQ(resolve_within_root(l.root, l.root).value(), l.canonical(l.root));
}

TEST(ResolveWithinRoot, Refusals) {
    Layout l;
    write_file(l.outside / "x", "x");
    fs::create_symlink(l.outside, l.root / "out");
    auto escape = resolve_within_root(l.root, l.root / "out" / "x");
    ASSERT_FALSE(escape.ok());
    ASSERT_NE(escape.error().find<JailError>(), nullptr);
    EXPECT_EQ(escape.error().find<JailError>()->kind, JailError::Kind::Escape);
    // The wording differs from that of jail_open in its lower-case start and in "the jail root",
    // so the two texts cannot share one constant.
    EXPECT_EQ(escape.error().message(), "path escape: " + l.canonical(l.outside / "x") + " resolves outside the jail root");

    // The first pair lacks the candidate and the second the root. Both give the same kind, code
    // and message, and the text does not tell which of the two was missing.
    for (const auto& [root, candidate] : {std::pair{l.root, l.root / "missing"}, std::pair{l.base / "nope", l.root}}) {
        auto missing = resolve_within_root(root, candidate);
        ASSERT_FALSE(missing.ok());
        const JailError* e = missing.error().find<JailError>();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->kind, JailError::Kind::Canonicalize);
        EXPECT_EQ(e->code, ENOENT);
        EXPECT_EQ(missing.error().message(), "jail canonicalize error: No such file or directory (os error 2)");
    }
}

// Against a root made canonical once, each candidate gets the answer and the refusal that
// resolving the root anew gives it.
TEST(ResolveWithinRoot, ARootMadeCanonicalOnceAnswersEachCandidateAlike) {
    Layout l;
    write_file(l.root / "src/a.txt", "a");
    write_file(l.outside / "x", "x");
    write_file(l.root / "caf\xe9.txt", "bytes");
    fs::create_symlink(l.root / "src", l.root / "alias");
    fs::create_symlink(l.outside, l.root / "out");
    fs::create_symlink(l.root, l.base / "root-link");
    auto root = canonical_root(l.base / "root-link");
    ASSERT_TRUE(root.ok()) << root.error().message();
    struct Case {
        const char* name;
        fs::path candidate;
        std::optional<JailError::Kind> refusal; // none: inside
    };
    // Escapes are judged after resolving: "src/../../app2/x" climbs from src to the root, then to
    // its parent, and ends in the sibling directory. The missing entry is a Canonicalize error,
    // not an Escape, since there is no resolved path to compare.
    const Case cases[] = {
        {"a file", l.root / "src/a.txt", std::nullopt},
        {"through the root's link", l.base / "root-link" / "src/a.txt", std::nullopt},
        {"through an inner link", l.root / "alias/a.txt", std::nullopt},
        {"the root itself", l.root, std::nullopt},
        {"a link out of the root", l.root / "out" / "x", JailError::Kind::Escape},
        {"dot-dots out of the root", l.root / "src/../../app2/x", JailError::Kind::Escape},
        {"a sibling sharing the root's name", l.outside / "x", JailError::Kind::Escape},
        {"missing", l.root / "missing", JailError::Kind::Canonicalize},
        {"not UTF-8", l.root / "caf\xe9.txt", JailError::Kind::NonUtf8},
    };
    for (const Case& c : cases) {
        auto once = resolve_within_canonical_root(*root, c.candidate);
        auto each = resolve_within_root(l.base / "root-link", c.candidate);
        // An empty optional means that the candidate should be accepted, so the negation is the
        // expected ok().
        ASSERT_EQ(once.ok(), !c.refusal) << c.name;
        ASSERT_EQ(each.ok(), !c.refusal) << c.name;
        if (once.ok()) {
            EXPECT_EQ(*once, *each) << c.name;
            EXPECT_EQ(*once, l.canonical(c.candidate)) << c.name;
            // An accepted candidate has no error to look at, so the checks below must be skipped.
            continue;
        }
        ASSERT_NE(once.error().find<JailError>(), nullptr) << c.name;
        EXPECT_EQ(once.error().find<JailError>()->kind, *c.refusal) << c.name;
        EXPECT_EQ(once.error().message(), each.error().message()) << c.name;
    }
}

// The comparison works on the path text: none of these paths is created.
TEST(LiesWithin, WholeComponents) {
    struct Case {
        const char* root;
        const char* path;
        bool inside;
    };
    // "/p/app2" starts with the text "/p/app" but is a different component, so it is outside. The
    // root "/" has rows of its own because it already ends in a separator: adding another before
    // comparing would look for "//" and reject everything below it.
    const Case cases[] = {
        {"/p/app", "/p/app", true},     {"/p/app", "/p/app/x", true}, {"/p/app", "/p/app2/x", false},
        {"/p/app", "/p/app2", false},   {"/p/app", "/p", false},      {"/", "/", true},
        {"/", "/anything/below", true}, {"/p/app", "/q/app/x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(lies_within(c.root, c.path), c.inside) << c.root << " " << c.path;
}

} // namespace
} // namespace quillmark::config::jail
