"""One session's analysis state: the project's module index, the first-pass facts of the modules
seen so far, and the analysis of one requested file. A module another file imports is read
once; its facts wait, within a memory budget, until the host asks for that module itself."""

from __future__ import annotations

import gc
import math
import os
import pickle
import time
from collections import OrderedDict
from typing import TYPE_CHECKING

from .collect import collect_module, module_only
from .emit import MAX_ID_BYTES, build_result, finding
from .model import ModuleInfo
from .project import ProjectIndex, module_name_for
from .resolve import Resolver
from .responses import bare_result, fit_result, unread_result
from .packaging_files import PackagingFiles
from .source_file import file_digest, read_source, source_digest
from .source_scan import SourceScan

if TYPE_CHECKING:
    from .frame import ResultFrame

# Larger files are indexed as a bare module: parsing them could take more memory than the
# plug-in is allowed.
MAX_SOURCE_BYTES = 10 * 1024 * 1024
# First-pass facts of modules read for their names and not yet asked for by the host, kept
# pickled (compact) up to this many bytes; beyond it the oldest are read again when asked for.
MAX_PENDING_BYTES = 64 * 1024 * 1024
# Working alone, the process keeps such facts whole, as read, for files of up to this many
# source bytes in all (their pickles are about as large as the source; the objects several
# times that): pickling them and reading them back was a tenth of a run. Past it they wait
# pickled.
MAX_WHOLE_PENDING_BYTES = 16 * 1024 * 1024


