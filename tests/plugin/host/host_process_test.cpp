// The host driving the real fixture plug-in as a child: start refusals, the limits the child
// observes, the session end to end, misbehaviour on the wire, crashes, hangs under a group
// kill, and the standard-error drain.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>

#include "base/runtime/thread_name.h"
#include "plugin/host/child_limits.h"
#include "plugin/host/host.h"
#include "plugin/support/host_support.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace quillmark::plugin::host {
namespace {

namespace fs = std::filesystem;
using base::Json;
using namespace test_support;
using std::chrono::milliseconds;
using Replacements = std::vector<std::pair<std::string, std::string>>;

// The budget starts when this is called and runs on the steady clock, so a change of the wall
// clock cannot stretch or shorten a wait.
base::Deadline in(milliseconds delay) { return std::chrono::steady_clock::now() + delay; }

// The fixture installed in a prefix of its own, beside a project directory.
struct FixtureRun {
    // Both directories live as long as the FixtureRun, so tests declare it before the host: the
    // host is then destroyed first, while its binary and project still exist.
    quillmark::testing::TempDir prefix;
    quillmark::testing::TempDir project;
    fs::path root;
    InstalledFixture fixture;

    // `manifest` holds pairs of old and new text applied to the fixture's manifest; `mode` is the
    // script that tells the fixture how to behave. The root is made canonical because tests
    // compare paths reported by the host with paths built from `root`, and a temporary folder
    // reached through a symbolic link would make the two differ.
    explicit FixtureRun(const std::string& mode = "", const Replacements& manifest = {}) {
        root = fs::canonical(project.path());
        fixture = install_fixture(prefix.path(), fixture_manifest_text(manifest), mode);
    }
    base::Result<PluginHost> spawn() { return spawn_plugin(fixture.manifest, root, fixture.executable); }
    fs::path file(const std::string& name, const std::string& text) {
        quillmark::testing::write_file(root / name, text);
        return root / name;
    }
    // Reads the log that the mode line `record received.log` asks for: one line per message, with
    // the id after the method for requests and no id for notifications. If the log is absent the
    // result is empty. Tests that compare the whole log reap the child first, so that its last
    // line is already written.
    std::vector<std::string> received() const {
        std::ifstream in(fixture.mode_file.parent_path() / "received.log");
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
};

// Needs a host that still owns its child, since child() is null after take_child(). A failed wait
// becomes nullopt, which equals no exit status, so the caller's comparison fails instead of
// reading an error as a value.
std::optional<base::ExitStatus> reap(PluginHost& host, milliseconds budget = milliseconds(5000)) {
    auto status = host.child()->wait_for(in(budget));
    if (!status.ok()) return std::nullopt;
    return *status;
}

// Returns a reference into `entities`, so the vector must outlive it. An unknown id records a test
// failure and yields a static null value, which keeps the reference valid while the caller carries
// on.
const Json& member(const std::vector<AcceptedEntity>& entities, const std::string& id, const std::string& key) {
    for (const AcceptedEntity& e : entities)
        if (e.id == id) return e.entity.extra.at(key);
    static const Json none;
    ADD_FAILURE() << "no entity " << id;
    return none;
}

struct StartCase {
    const char* name;
    Replacements manifest;
    std::string binary_name; // of the file handed to spawn_plugin
    // When set, the root handed over is a folder that was not created, so making it canonical
    // fails.
    bool missing_root;
    std::string message;
};

// The whole message is compared, so the cases also pin down which check refused the start: the
// separator check, the basename match or the project root.
TEST(PluginProcess, StartRefusals) {
    const StartCase cases[] = {
        {"executable with a slash", {{"executable = \"quillmark-plugin-fixture\"", "executable = \"bin/tool\""}},
         "quillmark-plugin-fixture", false,
         "plugin spawn failed: manifest plugin.executable \"bin/tool\" contains a path separator; must be a bare basename "
         "matching the discovered binary"},
        {"executable with a backslash", {{"executable = \"quillmark-plugin-fixture\"", "executable = \"bin\\\\tool\""}},
         "quillmark-plugin-fixture", false,
         "plugin spawn failed: manifest plugin.executable \"bin\\\\tool\" contains a path separator; must be a bare "
         "basename matching the discovered binary"},
        {"case differs", {}, "Quillmark-plugin-fixture", false,
         "plugin spawn failed: manifest plugin.executable \"quillmark-plugin-fixture\" does not match discovered binary "
         "basename \"Quillmark-plugin-fixture\""},
        {"root missing", {}, "quillmark-plugin-fixture", true,
         "plugin spawn failed: canonicalise project root: No such file or directory (os error 2)"},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureRun run("", c.manifest);
        fs::path binary = run.fixture.executable.parent_path() / c.binary_name;
        // The renamed copy really exists, so the refusal comes from comparing names and not from a
        // file that cannot be found.
        if (binary != run.fixture.executable) fs::copy_file(run.fixture.executable, binary);
        fs::path root = c.missing_root ? run.root / "gone" : run.root;
        auto host = spawn_plugin(run.fixture.manifest, root, binary);
        ASSERT_FALSE(host.ok());
        EXPECT_EQ(host_error_of(host.error()).message(), c.message);
        EXPECT_NE(host_error_of(host.error()).get_if<SpawnFailure>(), nullptr);
    }
}

// The basename agrees with the manifest and the root exists, so the start gets past the earlier
// checks and fails on the binary itself, whose folder `elsewhere` is not there.
TEST(PluginProcess, StartFailureNamesTheBinaryAndTheSystemError) {
    FixtureRun run;
    fs::path binary = run.prefix / "elsewhere" / "quillmark-plugin-fixture";
    auto host = spawn_plugin(run.fixture.manifest, run.root, binary);
    ASSERT_FALSE(host.ok());
    EXPECT_EQ(host_error_of(host.error()).message(),
              "plugin spawn failed: spawn \"" + binary.string() + "\": No such file or directory (os error 2)");
}

struct LimitCase {
    const char* rss;
    // In bytes: 512 MiB is 512 * 1048576 = 536870912. The case that asks for 4096 MiB gets
    // 2147483648, which is 2048 MiB, so the manifest's figure is capped and not taken as it
    // stands.
    std::uint64_t address_space;
    // Whether 600 MiB can be allocated: it cannot fit in a 512 MiB address space but does fit in
    // 2048 MiB. This shows that the limit is enforced, not just reported.
    bool alloc_600_mib;
};

TEST(PluginProcess, TheChildObservesItsLimits) {
    const LimitCase cases[] = {{"512", 536870912, false}, {"4096", 2147483648, true}};
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.rss);
        FixtureRun run("", {{"expected_max_rss_mb = 512", std::string("expected_max_rss_mb = ") + c.rss}});
        fs::path file = run.file("limits.fx", "@limits\n@alloc 600\n");
        // Counted before the spawn, so that the child's own tasks are not part of the figure the
        // limit is compared with.
        auto tasks_before = user_task_count(::getuid());
        auto host = run.spawn();
        ASSERT_TRUE(host.ok()) << host.error().joined();
        ASSERT_TRUE(host->initialize().ok());
        auto out = host->analyze_file(file);
        ASSERT_TRUE(out.ok()) << out.error().joined();
        const auto& entities = out->entities;
        EXPECT_EQ(member(entities, "fixture:module:limits", "rlimit_as"), c.address_space);
        // The open-file limit is the same in both cases; it does not follow the memory figure.
        EXPECT_EQ(member(entities, "fixture:module:limits", "rlimit_nofile"), 256);
        EXPECT_EQ(member(entities, "fixture:module:limits", "alloc_ok"), c.alloc_600_mib);
        // The user's tasks at the start plus 32; other work of the same user moves the count a little.
        std::int64_t nproc = member(entities, "fixture:module:limits", "rlimit_nproc").get<std::int64_t>();
        std::int64_t expected = static_cast<std::int64_t>(tasks_before.value_or(0)) + 32;
        EXPECT_GT(nproc, 32);
        // The margin is a quarter of the expected value but at least 64. With 100 tasks, expected
        // is 132 and the margin 64; with 400 tasks, expected is 432 and the margin 108.
        EXPECT_LE(std::llabs(nproc - expected), std::max<std::int64_t>(64, expected / 4)) << nproc << " vs " << expected;
        ASSERT_TRUE(host->shutdown().ok());
        EXPECT_EQ(reap(*host), base::ExitStatus::exited(0));
    }
}

