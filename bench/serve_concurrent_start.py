#!/usr/bin/python3 -I
"""Starts `quillmark serve` sessions together on one index, as several agent sessions of one
project do (initialize, one tool call, end of input), round after round, and counts the sessions
that fail: a non-zero exit or fewer answers than requests. The index is that of a small copy of
this machine's standard library, analysed once with the Python plug-in."""

import argparse
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.realpath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
from python_analyze_bench import default_binary, install_plugin, link_tree  # noqa: E402

SESSION_INPUT = (
    b'{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},'
    b'"clientInfo":{"name":"bench","version":"0"}}}\n'
    b'{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"entity_find","arguments":{"pattern":"loads"}}}\n')


def env_for(prefix, home):
    return {"PATH": os.path.join(prefix, "bin") + ":/usr/bin:/bin", "HOME": home, "NO_COLOR": "1"}


def one_round(binary, root, env, together):
    """The sessions' failures of one round: (exit status, answers, first line of standard error)."""
    sessions = [subprocess.Popen([binary, "serve", "--path", root], cwd=root, env=env, stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE) for _ in range(together)]
    for session in sessions:
        session.stdin.write(SESSION_INPUT)
        session.stdin.close()
    failures = []
    for session in sessions:
        out, err = session.stdout.read(), session.stderr.read()  # serve's output is small: no pipe fills
        session.wait()
        answers = out.count(b"\n")
        if session.returncode != 0 or answers != 2:
            lines = err.decode("utf-8", "replace").strip().splitlines()
            errors = [line for line in lines if line.startswith("Error:")]
            failures.append((session.returncode, answers, (errors or lines or [""])[-1]))
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--quillmark", default=default_binary())
    parser.add_argument("--together", default="4,32", help="sessions started at once, one figure each")
    parser.add_argument("--sessions", type=int, default=800, help="sessions per figure, in rounds")
    parser.add_argument("--packages", default="json email")
    args = parser.parse_args()
    if not args.quillmark:
        raise SystemExit("no built quillmark found; pass --quillmark")
    binary = os.path.realpath(args.quillmark)
    with tempfile.TemporaryDirectory() as work:
        root, prefix, home = (os.path.join(work, name) for name in ("project", "prefix", "home"))
        os.makedirs(os.path.join(root, ".kest", "quillmark"))
        os.makedirs(home)
        for package in args.packages.split():
            link_tree(os.path.join("/usr/lib/python3.11", package), os.path.join(root, package))
        install_plugin(prefix)
        env = env_for(prefix, home)
        done = subprocess.run([binary, "analyze", root], cwd=root, env={**env, "QUILLMARK_LOG": "off"},
                              stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if done.returncode != 0:
            raise SystemExit("analyze failed (%d): %s" % (done.returncode, done.stderr))
        worst = 0
        for together in (int(n) for n in args.together.split(",")):
            rounds = max(1, args.sessions // together)
            began = time.perf_counter()
            failures = []
            for _ in range(rounds):
                failures += one_round(binary, root, env, together)
            reasons = sorted({reason for _, _, reason in failures})
            print("%2d at once, %d rounds: %d of %d sessions failed (%.1f s)%s" % (
                together, rounds, len(failures), rounds * together, time.perf_counter() - began,
                "".join("\n    " + reason for reason in reasons[:3])))
            worst = max(worst, len(failures))
        print("load average %.1f %.1f %.1f" % os.getloadavg())
        return 1 if worst else 0


if __name__ == "__main__":
    sys.exit(main())
