#!/usr/bin/python3 -I
"""Kills `quillmark analyze` with SIGKILL at random moments over a copy of real packages (by default
some 300 files of this machine's standard library) and checks that the next plain run leaves the
index exactly as a clean full run does: entities, edges of every kind, subsystems, findings,
unresolved call sites, identities and the prior-index snapshot, table by table. One kind of kill
falls in a plain run over a history of changes since the completed run (files renamed in place,
moved to another package and deleted, a function renamed with its uses): there the graph must be
the clean full run's over the changed tree (identities and findings then hold the history, so
they are left out)."""

import argparse
import json
import os
import random
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.realpath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
from python_analyze_bench import default_binary, install_plugin, link_tree  # noqa: E402

PACKAGES = ("json email http asyncio xml urllib multiprocessing concurrent importlib unittest logging ctypes "
            "distutils sqlite3 tomllib wsgiref lib2to3")

# The lasting columns of every table the graph lives in (run ids and times left out; identities
# by what they bind, since a first run killed mints them under the next run's id).
TABLES = {
    "entities": "SELECT id, plugin_id, kind, name, short_name, parent_id, source_file_id, source_file_path, "
                "source_byte_start, source_byte_end, source_line_start, source_line_end, properties, content_hash, "
                "summary, tarnwick, first_seen_commit, last_seen_commit, signature FROM entities",
    "entity_tags": "SELECT entity_id, plugin_id, tag FROM entity_tags",
    "edges": "SELECT kind, from_id, to_id, properties, source_file_id, source_byte_start, source_byte_end, "
             "confidence FROM edges",
    "findings": "SELECT id, tool, tool_version, rule_id, kind, severity, confidence, confidence_basis, entity_id, "
                "related_entities, message, evidence, properties, supports, supported_by, status, "
                "suppression_reason, brindlet_issue_id FROM findings",
    "call_sites": "SELECT caller_entity_id, caller_content_hash, site_key, site_ordinal, source_file_id, "
                  "source_byte_start, source_byte_end, callee_expr FROM entity_unresolved_call_sites",
    "sei_bindings": "SELECT current_locator, body_hash, signature, status FROM sei_bindings",
    "sei_lineage": "SELECT event, old_locator, new_locator FROM sei_lineage",
    "prior_index": "SELECT locator, body_hash, signature FROM sei_prior_index",
    "full_text": "SELECT entity_id, name, short_name, summary_text FROM entity_fts",
    # Entities whose full-text row is missing or not theirs: none, in every graph.
    "full_text_misses": "SELECT e.id FROM entities e LEFT JOIN entity_fts f ON f.rowid = e.rowid "
                        "WHERE f.entity_id IS NOT e.id",
    "triggers": "SELECT name, sql FROM sqlite_master WHERE type = 'trigger'",
    # The indexes a killed run had dropped are built again by the next open.
    "indexes": "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL",
}


# What a history changes by design: the identities it carried, orphaned or minted, and the
# deletion facts of what went.
HISTORY_KEEPS = ("findings", "sei_bindings", "sei_lineage")


def graph(store, leave_out=()):
    conn = sqlite3.connect("file:%s?mode=ro" % os.path.join(store, "quillmark.db"), uri=True)
    try:
        return {name: sorted(conn.execute(sql).fetchall(), key=repr) for name, sql in TABLES.items()
                if name not in leave_out}
    finally:
        conn.close()


def summary(tables):
    subsystems = sum(1 for row in tables["entities"] if row[2] == "subsystem")
    return "%d entities, %d edges, %d subsystems, %d findings" % (
        len(tables["entities"]), len(tables["edges"]), subsystems, len(tables["findings"]))


def differences(expected, actual):
    out = []
    for name in expected:
        if expected[name] != actual[name]:
            want, got = set(expected[name]), set(actual[name])
            out.append("%s: %d missing, %d extra" % (name, len(want - got), len(got - want)))
    return out


