#!/usr/bin/python3 -I
"""A plain (incremental) `quillmark analyze` after the Python plug-in changed, against a clean run
of the same tree. A full run over a copy of a corpus (Django by default) with an earlier build of
the plug-in (this one with one rule changed: the bases it resolves are not recorded), then the
current build installed in its place and a plain run, compared table by table with a clean full
run; every difference counts, the goal is none. `--no-code-table` strips the manifest's [code]
table from both builds, so that the host sees the same manifest and executable and nothing of the
code: the plain run then keeps what the earlier build found (the fault the fingerprint mends).
Then `--rounds` plain runs of the unchanged tree, each from the same saved index, alternating
with `--baseline` when given: what the check costs a run where nothing changed."""

import argparse
import os
import re
import shutil
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.realpath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
from history_walk import TABLES, Project, differences  # noqa: E402
from python_analyze_bench import PLUGIN_DIR, default_binary, link_tree  # noqa: E402

DJANGO = "/usr/lib/python3/dist-packages/django"
# The earlier build's one rule: a resolved base records no inherits_from edge.
RULE = 'if outcome == RESOLVED:\n                add_edge("inherits_from", '
EARLIER_RULE = 'if False:\n                add_edge("inherits_from", '
ANALYSED_AGAIN = "plugin code not known to have made the stored facts; analysing all its files again"


def plugin_build(work, name, earlier, code_table):
    """A copy of the plug-in's sources; `earlier` with the rule changed, and without the [code]
    table unless `code_table`."""
    build = os.path.join(work, name)
    shutil.copytree(PLUGIN_DIR, build, ignore=shutil.ignore_patterns("__pycache__", "tests"))
    if earlier:
        emit = os.path.join(build, "quillmark_python", "emit.py")
        text = open(emit).read()
        if text.count(RULE) != 1:
            raise SystemExit("the rule to change is not in %s once" % emit)
        open(emit, "w").write(text.replace(RULE, EARLIER_RULE))
    if not code_table:
        manifest = os.path.join(build, "plugin.toml")
        text = re.sub(r"(?m)^(#[^\n]*\n)*\[code\]\nfiles = [^\n]*\n\n", "", open(manifest).read())
        if "[code]" in text:
            raise SystemExit("the [code] table of %s was not stripped" % manifest)
        open(manifest, "w").write(text)
    return build


def timed_reruns(project, baseline, rounds):
    """Median seconds of a plain run of the unchanged tree, per binary, each from the same saved
    index (a baseline's run records no fingerprint, which would send the next run's files back)."""
    saved = project.store + ".saved"
    shutil.copytree(project.store, saved)
    binaries = {"this": project.binary}
    if baseline:
        binaries["baseline"] = os.path.abspath(baseline)
    times = {name: [] for name in binaries}
    for _ in range(rounds):
        for name, binary in binaries.items():
            shutil.rmtree(project.store)
            shutil.copytree(saved, project.store)
            seconds = project.analyze(binary=binary)
            if "all plugin files unchanged" not in project.err:
                raise SystemExit("the unchanged tree was analysed again by %s" % name)
            times[name].append(seconds)
    return {name: statistics.median(values) for name, values in times.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", default=default_binary())
    parser.add_argument("--corpus", default=DJANGO)
    parser.add_argument("--no-code-table", action="store_true", help="both builds without the [code] table")
    parser.add_argument("--show", type=int, default=0, help="print up to N differing rows of each table")
    parser.add_argument("--rounds", type=int, default=0, help="timed plain runs of the unchanged tree")
    parser.add_argument("--baseline", help="with --rounds: the binary to compare with")
    args = parser.parse_args()
    if not args.binary:
        raise SystemExit("no quillmark binary: build one or pass --binary")
    work = tempfile.mkdtemp(prefix="quillmark-plugin-change-")
    try:
        code_table = not args.no_code_table
        earlier = plugin_build(work, "earlier", True, code_table)
        current = plugin_build(work, "current", False, code_table)
        root = os.path.join(work, "project")
        link_tree(args.corpus, root)
        project = Project(work, root, args.binary, earlier, log="info")
        full = project.analyze("--no-incremental")
        before = project.tables()
        project.reinstall(current)
        plain = project.analyze()
        again = ANALYSED_AGAIN in project.err
        stored = project.tables()
        clean, _ = project.clean_tables()
        print("%s, [code] table %s: full run with the earlier build %.1f s, plain run with the current one "
              "%.1f s (%s)" % (args.corpus, "kept" if code_table else "stripped", full, plain,
                               "all files again" if again else "files skipped"))
        for name in TABLES:
            counts = (name, len(before[name]), len(stored[name]), len(clean[name]))
            print("  %-12s earlier %7d  plain %7d  clean %7d" % counts)
        differ = differences(clean, stored, args.show)
        for name, (missing, extra) in differ.items():
            print("  %s differs: %d rows missing, %d extra" % (name, missing, extra))
        print("  %d tables differ" % len(differ))
        if args.rounds:
            medians = timed_reruns(project, args.baseline, args.rounds)
            line = ", ".join("%s %.3f s" % (name, value) for name, value in medians.items())
            print("plain run of the unchanged tree, median of %d: %s" % (args.rounds, line))
        return 1 if differ and code_table else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