TEST(PluginProcess, PyrightRuntimeLeavesTheProcessLimitAlone) {
    // The replacement keeps the original line and appends a new table after it, which is how a
    // section is added with plain text substitution.
    FixtureRun run("", {{"reads_outside_project_root = false",
                         "reads_outside_project_root = false\n\n[capabilities.runtime.pyright]\npin = \"1\""}});
    fs::path file = run.file("limits.fx", "@limits\n");
    auto host = run.spawn();
    ASSERT_TRUE(host.ok());
    ASSERT_TRUE(host->initialize().ok());
    auto out = host->analyze_file(file);
    ASSERT_TRUE(out.ok());
    struct rlimit own {};
    ASSERT_EQ(::getrlimit(RLIMIT_NPROC, &own), 0);
    // The child should show the soft limit this process has, as it inherits it unchanged. An
    // infinite limit is reported as the string "unlimited", so the expected value has to switch
    // type as well.
    Json expected = own.rlim_cur == RLIM_INFINITY ? Json("unlimited") : Json(static_cast<std::uint64_t>(own.rlim_cur));
    EXPECT_EQ(member(out->entities, "fixture:module:limits", "rlimit_nproc"), expected);
}

TEST(PluginProcess, SessionEndToEnd) {
    FixtureRun run("record received.log\n");
    // `g` is defined in this file, so the call from `f` becomes an edge; `h` is defined nowhere,
    // so that call must turn up among the unresolved call sites instead.
    const std::string text = "import os\ndef f\n  call g\n  call h\ndef g\n  call other.k\n"
                             "finding warning QKRN-FX-TODO check this\n";
    fs::path file = run.file("a.fx", text);
    auto host = run.spawn();
    ASSERT_TRUE(host.ok()) << host.error().joined();
    ASSERT_TRUE(host->initialize().ok());
    EXPECT_EQ(host->reported_ontology_version(), "1");
    auto out = host->analyze_file(file);
    ASSERT_TRUE(out.ok()) << out.error().joined();

    ASSERT_EQ(out->entities.size(), 3u);
    EXPECT_EQ(out->entities[0].id, "fixture:module:a");
    EXPECT_EQ(out->entities[1].id, "fixture:function:a.f");
    EXPECT_EQ(out->entities[1].source_path, file.string());
    EXPECT_EQ(out->entities[1].entity.source.extra.at("source_range"), Json({{"start_line", 2}, {"end_line", 4}}));
    ASSERT_EQ(out->edges.size(), 3u);
    const auto& import = out->edges[0].edge;
    EXPECT_EQ(import.kind, "imports");
    // The byte range is half open and counts from 0: "import " takes 7 bytes, so the range is 7 to
    // 9 and substr(7, 2) gives "os".
    EXPECT_EQ(text.substr(*import.source_byte_start, *import.source_byte_end - *import.source_byte_start), "os");
    EXPECT_EQ(out->edges[1].edge.to_id, "fixture:function:a.g");
    ASSERT_EQ(out->stats.unresolved_call_sites.size(), 1u);
    EXPECT_EQ(out->stats.unresolved_call_sites[0].callee_expr, "h");
    ASSERT_EQ(host->host_findings().size(), 1u);
    EXPECT_EQ(host->host_findings()[0].rule_id, "QKRN-FX-TODO");
    EXPECT_EQ(host->host_findings()[0].properties.at("anchor_file_path"), file.string());

    ASSERT_TRUE(host->shutdown().ok());
    EXPECT_EQ(reap(*host), base::ExitStatus::exited(0));
    // Requests share one rising id, here 1 to 3, while `initialized` and `exit` are notifications
    // and carry none. The order is the protocol's: nothing is analysed before `initialized`, and
    // `exit` follows the answered shutdown.
    EXPECT_EQ(run.received(),
              (std::vector<std::string>{"initialize 1", "initialized", "analyze_file 2", "shutdown 3", "exit"}));
}

