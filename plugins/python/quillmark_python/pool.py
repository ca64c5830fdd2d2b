"""First passes run ahead of the host's requests in forked worker processes: the files that
follow the one just asked for, in the order the analyzer walks them, and the project modules
those files import, are parsed in parallel and their facts come back pickled. A worker that
dies costs at most its own files: each is tried once more in another worker and, should that
one die too, reported as a failed extraction rather than parsed in the session's process."""

import os
import pickle
import select
import signal
import struct

_HEADER = struct.Struct("<I")
MAX_WORKERS = 4
MAX_RESPAWNS = 8
# Facts read ahead and not yet asked for; the oldest go first beyond this.
MAX_READY = 512
# A worker whose resident memory has grown by more than this since it started (a huge file
# leaves the allocator's arenas behind) hands over its other files and is replaced.
WORKER_GROWTH_LIMIT = 192 * 1024 * 1024
IN_FLIGHT_PER_WORKER = 3


def worker_count():
    """QUILLMARK_PYTHON_WORKERS when set (0 runs every first pass in the session's process),
    else one fewer than the processors this process may use, at most four."""
    value = os.environ.get("QUILLMARK_PYTHON_WORKERS", "").strip()
    if value.isdigit():
        return min(int(value), 16)
    try:
        cpus = len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        cpus = os.cpu_count() or 1
    return max(0, min(MAX_WORKERS, cpus - 1))


class _Worker:
    __slots__ = ("pid", "jobs", "results", "in_flight")

    def __init__(self, pid, jobs, results):
        self.pid = pid
        self.jobs = jobs          # write end: pickled (name, path)
        self.results = results    # read end: pickled (name, path, info)
        self.in_flight = []       # names, in the order sent


class Prefetcher:
    def __init__(self, first_pass, needs, order, known, workers, keep_fds=()):
        self.first_pass = first_pass  # (name, path) -> ModuleInfo, run in the workers
        self.needs = needs            # ModuleInfo -> names of the modules its answer will read
        self.order = order            # [(name, path)] in the analyzer's walk order
        self.paths = dict(order)
        self.known = known            # names whose facts the session holds already
        self.urgent = []              # names some fetched module imports
        self.position = {path: i for i, (_, path) in enumerate(order)}
        self.rank = {name: i for i, (name, _) in enumerate(order)}
        self.window = max(16, 4 * workers)
        self.workers = []
        self.ready = {}               # name -> pickled first-pass facts
        self.failed = {}              # name -> why its worker ended
        self.assigned = {}            # name -> the worker extracting it
        self.next = 0                 # index in `order` of the next file to hand out
        self.limit = 0                # index in `order` the read-ahead stops before
        self.respawns = 0
        self.retried = set()
        self.keep_fds = keep_fds
        for _ in range(workers):
            if not self._spawn():
                break

    # -- the session's side ------------------------------------------------------------------

    def requested(self, path):
        """The host asked for `path`: keep the workers busy with the files after it."""
        if not self.workers:
            return
        index = self.position.get(path)
        if index is None:
            return
        if not index < self.next <= index + 1 + self.window:
            self.next = index + 1  # the host jumped (an incremental run skips unchanged files)
        self.limit = min(index + 1 + self.window, len(self.order))
        while len(self.ready) > MAX_READY:
            del self.ready[next(iter(self.ready))]  # read ahead and never asked for
        self._fill()
        self._collect()

    def _fill(self):
        """Gives every worker files up to its share: imported modules first, then the files
        after the last one asked for."""
        for worker in list(self.workers):
            while len(worker.in_flight) < IN_FLIGHT_PER_WORKER:
                name = self._next_name()
                if name is None:
                    return
                if not self._send(worker, name, self.paths[name]):
                    break

    def _next_name(self):
        while self.urgent:
            name = self.urgent.pop()
            if self._wanted(name):
                return name
        while self.next < self.limit:
            name = self.order[self.next][0]
            self.next += 1
            if self._wanted(name):
                return name
        return None

    def _wanted(self, name):
        return (name in self.paths and name not in self.ready and name not in self.assigned
                and name not in self.known and name not in self.failed)

    def prefetch(self, names):
        """Asks for these modules before anything else (the file being answered imports them)."""
        self.urgent.extend(n for n in reversed(names) if self._wanted(n))
        self._fill()

    def take(self, name):
        """(facts, their pickled form) of `name` when a worker has or is producing them
        (waiting for it); (None, reason) when its worker ended; None when no worker was asked."""
        while name in self.assigned:
            self._collect(wanted=self.assigned[name])
        if name in self.failed:
            return (None, self.failed.pop(name))
        blob = self.ready.pop(name, None)
        if blob is None:
            return None
        try:
            info = pickle.loads(blob)
        except Exception:
            return None
        return (info, blob) if info is not None else None

    def close(self):
        """Ends the workers at once: they hold nothing but files read ahead."""
        for worker in self.workers:
            _close(worker.jobs)
            _close(worker.results)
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

    # -- the workers -------------------------------------------------------------------------

    def _send(self, worker, name, path):
        data = pickle.dumps((name, path), 5)
        try:
            _write_all(worker.jobs, _HEADER.pack(len(data)) + data)
        except OSError:
            self._lost(worker, "worker process stopped taking files")
            return False
        worker.in_flight.append(name)
        self.assigned[name] = worker
        return True

    def _collect(self, wanted=None):
        """Takes every result already written; with a wanted worker, first blocks until that
        worker has answered once (or ended)."""
        while True:
            busy = {w.results: w for w in self.workers if w.in_flight}
            if not busy:
                return
            try:
                readable, _, _ = select.select(list(busy), [], [], None if wanted is not None else 0)
            except InterruptedError:
                continue
            if not readable:
                self._fill()
                return
            for fd in readable:
                self._receive(busy[fd])
            self._fill()
            if wanted is not None and (wanted.results in readable or wanted not in self.workers):
                wanted = None

    def _receive(self, worker):
        try:
            needs, retiring = pickle.loads(_read_message(worker.results))
            data = _read_message(worker.results)
        except (OSError, EOFError, pickle.UnpicklingError, TypeError, ValueError):
            self._lost(worker, "the worker process ended while extracting the file")
            return
        name = worker.in_flight.pop(0)
        self.assigned.pop(name, None)
        self.ready[name] = data
        self.urgent.extend(n for n in reversed(needs) if self._wanted(n))
        if retiring:
            self._retire(worker)

    def _drop(self, worker):
        """Closes a departed worker's pipes and reaps it."""
        worker.in_flight = []
        self.workers.remove(worker)
        _close(worker.jobs)
        _close(worker.results)
        try:
            os.waitpid(worker.pid, 0)
        except OSError:
            pass

    def _retire(self, worker):
        """A worker that left after its answer: its other files go to the others."""
        for name in worker.in_flight:
            self.assigned.pop(name, None)
            self.urgent.append(name)
        self._drop(worker)
        self._spawn()

    def _lost(self, worker, reason):
        # Each file the worker held is tried once more; one that takes a second worker with it
        # is the likely cause and is reported instead.
        for name in worker.in_flight:
            self.assigned.pop(name, None)
            if name in self.retried:
                self.failed[name] = reason
            else:
                self.retried.add(name)
                self.urgent.append(name)
        self._drop(worker)
        if self.respawns < MAX_RESPAWNS:
            self.respawns += 1
            self._spawn()

    def _spawn(self):
        try:
            job_read, job_write = os.pipe()
            result_read, result_write = os.pipe()
        except OSError:
            return False
        try:
            pid = os.fork()
        except OSError:
            for fd in (job_read, job_write, result_read, result_write):
                _close(fd)
            return False
        if pid == 0:  # the worker: nothing of the session's streams or other workers stays open
            try:
                for fd in list(self.keep_fds) + [job_write, result_read]:
                    _close(fd)
                for worker in self.workers:
                    _close(worker.jobs)
                    _close(worker.results)
                _serve_jobs(job_read, result_write, self.first_pass, self.needs)
            finally:
                os._exit(0)
        _close(job_read)
        _close(result_write)
        self.workers.append(_Worker(pid, job_write, result_read))
        return True


