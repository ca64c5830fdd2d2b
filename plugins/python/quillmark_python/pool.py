"""Answers made ahead of the host's requests in forked worker processes: each worker takes
whole files (the one asked for, then the ones after it in the order the analyzer walks them)
and sends back the encoded answer. The session's process keeps the facts every worker
extracted, as other modules read them, and hands them to any worker that needs them, so that a
module is parsed once whichever workers read its names.

Between the session and a worker run small messages (a length, then one of the records below,
pickled): a Job, a WholeNote or, only to a worker waiting for them, Facts from the session; a
Need, a Publish or a Done from the worker, the Done followed by the answer's bytes as they are
(pickled, they were copied twice more). Large messages go to a worker only when it waits to
read them, so neither side can block the other with a full pipe.

A worker that dies costs at most the files it held: they go to the other workers, and the file
(or the imported module) it was reading when it died once more is reported as a failed
extraction rather than tried again. With no worker left the session answers itself."""

from __future__ import annotations

import ctypes
import gc
import os
import pickle
import select
import signal
import struct
import zlib
from collections import OrderedDict, deque
from typing import TYPE_CHECKING, NamedTuple

from .analyzer import encoded_answer, file_stat
from .forks import (available_processors, close_fd, fork_with_pipes, pipe_bytes, read_exact,
                    widen_pipe, workers_asked, write_all)

if TYPE_CHECKING:
    from typing import Callable

_HEADER = struct.Struct("<I")
MAX_WORKERS = 4
MAX_RESPAWNS = 8
# Answers made ahead and not yet asked for, beyond which the oldest go.
MAX_READY_BYTES = 64 * 1024 * 1024
# Whole first-pass facts of modules read for their names, kept until their own file's turn (in
# their packed size).
# Over a large tree the session held 23 to 37 MB of them at any time, and every worker forked
# after that shares those pages; past this the oldest go and their file is read again.
MAX_WHOLE_BYTES = 16 * 1024 * 1024
# A worker whose resident memory has grown by more than this since it started (the facts of
# the modules it has read, or a huge file leaving the allocator's arenas behind) hands over its
# other files and is replaced. Its heap only ratchets up: the live objects stay bounded, but
# the allocator's arenas fill at the high-water mark and are not given back, so a worker kept
# for the whole run grew by 90 MB over a large tree. A new one costs a fork and the pages of
# the session it touches again (its reference counts copy them).
WORKER_GROWTH_LIMIT = 32 * 1024 * 1024
JOBS_PER_WORKER = 2
# Files read ahead of the host's last request: the least, and what it grows to while the host
# keeps asking for files already handed out (a large file then does not leave the other
# workers idle once they are through the few files after it).
MIN_WINDOW = 16
MAX_WINDOW = 64
# Other modules' facts a worker keeps, in their pickled size (the objects take about seven
# times that); past it they are dropped and read from the session again as needed. The
# override questions read many modules ahead: at 600 KiB the most imported ones were read back
# five to seven times per worker, three fifths of the facts the workers read from the session.
WORKER_FACTS_BYTES = 2 * 1024 * 1024
# Freed memory the C library's heap keeps for the next file, and the size from which a block is
# mapped on its own (both 128 KiB by default, raised only by large blocks freed): each file's
# parse trees and tables were otherwise faulted in afresh, 44% of a worker's page faults.
HEAP_KEPT_BYTES = 4 * 1024 * 1024
_M_TRIM_THRESHOLD, _M_MMAP_THRESHOLD = -1, -3
_PAGE_BYTES = os.sysconf("SC_PAGE_SIZE")
# Messages below this go out with their length in one write; a copy costs less than a call.
_JOINED_BYTES = 64 * 1024
# In a project of this many files or more, pickled facts from PACKED_FROM_BYTES on cross the
# pipes, and wait in the session, compressed: the session holds every module's facts until the
# run ends (66 MB pickled over a 17,000-file tree, a third of that compressed). A worker's facts
# budget still counts them as pickled. Below it they would save a few megabytes for 1% to 2%
# more CPU (about 3.8 KB of facts a file).
PACKED_FROM_FILES = 4096
PACKED_FROM_BYTES = 2048
_PACK_LEVEL = 1
_ZLIB_HEADER = 0x78  # a pickle of protocol 2 or later begins with 0x80


