// The Python plug-in under the real plug-in host: its manifest as discovery reads it, the
// fixture project against its golden records, results that do not depend on the order of
// files, hostile sources that never end the session, and a huge file cut whole to one frame.
// The installed layout is checked through the build tree's own install rules.
// Set QUILLMARK_UPDATE_GOLDEN=1 to rewrite tests/fixtures/python_project.expected.json.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "base/process/process.h"
#include "plugin/manifest/manifest_parse.h"
#include "plugin/support/python_plugin_session.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace quillmark::plugin {
namespace {

namespace fs = std::filesystem;
using base::Json;
using namespace test_support;

// Drives the Python plug-in through real host sessions and compares the records that come back.
// Whole-project runs go through run_python_plugin and are turned into JSON, to be set against the
// golden file or against another run with a different file order or worker count. The tests that
// kill workers hold the host themselves, so that they can signal the session's children between
// two requests. The rest feed generated sources, malformed, huge or mutually importing, and check
// that each file still gets an answer and that the losses reported add up.
const fs::path kProjectFixture = fs::path(QUILLMARK_FIXTURES_DIR) / "python_project";
const fs::path kGolden = fs::path(QUILLMARK_FIXTURES_DIR) / "python_project.expected.json";

std::string repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// The value must be exactly "1"; an unset or empty variable, "0" or "true" leaves the golden file
// as it is.
bool updating() {
    const char* v = std::getenv("QUILLMARK_UPDATE_GOLDEN");
    return v != nullptr && std::string_view(v) == "1";
}

// Failures are added without stopping, so one run lists the problems of every file, each with its
// path.
void expect_no_contract_problems(const PythonRun& run, const manifest::Manifest& manifest) {
    for (const FileOutcome& file : run.files)
        for (const std::string& problem : contract_problems(file, manifest)) ADD_FAILURE() << file.path << ": " << problem;
}

// Files keep the order in which the run holds them, and the golden test compares them by position.
Json run_json(const PythonRun& run, const fs::path& root) {
    Json files = Json::array();
    for (const FileOutcome& file : run.files) files.push_back(outcome_json(file, root));
    Json findings = Json::array();
    for (const records::HostFinding& finding : run.findings) findings.push_back(finding_json(finding, root));
    return {{"files", files}, {"host_findings", findings}};
}

TEST(PythonPlugin, ManifestIsFoundBesideTheExecutableAndDecodes) {
    const discovery::CandidateStatus found = discovery::find_manifest(python_plugin_executable(), "python");
    // The optional is dereferenced on the next line, so a manifest that was not found has to stop
    // the test here.
    ASSERT_TRUE(found.found.has_value());
    EXPECT_EQ(*found.found, python_plugin_dir() / "plugin.toml");

    auto manifest = manifest::parse_manifest(quillmark::testing::read_file(python_plugin_dir() / "plugin.toml"));
    ASSERT_TRUE(manifest.ok()) << manifest.error().message();
    EXPECT_EQ(manifest->plugin.plugin_id, "python");
    EXPECT_EQ(manifest->plugin.executable, python_plugin_executable().filename().string());
    // The lists are compared element by element, so reordering the manifest's kinds or extensions
    // fails here as well as adding one.
    EXPECT_EQ(manifest->plugin.extensions, (std::vector<std::string>{"py", "pyi"}));
    EXPECT_EQ(manifest->ontology.rule_id_prefix, "QKRN-PY-");
    EXPECT_EQ(manifest->ontology.entity_kinds, (std::vector<std::string>{"module", "class", "function", "method"}));
    EXPECT_EQ(manifest->ontology.edge_kinds,
              (std::vector<std::string>{"contains", "imports", "calls", "references", "decorates", "inherits_from"}));
    EXPECT_EQ(manifest->ontology.roles.file_scope, (std::vector<std::string>{"module"}));
    EXPECT_EQ(manifest->ontology.roles.syntax_degraded_module, (std::vector<std::string>{"module"}));
    EXPECT_TRUE(manifest->ontology.role_includes(manifest::OntologyRole::Callable, "method"));
    EXPECT_FALSE(manifest->capabilities.runtime.reads_outside_project_root);
    // Has to be fatal, since the schemas are read through this optional next.
    ASSERT_TRUE(manifest->signature.has_value());
    EXPECT_EQ(manifest->signature->schemas.count("function"), 1u);
}

// The build tree this test binary belongs to (<build>/tests/plugin/plugin_tests).
std::optional<fs::path> build_tree() {
    std::error_code ec;
    // The link names the running binary itself, whatever directory the test was started from. The
    // error_code overload reports failure through ec instead of throwing, and the caller then
    // skips its test.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    // Each step drops one component: <build>/tests/plugin/plugin_tests becomes
    // <build>/tests/plugin, then <build>/tests, then <build>. Moving the binary to another depth
    // means changing the number of steps.
    const fs::path tree = self.parent_path().parent_path().parent_path();
    // A binary copied elsewhere also has a third parent, so the CMake cache is what shows that the
    // directory is a build tree that can be installed from.
    if (!fs::exists(tree / "CMakeCache.txt")) return std::nullopt;
    return tree;
}

// Installs the plug-in's component into an empty prefix, then takes the path a user's session
// would: discovery from the bin directory, spawn, initialize, one file, shutdown. Each step needs
// the result of the one before, hence the fatal assertions.
TEST(PythonPlugin, InstalledUnderAPrefixIsDiscoveredAndRuns) {
    const std::optional<fs::path> tree = build_tree();
    if (!tree) GTEST_SKIP() << "not run from a build tree";
    quillmark::testing::TempDir prefix;
    base::ProcessSpec install("cmake");
    install.arg("--install").arg(tree->string()).arg("--component").arg("python-plugin").arg("--prefix").arg(
        prefix.path().string());
    auto installed = base::run_capture(install, "");
    ASSERT_TRUE(installed.ok()) << installed.error().message();
    ASSERT_TRUE(installed->status.success()) << installed->stderr_bytes;
    // Bytecode caches left in the source package by earlier runs must not be carried into the
    // installed one.
    EXPECT_FALSE(fs::exists(prefix / "share/quillmark/plugins/python/quillmark_python/__pycache__"));

    const std::vector<discovery::DiscoveryEntry> found = discovery::scan_dirs((prefix / "bin").string(), std::nullopt);
    ASSERT_EQ(found.size(), 1u);
    // An entry holds either a plug-in or an error. The message reads the error alternative, which
    // is sound because it is evaluated just when the pointer is null.
    const auto* plugin = std::get_if<discovery::DiscoveredPlugin>(&found[0]);
    ASSERT_NE(plugin, nullptr) << std::get<discovery::DiscoveryError>(found[0]).message();
    EXPECT_EQ(plugin->manifest_path, prefix / "share/quillmark/plugins/python/plugin.toml");

    quillmark::testing::TempDir project;
    const fs::path root = fs::canonical(project.path());
    quillmark::testing::write_file(root / "m.py", "def f():\n    g()\n");
    auto host = host::spawn_plugin(*plugin, root);
    ASSERT_TRUE(host.ok()) << host.error().message();
    ASSERT_TRUE(host->initialize().ok()) << host->stderr_tail();
    auto output = host->analyze_file(root / "m.py");
    ASSERT_TRUE(output.ok()) << output.error().message();
    // The module and f make two; g is called but defined nowhere, so it adds no entity.
    EXPECT_EQ(output->entities.size(), 2u);
    EXPECT_TRUE(host->shutdown().ok());
}

TEST(PythonPlugin, FixtureProjectIndexesAsExpected) {
    const fs::path root = fs::canonical(kProjectFixture);
    const PythonRun run = run_python_plugin(root, python_sources(root));
    ASSERT_EQ(run.exit_status, base::ExitStatus::exited(0));
    expect_no_contract_problems(run, python_plugin().manifest);
    const Json actual = run_json(run, root);
    // The exit status was asserted before this point, so a session that ended badly cannot
    // overwrite the golden file. When updating, nothing is compared.
    if (updating()) {
        quillmark::testing::write_file(kGolden, base::dump_pretty(actual, 1) + "\n");
        return;
    }
    ASSERT_TRUE(fs::exists(kGolden)) << "run with QUILLMARK_UPDATE_GOLDEN=1 to create " << kGolden;
    auto expected = base::parse_json(quillmark::testing::read_file(kGolden));
    ASSERT_TRUE(expected.ok()) << expected.error().message();
    // Equal lengths are required before the loop indexes both lists by the same i. Comparing file
    // by file lets a failure print the records of the file that differs rather than the whole
    // project.
    ASSERT_EQ(actual["files"].size(), (*expected)["files"].size());
    for (std::size_t i = 0; i < actual["files"].size(); ++i)
        EXPECT_EQ(actual["files"][i], (*expected)["files"][i])
            << "records of " << actual["files"][i]["path"] << " differ; actual:\n"
            << base::dump_pretty(actual["files"][i], 1);
    EXPECT_EQ(actual["host_findings"], (*expected)["host_findings"]) << base::dump_pretty(actual["host_findings"], 1);
}

// Sets an environment variable for the plug-ins started in one scope.
class ScopedEnv {
public:
    // The name is kept as a pointer and must outlive the object, as the string literals passed
    // here do. The plug-in inherits the environment when it starts, so the object has to exist
    // before the spawn.
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        // The old value is copied before setenv runs, because the pointer from getenv may no
        // longer be valid once the variable changes.
        if (const char* old = std::getenv(name)) m_old = old;
        ::setenv(name, value, 1);
    }
    // A variable that was not set before is removed rather than set to an empty string, since
    // those two are different states for a reader of the environment.
    ~ScopedEnv() {
        if (m_old) ::setenv(m_name, m_old->c_str(), 1);
        else ::unsetenv(m_name);
    }

private:
    const char* m_name;
    // Empty when the variable was not set at all; a variable set to an empty string is held as an
    // empty string.
    std::optional<std::string> m_old;
};

