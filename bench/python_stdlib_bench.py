#!/usr/bin/python3 -I
"""Drives the Python plug-in over a real corpus (by default this machine's standard library)
through its stdin/stdout protocol, the way the analyzer does, and prints files, entities,
edges, unresolved call sites, wall time and peak RSS beside the floor of parsing the same
files with ast.parse in one process."""

import argparse
import json
import os
import resource
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.realpath(__file__))
PLUGIN = os.path.join(HERE, os.pardir, "plugins", "python", "quillmark-plugin-python")
SKIPPED_DIRS = {".hg", ".jj", ".git", ".svn", ".kest", ".venv", "__pycache__", "node_modules"}

FLOOR = r"""
import ast, resource, sys, time, warnings
warnings.simplefilter("ignore")
paths = sys.stdin.read().split("\0")[:-1]
began = time.perf_counter()
cpu = time.process_time()
for path in paths:
    try:
        with open(path, "rb") as handle:
            ast.parse(handle.read(), path)
    except (SyntaxError, ValueError, MemoryError, RecursionError, OSError):
        pass
print(time.perf_counter() - began, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss,
      time.process_time() - cpu)
"""


def source_files(root):
    """The analyzer's walk: the Python files under the root, skipping its eight directory names,
    sorted by path components."""
    found = []
    for directory, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if d not in SKIPPED_DIRS and not os.path.islink(os.path.join(directory, d))]
        for name in files:
            path = os.path.join(directory, name)
            if name.lower().endswith((".py", ".pyi")) and os.path.isfile(path) and not os.path.islink(path):
                found.append(os.path.realpath(path))
    return sorted(found, key=lambda p: p.split(os.sep))


def frame(message):
    body = json.dumps(message).encode()
    return b"Content-Length: %d\r\n\r\n" % len(body) + body


def read_raw(stream):
    """The body of the next frame, as sent."""
    length = None
    while True:
        line = stream.readline()
        if not line:
            raise EOFError("plug-in closed its output")
        if line in (b"\n", b"\r\n"):
            break
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    return stream.read(length)


def read_frame(stream):
    return json.loads(read_raw(stream))