TEST(PluginProcess, JunkAndStaleFramesAreSkippedWithWarnings) {
    // The fixture sends one unreadable frame and then a response with an old id before the real
    // one. Both use up an attempt from the same counter, hence attempt 0 for the first and attempt
    // 1 for the second.
    FixtureRun run("initialize junk 1\ninitialize stale 1\n");
    auto host = run.spawn();
    ASSERT_TRUE(host.ok());
    LogCapture log;
    ASSERT_TRUE(host->initialize().ok());
    EXPECT_EQ(log.count("discarding unparseable frame while waiting for initialize response method=initialize attempt=0"), 1u);
    EXPECT_EQ(log.count("discarding stale response while waiting for initialize response method=initialize attempt=1 "
                        "got_id=0 expected_id=1"),
              1u)
        << log.lines();
}

// The wait is bounded by the number of frames read, not by time. Sixteen discarded frames exhaust
// it, so a plug-in that keeps sending rubbish cannot hold initialize() forever.
TEST(PluginProcess, SixteenJunkFramesEndTheWait) {
    FixtureRun run("initialize junk 16\n");
    auto host = run.spawn();
    ASSERT_TRUE(host.ok());
    LogCapture log;
    auto done = host->initialize();
    ASSERT_FALSE(done.ok());
    const auto* failure = host_error_of(done.error()).get_if<ProtocolFailure>();
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->code, -32600);
    EXPECT_EQ(failure->message, "no matching initialize response after 16 frames (expected id 1)");
    EXPECT_EQ(log.count("discarding unparseable frame"), 16u);
}