def _serve_jobs(jobs, results, first_pass, needs):
    """The worker's loop: one first pass per request until the session closes the pipe. Each
    answer is two messages: the modules the file imports, then its facts."""
    os.dup2(os.open(os.devnull, os.O_RDONLY), 0)
    baseline = _resident_bytes()  # the session's pages, shared with it since the fork
    while True:
        try:
            name, path = pickle.loads(_read_message(jobs))
        except (OSError, EOFError, pickle.UnpicklingError):
            return
        try:
            info = first_pass(name, path)
            data = pickle.dumps(info, 5)
            wanted = needs(info)
        except Exception:
            data = pickle.dumps(None, 5)
            wanted = []
        info = None
        retiring = _resident_bytes() - baseline > WORKER_GROWTH_LIMIT
        head = pickle.dumps((wanted, retiring), 5)
        try:
            _write_all(results, _HEADER.pack(len(head)) + head + _HEADER.pack(len(data)) + data)
        except OSError:
            return
        if retiring:
            return


def _resident_bytes():
    try:
        with open("/proc/self/statm", "rb") as handle:
            return int(handle.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
    except (OSError, ValueError, IndexError):
        return 0


def _read_message(fd):
    return _read_exact(fd, _HEADER.unpack(_read_exact(fd, _HEADER.size))[0])


def _read_exact(fd, size):
    chunks = []
    left = size
    while left:
        chunk = os.read(fd, min(left, 1 << 20))
        if not chunk:
            raise EOFError
        chunks.append(chunk)
        left -= len(chunk)
    return b"".join(chunks)


def _write_all(fd, data):
    view = memoryview(data)
    while view:
        written = os.write(fd, view)
        view = view[written:]


def _close(fd):
    try:
        os.close(fd)
    except OSError:
        pass
