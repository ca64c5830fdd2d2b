#!/usr/bin/python3 -I
"""Runs two builds of the Python plug-in over one corpus the way the analyzer drives it and
compares their analyze_file replies byte for byte, each reply's latency field left out (it is
the only part that may differ between two runs of one build). Prints the number of replies
that differ and the first differing bytes of the first few; exits 1 when any differ."""

import argparse
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.realpath(__file__))
sys.path.insert(0, HERE)
from python_stdlib_bench import PLUGIN, frame, read_raw, source_files  # noqa: E402

_LATENCY = re.compile(rb',?"extractor_parse_latency_ms":\d+')


def dump(plugin, root, files, out_path, workers):
    """Writes one line per file: its reply with the id and the latency left out."""
    env = dict(os.environ)
    if workers is not None:
        env["QUILLMARK_PYTHON_WORKERS"] = str(workers)
    child = subprocess.Popen([plugin], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    request = 0

    def call(method, params):
        nonlocal request
        request += 1
        child.stdin.write(frame({"jsonrpc": "2.0", "method": method, "params": params, "id": request}))
        child.stdin.flush()
        return read_raw(child.stdout)

    with open(out_path, "wb") as out:
        call("initialize", {"protocol_version": "1.0", "project_root": root})
        child.stdin.write(frame({"jsonrpc": "2.0", "method": "initialized", "params": {}}))
        for path in files:
            body = call("analyze_file", {"file_path": path})
            body = _LATENCY.sub(b"", body.split(b',"result":', 1)[-1])
            out.write(path.encode("utf-8", "surrogateescape") + b"\t" + body + b"\n")
        call("shutdown", {})
        child.stdin.write(frame({"jsonrpc": "2.0", "method": "exit", "params": {}}))
        child.stdin.close()
    if child.wait() != 0:
        raise RuntimeError("%s exited with status %d" % (plugin, child.returncode))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("root")
    parser.add_argument("--before", required=True,
                        help="the plug-in executable to compare against, or a dump (.replies) kept earlier")
    parser.add_argument("--after", default=PLUGIN, help="defaults to this tree's plug-in")
    parser.add_argument("--workers", type=int, help="QUILLMARK_PYTHON_WORKERS for both runs")
    parser.add_argument("--keep", help="directory to keep both dumps in")
    parser.add_argument("--show", type=int, default=3, help="differing replies to show")
    args = parser.parse_args()
    root = os.path.realpath(args.root)
    files = source_files(root)
    directory = args.keep or tempfile.mkdtemp(prefix="plugin-replies-")
    os.makedirs(directory, exist_ok=True)
    dumps = []
    for label, plugin in (("before", args.before), ("after", args.after)):
        if plugin.endswith(".replies"):
            dumps.append(plugin)
            continue
        path = os.path.join(directory, label + ".replies")
        dump(plugin, root, files, path, args.workers)
        dumps.append(path)
    differing = 0
    with open(dumps[0], "rb") as first, open(dumps[1], "rb") as second:
        for a, b in zip(first, second):
            if a == b:
                continue
            differing += 1
            if differing <= args.show:
                at = next(i for i in range(min(len(a), len(b)) + 1) if i == min(len(a), len(b)) or a[i] != b[i])
                print("differs: %s" % a.split(b"\t", 1)[0].decode("utf-8", "replace"))
                print("  before: %r" % a[max(0, at - 80):at + 120])
                print("  after:  %r" % b[max(0, at - 80):at + 120])
    print("%d files, %d replies differ (dumps in %s)" % (len(files), differing, directory))
    if not args.keep:
        for path in dumps:
            if path.startswith(directory):
                os.unlink(path)
        os.rmdir(directory)
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