class Job(NamedTuple):
    """A file for the worker to answer."""
    path: str
    name: str                       # its module
    failure: str | None             # why reading the module once ended a worker
    # The module's whole first-pass facts, packed, when they fit the job pipe's share; else
    # whether the worker should ask for them before it reads the file (they are held, or
    # another worker reading the module for its names will publish them).
    whole: bytes | bool


class WholeNote(NamedTuple):
    """The module of a file the worker holds is being read for its names: its whole facts
    will be published, and are to be asked for rather than made again."""
    name: str


class Facts(NamedTuple):
    """The reply to a Need."""
    facts: bytes | None             # the module's facts as other modules read them, packed
    whole: bytes | None             # its whole first-pass facts, packed
    failure: str | None


class Need(NamedTuple):
    """A worker asks for a module's facts: `whole`, its whole first-pass facts, for the
    module's own file."""
    name: str
    whole: bool


class Publish(NamedTuple):
    """The facts of a module a worker read, packed, for the session to hand to other workers."""
    name: str
    facts: bytes | None
    whole: bytes | None


class Done(NamedTuple):
    """A file answered; `size` bytes of encoded answer follow, none when answering failed."""
    path: str
    status: tuple | None            # the file's (size, mtime) when it was read
    size: int | None
    error: str | None
    retiring: bool                  # the worker ends after this answer


def worker_count() -> int:
    """QUILLMARK_PYTHON_WORKERS when set (0 answers every file in the session's process),
    else one fewer than the processors this process may use, at most four."""
    asked = workers_asked()
    if asked is not None:
        return asked
    return max(0, min(MAX_WORKERS, available_processors() - 1))


class _Worker:
    __slots__ = ("pid", "jobs", "results", "in_flight", "reading", "waiting", "inline_bytes")

    def __init__(self, pid, jobs, results):
        self.pid = pid
        self.jobs = jobs          # write end
        self.results = results    # read end
        # Whole facts up to this size go inside a job: the pipe then holds the job queued
        # behind the one being read, and the notes, without the session ever blocking on it.
        self.inline_bytes = pipe_bytes(jobs) // 4
        self.in_flight = []       # paths, in the order sent
        self.reading = None       # the module it was told to extract itself, until it says more
        self.waiting = None       # the module whose facts it waits for while another reads it


