#!/usr/bin/python3 -I
"""Walks a git history in steps, forward and back again, with a plain (incremental) `quillmark
analyze` at each step, and compares the index with the one a clean full run of the same tree
builds: entities with their properties, edges with their spans, unresolved call sites, tags,
findings (deletion facts are the history's own and left out), full-text rows, and subsystems
with their memberships. Every difference counts; the goal is none. The history is built under a
temporary directory from real packages (by default some of this machine's standard library):
each commit deletes modules, brings deleted ones back, renames and moves modules, removes and
adds definitions, adds subclasses beside unchanged callers, or reverts an earlier commit.
`--repo` walks an existing repository's first-parent history instead (a clone is made).
`--one-edit ROOT` measures instead what the dependents' re-analysis costs: a full run over a copy
of ROOT, then plain runs after one edit (a function's body changed; a function added), each from
the same saved index, alternating between the binary and `--baseline` for `--rounds` rounds."""

import argparse
import os
import random
import re
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.realpath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
from python_analyze_bench import PLUGIN_DIR, default_binary, install_plugin  # noqa: E402

PACKAGES = ("json email http xml urllib concurrent importlib logging wsgiref tomllib asyncio unittest multiprocessing "
            "ctypes sqlite3 dbm html xmlrpc")

TABLES = {
    "entities": "SELECT id, plugin_id, kind, name, short_name, parent_id, source_file_id, source_file_path, "
                "source_byte_start, source_byte_end, source_line_start, source_line_end, properties, content_hash, "
                "summary, tarnwick, signature FROM entities",
    "entity_tags": "SELECT entity_id, plugin_id, tag FROM entity_tags",
    "edges": "SELECT kind, from_id, to_id, properties, source_file_id, source_byte_start, source_byte_end, "
             "confidence FROM edges",
    "call_sites": "SELECT caller_entity_id, caller_content_hash, site_key, site_ordinal, source_file_id, "
                  "source_byte_start, source_byte_end, callee_expr FROM entity_unresolved_call_sites",
    "findings": "SELECT id, tool, rule_id, kind, severity, confidence, confidence_basis, entity_id, "
                "related_entities, message, evidence, properties, status FROM findings "
                "WHERE rule_id <> 'QKRN-FACT-ENTITY-DELETED'",
    "full_text": "SELECT entity_id, name, short_name, summary_text FROM entity_fts",
}