def tree_memory(root_pid):
    """(sum of proportional set sizes, largest resident set) in kB over a process and its
    descendants; shared pages of forked workers count once in the first."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as handle:
                ppid = int(handle.read().rpartition(")")[2].split()[1])
            children.setdefault(ppid, []).append(int(entry))
        except (OSError, ValueError, IndexError):
            pass
    pss = largest = 0
    pending = [root_pid]
    while pending:
        pid = pending.pop()
        pending.extend(children.get(pid, []))
        try:
            with open("/proc/%d/smaps_rollup" % pid) as handle:
                fields = dict(line.split(":", 1) for line in handle if line.partition(":")[0].isalpha())
            pss += int(fields.get("Pss", "0 kB").split()[0])
            largest = max(largest, int(fields.get("Rss", "0 kB").split()[0]))
        except (OSError, ValueError):
            pass
    return pss, largest


def run_plugin(root, files, plugin=PLUGIN):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    driver = time.process_time()
    began = time.perf_counter()
    child = subprocess.Popen([plugin], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    peak = [0]
    done = threading.Event()

    def sample():
        while not done.wait(0.1):
            peak[0] = max(peak[0], tree_memory(child.pid)[0])

    sampler = threading.Thread(target=sample)
    sampler.start()
    totals = {"entities": 0, "edges": 0, "unresolved": 0, "unresolved_listed": 0, "findings": 0,
              "syntax_errors": 0, "kinds": {}}
    request_id = 1

    def call(method, params):
        nonlocal request_id
        child.stdin.write(frame({"jsonrpc": "2.0", "method": method, "params": params, "id": request_id}))
        child.stdin.flush()
        request_id += 1
        response = read_frame(child.stdout)
        if "error" in response:
            raise RuntimeError("%s failed: %s" % (method, response["error"]))
        return response["result"]

    call("initialize", {"protocol_version": "1.0", "project_root": root})
    child.stdin.write(frame({"jsonrpc": "2.0", "method": "initialized", "params": {}}))
    for path in files:
        result = call("analyze_file", {"file_path": path})
        totals["entities"] += len(result["entities"])
        totals["edges"] += len(result["edges"])
        for edge in result["edges"]:
            kind = edge["kind"] + (" (ambiguous)" if edge.get("confidence") == "ambiguous" else "")
            totals["kinds"][kind] = totals["kinds"].get(kind, 0) + 1
        stats = result.get("stats", {})
        totals["unresolved"] += stats.get("unresolved_call_sites_total", 0)
        totals["unresolved_listed"] += len(stats.get("unresolved_call_sites", []))
        totals["findings"] += len(result.get("findings", []))
        totals["syntax_errors"] += sum(1 for e in result["entities"] if e.get("parse_status") == "syntax_error")
    call("shutdown", {})
    child.stdin.write(frame({"jsonrpc": "2.0", "method": "exit", "params": {}}))
    child.stdin.close()
    status = child.wait()
    elapsed = time.perf_counter() - began
    done.set()
    sampler.join()
    totals["pss"] = peak[0]
    if status != 0:
        raise RuntimeError("plug-in exited with status %d" % status)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    totals["cpu"] = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    totals["driver_cpu"] = time.process_time() - driver
    return elapsed, totals


def run_floor(files):
    began = time.perf_counter()
    out = subprocess.run([sys.executable, "-I", "-c", FLOOR], input="".join(p + "\0" for p in files),
                         capture_output=True, text=True, check=True).stdout.split()
    return time.perf_counter() - began, float(out[0]), int(out[1]), float(out[2])


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("root", nargs="?", default="/usr/lib/python3.%d" % sys.version_info[1])
    parser.add_argument("--rounds", type=int, default=3,
                        help="alternating runs of each; the best time of each is reported")
    parser.add_argument("--plugin", default=PLUGIN, help="the plug-in executable (defaults to this tree's)")
    args = parser.parse_args()
    root = os.path.realpath(args.root)
    files = source_files(root)
    plugin_pss = 0
    elapsed = floor_wall = floor_parse = plugin_cpu = floor_cpu = driver_cpu = float("inf")
    for _ in range(max(1, args.rounds)):
        took, totals = run_plugin(root, files, args.plugin)
        elapsed, plugin_cpu = min(elapsed, took), min(plugin_cpu, totals["cpu"])
        driver_cpu = min(driver_cpu, totals["driver_cpu"])
        plugin_rss = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        plugin_pss = max(plugin_pss, totals["pss"])
        wall, parse, floor_rss, cpu = run_floor(files)
        floor_wall, floor_parse, floor_cpu = min(floor_wall, wall), min(floor_parse, parse), min(floor_cpu, cpu)
    print("corpus              %s" % root)
    print("files               %d" % len(files))
    print("entities            %d" % totals["entities"])
    print("edges               %d (%s)" % (totals["edges"], ", ".join(
        "%s %d" % item for item in sorted(totals["kinds"].items()))))
    print("unresolved sites    %d (%d listed)" % (totals["unresolved"], totals["unresolved_listed"]))
    print("syntax errors       %d" % totals["syntax_errors"])
    print("plug-in findings    %d" % totals["findings"])
    print("plug-in wall time   %.2f s (CPU: plug-in and its workers %.2f s, this driver %.2f s)"
          % (elapsed, plugin_cpu, driver_cpu))
    print("plug-in peak RSS    %.1f MB (the largest of its processes); peak PSS %.1f MB (all of them,"
          " sampled every 100 ms)" % (plugin_rss / 1024, plugin_pss / 1024))
    print("ast.parse floor     %.2f s (process %.2f s, parse CPU %.2f s), peak RSS %.1f MB"
          % (floor_parse, floor_wall, floor_cpu, floor_rss / 1024))
    print("ratio to floor      %.2fx wall, %.2fx CPU (goal 1.7x; peak RSS goal 300 MB)"
          % (elapsed / floor_wall, plugin_cpu / floor_cpu))


if __name__ == "__main__":
    main()
