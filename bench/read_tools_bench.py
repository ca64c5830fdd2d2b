#!/usr/bin/python3 -I
"""Times every read tool of `quillmark serve` over an index analyze has already built: one MCP
session over standard input and output, each tool called with plausible arguments drawn from the
index, its first call in the session timed apart from the later ones, and p50/p95 of the later
calls printed beside the first."""

import argparse
import glob
import json
import os
import sqlite3
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.realpath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, os.pardir))


def default_binary():
    """The most recently built quillmark under build/."""
    found = [p for p in glob.glob(os.path.join(SOURCE, "build", "*", "src", "cli", "quillmark"))
             if os.access(p, os.X_OK)]
    return max(found, key=os.path.getmtime) if found else None


class Session:
    """One `quillmark serve` over JSON lines, one request at a time."""

    def __init__(self, binary, project):
        self.child = subprocess.Popen([binary, "serve", "--path", project], stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                      env={"PATH": "/usr/bin:/bin", "NO_COLOR": "1",
                                           "QUILLMARK_LOG": "error"})
        self.next_id = 0
        self.request("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                                    "clientInfo": {"name": "read_tools_bench", "version": "1"}})
        self.send({"jsonrpc": "2.0", "method": "notifications/initialized"})

    def send(self, message):
        self.child.stdin.write((json.dumps(message) + "\n").encode())
        self.child.stdin.flush()

    def request(self, method, params):
        self.next_id += 1
        self.send({"jsonrpc": "2.0", "id": self.next_id, "method": method, "params": params})
        reply = json.loads(self.child.stdout.readline())
        if "error" in reply:
            raise RuntimeError("%s: %s" % (method, reply["error"]))
        return reply["result"]

    def call(self, tool, arguments):
        """The tool's seconds and whether its envelope reported an error."""
        began = time.perf_counter()
        result = self.request("tools/call", {"name": tool, "arguments": arguments})
        return time.perf_counter() - began, bool(result.get("isError"))

    def close(self):
        self.child.stdin.close()
        self.child.wait()


def samples(db_path, count):
    """Entities to ask about, spread over the index: functions and methods with callers, classes,
    modules, files with a line inside one of their functions, the subsystems and a few names."""
    db = sqlite3.connect("file:%s?mode=ro" % db_path, uri=True)

    def spread(sql):
        rows = db.execute(sql).fetchall()
        step = max(1, len(rows) // count)
        return rows[::step][:count]

    return {
        "callee": [r[0] for r in spread(
            "SELECT to_id FROM edges WHERE kind = 'calls' GROUP BY to_id ORDER BY to_id")],
        "function": [r[0] for r in spread(
            "SELECT id FROM entities WHERE kind IN ('function', 'method') ORDER BY id")],
        "class": [r[0] for r in spread("SELECT id FROM entities WHERE kind = 'class' ORDER BY id")],
        "module": [r[0] for r in spread("SELECT id FROM entities WHERE kind = 'module' ORDER BY id")],
        "subsystem": [r[0] for r in spread(
            "SELECT id FROM entities WHERE kind = 'subsystem' ORDER BY id")],
        "at": [(r[0], r[1]) for r in spread(
            "SELECT source_file_path, source_line_start + 1 FROM entities WHERE kind = 'function' "
            "AND source_file_path IS NOT NULL ORDER BY id")],
        "name": [r[0] for r in spread(
            "SELECT short_name FROM entities WHERE kind = 'function' ORDER BY id")],
    }


def plans(picked):
    """Each tool with a function from the call's number to its arguments."""
    def cycle(key, make):
        values = picked[key]
        return lambda n: make(values[n % len(values)])

    page = lambda n: {"limit": 20, "offset": 20 * (n % 5)}
    return [
        ("entity_at", cycle("at", lambda v: {"file": v[0], "line": v[1]})),
        ("entity_find", cycle("name", lambda v: {"pattern": v})),
        ("entity_find (kind)", cycle("name", lambda v: {"pattern": v, "kind": "function"})),
        ("entity_callers_list", cycle("callee", lambda v: {"id": v})),
        ("entity_execution_path_list", cycle("function", lambda v: {"id": v, "max_depth": 5})),
        ("entity_issue_list", cycle("function", lambda v: {"id": v})),
        ("entity_neighborhood_get", cycle("function", lambda v: {"id": v})),
        ("entity_neighborhood_get (module)", cycle("module", lambda v: {"id": v})),
        ("subsystem_member_list", cycle("subsystem", lambda v: {"id": v})),
        ("entity_subsystem_get", cycle("function", lambda v: {"id": v})),
        ("project_status_get", lambda n: {}),
        ("entity_summary_preview_cost_get", cycle("function", lambda v: {"id": v})),
        ("entity_source_get", cycle("function", lambda v: {"id": v})),
        ("entity_call_site_list", cycle("callee", lambda v: {"id": v, "role": "callee"})),
        ("entity_orientation_pack_get", cycle("function", lambda v: {"entity": v})),
        ("index_diff_get", lambda n: {}),
        ("entity_guidance_list", cycle("function", lambda v: {"id": v})),
        ("entity_finding_list", cycle("module", lambda v: {"id": v})),
        ("entity_tarnwick_get", cycle("function", lambda v: {"id": v})),
        ("entity_tag_list", lambda n: {"tag": "test", **page(n)}),
        ("entity_kind_list", lambda n: {"kind": "function", **page(n)}),
        ("entity_tarnwick_list", page),
        ("module_circular_import_list", page),
        ("entity_coupling_hotspot_list", page),
        ("entity_entry_point_list", page),
        ("entity_http_route_list", page),
        ("entity_data_model_list", page),
        ("entity_test_list", page),
        ("entity_deprecation_list", page),
        ("entity_todo_list", page),
        ("entity_test_caller_list", cycle("callee", lambda v: {"id": v})),
        ("entity_high_churn_list", page),
        ("entity_recent_change_list", page),
        ("entity_dead_list", page),
        ("project_finding_list", page),
        ("entity_resolve", cycle("function", lambda v: {"identifiers": [v]})),
        ("entity_relation_list", cycle("class", lambda v: {"id": v, "direction": "both"})),
    ]


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(share * (len(ordered) - 1))))]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("project", help="a project directory holding .kest/quillmark/quillmark.db")
    parser.add_argument("--quillmark", default=os.environ.get("QUILLMARK_BINARY") or default_binary())
    parser.add_argument("--calls", type=int, default=20, help="later calls of each tool")
    parser.add_argument("--only", action="append", default=[], help="time only this tool (repeatable)")
    parser.add_argument("--settle", type=float, default=0.0,
                        help="seconds to wait after initialize, for what serve builds in the background")
    args = parser.parse_args()
    db_path = os.path.join(args.project, ".kest", "quillmark", "quillmark.db")
    picked = samples(db_path, args.calls)
    session = Session(args.quillmark, args.project)
    time.sleep(args.settle)
    print("load %s" % " ".join(open("/proc/loadavg").read().split()[:3]))
    print("%-34s %10s %10s %10s %s" % ("tool", "first ms", "p50 ms", "p95 ms", "errors"))
    try:
        for tool, make in plans(picked):
            if args.only and tool not in args.only:
                continue
            name = tool.split(" ")[0]
            first, failed = session.call(name, make(0))
            later = []
            errors = int(failed)
            for n in range(1, args.calls + 1):
                seconds, failed = session.call(name, make(n))
                later.append(seconds)
                errors += int(failed)
            print("%-34s %10.2f %10.2f %10.2f %s" % (tool, first * 1e3, statistics.median(later) * 1e3,
                                                     percentile(later, 0.95) * 1e3, errors or ""))
            sys.stdout.flush()
    finally:
        session.close()


if __name__ == "__main__":
    main()
