#!/usr/bin/python3 -I
"""What an agent is told about the uses of a corpus's code: `quillmark analyze` with the Python
plug-in over a copy of the corpus, then, over `quillmark serve`, the dead-code candidates
(explicit roots, every page) and the callers answer of every function, method and class at the
default tier. Counts the candidates, the callers answers that claim completeness with an empty
list, and prints a seeded sample of candidates with their places, to be checked by hand.

Each program is given with the plug-in it ships with (`--run LABEL=BINARY,PLUGIN_DIR`), so an
older build is measured with its own plug-in."""

import argparse
import json
import os
import random
import shutil
import sqlite3
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.realpath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
from python_analyze_bench import install_plugin, link_tree  # noqa: E402

CODE_KINDS = ("function", "method", "class")
INITIALIZE = {"jsonrpc": "2.0", "id": 0, "method": "initialize",
              "params": {"protocolVersion": "2025-11-25", "capabilities": {},
                         "clientInfo": {"name": "bench", "version": "0"}}}


def serve_calls(binary, project, env, calls):
    """The envelopes of `calls` ((tool, arguments) pairs), in order, from one serve session."""
    lines = [json.dumps(INITIALIZE)]
    for number, (tool, arguments) in enumerate(calls, 1):
        lines.append(json.dumps({"jsonrpc": "2.0", "id": number, "method": "tools/call",
                                 "params": {"name": tool, "arguments": arguments}}))
    done = subprocess.run([binary, "serve", "--path", project], cwd=project, env=env,
                          input=("\n".join(lines) + "\n").encode(), capture_output=True)
    answers = {}
    for line in done.stdout.splitlines():
        message = json.loads(line)
        if message.get("id"):
            text = message["result"]["content"][0]["text"]
            answers[message["id"]] = json.loads(text)
    return [answers.get(number) for number in range(1, len(calls) + 1)]


def survey(label, binary, plugin_dir, corpus, sample_size, seed, listing=None):
    work = tempfile.mkdtemp(prefix="qm-reach-")
    try:
        # The copy keeps the corpus's own name: a package analysed on its own imports itself
        # by it (`from django.db import models` inside django/).
        project = os.path.join(work, "tree", os.path.basename(corpus))
        prefix, home = (os.path.join(work, name) for name in ("prefix", "home"))
        os.makedirs(os.path.dirname(project))
        link_tree(corpus, project)
        install_plugin(prefix, plugin_dir)
        os.makedirs(home)
        os.makedirs(os.path.join(project, ".kest", "quillmark"))
        env = {"PATH": os.path.join(prefix, "bin") + ":/usr/bin:/bin", "HOME": home, "NO_COLOR": "1",
               "QUILLMARK_LOG": "off"}
        run = subprocess.run([binary, "analyze", project], cwd=project, env=env, stdin=subprocess.DEVNULL,
                             capture_output=True, text=True)
        if run.returncode != 0:
            sys.exit("%s: analyze failed (%d): %s" % (label, run.returncode, run.stderr[-2000:]))
        db = sqlite3.connect(os.path.join(project, ".kest", "quillmark", "quillmark.db"))
        places = {row[0]: (row[1], row[2], row[3]) for row in db.execute(
            "SELECT id, kind, source_file_path, source_line_start FROM entities")}
        code = sorted(i for i, (kind, _, _) in places.items() if kind in CODE_KINDS)
        db.close()
        first = serve_calls(binary, project, env, [("entity_dead_list", {"limit": 200})])[0]
        total = first["result"]["page"]["total"]
        pages = [("entity_dead_list", {"limit": 200, "offset": offset}) for offset in range(200, total, 200)]
        dead = [row["entity"]["id"] for row in first["result"]["dead_code"]]
        for envelope in serve_calls(binary, project, env, pages):
            dead += [row["entity"]["id"] for row in envelope["result"]["dead_code"]]
        callers = serve_calls(binary, project, env, [("entity_callers_list", {"id": i}) for i in code])
        empty_complete = sum(1 for envelope in callers if envelope and envelope["ok"]
                             and not envelope["result"]["callers"] and envelope["result"]["traversal_complete"])
        summary = first["result"]["summary"]
        print("%s: %d code entities; dead candidates %d (shielded %d, reachable %d); callers answers "
              "claiming an empty complete list %d of %d" % (
                  label, len(code), total, summary["not_analysed"]["shielded_by_unresolved_calls"],
                  summary["reachable"], empty_complete, len(code)))
        by_kind = {}
        for entity_id in dead:
            kind = places.get(entity_id, ("?",))[0]
            by_kind[kind] = by_kind.get(kind, 0) + 1
        print("    by kind: " + ", ".join("%s %d" % item for item in sorted(by_kind.items())))
        def place(entity_id):
            _, path, line = places.get(entity_id, (None, None, None))
            rel = os.path.relpath(path, project) if path and os.path.isabs(path) else path
            return "%s  %s:%s" % (entity_id, rel, line)

        for entity_id in sorted(random.Random(seed).sample(dead, min(sample_size, len(dead)))):
            print("    " + place(entity_id))
        if listing:
            with open(listing, "w") as out:
                out.writelines(place(entity_id) + "\n" for entity_id in sorted(dead))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("corpus")
    parser.add_argument("--run", action="append", required=True, help="LABEL=BINARY,PLUGIN_DIR")
    parser.add_argument("--sample", type=int, default=20)
    parser.add_argument("--seed", type=int, default=77)
    parser.add_argument("--list", metavar="PREFIX",
                        help="write every candidate with its place to PREFIX-LABEL.txt")
    args = parser.parse_args()
    for run in args.run:
        label, _, rest = run.partition("=")
        binary, _, plugin_dir = rest.partition(",")
        listing = "%s-%s.txt" % (args.list, label) if args.list else None
        survey(label, os.path.realpath(binary), os.path.realpath(plugin_dir), os.path.realpath(args.corpus),
               args.sample, args.seed, listing)


if __name__ == "__main__":
    main()
