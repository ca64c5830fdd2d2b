// The Python plug-in's scan of the project's sources, read by forked children sharing the files
// out, knows exactly what one process reading them all knows, even when a child dies or sends
// back what cannot be read; the single-process mode forks nothing; and only a module whose
// subclass body may define a method is read for its overrides.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/process/process.h"
#include "plugin/support/python_plugin_session.h"
#include "support/temp_dir.h"

namespace quillmark::plugin {
namespace {

namespace fs = std::filesystem;
using namespace test_support;

// What a snippet run by the plug-in's interpreter prints, given the plug-in's directory and then
// `args`; `workers` sets QUILLMARK_PYTHON_WORKERS when given. A run that fails fails the test.
std::string snippet_output(const char* code, const std::vector<std::string>& args, const char* workers = nullptr) {
    base::ProcessSpec snippet("/usr/bin/python3");
    snippet.arg("-I").arg("-c").arg(code).arg(python_plugin_dir().string());
    for (const std::string& arg : args) snippet.arg(arg);
    if (workers != nullptr) snippet.set_env("QUILLMARK_PYTHON_WORKERS", workers);
    auto ran = base::run_capture(snippet, "");
    if (!ran.ok()) {
        ADD_FAILURE() << "the snippet could not be run";
        return {};
    }
    EXPECT_TRUE(ran->status.success()) << ran->stderr_bytes;
    return ran->stdout_bytes;
}

// Every shape the scan reads, spread over enough files that each process takes several runs of
// them: defs of one name twice in every file, twice in one middle file only, once in the first
// and the last file only (read by different processes), and once in all; class statements on
// dotted, generic and aliased bases beside a keyword argument, and on one base every file
// names; `import ... as` on one line and in parentheses, with one name imported under another
// alias in every file, and a hook implementation after them; properties (plain, called, async); modules loaded by name (absolute and
// relative); sources with tabs; a declared entry point.
void write_project(const fs::path& root, int files) {
    using quillmark::testing::write_file;
    write_file(root / "pyproject.toml", "[project]\nname = \"p\"\n[project.scripts]\np = \"pkg.m0:main\"\n");
    write_file(root / "pkg" / "__init__.py", "");
    for (int i = 0; i < files; ++i) {
        const std::string n = std::to_string(i);
        const std::string previous = std::to_string(i == 0 ? files - 1 : i - 1);
        write_file(root / "pkg" / ("m" + n + ".py"),
                   "import importlib\n"
                   "from pkg.m" + previous + " import Base" + previous + " as Other" + n + "\n"
                   "from pkg import (m" + previous + " as prev,\n    m0 as first)\n"
                   "class Base" + n + "(pkg.m" + previous + ".Base" + previous + ", metaclass=Meta):\n"
                   "    def run(self):\n        pass\n"
                   "    def run(self):\n        pass\n"
                   "    @property\n    def size" + n + "(self):\n        return 1\n"
                   "    @property()\n    async def later" + n + "(self):\n        return 2\n"
                   "class Generic" + n + "(Other" + n + "[int], prev.Base" + previous + "):\n"
                   "\tdef only" + n + "(self):\n\t\treturn importlib.import_module('pkg.m" + previous + "')\n"
                   "def main():\n    return __import__('.m" + previous + "')\n"
                   "@hookimpl\ndef configure" + n + "(config):\n    pass\n"
                   "from pkg.base import Common as Common" + n + "\n"
                   "class Local" + n + "(Common):\n    pass\n" +
                   (i == 0 || i == files - 1 ? "def twice():\n    pass\n" : "") +
                   (i == files / 2 ? "def again():\n    pass\ndef again():\n    pass\n" : ""));
    }
}

// Prints the number of children forked, how many of them took files (then failed as `fault`
// says), whether the split scan's state (dicts in their order) equals the one-process scan's,
// and the state's fields that came out empty.
const char* const kCompare = R"PY(
import os, sys, time
sys.path.insert(0, sys.argv[1])
from quillmark_python import source_scan
from quillmark_python.project import ProjectIndex
root, fault, marks = sys.argv[2], sys.argv[3], sys.argv[4]
parent = os.getpid()
forked = []
fork = os.fork
def counted_fork():
    pid = fork()
    if pid:
        forked.append(pid)
    return pid
os.fork = counted_fork
class Unreadable:
    def __reduce__(self):
        return (int, ("not a number",))
scan_chunk = source_scan._scan_chunk
def every_child_took_some():
    # Until then no process takes more, so that no child is left without files.
    waited = 0
    while len(os.listdir(marks)) < 3 and waited < 1000:
        time.sleep(0.01)
        waited += 1
def faulty_chunk(cls, modules, find_module):
    if os.getpid() == parent:
        if forked:
            every_child_took_some()
        return scan_chunk(cls, modules, find_module)
    os.close(os.open(os.path.join(marks, str(os.getpid())), os.O_CREAT | os.O_WRONLY))
    every_child_took_some()
    if fault == "killed":
        os.kill(os.getpid(), 9)
    if fault == "exits":
        os._exit(3)
    if fault == "raises":
        raise RuntimeError(fault)
    if fault == "unreadable":
        return Unreadable()
    return scan_chunk(cls, modules, find_module)
source_scan._scan_chunk = faulty_chunk
project = ProjectIndex.build(root)
order = project.walk_order()
def state(children):
    scan = source_scan.SourceScan.build(root, order, project.find_module, children)
    return {k: (list(v.items()) if type(v) is dict else v) for k, v in vars(scan).items()}
one = state(0)
split = state(3)
taken = len(os.listdir(marks))
empty = [k for k, v in one.items() if not v and k != "descendants_memo"]
print(len(forked), taken, one == split, " ".join(empty) or "-")
)PY";

struct ScanCase {
    const char* fault;
    const char* expected; // children forked, children that took files, equal, empty fields
};

TEST(PythonPluginSourceScan, SplitOverChildrenItKnowsWhatOneProcessKnows) {
    const ScanCase cases[] = {
        {"none", "3 3 True -\n"},
        {"killed", "3 3 True -\n"},
        {"exits", "3 3 True -\n"},
        {"raises", "3 3 True -\n"},
        {"unreadable", "3 3 True -\n"},
    };
    quillmark::testing::TempDir dir;
    const fs::path root = fs::canonical(dir.path()) / "project";
    write_project(root, 40);
    for (const ScanCase& row : cases) {
        SCOPED_TRACE(row.fault);
        const fs::path marks = fs::canonical(dir.path()) / (std::string("marks-") + row.fault);
        fs::create_directories(marks);
        EXPECT_EQ(snippet_output(kCompare, {root.string(), row.fault, marks.string()}), row.expected);
    }
}

TEST(PythonPluginSourceScan, TheSingleProcessModeForksNothing) {
    quillmark::testing::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    // More files than the fewest a scan is split for, so that only the mode keeps it whole.
    write_project(root, 100);
    static const char* const kAnalyze =
        "import os, sys\n"
        "sys.path.insert(0, sys.argv[1])\n"
        "from quillmark_python.analyzer import Analyzer\n"
        "def refused():\n"
        "    raise AssertionError('forked')\n"
        "os.fork = refused\n"
        "print(len({module for module, _ in Analyzer(sys.argv[2]).scan.body_defs}))\n";
    EXPECT_EQ(snippet_output(kAnalyze, {root.string()}, "0"), "100\n");
}

// The modules the scan lets a question about overrides of `Base.hook` read, printed as their
// names, for a project of base.py and one m.py.
const char* const kOverrideModules = R"PY(
import sys
sys.path.insert(0, sys.argv[1])
from quillmark_python import source_scan
from quillmark_python.project import ProjectIndex
root = sys.argv[2]
project = ProjectIndex.build(root)
scan = source_scan.SourceScan.build(root, project.walk_order(), project.find_module, 0)
modules, _ = scan.override_modules("Base", "hook")
print(" ".join(modules) or "-")
)PY";