class Analyzer:
    def __init__(self, root):
        self.root = os.path.normpath(root)
        packaging = PackagingFiles.read(self.root)
        self.project = ProjectIndex.build(self.root, packaging)
        self.infos = {}
        # module name -> (first-pass facts, pickled or whole; their size)
        self.pending = OrderedDict()
        self.pending_bytes = 0
        self.whole_bytes = 0          # source bytes of the facts in `pending` kept whole
        self.failed = {}              # module name -> why reading it ended a worker process
        # In a worker process: the pickled size of the module facts it holds.
        self.held_bytes = 0
        # Facts read for other modules, then replaced by their file's own.
        self.replaced = []
        self.current = None
        order = self.project.walk_order()
        # Read before any worker starts, so that every worker shares it.
        self.scan = SourceScan.build(self.root, order, self.project.find_module,
                                     packaging=packaging)
        self.project.serve_hooked_names(self.scan.import_hooks)
        # Told with the first file in walk order, which every full run analyses.
        self.packaging_findings = [_packaging_finding(problem) for problem in packaging.problems]
        self.resolver = Resolver(self.project, self.load, self.scan)
        # Facts other processes extracted, and the place to leave this one's for them: an object
        # with fetch(name) -> (pickled facts as other modules read them, or None; the reason the
        # module cannot be read, or None) and publish(name, those facts pickled, its whole
        # first-pass facts pickled or None). None when this process works alone.
        self.facts = None
        self.order = [path for _, path in order]
        self.order_index = {path: i for i, path in enumerate(self.order)}

    def next_after(self, path: str | None) -> str | None:
        """The file after `path` in walk order (the first one for None), or None."""
        index = -1 if path is None else self.order_index.get(path)
        if index is None or index + 1 >= len(self.order):
            return None
        return self.order[index + 1]

    def module_of(self, path: str) -> str:
        """The module name an analysis of `path` answers for."""
        name = self.project.name_for_path(path)
        if name is None:
            base = os.path.basename(path)
            name = module_name_for(base) or base
        return name

    def forget(self) -> None:
        """Drops every module's facts, after memory ran out."""
        # What modules learnt of one another (their lookups) refers both ways; with those
        # memories gone the facts are freed as they are dropped, without a collection.
        for info in self.infos.values():
            info.lookups = {}
        for info in self.replaced:
            info.lookups = {}
        self.replaced = []
        self.infos.clear()
        self.pending.clear()
        self.pending_bytes = 0
        self.whole_bytes = 0
        self.held_bytes = 0

    def obtain(self, name: str, path: str) -> ModuleInfo:
        """The first-pass facts of a file."""
        reason = self.failed.get(name)
        if reason is not None:
            return _failed(ModuleInfo(name, path), "extraction_error", reason)
        return self.first_pass(name, path)

    # -- modules other files refer to --------------------------------------------------------

    def load(self, name: str) -> ModuleInfo | None:
        current = self.current
        if current is not None and current.name == name:
            return current
        info = self.infos.get(name)
        if info is not None:
            return info
        path = self.project.path_of(name)
        if path is None:
            return None
        facts = self.facts
        if facts is not None:
            shared, reason = facts.fetch(name)
            if shared is not None:
                try:
                    info = pickle.loads(shared)
                except Exception:
                    info = None
                if info is not None and info.path == path:
                    self.infos[name] = info
                    self.held_bytes += len(shared)
                    return info
            elif reason is not None:
                self.failed[name] = reason
        info = self.obtain(name, path)
        self.infos[name] = info
        if info.heavy and facts is None:
            size = info.stat[0] if info.stat is not None else 0
            if self.whole_bytes + size <= MAX_WHOLE_PENDING_BYTES:
                # Other modules read a copy holding what drop_heavy would keep; the facts
                # stay as read for the file's own turn.
                self.infos[name] = dropped = info.dropped()
                self._keep(name, info, size)
                return dropped
        if info.heavy:
            try:
                blob = pickle.dumps(info, 5)
            except Exception:
                blob = None
            info.drop_heavy()  # what other modules read stays; the rest waits pickled
            if facts is not None:
                shared = _pickled(info)
                self.held_bytes += len(shared or b"")
                facts.publish(name, shared, blob)
            elif blob is not None:
                self._keep(name, blob, len(blob))
        return info

    def _keep(self, name, facts, size):
        self.pending[name] = (facts, size)
        self.pending_bytes += size
        if type(facts) is not bytes:
            self.whole_bytes += size
        while self.pending_bytes > MAX_PENDING_BYTES and self.pending:
            self._forget_pending(self.pending.popitem(last=False)[1])

    def _forget_pending(self, entry):
        self.pending_bytes -= entry[1]
        if type(entry[0]) is not bytes:
            self.whole_bytes -= entry[1]

    def keep_pending(self, name: str, blob: bytes) -> None:
        """Whole first-pass facts of a module read elsewhere, for when its file is asked for."""
        self.pending[name] = (blob, len(blob))
        self.pending_bytes += len(blob)

    def take_pending(self, name: str, path: str) -> ModuleInfo | None:
        entry = self.pending.pop(name, None)
        if entry is None:
            return None
        self._forget_pending(entry)
        info = entry[0]
        if type(info) is bytes:
            try:
                info = pickle.loads(info)
            except Exception:
                return None
        return info if info.path == path else None

    def first_pass(self, name: str, path: str) -> ModuleInfo:
        info = ModuleInfo(name, path)
        try:
            status = os.stat(path)
            info.stat = (status.st_size, status.st_mtime_ns)
            if status.st_size > MAX_SOURCE_BYTES:
                info.status = "too_large"
                info.error = ("source is %d bytes, over the %d-byte limit"
                              % (status.st_size, MAX_SOURCE_BYTES), None, None)
                # The bare module is this file's answer only while it stays too large: the
                # host is told which bytes were weighed.
                info.digest = file_digest(path)
                module_only(info)
                return info
            source = read_source(path, status.st_size, MAX_SOURCE_BYTES)
        except OSError as error:
            info.status = "read_error"
            info.error = (error.strerror or str(error), None, None)
            module_only(info)
            return info
        info.digest = source_digest(source)
        try:
            return collect_module(name, path, source, info, self.project.relative(path), self.scan)
        except (MemoryError, RecursionError) as error:
            return _failed(info, "extraction_error", "%s while extracting" % type(error).__name__)
        except Exception as error:  # an input the extractor does not expect must not end a session
            return _failed(info, "extraction_error", "%s: %s" % (type(error).__name__, error))

    # -- the requested file ------------------------------------------------------------------

    def analyze(self, file_path: str) -> ResultFrame | dict:
        began = time.perf_counter()
        path = os.path.normpath(file_path)
        name = self.module_of(path)
        findings = list(self.packaging_findings) if self.order and path == self.order[0] else []
        if ":" in name or len(("python:module:" + name).encode("utf-8")) > MAX_ID_BYTES:
            findings.append(finding(
                "UNADDRESSABLE-MODULE",
                "module name %r cannot form an entity id; file not indexed" % name[:200]))
            return _empty(findings)
        owner = self.project.path_of(name)
        if owner is not None and owner != path and path.lower().endswith(".pyi") \
                and not owner.lower().endswith(".pyi"):
            return _empty(findings)  # a stub beside its module: the module is indexed instead

        info = self.take_pending(name, path) if owner == path else None
        fresh = info is None
        if fresh:
            info = self.obtain(name, path)
        if not fresh and info.stat is not None and info.stat != file_stat(path):
            info = self.first_pass(name, path)  # changed since it was read ahead
            fresh = True
        if owner == path:
            earlier = self.infos.get(name)
            if earlier is not None and earlier is not info and self.facts is not None:
                self.replaced.append(earlier)
            self.infos[name] = info
            if fresh and self.facts is not None:
                # Other processes may read this module's names while its own answer is made.
                shared = _pickled(info.dropped())
                self.held_bytes += len(shared or b"")
                self.facts.publish(name, shared, None)
        self.current = info
        if info.status == "read_error":
            # Nothing is known of a file that cannot be read, not even that it still exists;
            # the answer says it was made from no bytes, so that none is stored as the file's.
            self.current = None
            return unread_result(_empty(findings + _status_findings(info)))
        try:
            findings.extend(_status_findings(info))
            if name in self.project.shared_names:
                info.shared_name = True
            try:
                result = build_result(info, self.resolver, file_path, findings)
            except (MemoryError, RecursionError, Exception) as error:
                _failed(info, "extraction_error", "%s: %s" % (type(error).__name__, error))
                findings = findings + _status_findings(info)
                result = build_result(info, self.resolver, file_path, findings)
        finally:
            self.current = None
            info.drop_heavy()
        elapsed = time.perf_counter() - began
        result.stats["extractor_parse_latency_ms"] = max(1, math.ceil(elapsed * 1000))
        return result