// The refusal happens inside initialize(), after the child has been asked to initialize. The host
// then ends the session by itself: the log shows shutdown and exit without `initialized`, and the
// child is reaped though the test does not call shutdown().
TEST(PluginProcess, ReadsOutsideProjectRootIsRefused) {
    FixtureRun run("record received.log\n", {{"reads_outside_project_root = false", "reads_outside_project_root = true"}});
    auto host = run.spawn();
    ASSERT_TRUE(host.ok());
    auto done = host->initialize();
    ASSERT_FALSE(done.ok());
    EXPECT_NE(host_error_of(done.error()).get_if<manifest::ManifestError>(), nullptr);
    ASSERT_EQ(host->host_findings().size(), 1u);
    EXPECT_EQ(host->host_findings()[0].rule_id, "QKRN-INFRA-MANIFEST-UNSUPPORTED-CAPABILITY");
    EXPECT_EQ(reap(*host), base::ExitStatus::exited(0));
    EXPECT_EQ(run.received(), (std::vector<std::string>{"initialize 1", "shutdown 2", "exit"}));
}

TEST(PluginProcess, ElevenPathEscapesTripTheBreaker) {
    FixtureRun run("record received.log\n");
    fs::path file = run.file("esc.fx", "@escape 11\n");
    auto host = run.spawn();
    ASSERT_TRUE(host.ok());
    ASSERT_TRUE(host->initialize().ok());
    auto out = host->analyze_file(file);
    ASSERT_FALSE(out.ok());
    EXPECT_NE(host_error_of(out.error()).get_if<PathEscapeBreakerTripped>(), nullptr);
    // Findings stay readable on the host after analyze_file() has failed. There are twelve in
    // order: one for every escape, then the one that says the plug-in was disabled.
    std::vector<std::string> rules;
    for (const records::HostFinding& f : host->host_findings()) rules.push_back(f.rule_id);
    std::vector<std::string> expected(11, "QKRN-INFRA-PLUGIN-PATH-ESCAPE");
    expected.push_back("QKRN-INFRA-PLUGIN-DISABLED-PATH-ESCAPE");
    EXPECT_EQ(rules, expected);
    // The breaker ends the session in an orderly way: the test sends no shutdown, yet the child
    // exits with 0 and its last message is `exit`.
    EXPECT_EQ(reap(*host), base::ExitStatus::exited(0));
    EXPECT_EQ(run.received().back(), "exit");
}

