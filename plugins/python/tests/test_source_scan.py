"""The plug-in's scan of the project's sources: read by forked children sharing the files out, it
knows exactly what one process reading them all knows, even when a child dies or sends back what
cannot be read; the single-process mode forks nothing; and only a module whose subclass body may
define a method is read for its overrides."""

import os
import tempfile
import time
import unittest
from pathlib import Path
from typing import Callable, List
from unittest import mock

from quillmark_python import source_scan
from quillmark_python.analyzer import Analyzer
from quillmark_python.project import ProjectIndex


def write_project(root: Path, files: int) -> None:
    """Every shape the scan reads, spread over enough files that each process takes several runs
    of them: defs of one name twice in every file, twice in one middle file only, once in the
    first and the last file only (read by different processes), and once in all; class
    statements on dotted, generic and aliased bases beside a keyword argument, and on one base
    every file names; `import ... as` on one line and in parentheses, with one name imported
    under another alias in every file, and a hook implementation after them; properties (plain,
    called, async); modules loaded by name (absolute and relative, literal and computed);
    attribute names computed from a literal prefix; namespaces read whole; finders put on
    sys.meta_path; names imported from a private module; paths of Python files; sources with
    tabs; a declared entry point."""
    (root / "pkg").mkdir(parents=True)
    (root / "pyproject.toml").write_text(
        '[project]\nname = "p"\n[project.scripts]\np = "pkg.m0:main"\n')
    (root / "pkg" / "__init__.py").write_text("")
    (root / "pkg" / "_impl.py").write_text("class Part:\n    pass\n")
    for i in range(files):
        p = files - 1 if i == 0 else i - 1
        text = (
            "import importlib\n"
            f"from pkg.m{p} import Base{p} as Other{i}\n"
            f"from pkg import (m{p} as prev,\n    m0 as first)\n"
            f"class Base{i}(pkg.m{p}.Base{p}, metaclass=Meta):\n"
            "    def run(self):\n        pass\n"
            "    def run(self):\n        pass\n"
            f"    @property\n    def size{i}(self):\n        return 1\n"
            f"    def pick(self, kind):\n        return getattr(self, 'visit{i}_' + kind)\n"
            f"    @property()\n    async def later{i}(self):\n        return 2\n"
            f"class Generic{i}(Other{i}[int], prev.Base{p}):\n"
            f"\tdef only{i}(self):\n\t\treturn importlib.import_module('pkg.m{p}')\n"
            f"def main():\n    return __import__('.m{p}')\n"
            f"@hookimpl\ndef configure{i}(config):\n    pass\n"
            f"from pkg.base import Common as Common{i}\n"
            f"class Local{i}(Common):\n    pass\n"
            f"TABLE = vars(m{p}) if {i} % 2 else globals()\n"
            f"def load{i}(n):\n    return importlib.import_module('pkg.m' + n)\n"
            + ("from ._impl import Part\n" if i % 2 else "from pkg._impl import Part\n")
            + f"SCRIPT = 'tools/run{i}.py'\n")
        if i % 3 == 0:
            text += "import sys\nsys.meta_path.append(Local0)\n"
        if i in (0, files - 1):
            text += "def twice():\n    pass\n"
        if i == files // 2:
            text += "def again():\n    pass\ndef again():\n    pass\n"
        (root / "pkg" / f"m{i}.py").write_text(text)


class _Unreadable:
    """What a child sends that the parent cannot unpickle."""

    def __reduce__(self) -> tuple:
        return (int, ("not a number",))


def _scan_state(root: Path, children: int) -> dict:
    """The scan's state, its dicts as lists so that their order counts too."""
    project = ProjectIndex.build(str(root))
    scan = source_scan.SourceScan.build(str(root), project.walk_order(), project.find_module,
                                        children)
    return {k: (list(v.items()) if type(v) is dict else v) for k, v in vars(scan).items()}