def encoded_answer(analyzer: Analyzer, path: str) -> bytes:
    """The encoded analyze_file result for one file, within one frame."""
    try:
        return fit_result(analyzer.analyze(path))
    except MemoryError:
        analyzer.forget()
        gc.collect()
        return fit_result(unread_result(bare_result(
            finding("EXTRACTION-ERROR", "out of memory while analysing the file"))))


def _packaging_finding(problem):
    return finding("PACKAGING-UNREAD",
                   "packaging file %s %s; what it declares (import roots, entry points) is left out"
                   % (problem.name, problem.reason), file=problem.name, reason=problem.reason)


def _pickled(info):
    try:
        return pickle.dumps(info, 5)
    except Exception:
        return None


def file_stat(path: str) -> tuple[int, int] | None:
    try:
        status = os.stat(path)
    except OSError:
        return None
    return (status.st_size, status.st_mtime_ns)


def _failed(info, status, message):
    gc.collect()  # the caught exception's traceback holds reference cycles
    info.status = status
    info.error = (message, None, None)
    module_only(info)
    return info


def _empty(findings):
    return {"entities": [], "edges": [], "findings": findings,
            "stats": {"unresolved_call_sites_total": 0, "unresolved_call_sites": []}}


_STATUS_FINDINGS = {
    "syntax_error": ("PARSE-ERROR", "syntax error"),
    "read_error": ("READ-ERROR", "source file could not be read"),
    "too_large": ("FILE-TOO-LARGE", "source file too large to analyse"),
    "extraction_error": ("EXTRACTION-ERROR", "extraction failed"),
}


def _status_findings(info):
    entry = _STATUS_FINDINGS.get(info.status)
    if entry is None:
        return []
    rule, text = entry
    message, line, column = info.error or ("", None, None)
    where = ""
    if line:
        where = " at line %d" % line + (", column %d" % column if column else "")
    return [finding(rule, "%s%s: %s; only the module is indexed" % (text, where, message),
                    parse_status=info.status, line=line, column=column)]