// Runs the fixture project forward, backward, in a shuffled order and in single-process mode. The
// forward run is the reference, and each other run is mapped back to it by index.
TEST(PythonPlugin, NeitherFileOrderNorWorkerCountChangesAnyFilesRecords) {
    const fs::path root = fs::canonical(kProjectFixture);
    std::vector<fs::path> files = python_sources(root);
    const PythonRun forward = run_python_plugin(root, files);
    std::reverse(files.begin(), files.end());
    const PythonRun backward = run_python_plugin(root, files);
    // Restores the original order, which the shuffled list, the single-process run and the
    // comparisons below all index into.
    std::reverse(files.begin(), files.end());
    // Jumps both ways, as an incremental run asks for the files that changed: the read-ahead
    // starts again at each jump.
    std::vector<std::size_t> shuffled(files.size());
    // Shuffling indices instead of paths keeps the link back: jumping[k] is files[shuffled[k]].
    for (std::size_t i = 0; i < shuffled.size(); ++i) shuffled[i] = i;
    // The fixed seed makes the same jumps on each run of the test, so a failure can be repeated.
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(11));
    std::vector<fs::path> jumping;
    for (std::size_t i : shuffled) jumping.push_back(files[i]);
    const PythonRun jumped = run_python_plugin(root, jumping);
    // Declared outside the block so that the result survives it, while the variable is restored as
    // soon as the run ends.
    PythonRun single;
    {
        ScopedEnv workers("QUILLMARK_PYTHON_WORKERS", "0");
        single = run_python_plugin(root, files);
    }
    // The loops below index all four runs by position, so a missing answer must stop the test
    // first.
    ASSERT_EQ(forward.files.size(), files.size());
    ASSERT_EQ(backward.files.size(), files.size());
    ASSERT_EQ(single.files.size(), files.size());
    ASSERT_EQ(jumped.files.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const Json expected = outcome_json(forward.files[i], root);
        // The backward run holds the files mirrored: with five files, file 1 was answered at
        // position 5 - 1 - 1 = 3.
        EXPECT_EQ(expected, outcome_json(backward.files[files.size() - 1 - i], root)) << files[i];
        EXPECT_EQ(expected, outcome_json(single.files[i], root)) << files[i];
    }
    for (std::size_t k = 0; k < shuffled.size(); ++k)
        EXPECT_EQ(outcome_json(forward.files[shuffled[k]], root), outcome_json(jumped.files[k], root)) << jumping[k];
}

