"""The JSON-RPC session with the host: initialize, initialized, analyze_file per file,
shutdown, exit. Every request gets an answer; nothing a file contains can end the session,
and the process leaves on `exit` or at the end of its input."""

import gc
import json
import os
import platform
import sys
import warnings

from . import ONTOLOGY_VERSION, PLUGIN_NAME, VERSION
from .analyzer import Analyzer
from .emit import finding
from .wire import FrameError, SkippedFrame, encode, read_frame, write_frame

# The host refuses frames above 8 MiB; answers stay below this with room to spare.
RESPONSE_BUDGET = 8_000_000

PARSE_ERROR, INVALID_REQUEST, METHOD_NOT_FOUND, INVALID_PARAMS, INTERNAL_ERROR = (
    -32700, -32600, -32601, -32602, -32603)
NOT_INITIALIZED = -32002


class _ParamsError(Exception):
    pass


class Exit(Exception):
    def __init__(self, status):
        super().__init__(status)
        self.status = status


class Session:
    def __init__(self):
        self.analyzer = None
        self.shut_down = False
        self.handled = 0

    def handle(self, body):
        """The response body for one frame body, or None for a notification."""
        try:
            message = json.loads(body)
        except (ValueError, RecursionError) as error:
            return _error(None, PARSE_ERROR, "parse error: %s" % error)
        if not isinstance(message, dict):
            return _error(None, INVALID_REQUEST, "invalid request: not an object")
        method = message.get("method")
        has_id = "id" in message
        request_id = message.get("id")
        if not isinstance(method, str):
            return _error(request_id, INVALID_REQUEST, "invalid request: no method") if has_id else None
        params = message.get("params")
        if params is None:
            params = {}
        if not has_id:
            if method == "exit":
                raise Exit(0 if self.shut_down else 1)
            return None
        if not isinstance(params, dict):
            return _error(request_id, INVALID_PARAMS, "invalid params: not an object")
        try:
            if method == "initialize":
                return _result(request_id, self.initialize(params))
            if method == "analyze_file":
                return self.analyze_file(request_id, params)
            if method == "shutdown":
                self.shut_down = True
                return _result(request_id, None)
            return _error(request_id, METHOD_NOT_FOUND, "method not found: %s" % method[:200])
        except Exit:
            raise
        except _ParamsError as error:
            return _error(request_id, INVALID_PARAMS, "invalid params: %s" % error)
        except Exception as error:  # the session outlives any fault of one request
            gc.collect()
            return _error(request_id, INTERNAL_ERROR, "internal error: %s: %s" % (type(error).__name__, error))

    def initialize(self, params):
        root = params.get("project_root")
        if not isinstance(root, str) or not root:
            raise _ParamsError("project_root must be a non-empty string")
        self.analyzer = Analyzer(root)
        return {"name": PLUGIN_NAME, "version": VERSION, "ontology_version": ONTOLOGY_VERSION,
                "capabilities": {"python_version": platform.python_version(),
                                 "indexed_modules": len(self.analyzer.project.paths)}}

    def analyze_file(self, request_id, params):
        if self.analyzer is None:
            return _error(request_id, NOT_INITIALIZED, "not initialized: send initialize first")
        if self.shut_down:
            return _error(request_id, INVALID_REQUEST, "invalid request: shutdown was requested")
        path = params.get("file_path")
        if not isinstance(path, str) or not path:
            return _error(request_id, INVALID_PARAMS, "invalid params: file_path must be a non-empty string")
        self.handled += 1
        if self.handled % 4096 == 0:
            gc.collect()  # only caught exceptions leave cycles behind; they are rare
        try:
            result = self.analyzer.analyze(path)
        except MemoryError:
            self.analyzer.infos.clear()
            self.analyzer.pending.clear()
            self.analyzer.pending_weight = 0
            gc.collect()
            result = _bare(finding("EXTRACTION-ERROR", "out of memory while analysing the file"))
        return fit_response(request_id, result)


def fit_response(request_id, result):
    """The response body, cut down to the frame budget when the file yields too much: the
    entities first, in order, then the edges between kept entities, then the call sites."""
    body = encode({"jsonrpc": "2.0", "id": request_id, "result": result})
    if len(body) <= RESPONSE_BUDGET:
        return body
    budget = RESPONSE_BUDGET - 65536
    kept_entities, used = _take(result["entities"], budget)
    ids = {e["id"] for e in kept_entities}
    edges = [e for e in result["edges"] if e["from_id"] in ids and e["to_id"] in ids
             or (e["kind"] == "imports" and e["from_id"] in ids)]
    kept_edges, used_edges = _take(edges, budget - used)
    sites = [s for s in result["stats"]["unresolved_call_sites"] if s["caller_entity_id"] in ids]
    kept_sites, _ = _take(sites, budget - used - used_edges)
    dropped = (len(result["entities"]) - len(kept_entities), len(result["edges"]) - len(kept_edges),
               len(result["stats"]["unresolved_call_sites"]) - len(kept_sites))
    result["entities"] = kept_entities
    result["edges"] = kept_edges
    result["stats"]["unresolved_call_sites"] = kept_sites
    result["findings"] = result["findings"][:99] + [finding(
        "RESULT-TRUNCATED",
        "result cut to fit one frame: %d entities, %d edges and %d call sites left out" % dropped,
        dropped_entities=dropped[0], dropped_edges=dropped[1], dropped_call_sites=dropped[2])]
    return encode({"jsonrpc": "2.0", "id": request_id, "result": result})


def _take(records, budget):
    kept = []
    used = 0
    for record in records:
        size = len(encode(record)) + 1
        if used + size > budget:
            break
        kept.append(record)
        used += size
    return kept, used


def _bare(*findings):
    return {"entities": [], "edges": [], "findings": list(findings),
            "stats": {"unresolved_call_sites_total": 0, "unresolved_call_sites": []}}


def _result(request_id, result):
    return encode({"jsonrpc": "2.0", "id": request_id, "result": result})


def _error(request_id, code, message):
    return encode({"jsonrpc": "2.0", "id": request_id, "error": {"code": code, "message": message[:4000]}})


def serve(stdin=None, stdout=None):
    """Runs the session over the standard streams; returns the process exit status."""
    gc.disable()  # the extractor's data holds no reference cycles; collections run explicitly
    warnings.simplefilter("ignore")
    if stdin is None:
        stdin = sys.stdin.buffer
    if stdout is None:
        stdout = os.fdopen(os.dup(1), "wb")
        # Anything printed by accident goes to standard error, never into the protocol stream.
        os.dup2(2, 1)
        sys.stdout = sys.stderr
    session = Session()
    while True:
        try:
            body = read_frame(stdin)
        except SkippedFrame as skipped:
            _write(stdout, _error(None, INVALID_REQUEST, "invalid request: %s" % skipped))
            continue
        except FrameError as error:
            sys.stderr.write("quillmark-plugin-python: %s; stopping\n" % error)
            return 1
        except OSError:
            return 1
        if body is None:
            return 0
        try:
            response = session.handle(body)
        except Exit as leave:
            return leave.status
        if response is not None and not _write(stdout, response):
            return 1


def _write(stdout, body):
    try:
        write_frame(stdout, body)
        return True
    except (OSError, ValueError):
        return False
