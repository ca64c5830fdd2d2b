"""Forked worker processes and the pipe I/O between the plug-in's processes. The workers see the
parent's memory as it was at the fork, so only jobs and results cross a pipe."""

import fcntl
import os

PIPE_BYTES = 1 << 20


def available_processors():
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def workers_asked():
    """QUILLMARK_PYTHON_WORKERS when set (0 answers every file in the session's process),
    else None."""
    value = os.environ.get("QUILLMARK_PYTHON_WORKERS", "").strip()
    return min(int(value), 16) if value.isdigit() else None


def fork_with_pipes(count):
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


def widen_pipe(fd):
    """Answers are often larger than a pipe's default 64 KiB: a wider pipe takes one whole at a
    time, so its reader wakes once an answer. Anything but a pipe is left as it is."""
    try:
        fcntl.fcntl(fd, fcntl.F_SETPIPE_SZ, PIPE_BYTES)
    except (OSError, AttributeError):
        pass


def pipe_bytes(fd):
    """The pipe's capacity: 64 KiB, Linux's default, where it cannot be asked."""
    try:
        return fcntl.fcntl(fd, fcntl.F_GETPIPE_SZ)
    except (OSError, AttributeError):
        return 64 * 1024


def read_exact(fd, size):
    chunks = []
    left = size
    while left:
        chunk = os.read(fd, min(left, 1 << 20))
        if not chunk:
            raise EOFError
        chunks.append(chunk)
        left -= len(chunk)
    return b"".join(chunks)


def write_all(fd, data):
    view = memoryview(data)
    while view:
        written = os.write(fd, view)
        view = view[written:]


def close_fd(fd):
    try:
        os.close(fd)
    except OSError:
        pass
