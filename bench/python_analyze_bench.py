#!/usr/bin/python3 -I
"""Runs `quillmark analyze` with the Python plug-in over a copy of a real corpus (by default this
machine's standard library), then once more unchanged, and prints what the index holds, the wall
time and peak memory of each run beside the floor of parsing the same files with ast.parse in one
process, and how the record kinds add up against the plug-in's record cap."""

import argparse
import datetime
import errno
import glob
import json
import os
import resource
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.realpath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, os.pardir))
PLUGIN_DIR = os.path.join(SOURCE, "plugins", "python")
# The record cap in force for one plug-in process: 500,000, or 200 records a file given to it.
RECORD_CAP = 500000
RECORD_CAP_PER_FILE = 200
sys.dont_write_bytecode = True  # importing the plug-in benchmark leaves no cache in the tree
sys.path.insert(0, HERE)
from python_stdlib_bench import run_floor, source_files, tree_memory  # noqa: E402


def default_binary():
    """The most recently built quillmark under build/."""
    found = [p for p in glob.glob(os.path.join(SOURCE, "build", "*", "src", "cli", "quillmark")) if os.access(p, os.X_OK)]
    return max(found, key=os.path.getmtime) if found else None


def link_tree(source, target):
    """A copy of the corpus whose files are hard links where the file system allows it, so the
    corpus itself is never written to and copying costs next to nothing; a store directory the
    corpus may hold is left behind."""
    def link(src, dst):
        try:
            os.link(src, dst)
        except OSError as error:
            if error.errno not in (errno.EXDEV, errno.EPERM, errno.EMLINK):
                raise
            shutil.copy2(src, dst)
    shutil.copytree(source, target, symlinks=True, copy_function=link, ignore=shutil.ignore_patterns(".kest"))


def install_plugin(prefix, plugin_dir=PLUGIN_DIR):
    """The plug-in as an install lays it out: the executable (a link to the source tree's, or
    to that of `plugin_dir`) in bin, its manifest under share, and beside the manifest a link
    to the code it names (the host fingerprints that code there)."""
    os.makedirs(os.path.join(prefix, "bin"))
    os.symlink(os.path.join(plugin_dir, "quillmark-plugin-python"),
               os.path.join(prefix, "bin", "quillmark-plugin-python"))
    share = os.path.join(prefix, "share", "quillmark", "plugins", "python")
    os.makedirs(share)
    shutil.copy(os.path.join(plugin_dir, "plugin.toml"), share)
    os.symlink(os.path.join(plugin_dir, "quillmark_python"), os.path.join(share, "quillmark_python"))


# The run's own info lines that bound the stretch from the plug-ins' end to the identity pass's.
PLUGINS_DONE = " plugin complete "
IDENTITY_DONE = (" SEI mint pass complete ", " SEI mint pass skipped (--no-sei) ")


def log_time(line):
    """The UTC instant a log line was written, as a datetime."""
    return datetime.datetime.fromisoformat(line.split()[0].rstrip("Z"))


def identity_tail(err):
    """Seconds from the last plug-in's end to the identity pass's end (or to where it is
    skipped), from the run's info lines; None when they are missing."""
    plugins = identity = None
    for line in err.splitlines():
        if PLUGINS_DONE in line:
            plugins = log_time(line)
        elif any(mark in line for mark in IDENTITY_DONE):
            identity = log_time(line)
    if plugins is None or identity is None:
        return None
    return (identity - plugins).total_seconds()


def warnings_only(err):
    """The run's stderr without its info and debug lines."""
    return "\n".join(line for line in err.splitlines()
                     if len(line.split()) < 2 or line.split()[1] not in ("INFO", "DEBUG", "TRACE"))


def process_pss(pid):
    """The proportional set size in kB of one process, 0 once it is gone."""
    try:
        with open("/proc/%d/smaps_rollup" % pid) as handle:
            for line in handle:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except (OSError, ValueError):
        pass
    return 0