// Going over the cap does not fail the file. The result is one finding about the cap, placed
// first, and then the first 100 notes, "note 0" to "note 99"; the 101st is dropped, so the total
// is again 101.
TEST(PluginProcess, OneHundredAndOneFindings) {
    FixtureRun run;
    fs::path file = run.file("many.fx", "@findings 101\n");
    auto host = run.spawn();
    ASSERT_TRUE(host.ok());
    ASSERT_TRUE(host->initialize().ok());
    ASSERT_TRUE(host->analyze_file(file).ok());
    const auto& found = host->host_findings();
    ASSERT_EQ(found.size(), 101u);
    EXPECT_EQ(found[0].message, "plugin emitted malformed finding: findings count 101 exceeds per-file cap 100");
    EXPECT_EQ(found[100].message, "note 99");
}

// Standard error of this process pointed at a file for the scope.
class StderrToFile {
public:
    // Flushing first sends text already buffered to the old destination. The file's own descriptor
    // is close-on-exec, but descriptor 2 made by dup2 is not, so a child that merely inherited
    // standard error would write into the file and be noticed.
    explicit StderrToFile(const fs::path& path) {
        std::fflush(stderr);
        m_saved = ::dup(2);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    // The flush must come before descriptor 2 is restored, or text buffered within the scope would
    // land on the real standard error and be missing from the file.
    ~StderrToFile() {
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
    }

private:
    int m_saved;
};

TEST(PluginProcess, StderrRingKeepsTheLast64KiBAndNothingReachesOurStderr) {
    FixtureRun run;
    fs::path file = run.file("noisy.fx", "@stderr 100000\n");
    quillmark::testing::TempDir capture;
    std::string tail, ours;
    std::uint64_t seen = 0;
    {
        // Set up before the spawn, so the child would inherit the file if the host did not
        // redirect it, and declared before the host, so that it outlasts it.
        StderrToFile redirect(capture / "stderr.txt");
        auto host = run.spawn();
        ASSERT_TRUE(host.ok());
        ASSERT_TRUE(host->initialize().ok());
        ASSERT_TRUE(host->analyze_file(file).ok());
        // A separate thread drains standard error, so analyze_file() can return before all the
        // bytes have been counted. The loop allows about 5 seconds.
        for (int i = 0; i < 500 && host->stderr_bytes_seen() < 100000; ++i) std::this_thread::sleep_for(milliseconds(10));
        seen = host->stderr_bytes_seen();
        tail = host->stderr_tail();
    }
    // Read after the scope has closed, when the host is gone and the redirect has flushed what it
    // held.
    ours = quillmark::testing::read_file(capture / "stderr.txt");
    std::string written;
    // Rebuilds the fixture's output, the alphabet repeated. The ring must have dropped the first
    // 100000 - 65536 = 34464 bytes, and 34464 % 26 is 14, so the tail starts with 'o'. A tail cut
    // at the wrong place would in general show a shifted alphabet.
    for (int i = 0; i < 100000; ++i) written.push_back(static_cast<char>('a' + i % 26));
    EXPECT_EQ(seen, 100000u);
    EXPECT_EQ(tail.size(), 65536u);
    // Compared inside EXPECT_TRUE so that a failure does not print two strings of 64 KiB.
    EXPECT_TRUE(tail == written.substr(100000 - 65536));
    EXPECT_EQ(ours.find("abcdefghij"), std::string::npos);
}

// Counts threads of this process by the name the kernel reports. Linux keeps just 15 bytes of a
// thread name, so the full name goes through kernel_thread_name() before the comparison; `comm`
// ends with a newline.
std::size_t drain_threads() {
    std::size_t count = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::string comm = quillmark::testing::read_file(task.path() / "comm");
        if (comm == base::kernel_thread_name("quillmark-plugin-stderr-drain:fixture") + "\n") ++count;
    }
    return count;
}