// Modules that read one another's names, with more facts than one worker keeps: the workers
// answer files from facts other workers extracted, and drop and read them again mid-run. A
// module is often read for its names while its own file waits in a worker's queue (that of
// the reader itself when there is one worker), and that file is then answered from the facts
// the reading published.
TEST(PythonPlugin, WorkersReadingEachOthersFactsGiveTheRecordsOfOneProcess) {
    quillmark::testing::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    constexpr int kModules = 24;
    quillmark::testing::write_file(root / "pkg" / "__init__.py", "from .m0 import *\n");
    std::vector<fs::path> files{root / "pkg" / "__init__.py"};
    for (int i = 0; i < kModules; ++i) {
        // The modulo closes the imports into a ring: m23 reads names from m0, and m20 reaches
        // seven ahead to m3, since 27 % 24 is 3. No order of files exists in which every module
        // comes after those it reads.
        const std::string next = "m" + std::to_string((i + 1) % kModules);
        const std::string far = "m" + std::to_string((i + 7) % kModules);
        std::string text = "from . import " + far + "\nfrom ." + next + " import C0 as Prev, helper as other\n";
        // m8, read for m1's names before its own turn, is large enough that its whole facts
        // are fetched by the worker answering its file rather than sent with the job.
        const int classes = i == 8 ? 1000 : 250;
        // Each class gives two entities, itself and its run method, so a module of 250 classes
        // yields 500 from this loop. Their base is the next module's C0, whose own base is the C0
        // after that, so the inheritance chain also runs round the ring.
        for (int k = 0; k < classes; ++k)
            text += "class C" + std::to_string(k) + "(Prev):\n    def run(self):\n        return other()\n";
        text += "def helper():\n    return " + far + ".C3().run()\n";
        text += "def use():\n    " + far + ".C5().run()\n    C1().run()\n    Prev().run()\n    other()\n";
        const fs::path file = root / "pkg" / ("m" + std::to_string(i) + ".py");
        quillmark::testing::write_file(file, text);
        files.push_back(file);
    }
    PythonRun single;
    {
        ScopedEnv workers("QUILLMARK_PYTHON_WORKERS", "0");
        single = run_python_plugin(root, files);
    }
    ASSERT_EQ(single.files.size(), files.size());
    // With one worker the facts can come from that worker alone; with three, files are spread so
    // that one may need what another extracted. Both must match the single-process records
    // exactly.
    for (const char* count : {"1", "3"}) {
        SCOPED_TRACE(std::string("workers: ") + count);
        PythonRun shared;
        {
            ScopedEnv workers("QUILLMARK_PYTHON_WORKERS", count);
            shared = run_python_plugin(root, files);
        }
        ASSERT_EQ(shared.files.size(), files.size());
        EXPECT_EQ(shared.exit_status, base::ExitStatus::exited(0));
        for (std::size_t i = 0; i < files.size(); ++i)
            EXPECT_EQ(outcome_json(single.files[i], root), outcome_json(shared.files[i], root)) << files[i];
    }
    // The calls reach into the other modules, so the answers did depend on their facts.
    std::vector<std::string> use_calls;
    // Index 1 is m0.py, because the package's __init__.py was put first in the list.
    for (const auto& edge : single.files[1].output.edges)
        if (edge.edge.kind == "calls" && edge.edge.from_id == "python:function:pkg.m0.use")
            use_calls.push_back(edge.edge.to_id);
    // The expected list is in text order, so the check does not depend on the order in which edges
    // are recorded.
    std::sort(use_calls.begin(), use_calls.end());
    // For m0 the next module is m1 and the far one m7. The three constructor-and-run calls give a
    // class and a method each, for m7.C5, m0.C1 and m1.C0, and other() gives m1.helper: seven
    // targets in all.
    EXPECT_EQ(use_calls, (std::vector<std::string>{"python:class:pkg.m0.C1", "python:class:pkg.m1.C0",
                                                   "python:class:pkg.m7.C5", "python:function:pkg.m1.helper",
                                                   "python:method:pkg.m0.C1.run", "python:method:pkg.m1.C0.run",
                                                   "python:method:pkg.m7.C5.run"}));
}