class AnswerPool:
    def __init__(self, analyzer, workers, keep_fds=()):
        self.analyzer = analyzer
        self.order = analyzer.order
        self.position = analyzer.order_index
        self.least_window = max(MIN_WINDOW, 4 * workers)
        self.window = self.least_window
        self.step = max(1, workers)
        self.keep_fds = keep_fds
        self.workers = []
        self.facts = {}               # module name -> its facts as other modules read them, packed
        self.whole = OrderedDict()    # module name -> its whole first-pass facts, packed
        self.whole_bytes = 0
        # module name -> workers waiting for its facts while another worker reads it
        self.waiting = {}
        self.failed = {}              # module name -> why it ended a worker
        self.struck = set()           # module names a worker died reading once
        self.ready = OrderedDict()    # path -> (status when read, answer, error)
        self.ready_bytes = 0
        self.assigned = {}            # path -> the worker answering it
        self.urgent = deque()         # paths asked for and not yet handed out
        self.next = 0                 # index in `order` of the next file to hand out
        self.limit = 0                # index in `order` the read-ahead stops before
        self.respawns = 0
        self.packing = len(self.order) >= PACKED_FROM_FILES
        for _ in range(workers):
            if not self._spawn():
                break

    # -- the session's side ------------------------------------------------------------------

    def answer(self, path: str, current_status: Callable[[], tuple | None]
               ) -> tuple[bytes | None, str | None] | None:
        """(answer, error) for `path`, made by a worker (waiting for it); None when no worker
        is left to make it."""
        if path not in self.assigned and path not in self.ready:
            self.urgent.appendleft(path)
        self._requested(path)
        while True:
            ready = self.ready.pop(path, None)
            if ready is not None:
                self.ready_bytes -= _size(ready)
                if ready[0] == current_status():
                    return ready[1], ready[2]
                # Changed since it was read ahead: answered again.
            if path not in self.assigned:
                if not self.workers:
                    return None
                if path not in self.urgent:
                    self.urgent.appendleft(path)
                self._fill()
            self._collect()  # for its answer, or for a worker to take it

    def idle(self, fd: int) -> None:
        """Serves the workers until `fd` (the host's requests) is readable or none is busy."""
        while any(w.in_flight for w in self.workers):
            if self._collect(fd):
                return

    def fetch(self, name: str) -> tuple[bytes | None, str | None]:
        """For the session's own analyzer, once no worker is left."""
        return unpacked(self.facts.get(name)), self.failed.get(name)

    def publish(self, name: str, facts: bytes | None, whole: bytes | None) -> None:
        if facts is not None:
            self.facts[name] = packed(facts) if self.packing else facts

    def close(self) -> None:
        """Ends the workers at once: they hold nothing but answers made ahead."""
        for worker in self.workers:
            close_fd(worker.jobs)
            close_fd(worker.results)
            try:
                os.kill(worker.pid, signal.SIGKILL)
            except OSError:
                pass
        for worker in self.workers:
            try:
                os.waitpid(worker.pid, 0)
            except OSError:
                pass
        self.workers = []

    def _requested(self, path):
        """The host asked for `path`: keep the workers busy with the files after it."""
        index = self.position.get(path)
        if index is None:
            return
        if not index < self.next <= index + 1 + self.window:
            self.next = index + 1  # the host jumped (an incremental run skips unchanged files)
            self.window = self.least_window
        else:
            self.window = min(self.window + self.step, MAX_WINDOW)
        self.limit = min(index + 1 + self.window, len(self.order))
        position = self.position
        for skipped in [p for p in self.ready if position.get(p, index) < index]:
            self.ready_bytes -= _size(self.ready.pop(skipped))  # made ahead, passed over
        self._fill()

    def _fill(self):
        """Gives every worker files up to its share: those asked for first, then the files
        after the last one asked for."""
        for worker in sorted(self.workers, key=lambda w: len(w.in_flight)):
            while len(worker.in_flight) < JOBS_PER_WORKER:
                path = self._next_path()
                if path is None:
                    return
                if not self._send_job(worker, path):
                    break

    def _next_path(self):
        while self.urgent:
            path = self.urgent.popleft()
            if path not in self.assigned and path not in self.ready:
                return path
        while self.next < self.limit and self.ready_bytes < MAX_READY_BYTES:
            path = self.order[self.next]
            self.next += 1
            if path not in self.assigned and path not in self.ready:
                return path
        return None

    def _send_job(self, worker, path):
        name = self.analyzer.module_of(path)
        # Whether the worker should ask for the module's whole facts before reading the file:
        # they are held, or another worker reading the module for its names will publish them.
        whole = name in self.whole or any(w.reading == name for w in self.workers)
        blob = self.whole.get(name)
        if blob is not None and len(blob) <= worker.inline_bytes:
            whole = blob  # saves the worker asking for them
        message = Job(path, name, self.failed.get(name), whole)
        if not self._send(worker, message):
            self.urgent.appendleft(path)
            return False
        if whole is blob:
            del self.whole[name]
            self.whole_bytes -= len(blob)
        worker.in_flight.append(path)
        self.assigned[path] = worker
        return True

    def _send(self, worker, message):
        data = pickle.dumps(message, 5)
        try:
            write_all(worker.jobs, _HEADER.pack(len(data)) + data)
        except OSError:
            self._lost(worker)
            return False
        return True

    def _collect(self, fd=None):
        """Waits for the next messages of the busy workers and takes them; True when `fd`
        became readable instead."""
        while True:
            busy = {w.results: w for w in self.workers if w.in_flight}
            if not busy:
                return False
            watched = list(busy) if fd is None else [fd] + list(busy)
            try:
                readable, _, _ = select.select(watched, [], [])
            except InterruptedError:
                continue
            for result in readable:
                worker = busy.get(result)
                if worker is not None and worker in self.workers:
                    self._receive(worker)
            self._fill()
            return fd is not None and fd in readable

    def _receive(self, worker):
        try:
            message = pickle.loads(_read_message(worker.results))
            kind = type(message)
        except Exception:
            self._lost(worker)
            return
        worker.reading = None
        if kind is Need:
            name = message.name
            if message.whole:
                blob = self.whole.pop(name, None)
                if blob is not None:
                    self.whole_bytes -= len(blob)
                self._send(worker, Facts(None, blob, None))
                return
            if name not in self.facts and name not in self.failed \
                    and self._being_read(name, worker):
                # Another worker is reading the module now and makes nothing else first: its
                # facts come sooner than a second reading would make them.
                self.waiting.setdefault(name, []).append(worker)
                worker.waiting = name
                return
            self._send_facts(worker, name)
        elif kind is Publish:
            name, facts, whole = message
            if facts is not None:
                self.facts[name] = facts
            self._release(name)
            path = self.analyzer.project.path_of(name)
            # Kept even when the file is already handed out: its worker asks for them before
            # it reads the file, and may not have started on it yet.
            if whole is not None and path not in self.ready and name not in self.whole:
                self.whole[name] = whole
                self.whole_bytes += len(whole)
                while self.whole_bytes > MAX_WHOLE_BYTES and self.whole:
                    self.whole_bytes -= len(self.whole.popitem(last=False)[1])
        elif kind is Done:
            path, status, size, error, retiring = message
            try:
                body = None if size is None else read_exact(worker.results, size)
            except Exception:
                self._lost(worker)
                return
            if not worker.in_flight or worker.in_flight[0] != path:
                self._lost(worker)
                return
            worker.in_flight.pop(0)
            self.assigned.pop(path, None)
            name = self.analyzer.module_of(path)
            stale = self.whole.pop(name, None)
            if stale is not None:
                self.whole_bytes -= len(stale)  # came after its worker had read the file itself
            self._release(name)
            entry = (status, body, error)
            self.ready[path] = entry
            self.ready_bytes += _size(entry)
            if retiring:
                self._retire(worker)
        else:
            self._lost(worker)

    def _send_facts(self, worker, name):
        facts, reason = self.facts.get(name), self.failed.get(name)
        if facts is None and reason is None:
            worker.reading = name  # it reads the module itself
        self._send(worker, Facts(facts, None, reason))
        if facts is None and reason is None:
            holder = self.assigned.get(self.analyzer.project.path_of(name))
            if holder is not None and holder in self.workers:
                # The module's own file is already handed out: its worker is told to ask for
                # the whole facts this reading publishes rather than read the file again.
                self._send(holder, WholeNote(name))

    def _being_read(self, name, asker):
        """Whether a worker other than `asker` is making the first pass of a module, which
        it publishes before it asks for anything: the one told to read it for its names, or
        the one answering its file. A worker waiting itself is not counted, so that no two
        can wait for each other."""
        path = self.analyzer.project.path_of(name)
        for worker in self.workers:
            if worker is not asker and worker.waiting is None \
                    and (worker.reading == name
                         or (worker.in_flight and worker.in_flight[0] == path)):
                return True
        return False

    def _release(self, name):
        """Answers the workers waiting for a module's facts, once they are published or their
        reader has moved on (then they read the module themselves)."""
        waiting = self.waiting.pop(name, None)
        for worker in waiting or ():
            worker.waiting = None
            if worker in self.workers:
                self._send_facts(worker, name)

    def _drop(self, worker):
        """Closes a departed worker's pipes and reaps it; its files go to the others."""
        for path in worker.in_flight:
            self.assigned.pop(path, None)
        self.urgent.extendleft(reversed(worker.in_flight))
        worker.in_flight = []
        self.workers.remove(worker)
        close_fd(worker.jobs)
        close_fd(worker.results)
        try:
            os.waitpid(worker.pid, 0)
        except OSError:
            pass
        for name in [n for n in self.waiting if not self._being_read(n, None)]:
            self._release(name)

    def _retire(self, worker):
        """A worker that left after its answer, as it said it would."""
        self._drop(worker)
        self._spawn()

    def _lost(self, worker):
        # The module it was reading when it died (an imported one, else its current file's) is
        # tried once more; the second time it is reported failed instead.
        if worker not in self.workers:
            return
        name = worker.reading
        if name is None and worker.in_flight:
            name = self.analyzer.module_of(worker.in_flight[0])
        if name is not None:
            if name in self.struck:
                self.failed[name] = "the worker process ended while extracting the file"
            self.struck.add(name)
        self._drop(worker)
        if self.respawns < MAX_RESPAWNS:
            self.respawns += 1
            self._spawn()

    def _spawn(self):
        forked = fork_with_pipes(2)
        if forked is None:
            return False
        pid, ((job_read, job_write), (result_read, result_write)) = forked
        if pid == 0:  # the worker: nothing of the session's streams or other workers stays open
            try:
                for fd in list(self.keep_fds) + [job_write, result_read]:
                    close_fd(fd)
                for worker in self.workers:
                    close_fd(worker.jobs)
                    close_fd(worker.results)
                _serve_jobs(job_read, result_write, self.analyzer, self.packing)
            finally:
                os._exit(0)
        close_fd(job_read)
        close_fd(result_write)
        widen_pipe(result_read)
        widen_pipe(job_write)
        self.workers.append(_Worker(pid, job_write, result_read))
        return True