TEST(PluginProcess, DrainThreadIsNamedAndJoinedEvenWhileAGrandchildHoldsTheStream) {
    FixtureRun run("grandchild 30\n");
    pid_t group = 0;
    {
        auto host = run.spawn();
        ASSERT_TRUE(host.ok());
        for (int i = 0; i < 100 && drain_threads() == 0; ++i) std::this_thread::sleep_for(milliseconds(10)); // it names itself
        EXPECT_EQ(drain_threads(), 1u);
        ASSERT_TRUE(host->initialize().ok());
        // Saved while the host still exists: the group has to be killed after the host, and the
        // child it owns, are gone.
        group = *host->child()->pgid();
        ASSERT_TRUE(host->shutdown().ok());
        EXPECT_EQ(reap(*host), base::ExitStatus::exited(0));
        // The grandchild still holds standard error open; dropping the host must not wait for it.
    }
    // A joined thread can still be listed for a moment: the kernel wakes the joiner first.
    for (int i = 0; i < 500 && drain_threads() != 0; ++i) std::this_thread::sleep_for(milliseconds(10));
    EXPECT_EQ(drain_threads(), 0u);
    ::killpg(group, SIGKILL); // the grandchild, still alive in the group
}

// The grandchild holds copies of the pipes, so killing the child alone would not bring end of file
// and initialize() would go on waiting. Killing the whole group closes every copy.
TEST(PluginProcess, GroupKillEndsAHangEvenWithAGrandchildHoldingThePipes) {
    FixtureRun run("grandchild\ninitialize hang\n");
    auto host = run.spawn();
    ASSERT_TRUE(host.ok());
    // Armed before initialize(), because that call blocks until the kill. It is also declared
    // after the host, so it is destroyed while the child it refers to still exists.
    GroupWatchdog watchdog(*host->child(), milliseconds(300));
    auto done = host->initialize();
    ASSERT_FALSE(done.ok());
    EXPECT_TRUE(watchdog.fired());
    EXPECT_EQ(host_error_of(done.error()).message(), "transport: IO error while reading/writing frame: EOF in header section");
    EXPECT_EQ(reap(*host), base::ExitStatus::signalled(SIGKILL));
}

struct MisbehaviourCase {
    const char* name;
    std::string file;    // the analysed file's text
    std::string message; // analyze_file's error
    std::optional<base::ExitStatus> status; // how the child ends by itself, if it does
};

TEST(PluginProcess, MisbehaviourInAFile) {
    // Exit, abort, segmentation fault and the killed hang all look alike on the wire, as end of
    // file before a header; the exit status tells them apart. The oversized frame is one byte
    // above the ceiling of 8 MiB, 8388608.
    const MisbehaviourCase cases[] = {
        {"exit mid-file", "def f\n@exit 3\n", "transport: IO error while reading/writing frame: EOF in header section",
         base::ExitStatus::exited(3)},
        {"abort", "@abort\n", "transport: IO error while reading/writing frame: EOF in header section",
         base::ExitStatus::signalled(SIGABRT)},
        {"segmentation fault", "@segv\n", "transport: IO error while reading/writing frame: EOF in header section",
         base::ExitStatus::signalled(SIGSEGV)},
        {"truncated frame", "@truncate\n", "transport: unexpected EOF in frame body; expected 64 bytes, got 10",
         base::ExitStatus::exited(0)},
        {"oversized frame", "@oversized-frame\n",
         "transport: frame exceeds ceiling: observed 8388609 bytes, ceiling 8388608", std::nullopt},
        {"error response", "@error -32000 boom\n", "protocol error: code=-32000, message=boom", std::nullopt},
        {"result of the wrong shape", "@result {\"edges\":[]}\n",
         "protocol error: code=-32602, message=analyze_file response did not conform to AnalyzeFileResult: missing "
         "field `entities`",
         std::nullopt},
        {"hang", "@hang\n", "transport: IO error while reading/writing frame: EOF in header section",
         base::ExitStatus::signalled(SIGKILL)},
    };
    for (const MisbehaviourCase& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureRun run;
        fs::path file = run.file("m.fx", c.file);
        auto host = run.spawn();
        ASSERT_TRUE(host.ok());
        ASSERT_TRUE(host->initialize().ok());
        // The case that expects SIGKILL needs the watchdog to fire, so it gets 300 ms. For the
        // others 20 seconds is a backstop that keeps an unexpected hang from blocking the run; an
        // empty status compares unequal and gets the long delay.
        GroupWatchdog watchdog(*host->child(), milliseconds(c.status == base::ExitStatus::signalled(SIGKILL) ? 300 : 20000));
        auto out = host->analyze_file(file);
        ASSERT_FALSE(out.ok());
        EXPECT_EQ(host_error_of(out.error()).message(), c.message);
        // Without an expected status the child is not known to end by itself, so waiting for it
        // could just use up the 5 second budget.
        if (c.status) { EXPECT_EQ(reap(*host), c.status); }
    }
}