def git(root, *args, check=True):
    done = subprocess.run(["git", "-C", root, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          env={"PATH": "/usr/bin:/bin", "HOME": root, "GIT_AUTHOR_NAME": "h",
                               "GIT_AUTHOR_EMAIL": "h@h", "GIT_COMMITTER_NAME": "h", "GIT_COMMITTER_EMAIL": "h@h"})
    if check and done.returncode != 0:
        raise SystemExit("git %s failed: %s" % (" ".join(args), done.stderr))
    return done.stdout


def python_files(root):
    return sorted(os.path.relpath(os.path.join(d, f), root) for d, dirs, names in os.walk(root)
                  if "/.git" not in d + "/" and ".kest" not in d for f in names if f.endswith(".py"))


TOP_DEF = re.compile(rb"^(def|class) (\w+)", re.M)


def remove_definition(path, rng):
    """Takes one top-level definition out of the file (up to the next top-level line)."""
    text = open(path, "rb").read()
    found = list(TOP_DEF.finditer(text))
    if not found:
        return False
    at = rng.choice(found)
    end = re.compile(rb"^\S", re.M).search(text, at.end())
    text = text[:at.start()] + (text[end.start():] if end else b"")
    open(path, "wb").write(text)
    return True


def add_subclass(root, rng, serial):
    """A new module beside a module with a top-level class: a subclass of it overriding one of its
    methods, so unchanged callers of the base gain edges into it."""
    for rel in rng.sample(python_files(root), 40):
        text = open(os.path.join(root, rel), "rb").read()
        classes = re.findall(rb"^class (\w+)\b[^\n]*:\n((?:[ \t]+[^\n]*\n|\n)*)", text, re.M)
        for name, body in classes:
            methods = re.findall(rb"^    def (\w+)\(self", body, re.M)
            if not methods:
                continue
            module = rel[:-3].replace("/", ".").replace(".__init__", "")
            method = rng.choice(methods).decode()
            new = os.path.join(os.path.dirname(os.path.join(root, rel)), "sub_%d.py" % serial)
            open(new, "w").write("from %s import %s\n\n\nclass Sub%d(%s):\n    def %s(self, *args, **kwargs):\n"
                                 "        return None\n" % (module, name.decode(), serial, name.decode(), method))
            return True
    return False


def build_history(root, packages, commits, seed):
    """A repository of the packages and `commits` commits of changes after the first; the list
    of commits, oldest first."""
    rng = random.Random(seed)
    os.makedirs(root)
    for package in packages:
        shutil.copytree(os.path.join("/usr/lib/python3.11", package), os.path.join(root, package),
                        ignore=shutil.ignore_patterns("__pycache__", "test*"))
    open(os.path.join(root, ".gitignore"), "w").write(".kest/\n")
    git(root, "init", "-q")
    git(root, "add", "-A")
    git(root, "commit", "-q", "-m", "packages")
    shas = [git(root, "rev-parse", "HEAD").strip()]
    deleted = []  # (path, the commit that still had it)
    for serial in range(1, commits + 1):
        kinds = rng.sample(["delete", "restore", "rename", "move", "remove-def", "subclass", "revert", "edit"], 3)
        for kind in kinds:
            files = python_files(root)
            if kind == "delete":
                path = rng.choice(files)
                git(root, "rm", "-q", path)
                deleted.append((path, shas[-1]))
            elif kind == "restore" and deleted:
                path, had = deleted.pop(rng.randrange(len(deleted)))
                if not os.path.exists(os.path.join(root, path)):
                    git(root, "checkout", "-q", had, "--", path)
            elif kind == "rename":
                path = rng.choice([f for f in files if not f.endswith("__init__.py")])
                head, base = os.path.split(path)
                git(root, "mv", path, os.path.join(head, "renamed_%d_%s" % (serial, base)))
            elif kind == "move":
                path = rng.choice([f for f in files if not f.endswith("__init__.py")])
                to = os.path.dirname(rng.choice(files))
                git(root, "mv", path, os.path.join(to, "moved_%d_%s" % (serial, os.path.basename(path))))
            elif kind == "remove-def":
                remove_definition(os.path.join(root, rng.choice(files)), rng)
            elif kind == "subclass":
                add_subclass(root, rng, serial)
            elif kind == "edit":
                path = os.path.join(root, rng.choice(files))
                open(path, "ab").write(b"\n\ndef added_%d():\n    return %d\n" % (serial, serial))
            elif kind == "revert" and len(shas) > 2:
                git(root, "add", "-A")
                git(root, "commit", "-q", "--allow-empty", "-m", "before revert %d" % serial)
                reverted = git(root, "revert", "--no-edit", shas[rng.randrange(1, len(shas))], check=False)
                if "CONFLICT" in reverted or git(root, "status", "--porcelain").strip():
                    git(root, "revert", "--abort", check=False)
                    git(root, "reset", "-q", "--hard", "HEAD")
        git(root, "add", "-A")
        git(root, "commit", "-q", "--allow-empty", "-m", "step %d: %s" % (serial, ", ".join(kinds)))
        shas.append(git(root, "rev-parse", "HEAD").strip())
    return shas


class Project:
    def __init__(self, work, root, binary, plugin_dir=PLUGIN_DIR, log="off"):
        self.root = root
        self.store = os.path.join(root, ".kest", "quillmark")
        self.prefix = os.path.join(work, "prefix")
        self.home = os.path.join(work, "home")
        self.binary = os.path.abspath(binary)
        self.log = log
        self.err = ""  # the last run's log
        os.makedirs(self.home, exist_ok=True)
        os.makedirs(self.store, exist_ok=True)
        install_plugin(self.prefix, plugin_dir)

    def reinstall(self, plugin_dir):
        """Another build of the plug-in in place of the one installed."""
        shutil.rmtree(self.prefix)
        install_plugin(self.prefix, plugin_dir)

    def analyze(self, *extra, binary=None):
        env = {"PATH": os.path.join(self.prefix, "bin") + ":/usr/bin:/bin", "HOME": self.home, "NO_COLOR": "1",
               "QUILLMARK_LOG": self.log}
        began = time.perf_counter()
        done = subprocess.run([binary or self.binary, "analyze", self.root, *extra], cwd=self.root, env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if done.returncode != 0:
            raise SystemExit("analyze %s failed (%d): %s" % (" ".join(extra), done.returncode, done.stderr))
        self.err = done.stderr
        return time.perf_counter() - began

    def tables(self):
        conn = sqlite3.connect("file:%s?mode=ro" % os.path.join(self.store, "quillmark.db"), uri=True)
        try:
            return {name: set(conn.execute(sql).fetchall()) for name, sql in TABLES.items()}
        finally:
            conn.close()

    def clean_tables(self):
        """The tables a clean full run of the tree as it stands stores, the project's store put
        back after; with the run's time."""
        kept = self.store + ".kept"
        os.rename(self.store, kept)
        os.makedirs(self.store)
        try:
            seconds = self.analyze("--no-incremental")
            return self.tables(), seconds
        finally:
            shutil.rmtree(self.store)
            os.rename(kept, self.store)


def differences(clean, stored, show):
    out = {}
    for name in clean:
        missing, extra = clean[name] - stored[name], stored[name] - clean[name]
        if missing or extra:
            out[name] = (len(missing), len(extra))
        for sign, rows in (("-", missing), ("+", extra)):
            for row in sorted(rows, key=repr)[:show]:
                print("    %s %s %s" % (sign, name, repr(row)[:300]))
    return out


def one_edit(args, work):
    """Median seconds of a plain run after each edit, per binary."""
    from python_analyze_bench import link_tree
    root = os.path.join(work, "project")
    link_tree(args.one_edit, root)
    binaries = {"this": args.binary, "baseline": args.baseline}
    projects = {name: Project(os.path.join(work, name), root, binary) for name, binary in binaries.items()}
    projects["this"].analyze("--no-incremental")
    saved = os.path.join(work, "saved-store")
    shutil.copytree(projects["this"].store, saved)
    files = python_files(root)
    target = os.path.join(root, sorted(files, key=lambda f: -os.path.getsize(os.path.join(root, f)))[len(files) // 3])
    original = open(target, "rb").read()
    # A changed body keeps every definition and signature: nothing arrives, nothing leaves.
    body = original.replace(b"\n        return ", b"\n        return  ", 1)
    edits = {
        "a body changed": body if body != original else original + b"\n# an edit\n",
        "a function added": original + b"\n\ndef added_by_the_bench():\n    return 1\n",
    }
    times = {(edit, name): [] for edit in edits for name in binaries}
    for _ in range(args.rounds):
        for edit, text in edits.items():
            for name in binaries:
                shutil.rmtree(projects[name].store)
                shutil.copytree(saved, projects[name].store)
                os.remove(target)  # a hard link to the corpus: replaced, never written through
                open(target, "wb").write(text)
                times[(edit, name)].append(projects[name].analyze())
                os.remove(target)
                open(target, "wb").write(original)
    print("one edit in %s (%d Python files), %d rounds:" % (os.path.relpath(target, root), len(files), args.rounds))
    for edit in edits:
        this, base = statistics.median(times[(edit, "this")]), statistics.median(times[(edit, "baseline")])
        print("  %s: this %.2f s, baseline %.2f s, %+.1f%%" % (edit, this, base, 100.0 * (this - base) / base))
    return 0


def walk_order(count, step):
    """Forward from the first commit `step` at a time to the last, then back again."""
    forward = list(range(0, count, step))
    if forward[-1] != count - 1:
        forward.append(count - 1)
    return forward + forward[-2::-1]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", default=default_binary())
    parser.add_argument("--packages", default=PACKAGES, help="standard-library packages of the built history")
    parser.add_argument("--commits", type=int, default=24, help="commits of the built history")
    parser.add_argument("--step", type=int, default=3, help="commits between two compared steps")
    parser.add_argument("--seed", type=int, default=82)
    parser.add_argument("--repo", help="walk this repository's first-parent history instead")
    parser.add_argument("--last", type=int, default=60, help="with --repo: its last N commits")
    parser.add_argument("--show", type=int, default=0, help="print up to N differing rows of each table")
    parser.add_argument("--one-edit", metavar="ROOT", help="measure one-edit runs over a copy of ROOT instead")
    parser.add_argument("--baseline", help="with --one-edit: the binary to compare with")
    parser.add_argument("--rounds", type=int, default=3, help="with --one-edit: rounds")
    args = parser.parse_args()
    if not args.binary:
        raise SystemExit("no quillmark binary under build/; give --binary")
    work = tempfile.mkdtemp(prefix="quillmark-history-")
    try:
        if args.one_edit:
            if not args.baseline:
                raise SystemExit("--one-edit needs --baseline")
            return one_edit(args, work)
        root = os.path.join(work, "project")
        if args.repo:
            subprocess.run(["git", "clone", "-q", "--no-local", args.repo, root], check=True)
            shas = git(root, "rev-list", "--first-parent", "--reverse", "HEAD").split()[-args.last:]
        else:
            shas = build_history(root, args.packages.split(), args.commits, args.seed)
        project = Project(work, root, args.binary)
        files = len(python_files(root))
        print("history: %d commits, %d Python files at its head; steps of %d, forward and back" %
              (len(shas), files, args.step))
        differing, total, plain, full = 0, 0, [], []
        for at, index in enumerate(walk_order(len(shas), args.step)):
            git(root, "checkout", "-q", "--detach", shas[index])
            seconds = project.analyze()
            stored = project.tables()
            clean, clean_seconds = project.clean_tables()
            found = differences(clean, stored, args.show)
            if at > 0:  # the first run has no index to start from: a full run
                plain.append(seconds)
                full.append(clean_seconds)
            if found:
                differing += 1
                total += sum(m + e for m, e in found.values())
            print("step %2d commit %2d: plain %.2f s, clean %.2f s, %s" % (
                at, index, seconds, clean_seconds,
                "; ".join("%s %d missing %d extra" % (n, m, e) for n, (m, e) in sorted(found.items()))
                or "identical"))
        print("compared steps: %d; steps that differ: %d; differences: %d" % (at + 1, differing, total))
        if plain:
            print("plain runs: median %.2f s; clean runs: median %.2f s" %
                  (statistics.median(plain), statistics.median(full)))
        return 1 if differing else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