def keep_freed_memory() -> None:
    """Lets the process that analyses files keep HEAP_KEPT_BYTES of freed memory; nothing
    where the C library has no mallopt."""
    try:
        mallopt = ctypes.CDLL(None).mallopt
        mallopt(_M_TRIM_THRESHOLD, HEAP_KEPT_BYTES)
        mallopt(_M_MMAP_THRESHOLD, HEAP_KEPT_BYTES)
    except (OSError, AttributeError, TypeError):
        pass


def _size(entry):
    return len(entry[1] or b"") + 64


def packed(blob: bytes | None) -> bytes | None:
    """Pickled facts as they cross a pipe and are held by the session."""
    if blob is None or len(blob) < PACKED_FROM_BYTES:
        return blob
    return zlib.compress(blob, _PACK_LEVEL)


def unpacked(blob: bytes | None) -> bytes | None:
    """The pickle `packed` was given; None for what cannot be read back, so that the module is
    read again instead."""
    if not blob or blob[0] != _ZLIB_HEADER:
        return blob
    try:
        return zlib.decompress(blob)
    except zlib.error:
        return None


class _Link:
    """The worker's side of its pipes, and the facts of other modules it asks the session for."""

    def __init__(self, jobs, results, packing=False):
        self.jobs = jobs
        self.results = results
        self.packing = packing  # facts published go packed
        self.queued = deque()  # jobs that came while a reply was awaited
        self.noted = set()     # modules of files it holds that another reading publishes whole

    def send(self, message):
        data = pickle.dumps(message, 5)
        header = _HEADER.pack(len(data))
        if len(data) < _JOINED_BYTES:
            write_all(self.results, header + data)
        else:
            # A module's whole facts go apart from their length rather than be copied behind it.
            write_all(self.results, header)
            write_all(self.results, data)

    def next_job(self):
        while not self.queued:
            self._take(pickle.loads(_read_message(self.jobs)))
        return self.queued.popleft()

    def _take(self, message):
        if type(message) is WholeNote:
            self.noted.add(message.name)
        else:
            self.queued.append(message)

    def _reply(self):
        while True:
            message = pickle.loads(_read_message(self.jobs))
            if type(message) is Facts:
                return message
            self._take(message)

    def whole_published(self, name, held):
        """Whether another reading of the module published (or will publish) its whole facts:
        the job said so, or a note came for it since."""
        try:
            while select.select([self.jobs], [], [], 0)[0]:
                self._take(pickle.loads(_read_message(self.jobs)))
        except InterruptedError:
            pass
        if name in self.noted:
            self.noted.discard(name)
            return True
        return held

    def fetch(self, name):
        self.send(Need(name, False))
        reply = self._reply()
        return unpacked(reply.facts), reply.failure

    def fetch_whole(self, name):
        self.send(Need(name, True))
        return unpacked(self._reply().whole)

    def publish(self, name, facts, whole):
        if self.packing:
            facts, whole = packed(facts), packed(whole)
        self.send(Publish(name, facts, whole))