TEST(PluginProcess, ShutdownMisbehaviour) {
    {
        // An error reply to shutdown is handed to the caller with its code and message intact.
        FixtureRun run("record received.log\nshutdown error -32001 not now\n");
        auto host = run.spawn();
        ASSERT_TRUE(host.ok());
        ASSERT_TRUE(host->initialize().ok());
        auto done = host->shutdown();
        ASSERT_FALSE(done.ok());
        EXPECT_EQ(host_error_of(done.error()).message(), "protocol error: code=-32001, message=not now");
        EXPECT_EQ(run.received().back(), "shutdown 2"); // no exit after a refused shutdown
    }
    {
        FixtureRun run("shutdown hang\n");
        auto host = run.spawn();
        ASSERT_TRUE(host.ok());
        ASSERT_TRUE(host->initialize().ok());
        GroupWatchdog watchdog(*host->child(), milliseconds(300));
        // shutdown() waits for a reply that does not come, so it returns only once the watchdog
        // has killed the group.
        EXPECT_FALSE(host->shutdown().ok());
        EXPECT_TRUE(watchdog.fired());
        EXPECT_EQ(reap(*host), base::ExitStatus::signalled(SIGKILL));
    }
}

// The byte 0xff cannot occur in UTF-8, so the path has no faithful form in JSON. The file is
// skipped with success rather than an error, and no request id is spent on it: shutdown still gets
// id 2.
TEST(PluginProcess, NonUtf8PathIsNeverSent) {
    FixtureRun run("record received.log\n");
    auto host = run.spawn();
    ASSERT_TRUE(host.ok());
    ASSERT_TRUE(host->initialize().ok());
    ASSERT_TRUE(host->analyze_file(run.root / "b\xff.fx").ok());
    ASSERT_TRUE(host->shutdown().ok());
    EXPECT_EQ(reap(*host), base::ExitStatus::exited(0));
    EXPECT_EQ(run.received(), (std::vector<std::string>{"initialize 1", "initialized", "shutdown 2", "exit"}));
}

TEST(PluginProcess, TakenChildStaysKillableFromTheCaller) {
    FixtureRun run("initialize hang\n");
    auto host = run.spawn();
    ASSERT_TRUE(host.ok());
    // Ownership of the process moves to the caller while the host keeps its ends of the pipes.
    // That is why initialize() can still be called below, and why the status comes from
    // child->wait() and not from reap().
    std::optional<base::Child> child = host->take_child();
    ASSERT_TRUE(child.has_value());
    EXPECT_EQ(host->child(), nullptr);
    GroupWatchdog watchdog(*child, milliseconds(200));
    EXPECT_FALSE(host->initialize().ok());
    auto status = child->wait();
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(*status, base::ExitStatus::signalled(SIGKILL));
}

} // namespace
} // namespace quillmark::plugin::host

