"""The worker pool's facts as they cross the pipes and wait in the session: packed from a size on,
read back byte for byte, a damaged one read as missing (the module is then read again), and a
project whose modules' facts are packed gets from two workers the answers of one process."""

import json
import os
import pickle
import re
import tempfile
import unittest
from pathlib import Path
from unittest import mock

from quillmark_python import pool
from quillmark_python.analyzer import Analyzer
from quillmark_python.pool import (_HEADER, PACKED_FROM_BYTES, Facts, Need, Publish, _Link,
                                   _read_message, packed, unpacked)
from quillmark_python.session import Session

from .plugin_run import python_sources

_LATENCY = re.compile(rb',?"extractor_parse_latency_ms":\d+')


class PackedFacts(unittest.TestCase):
    def test_blobs_read_back_as_they_were_given(self) -> None:
        large = b"\x80\x05" + b"module facts " * PACKED_FROM_BYTES
        cases = [
            ("none", None, None, False),
            ("empty", b"", b"", False),
            ("below the size", b"\x80\x05small", b"\x80\x05small", False),
            ("just below", b"\x80\x05" + b"x" * (PACKED_FROM_BYTES - 3), None, False),
            ("at the size", b"\x80\x05" + b"x" * (PACKED_FROM_BYTES - 2), None, True),
            ("large", large, None, True),
        ]
        for label, blob, expected, smaller in cases:
            with self.subTest(label):
                made = packed(blob)
                if smaller:
                    self.assertLess(len(made), len(blob))
                else:
                    self.assertEqual(made, blob)
                self.assertEqual(unpacked(made), blob if expected is None else expected)

    def test_a_damaged_blob_reads_as_missing(self) -> None:
        made = packed(b"\x80\x05" + b"module facts " * PACKED_FROM_BYTES)
        for label, blob in (("cut short", made[:len(made) // 2]),
                            ("bytes changed", made[:2] + bytes(64) + made[66:]),
                            ("no stream", bytes((made[0],)) + b"not zlib")):
            with self.subTest(label):
                self.assertIsNone(unpacked(blob))


class PackedOnThePipes(unittest.TestCase):
    """A worker's side of its pipes: what it publishes goes packed, what it fetches comes back
    as the pickle it was."""

    def setUp(self) -> None:
        self.jobs = os.pipe()
        self.results = os.pipe()
        self.link = _Link(self.jobs[0], self.results[1], packing=True)
        self.facts = pickle.dumps(["facts %d" % i for i in range(PACKED_FROM_BYTES)], 5)

    def tearDown(self) -> None:
        for fd in self.jobs + self.results:
            os.close(fd)

    def _sent(self) -> object:
        return pickle.loads(_read_message(self.results[0]))

    def test_published_facts_go_packed(self) -> None:
        self.link.publish("pkg.base", self.facts, self.facts)
        message = self._sent()
        self.assertIs(type(message), Publish)
        for blob in (message.facts, message.whole):
            self.assertLess(len(blob), len(self.facts) // 2)
            self.assertEqual(unpacked(blob), self.facts)

    def test_a_small_project_publishes_its_facts_as_pickled(self) -> None:
        self.link.packing = False
        self.link.publish("pkg.base", self.facts, None)
        self.assertEqual(self._sent(), Publish("pkg.base", self.facts, None))

    def test_fetched_facts_come_back_as_pickled(self) -> None:
        for label, reply, expected in (
                ("packed", Facts(packed(self.facts), None, None), self.facts),
                ("damaged", Facts(packed(self.facts)[:100], None, None), None),
                ("failed", Facts(None, None, "it ended a worker"), None)):
            with self.subTest(label):
                data = pickle.dumps(reply, 5)
                os.write(self.jobs[1], _HEADER.pack(len(data)) + data)
                facts, failure = self.link.fetch("pkg.base")
                self.assertEqual(self._sent(), Need("pkg.base", False))
                self.assertEqual(facts, expected)
                self.assertEqual(failure, reply.failure)


def _write_project(root: Path) -> None:
    """A base module whose facts are well past the packing size, imported and subclassed by
    modules that call its methods, so that every worker fetches them from the session."""
    (root / "pkg").mkdir()
    (root / "pkg" / "__init__.py").write_text("")
    methods = "".join("    def method_%d(self, value):\n        return self.method_%d(value)\n"
                      % (i, i + 1) for i in range(200))
    (root / "pkg" / "base.py").write_text("class Base:\n" + methods
                                          + "    def method_200(self, value):\n"
                                          "        return Base()\n")
    for i in range(24):
        (root / "pkg" / ("use_%02d.py" % i)).write_text(
            "from pkg.base import Base\n\n\n"
            "class Child%d(Base):\n"
            "    def method_%d(self, value):\n"
            "        return self.method_%d(value).method_0(value)\n\n\n"
            "def run():\n"
            "    return Child%d().method_%d(1), Base().method_3(2)\n" % (i, i, i + 1, i, i))


def _replies(root: Path, workers: int) -> list:
    """Every reply of a session over the project, its latency left out; the workers are forked
    from this process and end with their session."""
    session = Session()
    try:
        replies = []
        requests = [("initialize", {"project_root": str(root)})]
        requests += [("analyze_file", {"file_path": str(path)}) for path in python_sources(root)]
        with mock.patch.dict(os.environ, {"QUILLMARK_PYTHON_WORKERS": str(workers)}):
            for number, (method, params) in enumerate(requests, 1):
                request = {"jsonrpc": "2.0", "id": number, "method": method, "params": params}
                replies.append(_LATENCY.sub(b"", session.handle(json.dumps(request))))
                if number == 1 and workers:
                    assert session.pool is not None and session.pool.packing
        return replies
    finally:
        session.close()


class PackedFactsAcrossWorkers(unittest.TestCase):
    def test_two_workers_answer_as_one_process(self) -> None:
        with tempfile.TemporaryDirectory() as name:
            root = Path(name)
            _write_project(root)
            with mock.patch.dict(os.environ, {"QUILLMARK_PYTHON_WORKERS": "0"}):
                base = Analyzer(str(root)).load("pkg.base")
            self.assertGreater(len(pickle.dumps(base.dropped() if base.heavy else base, 5)),
                               4 * PACKED_FROM_BYTES)
            alone = _replies(root, 0)
            self.assertIn(b'"calls"', b"".join(alone))
            # Every project packs its facts here, however small.
            with mock.patch.object(pool, "PACKED_FROM_FILES", 1):
                self.assertEqual(_replies(root, 2), alone)


if __name__ == "__main__":
    unittest.main()
