#!/usr/bin/python3 -I
"""A first run refused before its plug-in loop (an unconfirmed --allow-unredacted-secrets), with
the fixture plug-in started ahead of the walk and never answering "initialize", against the same
refusal with the fixture well-behaved (it ends at the end of its input): the run must end the
plug-in's group at once rather than wait out the reap's grace (5 s) for a process that will not
end by itself."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.realpath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
from python_analyze_bench import SOURCE, default_binary  # noqa: E402


def fixture_plugin() -> str:
    """The most recently built fixture plug-in under build/."""
    build = os.path.join(SOURCE, "build")
    found = [os.path.join(build, name, "tests", "fixture-plugin") for name in os.listdir(build)]
    found = [p for p in found
             if os.access(os.path.join(p, "bin", "quillmark-plugin-fixture"), os.X_OK)]
    if not found:
        sys.exit("no built fixture plug-in under build/")
    return max(found, key=os.path.getmtime)


def project(base: str, mode: str, fixture: str) -> dict:
    """A project with a secret in .env and its store, and the fixture plug-in in `mode`."""
    root = os.path.join(base, "root")
    os.makedirs(os.path.join(root, ".kest", "quillmark"))
    with open(os.path.join(root, "a.fx"), "w") as out:
        out.write("import a\n")
    with open(os.path.join(root, ".env"), "w") as out:
        out.write("AWS=AKIAIOSFODNN7EXAMPLE\n")
    prefix = os.path.join(base, "prefix")
    os.makedirs(os.path.join(prefix, "bin"))
    shutil.copy(os.path.join(fixture, "bin", "quillmark-plugin-fixture"),
                os.path.join(prefix, "bin"))
    manifests = os.path.join("share", "quillmark", "plugins", "fixture")
    share = os.path.join(prefix, manifests)
    os.makedirs(share)
    shutil.copy(os.path.join(fixture, manifests, "plugin.toml"), share)
    with open(os.path.join(share, "fixture-mode"), "w") as out:
        out.write(mode)
    home = os.path.join(base, "home")
    os.makedirs(home)
    path = os.path.join(prefix, "bin") + ":/usr/bin:/bin"
    return {"root": root, "env": {"PATH": path, "HOME": home, "QUILLMARK_LOG": "off"}}


def refused_run(binary: str, where: dict) -> float:
    """Seconds the refused run took."""
    started = time.monotonic()
    done = subprocess.run([binary, "analyze", "--allow-unredacted-secrets", where["root"]],
                          env=where["env"], stdin=subprocess.DEVNULL, capture_output=True)
    elapsed = time.monotonic() - started
    if done.returncode != 78:
        sys.exit(f"expected exit status 78, got {done.returncode}: "
                 f"{done.stderr.decode(errors='replace')}")
    return elapsed


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("--quillmark", default=default_binary())
    args = parser.parse_args()
    fixture = fixture_plugin()
    modes = {"well-behaved plug-in": "",
             "plug-in that never answers": "initialize hang\ngrandchild 3600\n"}
    times = {label: [] for label in modes}
    with tempfile.TemporaryDirectory() as base:
        places = {label: project(os.path.join(base, str(n)), mode, fixture)
                  for n, (label, mode) in enumerate(modes.items())}
        for _ in range(args.rounds):
            for label, where in places.items():
                times[label].append(refused_run(args.quillmark, where))
    for label, runs in times.items():
        runs.sort()
        p95 = runs[min(len(runs) - 1, int(len(runs) * 0.95))]
        print(f"{label}: p50 {statistics.median(runs) * 1000:.0f} ms, p95 {p95 * 1000:.0f} ms, "
              f"max {runs[-1] * 1000:.0f} ms")


if __name__ == "__main__":
    main()
