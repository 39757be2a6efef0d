"""End-to-end tests of the command line: --help and --version answer without
a terminal and leave terminal and manual alone; every other argument is
ignored."""

import os
import unittest

import kvterm  # first: it explains what to install if pyte is missing
from kvcase import KvTestCase, on_error_screen
from kvmanual import MANUAL

# The version CMake's project() gives; CTest passes it.
VERSION = os.environ.get("KV_VERSION", "")
VERSION_LINE = b"kvreader %s\n" % VERSION.encode()


def is_usage(text):
    return (text.startswith(b"Usage: kvreader") and text.endswith(b"\n")
            and b"--version" in text and b"\x1b" not in text
            and len(text.splitlines()) <= 15)


class CommandLineTest(KvTestCase):
    def test_version_is_the_projects(self):
        self.assertRegex(VERSION, r"^\d+\.\d+\.\d+$",
                         "CTest passes KV_VERSION")

    def test_answers_without_a_terminal(self):
        # (arguments, is the answer right)
        cases = (
            (["--help"], is_usage),
            (["-h"], is_usage),
            (["--version"], VERSION_LINE.__eq__),
            # The first of them answers.
            (["ignored", "--help", "--version"], is_usage),
            (["-x", "--version", "-h"], VERSION_LINE.__eq__),
        )
        for args, right in cases:
            for manual in (None, MANUAL):
                with self.subTest(args=args, manual=manual is not None):
                    r = kvterm.run_without_terminal(manual, args)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertTrue(right(r.stdout), r.stdout)
                    self.assertEqual(r.stderr, b"")

    def test_answer_that_cannot_be_written(self):
        with open("/dev/full", "wb") as full:
            r = kvterm.run_without_terminal(None, ["--version"], stdout=full)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr.count(b"\n"), 1, r.stderr)
        self.assertTrue(r.stderr.startswith(b"kvreader: cannot write"),
                        r.stderr)

    def test_answers_in_a_terminal_leave_it_alone(self):
        for option in ("--help", "--version"):
            with self.subTest(option):
                s = self.session(MANUAL, command='"$KV" %s' % option)
                self.assertEqual(s.wait_exit(), 0)
                raw = bytes(s.raw)
                self.assertTrue(raw.startswith(b"Usage: kvreader "
                                               if option == "--help"
                                               else b"kvreader "), raw)
                self.assertNotIn(b"\x1b", raw, "terminal commands sent")
                self.assertEqual(s.modes_after(), s.modes_before())

    def test_other_arguments_are_ignored(self):
        # The manual is always ./kvmanual.doc, whatever the arguments name.
        def other_manual(d):
            with open(os.path.join(d, "other.doc"), "wb") as f:
                f.write(MANUAL)

        cases = (
            ('"$KV" other.doc', MANUAL, None, "page"),
            ('"$KV" -v --verbose -- -h2', MANUAL, None, "page"),
            ('"$KV" other.doc', None, other_manual, "error"),
        )
        for command, manual, setup, first in cases:
            with self.subTest(command, manual=manual is not None):
                s = self.session(manual, setup=setup, command=command)
                if first == "page":
                    self.wait_page(s, 0)
                    s.escape()
                else:
                    s.wait_for(on_error_screen, "the error screen")
                    s.key("enter")
                self.assert_clean_end(s, 0)


if __name__ == "__main__":
    unittest.main()