class Project:
    def __init__(self, work, packages, binary):
        self.root = os.path.join(work, "project")
        self.store = os.path.join(self.root, ".kest", "quillmark")
        self.prefix = os.path.join(work, "prefix")
        self.home = os.path.join(work, "home")
        self.binary = binary
        os.makedirs(self.root)
        os.makedirs(self.home)
        for package in packages:
            link_tree(os.path.join("/usr/lib/python3.11", package), os.path.join(self.root, package))
        install_plugin(self.prefix)
        self.progress = os.path.join(work, "progress.json")

    def env(self):
        return {"PATH": os.path.join(self.prefix, "bin") + ":/usr/bin:/bin", "HOME": self.home, "NO_COLOR": "1",
                "QUILLMARK_LOG": "off"}

    def command(self, extra):
        return [self.binary, "analyze", self.root, "--progress-file", self.progress, *extra]

    def analyze(self, *extra):
        began = time.perf_counter()
        done = subprocess.run(self.command(extra), cwd=self.root, env=self.env(), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if done.returncode != 0:
            raise SystemExit("analyze %s failed (%d): %s" % (" ".join(extra), done.returncode, done.stderr))
        return time.perf_counter() - began

    def killed(self, delay, *extra):
        """The run killed after `delay` seconds: where it was (the phase its progress file last
        showed, the files answered, and whether its run row was committed), or None with the
        run's own time when it ended before the kill."""
        if os.path.exists(self.progress):
            os.remove(self.progress)
        began = time.perf_counter()
        child = subprocess.Popen(self.command(extra), cwd=self.root, env=self.env(), stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            child.wait(delay)
            return None, time.perf_counter() - began
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()
        return self.where_killed(), delay

    def where_killed(self):
        try:
            with open(self.progress) as handle:
                progress = json.load(handle)
        except (OSError, ValueError):
            return "before any progress"
        phase = progress.get("phase", "?")
        if phase == "analyzing":
            return "analyzing, %s of %s files" % (progress.get("processed_files"), progress.get("total_files"))
        if phase != "clustering":
            return phase
        # The progress file says nothing after clustering begins; the run row tells whether the
        # commit came before the kill (the passes after it then were running).
        try:
            conn = sqlite3.connect("file:%s?mode=ro" % os.path.join(self.store, "quillmark.db"), uri=True)
            try:
                status = conn.execute("SELECT status FROM runs ORDER BY started_at DESC LIMIT 1").fetchone()
            finally:
                conn.close()
        except sqlite3.Error:
            status = None
        if status and status[0] == "completed":
            return "committed, in the passes after the commit"
        return "clustering, before the commit"

    def reset_store(self, saved=None):
        shutil.rmtree(self.store, ignore_errors=True)
        if saved:
            shutil.copytree(saved, self.store)
        else:
            os.makedirs(self.store)


def edited_files(root, count, rng):
    files = sorted(os.path.join(d, f) for d, _, names in os.walk(root) if ".kest" not in d
                   for f in names if f.endswith(".py"))
    return rng.sample(files, min(count, len(files)))


def rewrite(path, content):
    os.remove(path)  # a hard link to the corpus: replaced, never written through
    with open(path, "wb") as handle:
        handle.write(content)


class History:
    """Changes made to the tree between two runs, and undone after: `count` modules renamed in
    place, as many moved into another package and as many deleted, and one top-level function
    renamed with every use of its name in its module."""

    def __init__(self, root, rng, count):
        self.root = root
        files = sorted(os.path.join(d, f) for d, _, names in os.walk(root) if ".kest" not in d
                       for f in names if f.endswith(".py") and f != "__init__.py")
        picked = rng.sample(files, 3 * count + 1)
        self.trash = os.path.join(os.path.dirname(root), "history-trash")
        self.moves = []
        for i, path in enumerate(picked[:3 * count]):
            base = os.path.basename(path)
            if i < count:
                target = os.path.join(os.path.dirname(path), "renamed_" + base)
            elif i < 2 * count:
                target = os.path.join(os.path.dirname(picked[(i + 1) % (3 * count)]), "moved_%d_%s" % (i, base))
            else:
                target = os.path.join(self.trash, "%d_%s" % (i, base))
            self.moves.append((path, target))
        self.edited = picked[-1]
        self.original = open(self.edited, "rb").read()
        names = re.findall(rb"^def ([A-Za-z_][A-Za-z0-9_]*)\(", self.original, re.M)
        self.renamed = re.sub(rb"\b%s\b" % names[0], names[0] + b"_renamed", self.original) if names else \
            self.original + b"\ndef added_by_the_history():\n    return 1\n"

    def apply(self):
        os.makedirs(self.trash, exist_ok=True)
        for source, target in self.moves:
            os.rename(source, target)
        rewrite(self.edited, self.renamed)

    def undo(self):
        rewrite(self.edited, self.original)
        for source, target in reversed(self.moves):
            os.rename(target, source)

    def describe(self):
        count = len(self.moves) // 3
        return "%d renamed, %d moved, %d deleted, a function renamed in %s" % (
            count, count, count, os.path.relpath(self.edited, self.root))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--quillmark", default=default_binary())
    parser.add_argument("--kills", type=int, default=20)
    parser.add_argument("--packages", default=PACKAGES)
    parser.add_argument("--seed", type=int, default=47)
    parser.add_argument("--history", type=int, default=4,
                        help="modules renamed, moved and deleted (each) by the history kind of kill")
    args = parser.parse_args()
    if not args.quillmark:
        raise SystemExit("no built quillmark found; pass --quillmark")
    rng = random.Random(args.seed)
    with tempfile.TemporaryDirectory() as work:
        project = Project(work, args.packages.split(), os.path.realpath(args.quillmark))
        files = sum(1 for d, _, names in os.walk(project.root) for f in names if f.endswith(".py"))
        os.makedirs(project.store)
        full_time = project.analyze("--no-incremental")
        expected = graph(project.store)
        completed = os.path.join(work, "completed-store")
        shutil.copytree(project.store, completed)
        print("%d files; clean full run %.2f s: %s" % (files, full_time, summary(expected)), flush=True)

        # A plain run over edited files, timed once, for the third kind of kill below.
        edits = edited_files(project.root, 20, rng)
        originals = {path: open(path, "rb").read() for path in edits}

        def edit():
            for path in edits:
                os.remove(path)  # a hard link to the corpus: replaced, never written through
                with open(path, "wb") as handle:
                    # A comment only: the edits change every file's hash and none of its
                    # names, so the killed run rewrites their rows without a name to retire.
                    handle.write(originals[path] + b"\n# touched by the kill check\n")

        def undo():
            for path, content in originals.items():
                os.remove(path)
                with open(path, "wb") as handle:
                    handle.write(content)

        edit()
        incremental_time = project.analyze()
        undo()
        project.reset_store(completed)

        # The history: its clean graph, and a plain run over it from the completed index, unkilled.
        history = History(project.root, rng, args.history)
        history.apply()
        project.reset_store()
        project.analyze("--no-incremental")
        expected_history = graph(project.store, HISTORY_KEEPS)
        project.reset_store(completed)
        history_time = project.analyze()
        diff = differences(expected_history, graph(project.store, HISTORY_KEEPS))
        history.undo()
        project.reset_store(completed)
        print("history (%s): clean full run %s; plain run %.2f s: %s" % (
            history.describe(), summary(dict(expected_history, findings=[])), history_time,
            "identical" if not diff else "; ".join(diff)), flush=True)

        kinds = [
            ("first run", full_time, lambda: project.reset_store(), ()),
            ("full run after a completed one", full_time, lambda: project.reset_store(completed),
             ("--no-incremental",)),
            ("plain run over 20 edits, undone after the kill", incremental_time,
             lambda: (project.reset_store(completed), edit()), ()),
            ("plain run over the history", history_time,
             lambda: (project.reset_store(completed), history.apply()), ()),
        ]
        # A run's own time varies with the load: a kill drawn past the end of the run is drawn
        # again below the time that run took, so that every one of the N is a real kill.
        estimate = [duration for _, duration, _, _ in kinds]
        same = redrawn = 0
        for i in range(args.kills):
            kind = i % len(kinds)
            name, _, prepare, extra = kinds[kind]
            while True:
                prepare()
                delay = rng.uniform(0.05, estimate[kind])
                where, took = project.killed(delay, *extra)
                if "undone" in name:
                    undo()
                if where is not None:
                    break
                if "history" in name:
                    history.undo()
                redrawn += 1
                estimate[kind] = min(estimate[kind], took)
            project.analyze()
            if "history" in name:
                diff = differences(expected_history, graph(project.store, HISTORY_KEEPS))
                history.undo()
            else:
                diff = differences(expected, graph(project.store))
            same += not diff
            print("%2d. %-48s killed at %5.2f s (%s): %s" % (i + 1, name, delay, where,
                                                           "identical" if not diff else "; ".join(diff)),
                  flush=True)
        print("%d kill points drawn again, past the end of their run" % redrawn)
        print("%d of %d graphs identical to the clean full run's; load average %.1f %.1f %.1f" % (
            (same, args.kills) + os.getloadavg()))
        return 0 if same == args.kills else 1


if __name__ == "__main__":
    sys.exit(main())