namespace quillmark::plugin::host {
namespace {

// Set in the environment of the re-run, where it turns the unprivileged test on and the test that
// launches it off.
constexpr const char* kUnprivilegedFlag = "QUILLMARK_HOST_TEST_UNPRIVILEGED";

// Runs only inside the re-run below, as an unprivileged user whose hard open-file limit is 200.
TEST(PluginProcessUnprivileged, OpenFileLimitAboveTheHardLimitFailsTheStart) {
    if (std::getenv(kUnprivilegedFlag) == nullptr) GTEST_SKIP() << "runs inside LimitRefusedInTheChildFailsTheStart";
    FixtureRun run;
    auto host = run.spawn();
    // The host asks for 256 open files, above the hard limit of 200, and raising a hard limit
    // needs privilege. The refusal happens in the child before the plug-in runs, yet it must reach
    // the caller as a failed start with the system's error.
    ASSERT_FALSE(host.ok());
    EXPECT_EQ(host_error_of(host.error()).message(),
              "plugin spawn failed: spawn \"" + run.fixture.executable.string() +
                  "\": set open files limit: Operation not permitted (os error 1)");
}

// The unprivileged user must be able to run this binary and read the fixture plug-in it copies:
// a checkout below a private folder (a mktemp -d, say) keeps them out, which says nothing of the
// code.
bool reachable_by_nobody(const std::string& self, const std::string& fixture) {
    base::ProcessSpec spec("setpriv");
    // User, group and supplementary groups are all changed, since a group left over from root
    // could grant access that the re-run will not have. If setpriv is absent or may not switch
    // users, the result is false and the caller skips.
    spec.arg("--reuid=65534").arg("--regid=65534").arg("--clear-groups").arg("--").arg("test");
    spec.arg("-x").arg(self).arg("-a").arg("-r").arg(fixture);
    // The current directory may itself be closed to the unprivileged user, so the command starts
    // from the root directory.
    spec.cwd = "/";
    auto run = base::run_capture(spec, "", in(milliseconds(60000)));
    return run.ok() && run->status.success();
}

TEST(PluginProcess, LimitRefusedInTheChildFailsTheStart) {
    // Keeps the re-run from launching another re-run, should this test ever be selected there.
    if (std::getenv(kUnprivilegedFlag) != nullptr) GTEST_SKIP();
    // Resolved here because /proc/self/exe names whichever process opens it; passed on as it is,
    // it would no longer mean this test binary.
    std::string self = fs::read_symlink("/proc/self/exe").string();
    if (!reachable_by_nobody(self, QUILLMARK_PLUGIN_FIXTURE)) {
        GTEST_SKIP() << "the unprivileged user cannot reach " << self << " or " << QUILLMARK_PLUGIN_FIXTURE;
    }
    base::ProcessSpec spec("setpriv");
    // prlimit runs after the change of user, with soft limit 100 and hard limit 200, so the test
    // binary starts without the privilege to raise the hard limit again.
    spec.arg("--reuid=65534").arg("--regid=65534").arg("--clear-groups").arg("prlimit").arg("--nofile=100:200").arg("--");
    spec.arg(self).arg("--gtest_filter=PluginProcessUnprivileged.*");
    spec.set_env(kUnprivilegedFlag, "1");
    // The re-run makes its own temporary folders: a TMPDIR of root's own is not writable there.
    spec.set_env("TMPDIR", "/tmp");
    spec.cwd = "/";
    auto run = base::run_capture(spec, "", in(milliseconds(60000)));
    ASSERT_TRUE(run.ok()) << run.error().joined();
    EXPECT_TRUE(run->status.success()) << run->stdout_bytes << run->stderr_bytes;
    // A zero exit status is not enough, because a run whose test was skipped, or whose filter
    // matched nothing, also succeeds. The summary line proves that the one test really ran and
    // passed.
    EXPECT_NE(run->stdout_bytes.find("[  PASSED  ] 1 test."), std::string::npos) << run->stdout_bytes;
}

} // namespace
} // namespace quillmark::plugin::host
