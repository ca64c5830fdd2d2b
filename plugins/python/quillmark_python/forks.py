"""Work shared with forked children, and the pipe I/O between the plug-in's processes. The
children see the parent's memory as it was at the fork, so only their results cross a pipe."""

from __future__ import annotations

import fcntl
import gc
import os
import pickle
from typing import TYPE_CHECKING

if TYPE_CHECKING:
    from typing import Callable, TypeVar
    T = TypeVar("T")

PIPE_BYTES = 1 << 20
_LENGTH_BYTES = 4
# Where the descriptors a child closes end; a child holds few, and close_range makes the span
# free.
_FD_SPAN = 1 << 16


def available_processors() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def workers_asked() -> int | None:
    """QUILLMARK_PYTHON_WORKERS when set (0 answers every file in the session's process),
    else None."""
    value = os.environ.get("QUILLMARK_PYTHON_WORKERS", "").strip()
    return min(int(value), 16) if value.isdigit() else None


def fork_with_pipes(count: int) -> tuple[int, list[tuple[int, int]]] | None:
    """(pid as os.fork gives it, [(read end, write end)] of `count` pipes made before it), or
    None when the pipes or the process could not be made; nothing is then left open."""
    pipes = []
    try:
        for _ in range(count):
            pipes.append(os.pipe())
        return os.fork(), pipes
    except OSError:
        for pipe in pipes:
            close_fd(pipe[0])
            close_fd(pipe[1])
        return None


def share_out(function: Callable[[int], T], count: int, children: int) -> list[T]:
    """[function(index) for index in range(count)], the indices taken one at a time by this
    process and by up to `children` forked ones as each becomes free, so that a slow index or
    a late child leaves no process idle. A child that fails, dies or sends what cannot be read
    costs only time: the indices it took are computed here."""
    results = {}
    pending = _queue(count) if children > 0 and count > 1 else None
    if pending is not None:
        started = [_start(function, pending) for _ in range(min(children, count - 1))]
        started = [child for child in started if child is not None]
        index = _next_index(pending)
        while index is not None:
            results[index] = function(index)
            # What the children sent meanwhile is read between this process's own indices,
            # which the queue then leaves more of to the children.
            for child in started:
                child.receive(results, False)
            index = _next_index(pending)
        close_fd(pending)
        for child in started:
            child.receive(results, True)
        # Reaped last: a child closes its pipe before it exits, and letting its memory go takes
        # as long again as starting it; by now that is done.
        for child in started:
            child.reap()
    return [results[index] if index in results else function(index) for index in range(count)]


def _queue(count):
    """The read end of a pipe holding each index as one byte, every one written before any
    process reads: a one-byte read then takes a whole index, whichever process makes it."""
    if count > 256:
        return None
    try:
        read_end, write_end = os.pipe()
    except OSError:
        return None
    try:
        write_all(write_end, bytes(range(count)))
    except OSError:
        close_fd(read_end)
        return None
    finally:
        close_fd(write_end)
    return read_end


def _next_index(pending):
    while True:
        try:
            taken = os.read(pending, 1)
        except InterruptedError:
            continue
        return taken[0] if taken else None


def _start(function, pending):
    """The child started, or None when none could be."""
    forked = fork_with_pipes(1)
    if forked is None:
        return None
    pid, ((read_end, write_end),) = forked
    if pid == 0:
        status = 1
        try:
            # Nothing of the protocol streams nor of the other children's pipes stays open
            # here; standard error stays for the interpreter's last words.
            _close_all_but(pending, write_end, 2)
            gc.disable()  # a collection would copy every page shared with the parent
            index = _next_index(pending)
            while index is not None:
                # Each result goes as soon as it is made: the parent reads it while it works,
                # and the last one pickled is all that is left to send at the end.
                data = pickle.dumps((index, function(index)), 5)
                write_all(write_end, len(data).to_bytes(_LENGTH_BYTES, "little") + data)
                index = _next_index(pending)
            os.close(write_end)
            status = 0
        finally:
            os._exit(status)
    close_fd(write_end)
    widen_pipe(read_end)
    os.set_blocking(read_end, False)
    return _Child(pid, read_end)


class _Child:
    __slots__ = ("pid", "fd", "received", "broken")

    def __init__(self, pid, fd):
        self.pid = pid
        self.fd = fd
        self.received = bytearray()
        self.broken = False  # it sent what cannot be read: nothing more of it is taken

    def receive(self, results, wait):
        """Adds to `results` the (index, result) messages that have come whole; with `wait`,
        every one until the child closes its pipe. A message cut short by the child's end is
        left out."""
        if self.fd is None:
            return
        if wait:
            os.set_blocking(self.fd, True)
        ended = False
        while True:
            try:
                chunk = os.read(self.fd, PIPE_BYTES)
            except (BlockingIOError, InterruptedError):
                break
            except OSError:
                chunk = b""
            if not chunk:
                ended = True
                break
            self.received += chunk
        self._take_messages(results)
        if ended:
            close_fd(self.fd)
            self.fd = None

    def _take_messages(self, results):
        received = self.received
        start = 0
        while not self.broken and len(received) - start >= _LENGTH_BYTES:
            length = int.from_bytes(received[start:start + _LENGTH_BYTES], "little")
            end = start + _LENGTH_BYTES + length
            if end > len(received):
                break
            try:
                index, result = pickle.loads(received[start + _LENGTH_BYTES:end])
                results[index] = result
            except Exception:
                self.broken = True
                break
            start = end
        del received[:start]

    def reap(self):
        if self.fd is not None:
            close_fd(self.fd)
            self.fd = None
        while True:
            try:
                os.waitpid(self.pid, 0)
                return
            except InterruptedError:
                continue
            except ChildProcessError:
                return


def _close_all_but(*kept):
    low = 0
    for fd in sorted(kept):
        os.closerange(low, fd)
        low = fd + 1
    os.closerange(low, _FD_SPAN)


def widen_pipe(fd: int) -> None:
    """Answers are often larger than a pipe's default 64 KiB: a wider pipe takes one whole at a
    time, so its reader wakes once an answer. Anything but a pipe is left as it is."""
    try:
        fcntl.fcntl(fd, fcntl.F_SETPIPE_SZ, PIPE_BYTES)
    except (OSError, AttributeError):
        pass


def pipe_bytes(fd: int) -> int:
    """The pipe's capacity: 64 KiB, Linux's default, where it cannot be asked."""
    try:
        return fcntl.fcntl(fd, fcntl.F_GETPIPE_SZ)
    except (OSError, AttributeError):
        return 64 * 1024


def read_exact(fd: int, size: int) -> bytes:
    chunks = []
    left = size
    while left:
        chunk = os.read(fd, min(left, 1 << 20))
        if not chunk:
            raise EOFError
        chunks.append(chunk)
        left -= len(chunk)
    return b"".join(chunks)


def write_all(fd: int, data: bytes) -> None:
    view = memoryview(data)
    while view:
        written = os.write(fd, view)
        view = view[written:]


def close_fd(fd: int) -> None:
    try:
        os.close(fd)
    except OSError:
        pass
