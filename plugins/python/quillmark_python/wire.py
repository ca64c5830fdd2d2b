"""Content-Length frames on the plug-in's standard streams: a lenient reader (header names in
any case, extra headers ignored, bounded header lines) and a writer that emits exactly the
length header, a blank line and the body."""

from __future__ import annotations

import json
import os
import select
from json.encoder import c_make_encoder, encode_basestring
from typing import TYPE_CHECKING

if TYPE_CHECKING:
    from typing import BinaryIO

MAX_HEADER_LINE = 8192
# Requests from the host are small; anything above this is skipped unread.
REQUEST_CEILING = 8 * 1024 * 1024


class FrameError(Exception):
    """The stream can no longer be read as frames."""


class SkippedFrame(Exception):
    """A frame was too large to take; its body was read and dropped, the stream is usable."""


def read_frame(stream: BinaryIO | FdReader, ceiling: int = REQUEST_CEILING) -> bytes | None:
    """The next frame's body, or None at the end of input before a frame begins."""
    length = None
    started = False
    while True:
        line = stream.readline(MAX_HEADER_LINE)
        if not line:
            if not started:
                return None
            raise FrameError("end of input inside a frame header")
        started = True
        if line == b"\n" or line == b"\r\n":
            break
        if not line.endswith(b"\n") and len(line) >= MAX_HEADER_LINE:
            raise FrameError("header line exceeds %d bytes" % MAX_HEADER_LINE)
        text = line.rstrip(b"\r\n")
        if not text:
            continue
        name, colon, value = text.partition(b":")
        if not colon:
            raise FrameError("malformed header line")
        if name.strip().lower() == b"content-length":
            value = value.strip()
            digits = value[1:] if value.startswith(b"+") else value
            if not digits or not digits.isdigit():
                raise FrameError("malformed Content-Length header")
            length = int(digits)
    if length is None:
        raise FrameError("missing Content-Length header")
    if length > ceiling:
        _discard(stream, length)
        raise SkippedFrame("frame of %d bytes exceeds %d" % (length, ceiling))
    body = stream.read(length)
    if body is None or len(body) < length:
        raise FrameError("end of input inside a frame body")
    return body


def _discard(stream, length):
    left = length
    while left > 0:
        chunk = stream.read(min(left, 1 << 20))
        if not chunk:
            raise FrameError("end of input inside a frame body")
        left -= len(chunk)


def write_frame(stream: BinaryIO, body: bytes) -> None:
    # Written apart, the body is not copied behind its header: a buffered stream passes a
    # body larger than its buffer to the descriptor as it is.
    stream.write(b"Content-Length: %d\r\n\r\n" % len(body))
    stream.write(body)
    stream.flush()


_ENCODER = json.JSONEncoder(ensure_ascii=False, separators=(",", ":"), check_circular=False)
# The C encoder made once: json.dumps would build it afresh for every record, and answers are
# encoded record by record.
_C_ENCODER = c_make_encoder and c_make_encoder(None, _ENCODER.default, encode_basestring, None,
                                               ":", ",", False, False, True)


def encode(message: object) -> bytes:
    """Compact UTF-8 JSON; a text the codec cannot carry is replaced rather than refused."""
    text = "".join(_C_ENCODER(message, 0)) if _C_ENCODER is not None else _ENCODER.encode(message)
    return text.encode("utf-8", "replace")


class FdReader:
    """Buffered reading of a descriptor that can tell whether input is waiting, so that the
    session may work ahead while the host is busy."""

    def __init__(self, fd):
        self.fd = fd
        self.buffer = bytearray()
        self.ended = False

    def _fill(self):
        if self.ended:
            return False
        chunk = os.read(self.fd, 1 << 16)
        if not chunk:
            self.ended = True
            return False
        self.buffer += chunk
        return True

    def input_waiting(self) -> bool:
        if self.buffer or self.ended:
            return True
        readable, _, _ = select.select([self.fd], [], [], 0)
        return bool(readable)

    def readline(self, limit: int) -> bytes:
        start = 0
        while True:
            end = self.buffer.find(b"\n", start, limit)
            if end >= 0:
                return self._take(end + 1)
            if len(self.buffer) >= limit:
                return self._take(limit)
            start = len(self.buffer)
            if not self._fill():
                return self._take(len(self.buffer))

    def read(self, size: int) -> bytes:
        while len(self.buffer) < size and self._fill():
            pass
        return self._take(min(size, len(self.buffer)))

    def _take(self, size):
        data = bytes(self.buffer[:size])
        del self.buffer[:size]
        return data