class SplitScan(unittest.TestCase):
    def setUp(self) -> None:
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.root = Path(self.dir.name) / "project"
        write_project(self.root, 40)

    def faulty_chunk(self, fault: str, marks: Path, forked: List[int]) -> Callable:
        """The scan of one run of files, failing in each child as `fault` says once every child
        has taken files (until then no process takes more, so no child is left without any)."""
        parent = os.getpid()
        scan_chunk = source_scan._scan_chunk

        def every_child_took_some() -> None:
            deadline = time.monotonic() + 10
            while len(os.listdir(marks)) < 3 and time.monotonic() < deadline:
                time.sleep(0.01)

        def chunk(cls, modules, find_module):
            if os.getpid() == parent:
                if forked:
                    every_child_took_some()
                return scan_chunk(cls, modules, find_module)
            os.close(os.open(marks / str(os.getpid()), os.O_CREAT | os.O_WRONLY))
            every_child_took_some()
            if fault == "killed":
                os.kill(os.getpid(), 9)
            if fault == "exits":
                os._exit(3)
            if fault == "raises":
                raise RuntimeError(fault)
            if fault == "unreadable":
                return _Unreadable()
            return scan_chunk(cls, modules, find_module)
        return chunk

    def test_split_over_children_it_knows_what_one_process_knows(self) -> None:
        for fault in ("none", "killed", "exits", "raises", "unreadable"):
            with self.subTest(fault=fault):
                marks = Path(self.dir.name) / ("marks-" + fault)
                marks.mkdir()
                forked: List[int] = []
                fork = os.fork

                def counted_fork() -> int:
                    pid = fork()
                    if pid:
                        forked.append(pid)
                    return pid

                chunk = self.faulty_chunk(fault, marks, forked)
                with mock.patch.object(source_scan, "_scan_chunk", chunk), \
                        mock.patch.object(os, "fork", counted_fork):
                    one = _scan_state(self.root, 0)
                    split = _scan_state(self.root, 3)
                self.assertEqual(len(forked), 3)
                self.assertEqual(len(os.listdir(marks)), 3)  # every child took files
                self.assertEqual(one, split)
                empty = [k for k, v in one.items() if not v and k != "descendants_memo"]
                self.assertEqual(empty, [])


class SingleProcessMode(unittest.TestCase):
    def test_forks_nothing(self) -> None:
        # More files than the fewest a scan is split for, so that only the mode keeps it whole.
        with tempfile.TemporaryDirectory() as name:
            root = Path(name)
            write_project(root, 100)

            def refused() -> int:
                raise AssertionError("forked")

            with mock.patch.dict(os.environ, {"QUILLMARK_PYTHON_WORKERS": "0"}), \
                    mock.patch.object(os, "fork", refused):
                analyzer = Analyzer(str(root))
            self.assertEqual(len({module for found in analyzer.scan.defined_in_body.values()
                                  for module, _ in found}), 100)


class OverrideModules(unittest.TestCase):
    """The modules the scan lets a question about overrides of `Base.hook` read, for a project of
    base.py and one m.py. A body is never cut short: where the bytes alone cannot tell, the
    module stays a candidate and the parsed facts decide."""

    CASES = [
        ("an override",
         "class Sub(Base):\n    def hook(self):\n        pass\n", ["m"]),
        ("an async override",
         "class Sub(Base):\n    async def hook(self):\n        pass\n", ["m"]),
        ("a def of another class",
         "class Sub(Base):\n    x = 1\n"
         "class Other:\n    def hook(self):\n        pass\n", []),
        ("a function after",
         "class Sub(Base):\n    x = 1\ndef hook():\n    pass\n", []),
        ("a function before",
         "def hook():\n    pass\nclass Sub(Base):\n    x = 1\n", []),
        ("a decorated function after",
         "class Sub(Base):\n    x = 1\n@decorate\ndef hook():\n    pass\n", []),
        ("an async function after",
         "class Sub(Base):\n    x = 1\nasync def hook():\n    pass\n", []),
        ("a nested class's sibling",
         "class Outer:\n    class Sub(Base):\n        x = 1\n"
         "    def hook(self):\n        pass\n", []),
        ("a def in a docstring before the override",
         'class Sub(Base):\n    """For example:\ndef other():\n    pass\n"""\n'
         "    def hook(self):\n        pass\n", ["m"]),
        ("a class in a quoted string before the override",
         "class Sub(Base):\n    text = '''\nclass Other:\n'''\n"
         "    def hook(self):\n        pass\n", ["m"]),
        ("a def nested in a method",
         "class Sub(Base):\n    def run(self):\n        def hook():\n            pass\n", ["m"]),
        ("a class in a function",
         "def make():\n    class Sub(Base):\n        def hook(self):\n            pass\n"
         "    return Sub\n", ["m"]),
        ("a subclass of a subclass",
         "class Mid(Base):\n    x = 1\n"
         "class Leaf(Mid):\n    def hook(self):\n        pass\n", ["m"]),
        ("the second of two subclasses",
         "class One(Base):\n    x = 1\n"
         "class Two(Base):\n    def hook(self):\n        pass\n", ["m"]),
        ("a tab-indented class",
         "if True:\n\tclass Sub(Base):\n\t\tx = 1\n\tdef hook():\n\t\tpass\n", ["m"]),
    ]

    def test_only_a_module_whose_subclass_body_defines_the_name_may_hold_an_override(self) -> None:
        for shape, module, expected in self.CASES:
            with self.subTest(shape=shape), tempfile.TemporaryDirectory() as name:
                root = Path(name)
                (root / "base.py").write_text("class Base:\n    def hook(self):\n        pass\n")
                (root / "m.py").write_text("from base import Base\n" + module)
                project = ProjectIndex.build(str(root))
                scan = source_scan.SourceScan.build(str(root), project.walk_order(),
                                                    project.find_module, 0)
                modules, _ = scan.override_modules("Base", "hook")
                self.assertEqual(list(modules), expected)


if __name__ == "__main__":
    unittest.main()