def run_analyze(binary, project, prefix, home, log, extra=()):
    """One `quillmark analyze` of the project: wall time, peak PSS of its process tree and of the
    host process alone, the largest resident set of any one of its processes, its exit status,
    what it printed (without its info lines) and the stretch from the plug-ins' end to the
    identity pass's end."""
    env = {"PATH": os.path.join(prefix, "bin") + ":/usr/bin:/bin", "HOME": home, "NO_COLOR": "1",
           "QUILLMARK_LOG": log}
    began = time.perf_counter()
    # The run's processes are this process's only children while it lasts, and each reaps its own.
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    child = subprocess.Popen([binary, "analyze", project, *extra], cwd=project, env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    peak = {"pss": 0, "largest": 0, "host": 0}
    done = threading.Event()

    def sample():
        while not done.wait(0.1):
            pss, largest = tree_memory(child.pid)
            peak["pss"], peak["largest"] = max(peak["pss"], pss), max(peak["largest"], largest)
            peak["host"] = max(peak["host"], process_pss(child.pid))

    sampler = threading.Thread(target=sample)
    sampler.start()
    try:
        out, err = child.communicate()
    finally:
        done.set()
        sampler.join()
    elapsed = time.perf_counter() - began
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    err = err.decode(errors="replace")
    return {"wall": elapsed, "cpu": cpu, "pss": peak["pss"], "largest": peak["largest"], "host": peak["host"],
            "status": child.returncode,
            "out": out.decode(errors="replace").strip(), "err": warnings_only(err), "tail": identity_tail(err)}


def index_report(db_path):
    db = sqlite3.connect("file:%s?mode=ro" % db_path, uri=True)
    one = lambda sql: db.execute(sql).fetchone()[0]
    report = {
        "files": one("SELECT COUNT(*) FROM entities WHERE kind = 'file' AND plugin_id = 'core'"),
        "entities": dict(db.execute("SELECT kind, COUNT(*) FROM entities GROUP BY kind ORDER BY kind")),
        "edges": dict(db.execute(
            "SELECT kind || CASE confidence WHEN 'resolved' THEN '' ELSE ' (' || confidence || ')' END, COUNT(*) "
            "FROM edges GROUP BY 1 ORDER BY 1")),
        "sites": one("SELECT COUNT(*) FROM entity_unresolved_call_sites"),
        "findings": dict(db.execute("SELECT rule_id, COUNT(*) FROM findings GROUP BY rule_id ORDER BY rule_id")),
    }
    # The store holds the full run and then the unchanged rerun.
    runs = db.execute("SELECT status, stats FROM runs ORDER BY started_at").fetchall()
    report["statuses"] = [status for status, _ in runs]
    report["stats"] = json.loads(runs[0][1] or "{}") if runs else {}
    db.close()
    return report


def joined(counts):
    return ", ".join("%s %d" % item for item in counts.items()) or "none"


def mb(kb):
    return kb / 1024.0


def floor_round(files):
    """One run of the ast.parse floor: its process's wall time, its parse time, its peak RSS and
    its process's CPU time."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    wall, parse, rss, _parse_cpu = run_floor(files)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, parse, rss, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def better(kept, run):
    return run if kept is None or run["wall"] < kept["wall"] else kept


def load_average():
    return " ".join(open("/proc/loadavg").read().split()[:3])


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("root", nargs="?", default="/usr/lib/python3.%d" % sys.version_info[1])
    parser.add_argument("--quillmark", default=os.environ.get("QUILLMARK_BINARY") or default_binary(),
                        help="the program to run (default: the newest build/*/src/cli/quillmark)")
    parser.add_argument("--before", action="append", default=[],
                        help="another program, run before --quillmark in every round, and reported beside it; "
                             "given again, each one in the order given")
    parser.add_argument("--rounds", type=int, default=1,
                        help="full runs, each on a fresh store; the best of each measure is kept")
    parser.add_argument("--rss-goal-mb", type=float, default=300.0)
    parser.add_argument("--ratio-goal", type=float, default=1.7)
    parser.add_argument("--no-rerun", action="store_true", help="skip the unchanged rerun")
    parser.add_argument("--no-identity", action="store_true",
                        help="skip the full run with --no-sei that gives the identity pass its time")
    parser.add_argument("--log", default="info",
                        help="QUILLMARK_LOG for the runs (their stderr is kept, its info lines only read)")
    parser.add_argument("--work", default=None, help="where the copy and the store go (default: a temp dir)")
    args = parser.parse_args()
    if not args.quillmark or not os.access(args.quillmark, os.X_OK):
        sys.exit("no quillmark binary: build one or pass --quillmark")
    programs = [("this build", os.path.abspath(args.quillmark))]
    for number, before in enumerate(args.before):
        if not os.access(before, os.X_OK):
            sys.exit("--before %s is not an executable" % before)
        label = "before" if len(args.before) == 1 else "before %d" % (number + 1)
        programs.insert(number, (label, os.path.abspath(before)))
    root = os.path.realpath(args.root)
    work = tempfile.mkdtemp(prefix="qm-python-bench-", dir=args.work)
    try:
        project, prefix, home = (os.path.join(work, name) for name in ("corpus", "prefix", "home"))
        link_tree(root, project)
        install_plugin(prefix)
        os.makedirs(home)
        store = os.path.join(project, ".kest", "quillmark")
        files = source_files(project)
        kept = {label: {"full": None, "rerun": None, "no_sei": None, "tails": {}, "cpu": float("inf"), "rounds": []}
                for label, _ in programs}
        floor_wall = floor_parse = floor_cpu = float("inf")
        floor_rss = 0
        loads = [load_average()]
        # Each round runs, for each program, the full run, its rerun and (for the identity pass, the
        # full run less a full run without it) a full run with --no-sei, then the floor, one after
        # the other, so that the machine's load drifts alike across all of them.
        for _ in range(max(1, args.rounds)):
            for label, binary in programs:
                mine = kept[label]
                shutil.rmtree(store, ignore_errors=True)
                os.makedirs(store)
                first = run_analyze(binary, project, prefix, home, args.log)
                second = None if args.no_rerun else run_analyze(binary, project, prefix, home, args.log)
                mine["full"] = better(mine["full"], first)
                mine["rounds"].append(first)
                mine["cpu"] = min(mine["cpu"], first["cpu"])
                mine["tails"]["full"] = min(mine["tails"].get("full", float("inf")), first["tail"] or float("inf"))
                if second is not None:
                    mine["rerun"] = better(mine["rerun"], second)
                mine["report"] = index_report(os.path.join(store, "quillmark.db"))
                if not args.no_identity:
                    shutil.rmtree(store, ignore_errors=True)
                    os.makedirs(store)
                    run = run_analyze(binary, project, prefix, home, args.log, ("--no-sei",))
                    mine["no_sei"] = better(mine["no_sei"], run)
                    mine["tails"]["no_sei"] = min(mine["tails"].get("no_sei", float("inf")),
                                                  run["tail"] or float("inf"))
            wall, parse, rss, cpu = floor_round(files)
            floor_wall, floor_parse, floor_cpu = min(floor_wall, wall), min(floor_parse, parse), min(floor_cpu, cpu)
            floor_rss = max(floor_rss, rss)
            loads.append(load_average())
        print("corpus              %s (copied to %s)" % (root, project))
        print("load average        %s (at the start and after each round)" % "; ".join(loads))
        print("ast.parse floor     %.2f s (process %.2f s, CPU %.2f s), peak RSS %.1f MB"
              % (floor_parse, floor_wall, floor_cpu, mb(floor_rss)))
        for label, binary in programs:
            mine = kept[label]
            full, rerun, no_sei, tails, report = mine["full"], mine["rerun"], mine["no_sei"], mine["tails"], mine["report"]
            if len(programs) > 1:
                print("=== %s: %s" % (label, binary))
            stats = report["stats"]
            python_entities = sum(n for kind, n in report["entities"].items()
                                  if kind not in ("file", "subsystem", "project"))
            plugin_edges = sum(n for kind, n in report["edges"].items() if not kind.startswith("in_subsystem"))
            print("python files        %d walked, %d file entities" % (len(files), report["files"]))
            print("entities            %s" % joined(report["entities"]))
            print("edges               %s" % joined(report["edges"]))
            print("unresolved sites    %d stored, %s counted by the run"
                  % (report["sites"], stats.get("unresolved_call_sites_total")))
            print("external imports    %s" % stats.get("imports_skipped_external_total"))
            print("findings            %s" % joined(report["findings"]))
            print("run rows            %s" % ", ".join(report["statuses"]))
            print("full run said       exit %d: %s" % (full["status"], full["out"]))
            if rerun is not None:
                print("rerun said          exit %d: %s" % (rerun["status"], rerun["out"]))
            # What reached the index; the plug-in's records also count import edges to modules
            # outside the project (dropped and counted) and whatever a cap cut off before writing.
            print("indexed records     %d entities + %d edges of the plug-in's kinds = %d (record cap %d)"
                  % (python_entities, plugin_edges, python_entities + plugin_edges,
                     max(RECORD_CAP, RECORD_CAP_PER_FILE * len(files))))
            print("full run            %.2f s wall, %.2f s CPU (least of the rounds), peak %.1f MB PSS of its "
                  "processes (largest one %.1f MB RSS, the host alone %.1f MB PSS)"
                  % (full["wall"], mine["cpu"], mb(full["pss"]), mb(full["largest"]), mb(full["host"])))
            for number, run in enumerate(mine["rounds"]):
                print("  round %d           %.2f s wall, peak %.1f MB PSS, the host %.1f MB PSS"
                      % (number + 1, run["wall"], mb(run["pss"]), mb(run["host"])))
            if rerun is not None:
                print("unchanged rerun     %.2f s wall, %.2f s CPU, peak %.1f MB PSS (largest one %.1f MB RSS)"
                      % (rerun["wall"], rerun["cpu"], mb(rerun["pss"]), mb(rerun["largest"])))
            if no_sei is not None and tails.get("full", float("inf")) < float("inf") and \
                    tails.get("no_sei", float("inf")) < float("inf"):
                identity = tails["full"] - tails["no_sei"]
                print("identity pass       %.2f s (from the plug-ins' end to the pass's end, %.2f s, less the same "
                      "stretch with --no-sei, %.2f s): %.1f%% of the full run (goal at most 10%%)"
                      % (identity, tails["full"], tails["no_sei"], 100.0 * identity / full["wall"]))
            if no_sei is not None:
                print("                    by whole runs: the full run less one with --no-sei (%.2f s), %.2f s"
                      % (no_sei["wall"], full["wall"] - no_sei["wall"]))
            print("ratio to floor      %.2fx wall (goal %.1fx), %.2fx CPU"
                  % (full["wall"] / floor_wall, args.ratio_goal, mine["cpu"] / floor_cpu))
            if rerun is not None:
                print("rerun / full        %.1f%% (goal under 10%%); rerun / floor %.2fx"
                      % (100.0 * rerun["wall"] / full["wall"], rerun["wall"] / floor_wall))
            print("peak memory         %.1f MB (goal under %.0f MB)" % (mb(full["pss"]), args.rss_goal_mb))
            for name, run in (("first", full), ("rerun", rerun), ("--no-sei", no_sei)):
                if run is not None and (run["status"] != 0 or run["err"].strip()):
                    print("--- %s run stderr (last lines)" % name)
                    print("\n".join(run["err"].strip().splitlines()[-12:]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