// Linux lists here the children started by one thread, and the path names the process's main
// thread. The result is a snapshot: a worker may start or end right after it is read.
std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> out;
    std::istringstream in(quillmark::testing::read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
    for (pid_t child; in >> child;) out.push_back(child);
    return out;
}

char process_state(pid_t pid) {
    const std::string stat = quillmark::testing::read_file("/proc/" + std::to_string(pid) + "/stat");
    // The line reads like "4711 (python3) Z 1", and the name in parentheses may itself hold spaces
    // or parentheses. Searching for the last ')' finds its true end, and the state letter stands
    // two characters on. Text too short for that gives 'X', the letter for a dead process.
    const std::size_t end = stat.rfind(')');
    return end == std::string::npos || end + 2 >= stat.size() ? 'X' : stat[end + 2];
}

// Kills every worker while the session is stopped, so that the session sees them all dead when
// it goes on, whatever the machine's load: killed one by one, a worker the session hands a job
// before its own kill lands dies after it.
void kill_workers_at_once(pid_t session) {
    // The stop comes before the children are listed, so the session cannot start another worker
    // between the listing and the kills.
    ASSERT_EQ(::kill(session, SIGSTOP), 0);
    const std::vector<pid_t> workers = children_of(session);
    for (pid_t worker : workers) ::kill(worker, SIGKILL);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The stopped parent cannot reap its children, so a killed worker stays a zombie, 'Z', until
    // the session goes on; 'X' covers one that is already gone. The deadline is shared by all
    // workers, so the wait is ten seconds at most in total.
    for (pid_t worker : workers)
        while (process_state(worker) != 'Z' && process_state(worker) != 'X' &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    ASSERT_EQ(::kill(session, SIGCONT), 0);
}

// Kills the workers twice while a session is under way and requires every later request to
// succeed. A file may lose its contents to a killed worker, but it still has to come back with its
// module.
TEST(PythonPlugin, KilledWorkersCostOnlyTheirFiles) {
    quillmark::testing::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    std::vector<fs::path> files;
    for (int i = 0; i < 60; ++i) {
        // Starting at 100 keeps the names the same length, m100 to m159, so sorting by name and by
        // number gives the same order.
        const std::string name = "m" + std::to_string(100 + i) + ".py";
        quillmark::testing::write_file(root / name, repeat("def f():\n    g()\n", 2000));
        files.push_back(root / name);
    }
    ScopedEnv workers("QUILLMARK_PYTHON_WORKERS", "2");
    auto host = host::spawn_plugin(python_plugin(), root);
    ASSERT_TRUE(host.ok()) << host.error().message();
    ASSERT_TRUE(host->initialize().ok());
    int analysed = 0;
    for (const fs::path& file : files) {
        // The kills fall before the second and the thirty-first request. Unlike
        // kill_workers_at_once, the session keeps running meanwhile, so a worker may die idle or
        // in the middle of a job.
        if (analysed == 1 || analysed == 30)
            for (pid_t worker : children_of(host->child()->pid())) ::kill(worker, SIGKILL);
        auto output = host->analyze_file(file);
        ASSERT_TRUE(output.ok()) << output.error().message() << "\n" << host->stderr_tail();
        ASSERT_FALSE(output->entities.empty()) << file;
        EXPECT_EQ(output->entities.front().kind, "module") << file;
        ++analysed;
    }
    // How many files are lost depends on timing, so the number of findings is not checked. What is
    // checked is that each one reports a failed extraction and nothing else.
    for (const records::HostFinding& finding : host->host_findings())
        EXPECT_EQ(finding.rule_id, "QKRN-PY-EXTRACTION-ERROR") << finding.message;
    ASSERT_TRUE(host->shutdown().ok());
    auto status = host->child()->wait_for(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    // Both layers have to hold, the call's success and the presence of a status, before the double
    // dereference below.
    ASSERT_TRUE(status.ok() && status->has_value());
    EXPECT_EQ(**status, base::ExitStatus::exited(0));
}

// Every file reads the names of one large module: the workers that want them while another
// worker reads it wait for its facts, and go on reading it themselves when that one is killed.
TEST(PythonPlugin, WorkersWaitingForAModuleAnotherReadsGoOnWhenItIsKilled) {
    quillmark::testing::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    // The one name the other files import is defined at the very end, after 20000 definitions of
    // g, so the large module has to be read to its last lines before f is known.
    quillmark::testing::write_file(root / "zbig.py", repeat("def g():\n    pass\n", 20000) + "def f():\n    pass\n");
    std::vector<fs::path> files;
    for (int i = 0; i < 30; ++i) {
        const std::string name = "m" + std::to_string(100 + i);
        quillmark::testing::write_file(root / (name + ".py"), "from zbig import f\ndef use():\n    f()\n");
        files.push_back(root / (name + ".py"));
    }
    // The large module is itself asked for last, after thirty files have needed its names.
    files.push_back(root / "zbig.py");
    ScopedEnv workers("QUILLMARK_PYTHON_WORKERS", "3");
    auto host = host::spawn_plugin(python_plugin(), root);
    ASSERT_TRUE(host.ok()) << host.error().message();
    ASSERT_TRUE(host->initialize().ok());
    for (std::size_t i = 0; i < files.size(); ++i) {
        // The first file has been answered by now, so the kill hits a session that is already
        // working and leaves twenty-nine readers of zbig still to ask for.
        if (i == 1) kill_workers_at_once(host->child()->pid());
        auto output = host->analyze_file(files[i]);
        ASSERT_TRUE(output.ok()) << output.error().message() << "\n" << host->stderr_tail();
        if (i + 1 == files.size()) {
            EXPECT_EQ(output->entities.size(), 3u);  // the module, g (defined again and again) and f
            continue;
        }
        // For m100.py this gives python:function:m100.use, the caller whose edge to zbig.f shows
        // that the large module's names were really available.
        const std::string user = "python:function:" + files[i].stem().string() + ".use";
        bool calls_f = false;
        for (const auto& edge : output->edges)
            calls_f = calls_f || (edge.edge.kind == "calls" && edge.edge.from_id == user &&
                                  edge.edge.to_id == "python:function:zbig.f");
        EXPECT_TRUE(calls_f) << files[i];
    }
    // A module is struck only after a second worker dies reading it: none is reported failed.
    EXPECT_TRUE(host->host_findings().empty());
    ASSERT_TRUE(host->shutdown().ok());
    auto status = host->child()->wait_for(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    ASSERT_TRUE(status.ok() && status->has_value());
    EXPECT_EQ(**status, base::ExitStatus::exited(0));
}

struct Hostile {
    const char* name;
    // A std::string rather than a C string, because some sources contain NUL bytes and their
    // length must survive.
    std::string text;
    bool module_expected; // the file still yields its module entity
};

// Called twice by the test, once to write the files and once to check them, so it has to return
// the same list each time. The fixed seed keeps the noise identical.
std::vector<Hostile> hostile_sources() {
    std::mt19937 random(7);
    std::string noise;
    for (int i = 0; i < 4096; ++i) noise.push_back(static_cast<char>(random() & 0xff));
    std::string nested;
    // Each level adds an if one column deeper than the last, with a call in its body; the next if
    // stands beside that call. The body therefore stays valid while nesting grows to 90 blocks.
    for (int depth = 0; depth < 90; ++depth) nested += std::string(depth, ' ') + "if x:\n" + std::string(depth + 1, ' ') + "f()\n";
    std::string nested_defs;
    for (int depth = 0; depth < 60; ++depth) nested_defs += std::string(depth * 2, ' ') + "def d" + std::to_string(depth) + "():\n";
    // The innermost function, d59, is indented by 118 spaces, so 120 puts the call in its body.
    nested_defs += std::string(120, ' ') + "g()\n";
    // The NUL row passes its length, 11, because construction from a bare literal would stop at
    // the first NUL: five characters, two NULs and four more. Some literals are split after a hex
    // escape, since a following letter such as d or e would be read as another hex digit. The name
    // with a colon is the one row that expects no module.
    return {
        {"empty.py", "", true},
        {"bom_only.py", "\xef\xbb\xbf", true},
        {"bom_code.py", "\xef\xbb\xbf" "def f():\n    g()\nf()\n", true},
        {"nul_bytes.py", std::string("x = 1\0\0f()\n", 11), true},
        {"noise.py", noise, true},
        {"latin1.py", "# -*- coding: latin-1 -*-\nname = '\xe9'\ndef f():\n    g(name)\n", true},
        {"cr_only.py", "def f():\r    g()\rf()\r", true},
        {"crlf.py", "def f():\r\n    g()\r\nf()\r\n", true},
        {"unicode.py", "def gr\xc3\xb6\xc3\x9f" "e():\n    \xc3\xa9t\xc3\xa9()\n\ngr\xc3\xb6\xc3\x9f" "e()\n", true},
        {"deep_parens.py", "x = " + std::string(150, '(') + "f()" + std::string(150, ')') + "\n", true},
        {"deep_unary.py", "x = " + std::string(200000, '-') + "1\n", true},
        {"deep_blocks.py", "x = 1\n" + nested, true},
        {"deep_defs.py", nested_defs, true},
        {"long_callee.py", std::string(5000, 'a') + "()\nx." + repeat(std::string(100, 'y') + ".", 60) + "z()\n", true},
        {"long_name.py", "def " + std::string(5000, 'n') + "():\n    def inner():\n        g()\n", true},
        {"redefined.py",
         "class C:\n    @property\n    def x(self):\n        return 1\n    @x.setter\n    def x(self, v):\n        self.y()\n"
         "def f():\n    pass\ndef f():\n    g()\nx = x()\nf = f\n",
         true},
        {"star_a.py", "from star_b import *\nfrom star_a import *\nthing()\n", true},
        {"star_b.py", "from star_a import *\nthing = thing\n", true},
        {"indentation.py", "def f():\n  x = 1\n    y = 2\n", true},
        {"newer_syntax.py", "type Alias = int\n", true},
        {"colon:name.py", "def f():\n    pass\n", false},
    };
}

TEST(PythonPlugin, HostileSourcesNeverEndTheSession) {
    quillmark::testing::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    std::vector<fs::path> files;
    for (const Hostile& source : hostile_sources()) {
        quillmark::testing::write_file(root / source.name, source.text);
        files.push_back(root / source.name);
    }
    const PythonRun run = run_python_plugin(root, files);
    // Sources and answers are matched by position below, so every file must have an outcome, even
    // one that yielded nothing.
    ASSERT_EQ(run.files.size(), files.size());
    EXPECT_EQ(run.exit_status, base::ExitStatus::exited(0));
    expect_no_contract_problems(run, python_plugin().manifest);
    const std::vector<Hostile> sources = hostile_sources();
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const auto& entities = run.files[i].output.entities;
        // The module has to come first, not merely be present; the emptiness check guards the call
        // to front.
        const bool has_module = !entities.empty() && entities.front().kind == "module";
        EXPECT_EQ(has_module, sources[i].module_expected) << sources[i].name;
    }
    for (const records::HostFinding& finding : run.findings)
        EXPECT_EQ(finding.rule_id.rfind("QKRN-PY-", 0), 0u) << finding.rule_id << ": " << finding.message;
}

// Functions that each call the one before: a function's entity, its containment and its call.
std::string calling_functions(int count) {
    std::string text;
    // The first function has none before it and calls itself, so every function makes exactly one
    // call. With its containment that is two edges each: 2000 functions give 4000 edges and, with
    // the module, 2001 entities.
    for (int i = 0; i < count; ++i)
        text += "def f" + std::to_string(i) + "(a, b):\n    return f" + std::to_string(std::max(i - 1, 0)) + "(a) + b\n";
    return text;
}

// Functions that each make two calls nothing resolves: unresolved call sites.
std::string unresolved_calls(int count) {
    std::string text;
    // Neither g nor x.y is defined, so each function adds two call sites and no call edge: 1500
    // functions give 3000 sites and 1500 containment edges.
    for (int i = 0; i < count; ++i) text += "def f" + std::to_string(i) + "():\n    g(); x.y()\n";
    return text;
}

// Counts of what was left out, not of what was kept; the huge-file test adds the two together.
struct Cut {
    std::uint64_t entities = 0, edges = 0, sites = 0;
};

// The counts the cut finding gives, from its text and its metadata alike.
std::optional<Cut> cut_of(const std::vector<records::HostFinding>& findings) {
    static const std::regex text(
        R"(result cut to fit one frame: (\d+) entities, (\d+) edges and (\d+) call sites left out( \(entities from line \d+ on\))?)");
    for (const records::HostFinding& finding : findings) {
        std::smatch m;
        // The whole message must match the pattern, so a truncation finding worded differently is
        // passed over and the caller sees no cut. The note on the first line left out is optional.
        if (finding.rule_id != "QKRN-PY-RESULT-TRUNCATED" || !std::regex_match(finding.message, m, text)) continue;
        Cut cut{std::stoull(m[1]), std::stoull(m[2]), std::stoull(m[3])};
        // The metadata holds the numbers as decimal text, so the parsed counts are turned back
        // into strings to compare.
        EXPECT_EQ(finding.properties.at("dropped_entities"), std::to_string(cut.entities));
        EXPECT_EQ(finding.properties.at("dropped_edges"), std::to_string(cut.edges));
        EXPECT_EQ(finding.properties.at("dropped_call_sites"), std::to_string(cut.sites));
        return cut;
    }
    return std::nullopt;
}

// A file yielding more than one frame holds loses whole entities from a point on, each with its
// containment, and every edge naming one; the finding counts what went, and the same file
// loses the same records every time. A file over the size limit is indexed as its module. The
// plug-in answers here within a twentieth of its budget, so that a few thousand functions fill it.
TEST(PythonPlugin, HugeFileIsCutWholeAndTheSameWayEveryTime) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t entities, edges, sites; // what the whole file yields
        bool twice;
    };
    // The expected numbers follow from the generators: one module plus one entity for each
    // function, and two edges each, or one edge and two call sites where nothing resolves.
    const Case cases[] = {
        {"2000 functions", calling_functions(2000), 2001, 4000, 0, true},
        {"1000 functions", calling_functions(1000), 1001, 2000, 0, false},
        {"unresolved calls", unresolved_calls(1500), 1501, 1500, 3000, false},
    };
    const auto small_frame = python_plugin_small_frame();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        quillmark::testing::TempDir dir;
        const fs::path root = fs::canonical(dir.path());
        quillmark::testing::write_file(root / "huge.py", c.text);
        const PythonRun run = run_python_plugin(root, {root / "huge.py"}, small_frame);
        ASSERT_EQ(run.files.size(), 1u);
        EXPECT_EQ(run.exit_status, base::ExitStatus::exited(0));
        expect_no_contract_problems(run, python_plugin().manifest);
        const host::AnalyzeFileOutput& out = run.files[0].output;
        std::set<std::string> ids;
        for (const host::AcceptedEntity& e : out.entities) ids.insert(e.id);
        // Both ends of every edge must be among the entities kept. This can be asked because the
        // project is this one file, so no edge may point to an entity held elsewhere.
        for (const host::AcceptedEdge& e : out.edges) {
            EXPECT_TRUE(ids.count(e.edge.from_id)) << e.edge.kind << " from a left-out entity " << e.edge.from_id;
            EXPECT_TRUE(ids.count(e.edge.to_id)) << e.edge.kind << " to a left-out entity " << e.edge.to_id;
        }
        const std::optional<Cut> cut = cut_of(run.findings);
        // Each case has to be large enough to be cut even in the small frame; an uncut result
        // would leave the sums below without a meaning.
        ASSERT_TRUE(cut.has_value());
        // Kept and dropped together must equal the whole: if 1500 of the 2001 entities were kept,
        // the finding has to say 501.
        EXPECT_EQ(out.entities.size() + cut->entities, c.entities);
        EXPECT_EQ(out.edges.size() + cut->edges, c.edges);
        EXPECT_EQ(out.stats.unresolved_call_sites.size() + cut->sites, c.sites);
        // The total counts every unresolved site of the file, including those whose details were
        // cut.
        EXPECT_EQ(out.stats.unresolved_call_sites_total, c.sites);
        // The sums would also hold if nearly everything were dropped, so this sets a floor: of
        // 2001 entities, at least 668 must remain.
        EXPECT_GT(out.entities.size(), c.entities / 3);
        if (!c.twice) continue;
        const PythonRun again = run_python_plugin(root, {root / "huge.py"}, small_frame);
        ASSERT_EQ(again.files.size(), 1u);
        // Comparing inside EXPECT_TRUE keeps a failure from printing two results of thousands of
        // records.
        EXPECT_TRUE(outcome_json(again.files[0], root) == outcome_json(run.files[0], root));
        ASSERT_EQ(again.findings.size(), run.findings.size());
        for (std::size_t i = 0; i < run.findings.size(); ++i)
            EXPECT_EQ(finding_json(again.findings[i], root), finding_json(run.findings[i], root));
    }
}

TEST(PythonPlugin, OversizedFileIsItsModuleAlone) {
    quillmark::testing::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    // Six bytes repeated 2097152 times make 12 MiB of valid Python, so it is the size and not the
    // syntax that is refused.
    quillmark::testing::write_file(root / "oversized.py", repeat("x = 1\n", 2 * 1024 * 1024));
    const PythonRun run = run_python_plugin(root, {root / "oversized.py"});
    ASSERT_EQ(run.files.size(), 1u);
    ASSERT_EQ(run.files[0].output.entities.size(), 1u);
    // The module entity itself records why it has no contents, so the reason can be read from the
    // entity as well as from the finding.
    EXPECT_EQ(run.files[0].output.entities[0].entity.extra.at("parse_status"), "too_large");
    std::vector<std::string> rules;
    for (const records::HostFinding& finding : run.findings) rules.push_back(finding.rule_id);
    // Exactly one finding is expected: the file is reported as too large and not, in addition, as
    // truncated or failed.
    EXPECT_EQ(rules, (std::vector<std::string>{"QKRN-PY-FILE-TOO-LARGE"}));
}

} // namespace
} // namespace quillmark::plugin
