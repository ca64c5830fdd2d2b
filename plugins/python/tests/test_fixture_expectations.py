"""Each fixture project whose sources carry `#?` expectations gives, line by line, the edges and
call sites its comments expect (see plugin_run.py for the clauses)."""

import unittest

from .plugin_run import FIXTURES, judged_lines


class FixtureExpectations(unittest.TestCase):
    def check(self, fixture: str, at_least: int) -> None:
        expected, actual = judged_lines(FIXTURES / fixture)
        self.assertGreaterEqual(len(expected), at_least, "the fixture's expectations were all read")
        for where in sorted(expected):
            with self.subTest(where=where):
                self.assertEqual(actual[where], expected[where])

    def test_typed_shapes(self) -> None:
        self.check("python_typed", 50)

    def test_plainly_typed_receivers(self) -> None:
        self.check("python_calls", 20)


if __name__ == "__main__":
    unittest.main()