def _serve_jobs(jobs, results, analyzer, packing):
    """The worker's loop: one answer per job until the session closes the pipe; `packing`:
    whether the facts it publishes go packed."""
    os.dup2(os.open(os.devnull, os.O_RDONLY), 0)
    # What the session made before the fork is never garbage here: a collection (after a caught
    # exception) then walks only this worker's own objects, and leaves the shared pages alone.
    gc.freeze()
    keep_freed_memory()
    baseline = _resident_bytes()  # the session's pages, shared with it since the fork
    link = _Link(jobs, results, packing)
    analyzer.facts = link
    handled = 0
    while True:
        try:
            path, name, failure, whole = link.next_job()
        except (OSError, EOFError, pickle.UnpicklingError, ValueError, TypeError):
            return
        try:
            if failure is not None:
                analyzer.failed[name] = failure
            if analyzer.project.path_of(name) != path:
                pass
            elif type(whole) is bytes:
                blob = unpacked(whole)
                if blob is not None:
                    analyzer.keep_pending(name, blob)
            elif link.whole_published(name, whole):
                blob = link.fetch_whole(name)
                if blob is not None:
                    analyzer.keep_pending(name, blob)
            status = file_stat(path)
            try:
                body, error = encoded_answer(analyzer, path), None
            except (OSError, EOFError):
                raise
            except Exception as fault:  # the session answers with an internal error
                gc.collect()
                body, error = None, "%s: %s" % (type(fault).__name__, fault)
            handled += 1
            if analyzer.held_bytes > WORKER_FACTS_BYTES:
                # Every worker would otherwise come to hold the facts of most of the project;
                # the session keeps them all, and they are read from it again when needed.
                analyzer.forget()
            if handled % 4096 == 0:
                gc.collect()  # only caught exceptions leave cycles behind; they are rare
            retiring = _resident_bytes() - baseline > WORKER_GROWTH_LIMIT
            link.send(Done(path, status, None if body is None else len(body), error, retiring))
            if body is not None:
                write_all(link.results, body)
        except (OSError, EOFError, pickle.UnpicklingError, ValueError, TypeError):
            return
        if retiring:
            return


def _resident_bytes():
    # Read after every file: a descriptor's read costs a fifth of a file object's set-up.
    try:
        fd = os.open("/proc/self/statm", os.O_RDONLY | os.O_CLOEXEC)
    except OSError:
        return 0
    try:
        return int(os.read(fd, 256).split()[1]) * _PAGE_BYTES
    except (OSError, ValueError, IndexError):
        return 0
    finally:
        os.close(fd)


def _read_message(fd):
    return read_exact(fd, _HEADER.unpack(read_exact(fd, _HEADER.size))[0])
