"""A large file parsed a piece at a time: its top-level statements are split into runs of
about PIECE_BYTES, each parsed on its own and let go once collected, so that the syntax tree
held at once is one piece's (a tree takes about a hundred times the bytes of its source)."""

from __future__ import annotations

import ast
import re
from typing import TYPE_CHECKING

if TYPE_CHECKING:
    from typing import Iterator

PIECED_FROM_BYTES = 1 << 20
PIECE_BYTES = 256 * 1024
# A line at column 0 that may start a statement: not blank, not indented, not a comment, not
# a closing bracket. A wrong guess (inside a string, a bracket, after a decorator or a
# backslash) leaves the piece before it unfinished, which the parser refuses.
_LINE_START = re.compile(rb"\n(?=[^\s#)\]}])")
# Keywords at column 0 that continue the compound statement before them.
_CONTINUES = re.compile(rb"(?:else|elif|except|finally)(?![A-Za-z0-9_])")
# A declared encoding holds for the whole file, and a piece after the first would lose it.
_CODING = re.compile(rb"^[ \t\f]*#.*?coding[:=]", re.MULTILINE)


class Unsplittable(Exception):
    """The pieces do not parse although the whole file does: it is to be read whole."""


def parse_pieces(source: bytes, path: str) -> Iterator[ast.Module]:
    """The module's syntax trees, one per piece in source order, with the whole file's line
    numbers; a small file is one tree. Raises what ast.parse raises for a file that does not
    parse, and Unsplittable when only its pieces do not."""
    first_lines = b"\n".join(source[:4096].split(b"\n")[:2])
    if len(source) < PIECED_FROM_BYTES or _CODING.search(first_lines):
        yield ast.parse(source, path)
        return
    start = 0
    lines_before = 0
    while start < len(source):
        end = _boundary(source, start + PIECE_BYTES)
        while True:
            piece = source[start:end]
            try:
                tree = ast.parse(piece, path)
                break
            except (SyntaxError, ValueError):
                if end >= len(source):
                    ast.parse(source, path)  # the file's own error, with its own line numbers
                    raise Unsplittable() from None
                end = _boundary(source, end + 1 + (end - start) // 4)
        if lines_before:
            ast.increment_lineno(tree, lines_before)
        yield tree
        del tree
        lines_before += _line_ends(piece)
        start = end


def _line_ends(source):
    """How many lines end in `source`, counted as the parser counts them: a \n, a \r\n and a
    lone \r each end one. A piece ends after a \n, so no \r\n is ever split between two."""
    ends = source.count(b"\n")
    if b"\r" in source:
        ends += source.count(b"\r") - source.count(b"\r\n")
    return ends


def _boundary(source, offset):
    """The start of the first line at or after `offset` that may begin a statement, or the end
    of the source."""
    if offset >= len(source):
        return len(source)
    while True:
        found = _LINE_START.search(source, offset - 1)
        if found is None:
            return len(source)
        line = found.end()
        if not _CONTINUES.match(source, line):
            return line
        offset = line + 1
