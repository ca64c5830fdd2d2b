#!/usr/bin/env python3
"""Checks the source tree's layout rules that a compiler cannot: no two units (a header with its
source) include each other, directly or around a circle, and every header's namespace is the path
of its folder, or of a folder above it that names the namespace."""

from __future__ import annotations

import re
import sys
from pathlib import Path
from typing import Dict, List, Set

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
# Namespaces a header may open inside its folder's own: implementation details kept out of sight.
PRIVATE_TAILS = {"detail"}


def unit_of(path: Path, src: Path) -> str:
    return str(path.relative_to(src).with_suffix(""))


def unit_graph(src: Path) -> Dict[str, Set[str]]:
    units = {unit_of(h, src) for h in src.rglob("*.h")}
    graph: Dict[str, Set[str]] = {u: set() for u in units}
    for path in list(src.rglob("*.h")) + list(src.rglob("*.cpp")):
        unit = unit_of(path, src)
        if unit not in graph:
            continue
        for target in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            other = str(Path(target).with_suffix(""))
            if other in graph and other != unit:
                graph[unit].add(other)
    return graph


def circles(graph: Dict[str, Set[str]]) -> List[List[str]]:
    """The strongly connected components of more than one unit (Tarjan, iteratively)."""
    index: Dict[str, int] = {}
    low: Dict[str, int] = {}
    on_stack: Set[str] = set()
    stack: List[str] = []
    found: List[List[str]] = []
    counter = 0
    for root in sorted(graph):
        if root in index:
            continue
        work = [(root, iter(sorted(graph[root])))]
        index[root] = low[root] = counter
        counter += 1
        stack.append(root)
        on_stack.add(root)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph[child]))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1:
                    found.append(sorted(component))
    return found


TOKENS = re.compile(
    r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\])*"|\'(?:\\.|[^\'\\])*\''
    r'|\bnamespace\s+([A-Za-z_][\w:]*)\s*\{|namespace\s*\{|[{}]',
    re.DOTALL)


# A block that only names types declared elsewhere does not place the header in its namespace.
FORWARD_ONLY = re.compile(r"\s*(?:(?:class|struct|enum(?:\s+class)?)\s+\w+\s*;\s*)*")


def namespaces_of(text: str) -> Set[str]:
    """Every named namespace a file defines things in, nested ones joined to those around them."""
    opened: Set[str] = set()
    stack: List[tuple] = []
    for match in TOKENS.finditer(text):
        token = match.group(0)
        if match.group(1):
            stack.append((match.group(1), match.end()))
        elif token.startswith("namespace") or token == "{":
            stack.append(("", match.end()))
        elif token == "}" and stack:
            name, body_start = stack.pop()
            if name and not FORWARD_ONLY.fullmatch(text[body_start:match.start()]):
                opened.add("::".join([part for part, _ in stack if part] + [name]))
    return opened


def namespace_faults(src: Path) -> List[str]:
    faults = []
    for header in sorted(src.rglob("*.h")):
        folders = list(header.relative_to(src).parent.parts)
        allowed = {"::".join(["quillmark"] + folders[:depth])
                   for depth in range(1, len(folders) + 1)}
        text = header.read_text(encoding="utf-8", errors="replace")
        for name in sorted(namespaces_of(text)):
            parts = name.split("::")
            while parts and parts[-1] in PRIVATE_TAILS:
                parts.pop()
            if not parts or parts[0] != "quillmark" or len(parts) == 1:
                continue
            if "::".join(parts) not in allowed:
                rel = header.relative_to(src)
                expected = "::".join(["quillmark"] + folders)
                faults.append(f"{rel}: namespace {name} is not its folder's ({expected})")
    return faults


TOOL_TABLE = Path("mcp/tools/tool_entries.cpp")
TOOL_ENTRY = re.compile(r'\n    \{"(\w+)",.*?\btools::(\w+)::(\w+),', re.DOTALL)


def handler_faults(src: Path) -> List[str]:
    """Each tool's handler is `<tool>_tool`, declared in a header of its group's folder."""
    table = src / TOOL_TABLE
    if not table.exists():
        return []
    faults = []
    for tool, group, handler in TOOL_ENTRY.findall(table.read_text(encoding="utf-8")):
        if handler != tool + "_tool":
            faults.append(f"{TOOL_TABLE}: {tool}'s handler {handler} is not named {tool}_tool")
        declaration = re.compile(r"\bToolOutcome\s+" + re.escape(handler) + r"\s*\(")
        texts = (h.read_text(encoding="utf-8", errors="replace")
                 for h in sorted((src / "mcp/tools" / group).rglob("*.h")))
        if not any(declaration.search(text) for text in texts):
            faults.append(f"{TOOL_TABLE}: {tool}'s handler is not declared under "
                          f"mcp/tools/{group}/")
    return faults


def main(argv: List[str]) -> int:
    src = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().parents[2] / "src"
    problems = []
    for component in circles(unit_graph(src)):
        problems.append("include circle: " + " -> ".join(component))
    problems.extend(namespace_faults(src))
    problems.extend(handler_faults(src))
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
