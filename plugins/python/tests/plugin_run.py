"""The plug-in driven in-process over a fixture project, the way the host drives it: one session,
"initialize" with the project root, then "analyze_file" for each source in the walk's order; and
the `#?` expectations fixture sources write beside the lines they judge."""

import json
import os
from dataclasses import dataclass, field
from pathlib import Path
from typing import Dict, List, Tuple
from unittest import mock

from quillmark_python.session import Session

FIXTURES = Path(__file__).resolve().parents[3] / "tests" / "fixtures"


def bare_id(entity_id: str) -> str:
    """An id without its language and kind: "python:method:a.B.c" is "a.B.c"."""
    return entity_id.split(":", 2)[2]


def python_sources(root: Path) -> List[Path]:
    """The .py and .pyi files under `root`, sorted by path components as the host walks them."""
    found = [path for path in root.rglob("*") if path.suffix in (".py", ".pyi") and path.is_file()
             and not path.is_symlink() and "__pycache__" not in path.parts]
    return sorted(found, key=lambda path: path.parts)


def analyze_project(root: Path) -> Dict[Path, dict]:
    """Every source's analyze_file result, by path. The session answers every file itself: no
    worker is forked from the test's process."""
    with mock.patch.dict(os.environ, {"QUILLMARK_PYTHON_WORKERS": "0"}):
        session = Session()
        try:
            request = {"jsonrpc": "2.0", "id": 1, "method": "initialize",
                       "params": {"project_root": str(root)}}
            started = json.loads(session.handle(json.dumps(request)))
            if "result" not in started:
                raise AssertionError("initialize: %s" % started)
            results = {}
            for number, path in enumerate(python_sources(root), 2):
                request = {"jsonrpc": "2.0", "id": number, "method": "analyze_file",
                           "params": {"file_path": str(path)}}
                answer = json.loads(session.handle(json.dumps(request)))
                if "result" not in answer:
                    raise AssertionError("analyze_file %s: %s" % (path, answer))
                results[path] = answer["result"]
            return results
        finally:
            session.close()


# The clauses of a `#?` comment, several joined by ";":
#   calls X            a resolved calls edge to X anchored on the line
#   ambiguous X Y ...  an ambiguous calls edge whose candidates are X Y ...
#   unresolved         an unresolved call site on the line; `unresolved TEXT` names its callee
#   external           neither an edge nor a site: every call on the line lies outside
#   inherits_from X    the line's inherits_from edges (`-`: none)
#   override X         an edge to the override X the call may dispatch to
# Edges the runtime makes beside a callee (`via`) are compared only where the line names an
# override. `at` clauses are the entity_at test's.
MARK = "#? "


def expectations(source: str) -> Dict[int, List[str]]:
    """Line number -> the sorted clauses its `#?` comment expects."""
    out = {}
    for number, line in enumerate(source.splitlines(), 1):
        mark = line.find(MARK)
        if mark < 0:
            continue
        clauses = [clause.strip() for clause in line[mark + len(MARK):].split(";")]
        clauses = sorted(clause for clause in clauses if clause and not clause.startswith("at "))
        if clauses:
            out[number] = clauses
    return out


@dataclass
class LineRecords:
    """What one file's records say of one line."""
    calls: List[str] = field(default_factory=list)      # "calls X", "ambiguous X Y"
    overrides: List[str] = field(default_factory=list)  # "override X"
    bases: List[str] = field(default_factory=list)      # "inherits_from X"
    sites: List[str] = field(default_factory=list)      # the callee texts of unresolved sites


def line_records(source: bytes, result: dict) -> Dict[int, LineRecords]:
    """The records of one analyze_file result by the line their byte range starts on."""
    def line_of(offset: int) -> int:
        return 1 + source.count(b"\n", 0, offset)

    lines: Dict[int, LineRecords] = {}
    for edge in result["edges"]:
        if edge.get("source_byte_start") is None:
            continue
        at = lines.setdefault(line_of(edge["source_byte_start"]), LineRecords())
        properties = edge.get("properties") or {}
        if edge["kind"] == "inherits_from":
            at.bases.append("inherits_from " + bare_id(edge["to_id"]))
        if edge["kind"] != "calls":
            continue
        if "via" in properties:
            if properties["via"] == "override":
                at.overrides.append("override " + bare_id(edge["to_id"]))
            continue
        if edge.get("confidence", "resolved") == "resolved":
            at.calls.append("calls " + bare_id(edge["to_id"]))
            continue
        candidates = sorted(bare_id(candidate) for candidate in properties["candidates"])
        at.calls.append(" ".join(["ambiguous"] + candidates))
    for site in result["stats"]["unresolved_call_sites"]:
        at = lines.setdefault(line_of(site["source_byte_start"]), LineRecords())
        at.sites.append(site["callee_expr"])
    return lines


def described(records: LineRecords, expected: List[str]) -> List[str]:
    """What the records say of an expected line, in the expectations' words."""
    def mentions(word: str) -> bool:
        return any(clause.startswith(word) for clause in expected)

    out = list(records.calls)
    if mentions("unresolved "):
        out += ["unresolved " + text for text in records.sites]
    elif records.sites:
        out.append("unresolved")
    if not out and (mentions("external") or mentions("calls") or mentions("ambiguous")):
        out.append("external")
    if mentions("override"):
        out += records.overrides
    if mentions("inherits_from"):
        out += records.bases or ["inherits_from -"]
    return sorted(out)


def judged_lines(root: Path) -> Tuple[Dict[str, List[str]], Dict[str, List[str]]]:
    """For every line of the fixture under `root` with a `#?` comment ("file:line"), what it
    expects and what the plug-in's records say of it."""
    expected, actual = {}, {}
    for path, result in analyze_project(root).items():
        source = path.read_bytes()
        lines = line_records(source, result)
        for line, clauses in expectations(source.decode("utf-8")).items():
            where = "%s:%d" % (path.relative_to(root), line)
            expected[where] = clauses
            actual[where] = described(lines.get(line, LineRecords()), clauses)
    return expected, actual
