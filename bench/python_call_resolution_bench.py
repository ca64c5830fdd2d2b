#!/usr/bin/python3 -I
"""How many of a real corpus's calls between project functions the Python plug-in resolves, held
against jedi's goto-definition: precision and recall of the plug-in's calls edges over the
caller -> callee pairs jedi finds, on a copy of eight standard-library packages.

jedi comes from Debian (`apt-get install python3-jedi`); it is only the yardstick here and the
plug-in never uses it."""

import argparse
import ast
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.realpath(__file__))
sys.path.insert(0, HERE)
from python_stdlib_bench import PLUGIN, frame, read_frame, source_files  # noqa: E402

PACKAGES = ("json", "http", "email", "asyncio", "logging", "urllib", "concurrent", "importlib")
CALLABLE_KINDS = ("function", "method")


def module_name(root, path):
    rel = os.path.relpath(path, root)[:-3].replace(os.sep, ".")
    return rel[:-9] if rel.endswith(".__init__") else rel


def definitions(root, files):
    """(path, line of the def keyword) -> qualified name, and every call site with its
    innermost enclosing function: (path, caller, line, column of the callee's last name)."""
    defs = {}
    sites = []
    for path in files:
        with open(path, "rb") as handle:
            source = handle.read()
        try:
            tree = ast.parse(source, path)
        except SyntaxError:
            continue
        lines = source.splitlines()
        stack = [(tree, module_name(root, path), None)]
        while stack:
            node, qualname, caller = stack.pop()
            for child in ast.iter_child_nodes(node):
                if isinstance(child, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
                    name = qualname + "." + child.name
                    if not isinstance(child, ast.ClassDef):
                        defs.setdefault((path, child.lineno), name)
                    stack.append((child, name, name if not isinstance(child, ast.ClassDef) else None))
                    continue
                if isinstance(child, ast.Call) and caller is not None:
                    func = child.func
                    if isinstance(func, ast.Name):
                        line, column = func.lineno, func.col_offset
                    elif isinstance(func, ast.Attribute):
                        line, column = func.end_lineno, func.end_col_offset - len(func.attr)
                    else:
                        line = None
                    if line is not None:
                        # jedi counts columns in characters, ast in UTF-8 bytes.
                        text = lines[line - 1][:column].decode("utf-8", "replace")
                        sites.append((path, caller, line, len(text)))
                stack.append((child, qualname, caller))
    return defs, sites


def jedi_edges(root, files, defs, sites):
    import jedi  # noqa: PLC0415 (only the reference needs it)
    project = jedi.Project(root, sys_path=[root], smart_sys_path=False)
    edges = set()
    by_file = {}
    for site in sites:
        by_file.setdefault(site[0], []).append(site)
    for path, file_sites in by_file.items():
        with open(path, encoding="utf-8", errors="replace") as handle:
            script = jedi.Script(handle.read(), path=path, project=project)
        for _, caller, line, column in file_sites:
            try:
                found = script.goto(line, column, follow_imports=True)
            except Exception:  # jedi gives up on some inputs; the site counts as unknown
                continue
            for name in found:
                if name.type != "function" or name.module_path is None:
                    continue
                callee = defs.get((str(name.module_path), name.line))
                if callee is not None:
                    edges.add((caller, callee))
    return edges


def plugin_edges(plugin, root, files):
    child = subprocess.Popen([plugin], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    request = [0]

    def call(method, params):
        request[0] += 1
        child.stdin.write(frame({"jsonrpc": "2.0", "method": method, "params": params, "id": request[0]}))
        child.stdin.flush()
        response = read_frame(child.stdout)
        if "error" in response:
            raise RuntimeError("%s failed: %s" % (method, response["error"]))
        return response["result"]

    began = time.perf_counter()
    call("initialize", {"protocol_version": "1.0", "project_root": root})
    child.stdin.write(frame({"jsonrpc": "2.0", "method": "initialized", "params": {}}))
    edges = set()
    implied = {}
    unresolved = 0
    for path in files:
        result = call("analyze_file", {"file_path": path})
        unresolved += result["stats"].get("unresolved_call_sites_total", 0)
        for edge in result["edges"]:
            if edge["kind"] != "calls":
                continue
            source = edge["from_id"].split(":", 2)
            target = edge["to_id"].split(":", 2)
            if source[1] in CALLABLE_KINDS and target[1] in CALLABLE_KINDS:
                # What a call runs besides its callee (an __init__, an override, a getter) is no
                # answer to where the callee is defined, which is all the reference says.
                via = (edge.get("properties") or {}).get("via")
                if via is None:
                    edges.add((source[2], target[2]))
                else:
                    implied.setdefault(via, set()).add((source[2], target[2]))
    call("shutdown", {})
    child.stdin.write(frame({"jsonrpc": "2.0", "method": "exit", "params": {}}))
    child.stdin.close()
    if child.wait() != 0:
        raise RuntimeError("plug-in failed")
    return edges, implied, unresolved, time.perf_counter() - began


def corpus_digest(root, files):
    digest = hashlib.sha256()
    for path in files:
        with open(path, "rb") as handle:
            digest.update(os.path.relpath(path, root).encode() + b"\0" + hashlib.sha256(handle.read()).digest())
    return digest.hexdigest()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("stdlib", nargs="?", default="/usr/lib/python3.11")
    parser.add_argument("--cache", default=os.path.join(tempfile.gettempdir(), "quillmark-jedi-reference.json"),
                        help="jedi's edges, kept between runs of the same corpus (jedi takes minutes)")
    parser.add_argument("--plugin", default=PLUGIN, help="the plug-in executable to measure")
    parser.add_argument("--misses", type=int, default=0, help="print this many missed and extra edges")
    parser.add_argument("--packages", default=",".join(PACKAGES),
                        help="the packages under the root to copy, comma-separated "
                             "(default: the eight standard-library ones)")
    args = parser.parse_args()
    packages = [p for p in args.packages.split(",") if p]
    try:
        import jedi  # noqa: F401
    except ImportError:
        sys.exit("jedi is missing: apt-get install python3-jedi")
    with tempfile.TemporaryDirectory() as work:
        root = os.path.join(work, "corpus")
        os.mkdir(root)
        for package in packages:
            shutil.copytree(os.path.join(args.stdlib, package), os.path.join(root, package),
                            ignore=shutil.ignore_patterns("__pycache__"))
        files = [p for p in source_files(root) if p.endswith(".py")]
        defs, sites = definitions(root, files)
        reference = None
        if os.path.exists(args.cache):
            with open(args.cache) as handle:
                cached = json.load(handle)
            if cached.get("digest") == corpus_digest(root, files):
                reference = {tuple(e) for e in cached["edges"]}
        jedi_time = 0.0
        if reference is None:
            began = time.perf_counter()
            reference = jedi_edges(root, files, defs, sites)
            jedi_time = time.perf_counter() - began
            with open(args.cache, "w") as handle:
                json.dump({"digest": corpus_digest(root, files), "edges": sorted(reference)}, handle)
        found, implied, unresolved, took = plugin_edges(args.plugin, root, files)
    hits = found & reference
    precision = len(hits) / len(found) if found else 0.0
    recall = len(hits) / len(reference) if reference else 0.0
    print("corpus              %s (%s)" % (args.stdlib, ", ".join(packages)))
    print("files               %d, call sites inside functions %d" % (len(files), len(sites)))
    print("reference edges     %d (jedi goto-definition%s)" % (
        len(reference), ", %.0f s" % jedi_time if jedi_time else ", cached"))
    print("plug-in edges       %d between functions and methods, %d unresolved sites, %.2f s" % (
        len(found), unresolved, took))
    print("precision           %.3f (goal at least 0.93)" % precision)
    print("recall              %.3f (goal at least 0.90)" % recall)
    for via, pairs in sorted(implied.items()):
        print("implied (%s)%s %d more pairs, %d of them also reference pairs" % (
            via, " " * max(1, 14 - len(via)), len(pairs - found), len((pairs - found) & reference)))
    for label, edges in (("missed", reference - found), ("extra", found - reference)):
        for edge in sorted(edges)[:args.misses]:
            print("%-7s %s -> %s" % (label, edge[0], edge[1]))


if __name__ == "__main__":
    main()
