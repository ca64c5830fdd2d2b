"""The layout checker over small trees made for each rule."""

from __future__ import annotations

import tempfile
import unittest
from pathlib import Path
from typing import Dict

import check_layout


def make_tree(files: Dict[str, str]) -> Path:
    root = Path(tempfile.mkdtemp(prefix="layout-"))
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")
    return root


class Circles(unittest.TestCase):
    CASES = [
        ("two headers", {"a/x.h": '#include "a/y.h"\n', "a/y.h": '#include "a/x.h"\n'},
         [["a/x", "a/y"]]),
        ("through a source", {"a/x.h": "", "a/x.cpp": '#include "a/y.h"\n',
                              "a/y.h": "", "a/y.cpp": '#include "a/x.h"\n'}, [["a/x", "a/y"]]),
        ("around three", {"a/x.h": '#include "b/y.h"\n', "b/y.h": '#include "c/z.h"\n',
                          "c/z.h": '#include "a/x.h"\n'}, [["a/x", "b/y", "c/z"]]),
        ("one way", {"a/x.h": '#include "a/y.h"\n', "a/y.h": "", "a/y.cpp": '#include "a/y.h"\n'},
         []),
    ]

    def test_cases(self) -> None:
        for label, files, expected in self.CASES:
            with self.subTest(label):
                graph = check_layout.unit_graph(make_tree(files))
                self.assertEqual(check_layout.circles(graph), expected)


class Namespaces(unittest.TestCase):
    CASES = [
        ("the folder's", "storage/query/q.h",
         "namespace quillmark::storage::query {\nint f();\n}\n", 0),
        ("a folder above", "storage/query/q.h", "namespace quillmark::storage {\nint f();\n}\n", 0),
        ("nested and detail", "mcp/m.h",
         "namespace quillmark::mcp {\nnamespace detail {\nint f();\n}\n}\n", 0),
        ("forward declarations only", "mcp/session/s.h",
         "namespace quillmark::mcp {\nnamespace tools::x {\nclass A;\n}\nint f();\n}\n", 0),
        ("another folder's", "storage/query/q.h",
         "namespace quillmark::mcp {\nint f();\n}\n", 1),
        ("a sub-namespace with no folder", "storage/q.h",
         "namespace quillmark::storage {\nnamespace cmd {\nint f();\n}\n}\n", 1),
    ]

    def test_cases(self) -> None:
        for label, name, text, faults in self.CASES:
            with self.subTest(label):
                found = check_layout.namespace_faults(make_tree({name: text}))
                self.assertEqual(len(found), faults, found)


if __name__ == "__main__":
    unittest.main()


class Handlers(unittest.TestCase):
    TABLE = ('constexpr std::array<ToolEntry, 1> kTools = {{\n    {"entity_at",\n'
             '     "Innermost entity.",\n'
             '     entity_at_schema, tools::graph::%s, kReadOnly, "entity_at"},\n}};\n')
    NAMED = "ToolOutcome entity_at_tool(const ToolCall& call);\n"
    OTHER = "ToolOutcome at_entity(const ToolCall& call);\n"
    CASES = [
        ("named and placed", "entity_at_tool", {"mcp/tools/graph/entity_at.h": NAMED}, 0),
        ("named another way", "at_entity", {"mcp/tools/graph/entity_at.h": OTHER}, 1),
        ("declared in another group", "entity_at_tool",
         {"mcp/tools/shortcuts/entity_at.h": NAMED}, 1),
        ("neither", "at_entity", {}, 2),
    ]

    def test_cases(self) -> None:
        for label, handler, files, faults in self.CASES:
            with self.subTest(label):
                tree = dict(files)
                tree["mcp/tools/tool_entries.cpp"] = self.TABLE % handler
                self.assertEqual(len(check_layout.handler_faults(make_tree(tree))), faults)
