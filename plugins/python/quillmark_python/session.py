"""The JSON-RPC session with the host: initialize, initialized, analyze_file per file,
shutdown, exit. Every request gets an answer; nothing a file contains can end the session,
and the process leaves on `exit` or at the end of its input. While the host has not written
its next request, the answer for the file it will most likely ask for next is prepared."""

from __future__ import annotations

import gc
import json
import os
import sys
import warnings

from . import ONTOLOGY_VERSION, PLUGIN_NAME, VERSION
from .analyzer import Analyzer, encoded_answer, file_stat
from .forks import widen_pipe
from .pool import AnswerPool, keep_freed_memory, worker_count
from .responses import error_response, result_body, result_response
from .wire import FdReader, FrameError, SkippedFrame, read_frame, write_frame

PARSE_ERROR, INVALID_REQUEST, METHOD_NOT_FOUND, INVALID_PARAMS, INTERNAL_ERROR = (
    -32700, -32600, -32601, -32602, -32603)
NOT_INITIALIZED = -32002
# Answers prepared ahead and not yet asked for.
MAX_AHEAD = 2
MAX_AHEAD_BYTES = 1 << 20


def _python_version():
    # What platform.python_version() reads off sys.version, without the import (a twentieth of
    # the plug-in's start-up).
    return sys.version.split()[0]


class _ParamsError(Exception):
    pass


class Exit(Exception):
    def __init__(self, status):
        super().__init__(status)
        self.status = status


class Session:
    def __init__(self, keep_fds=()):
        self.analyzer = None
        self.pool = None          # worker processes answering files ahead, when there are any
        self.shut_down = False
        self.handled = 0
        self.keep_fds = keep_fds  # descriptors worker processes must not hold
        self.ahead = {}           # file path -> (its status when read, encoded result)
        self.predicted = None     # the file the host is expected to ask for next
        self.sequential = True    # the host has been asking in walk order

    def close(self) -> None:
        if self.pool is not None:
            self.pool.close()
            self.pool = None

    def handle(self, body: bytes | str) -> bytes | None:
        """The response body for one frame body, or None for a notification."""
        try:
            message = json.loads(body)
        except (ValueError, RecursionError) as error:
            return error_response(None, PARSE_ERROR, "parse error: %s" % error)
        if not isinstance(message, dict):
            return error_response(None, INVALID_REQUEST, "invalid request: not an object")
        method = message.get("method")
        has_id = "id" in message
        request_id = message.get("id")
        if not isinstance(method, str):
            if not has_id:
                return None
            return error_response(request_id, INVALID_REQUEST, "invalid request: no method")
        params = message.get("params")
        if params is None:
            params = {}
        if not has_id:
            if method == "exit":
                raise Exit(0 if self.shut_down else 1)
            return None
        if not isinstance(params, dict):
            return error_response(request_id, INVALID_PARAMS, "invalid params: not an object")
        try:
            if method == "initialize":
                return result_response(request_id, self.initialize(params))
            if method == "analyze_file":
                return self.analyze_file(request_id, params)
            if method == "shutdown":
                self.shut_down = True
                self.close()
                return result_response(request_id, None)
            return error_response(request_id, METHOD_NOT_FOUND,
                                  "method not found: %s" % method[:200])
        except Exit:
            raise
        except _ParamsError as error:
            return error_response(request_id, INVALID_PARAMS, "invalid params: %s" % error)
        except Exception as error:  # the session outlives any fault of one request
            gc.collect()
            return error_response(request_id, INTERNAL_ERROR,
                                  "internal error: %s: %s" % (type(error).__name__, error))

    def initialize(self, params: dict) -> dict:
        root = params.get("project_root")
        if not isinstance(root, str) or not root:
            raise _ParamsError("project_root must be a non-empty string")
        self.close()
        self.ahead.clear()
        self.analyzer = Analyzer(root)
        workers = worker_count()
        if workers > 0 and len(self.analyzer.order) > 1:
            self.pool = AnswerPool(self.analyzer, workers, self.keep_fds)
            self.analyzer.facts = self.pool  # read once no worker is left
        else:
            keep_freed_memory()  # this process analyses every file itself
        self.predicted = self.analyzer.next_after(None)
        return {"name": PLUGIN_NAME, "version": VERSION, "ontology_version": ONTOLOGY_VERSION,
                "capabilities": {"python_version": _python_version(),
                                 "indexed_modules": len(self.analyzer.project.paths)}}

    def analyze_file(self, request_id: object, params: dict) -> bytes:
        if self.analyzer is None:
            return error_response(request_id, NOT_INITIALIZED,
                                  "not initialized: send initialize first")
        if self.shut_down:
            return error_response(request_id, INVALID_REQUEST,
                                  "invalid request: shutdown was requested")
        path = params.get("file_path")
        if not isinstance(path, str) or not path:
            return error_response(request_id, INVALID_PARAMS,
                                  "invalid params: file_path must be a non-empty string")
        self.handled += 1
        if self.handled % 4096 == 0:
            gc.collect()  # only caught exceptions leave cycles behind; they are rare
        self.sequential = path == self.predicted
        made = None
        if self.pool is not None and self.pool.workers:
            made = self.pool.answer(path, lambda: file_stat(path))
        if made is not None:
            body, error = made
            if error is not None:
                return error_response(request_id, INTERNAL_ERROR, "internal error: " + error)
        else:
            ready = self.ahead.pop(path, None)
            if ready is not None and ready[0] == file_stat(path):
                body = ready[1]
            else:
                body = encoded_answer(self.analyzer, path)
        self.predicted = self.analyzer.next_after(path)
        return result_body(request_id, body)

    def work_ahead(self, fd: int) -> bool:
        """Prepares the answer for the file the host should ask for next; False when there is
        nothing worth doing (no session, the host not walking in order, already prepared).
        With workers, serves them until the host's next request (on `fd`) comes."""
        if self.pool is not None and self.pool.workers:
            self.pool.idle(fd)
            return False
        path = self.predicted
        if (self.analyzer is None or self.shut_down or not self.sequential or path is None
                or path in self.ahead):
            return False
        status = file_stat(path)
        if status is None or status[0] > MAX_AHEAD_BYTES:
            return False  # a large file would hold up whatever the host asks next
        try:
            body = encoded_answer(self.analyzer, path)
        except Exception:
            gc.collect()
            self.sequential = False
            return False
        self.ahead[path] = (status, body)
        while len(self.ahead) > MAX_AHEAD:
            del self.ahead[next(iter(self.ahead))]
        return True


def serve(stdin_fd: int = 0) -> int:
    """Runs the session over the standard streams; returns the process exit status."""
    gc.disable()  # the extractor's data holds no reference cycles; collections run explicitly
    warnings.simplefilter("ignore")
    stdout = os.fdopen(os.dup(1), "wb")
    # An answer then goes into the pipe whole while the host is still taking the last one, and
    # the session is back serving its workers instead of waiting on the host.
    widen_pipe(stdout.fileno())
    # Anything printed by accident goes to standard error, never into the protocol stream.
    os.dup2(2, 1)
    sys.stdout = sys.stderr
    session = Session(keep_fds=(stdout.fileno(),))
    try:
        return _serve_frames(session, FdReader(stdin_fd), stdout)
    finally:
        session.close()


def _serve_frames(session, reader, stdout):
    while True:
        try:
            if not reader.input_waiting() and session.work_ahead(reader.fd):
                continue
            body = read_frame(reader)
        except SkippedFrame as skipped:
            _write(stdout, error_response(None, INVALID_REQUEST, "invalid request: %s" % skipped))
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