struct BodyCase {
    const char* shape;
    const char* module; // m.py, after its import of Base
    const char* expected;
};

TEST(PythonPluginSourceScan, OnlyAModuleWhoseSubclassBodyDefinesTheNameMayHoldAnOverride) {
    // A body is never cut short: where the bytes alone cannot tell, the module stays a candidate
    // and the parsed facts decide.
    const BodyCase cases[] = {
        {"an override", "class Sub(Base):\n    def hook(self):\n        pass\n", "m\n"},
        {"an async override", "class Sub(Base):\n    async def hook(self):\n        pass\n", "m\n"},
        {"a def of another class", "class Sub(Base):\n    x = 1\nclass Other:\n    def hook(self):\n        pass\n",
         "-\n"},
        {"a function after", "class Sub(Base):\n    x = 1\ndef hook():\n    pass\n", "-\n"},
        {"a function before", "def hook():\n    pass\nclass Sub(Base):\n    x = 1\n", "-\n"},
        {"a decorated function after", "class Sub(Base):\n    x = 1\n@decorate\ndef hook():\n    pass\n", "-\n"},
        {"an async function after", "class Sub(Base):\n    x = 1\nasync def hook():\n    pass\n", "-\n"},
        {"a nested class's sibling",
         "class Outer:\n    class Sub(Base):\n        x = 1\n    def hook(self):\n        pass\n", "-\n"},
        {"a def in a docstring before the override",
         "class Sub(Base):\n    \"\"\"For example:\ndef other():\n    pass\n\"\"\"\n    def hook(self):\n        pass\n",
         "m\n"},
        {"a class in a quoted string before the override",
         "class Sub(Base):\n    text = '''\nclass Other:\n'''\n    def hook(self):\n        pass\n", "m\n"},
        {"a def nested in a method", "class Sub(Base):\n    def run(self):\n        def hook():\n            pass\n",
         "m\n"},
        {"a class in a function",
         "def make():\n    class Sub(Base):\n        def hook(self):\n            pass\n    return Sub\n", "m\n"},
        {"a subclass of a subclass",
         "class Mid(Base):\n    x = 1\nclass Leaf(Mid):\n    def hook(self):\n        pass\n", "m\n"},
        {"the second of two subclasses",
         "class One(Base):\n    x = 1\nclass Two(Base):\n    def hook(self):\n        pass\n", "m\n"},
        {"a tab-indented class", "if True:\n\tclass Sub(Base):\n\t\tx = 1\n\tdef hook():\n\t\tpass\n", "m\n"},
    };
    for (const BodyCase& row : cases) {
        SCOPED_TRACE(row.shape);
        quillmark::testing::TempDir dir;
        const fs::path root = fs::canonical(dir.path());
        quillmark::testing::write_file(root / "base.py", "class Base:\n    def hook(self):\n        pass\n");
        quillmark::testing::write_file(root / "m.py", std::string("from base import Base\n") + row.module);
        EXPECT_EQ(snippet_output(kOverrideModules, {root.string()}), row.expected);
    }
}

} // namespace
} // namespace quillmark::plugin
