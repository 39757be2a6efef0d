"""End-to-end tests in xterm, a terminal emulator that keeps a scrollback
(kvxterm runs it on a virtual display of its own).

After the program has ended, the user's scrollback holds the shell's own
lines and nothing of the manual, however the page was moved; and every end
leaves the cursor in the shape the user had given it.

A class of its own: without Xvfb, xterm, xdotool or a UTF-8 locale, or when
Xvfb or xterm cannot start, it is skipped, and CTest reports the class as
skipped, never as passed.
"""

import os
import shutil
import signal
import tempfile
import unittest

import kvxterm  # first: it says what to install if pyte is missing
from kvmanual import (MANUAL_NAME, PROMPT, last_top, plain, shows_page,
                      text_lines)

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                        os.pardir, os.pardir, "examples")
# What the shell has printed before the program starts: more than a screen,
# so that the first lines are in the scrollback already.
SHELL_LINES = ["the shell's own line %02d" % i for i in range(1, 61)]


def sample_lines():
    with open(os.path.join(EXAMPLES, MANUAL_NAME), "rb") as f:
        return text_lines(f.read())


def on_page(top, lines):
    return lambda rows: shows_page(
        [r.ljust(kvxterm.COLUMNS) for r in rows], top, lines)


def on_error_screen(rows):
    return rows[7] == PROMPT


class XtermTest(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        lacking = kvxterm.missing()
        if lacking:
            raise unittest.SkipTest("needs %s (scripts/test installs them as "
                                    "root)" % ", ".join(lacking))
        try:
            cls.display = kvxterm.Display()
        except kvxterm.CannotStart as exc:
            raise unittest.SkipTest(str(exc)) from exc

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def directory(self, manual=True):
        """A fresh directory, holding a copy of the sample manual when
        manual is true."""
        directory = tempfile.mkdtemp(prefix="kvreader-xterm-run-")
        self.addCleanup(shutil.rmtree, directory, True)
        if manual:
            shutil.copy(os.path.join(EXAMPLES, MANUAL_NAME), directory)
        return directory

    def session(self, plan):
        try:
            s = kvxterm.XtermSession(self.display, plan)
        except kvxterm.CannotStart as exc:
            self.skipTest(str(exc))
        self.addCleanup(s.close)
        return s

    def test_scrollback_keeps_the_shell_lines_and_nothing_of_the_manual(self):
        lines = sample_lines()
        last = last_top(len(lines))
        s = self.session([(self.directory(), SHELL_LINES)])
        s.wait_screen(on_page(0, lines), "the first page")
        for keys, top in ((["Down"] * 30, 30), (["End"], last),
                          (["Up"] * 30, last - 30), (["Next"] * 5, last)):
            s.keys(*keys)
            s.wait_screen(on_page(top, lines), "the page from line %d" % top)
        s.keys("Escape")
        self.assertEqual(s.report("0.status"), b"0")
        saved = s.scrollback()
        s.go_on(0)
        shown = "xterm's saved lines:\n" + "\n".join(plain(saved))
        # The lines still on the screen when the program cleared it are gone;
        # those above them are all there, and nothing after them.
        self.assertGreaterEqual(len(saved), 30, shown)
        self.assertEqual(saved, SHELL_LINES[:len(saved)])

    def test_every_end_leaves_the_cursor_in_the_users_shape(self):
        def page(s, n):
            s.wait_screen(on_page(0, lines), "the first page")

        def error_screen(s, n):
            s.wait_screen(on_error_screen, "the error screen")

        def keys(*names):
            return lambda s, n: s.keys(*names)

        def kill(sig):
            return lambda s, n: s.kill(n, sig)

        lines = sample_lines()
        manual, missing = self.directory(), self.directory(manual=False)
        # (name, directory, wait, end, status)
        ends = (
            ("Esc", manual, page, keys("Escape"), 0),
            ("Ctrl-C", manual, page, keys("ctrl+c"), 255),
            ("Enter on the error screen", missing, error_screen,
             keys("Return"), 0),
            ("SIGTERM", manual, page, kill(signal.SIGTERM), 143),
        )
        s = self.session([(directory, []) for _, directory, *_ in ends])
        for n, (name, _, wait, end, status) in enumerate(ends):
            with self.subTest(name):
                before = s.report("%d.before" % n)
                self.assertTrue(before.endswith(b"$r6 q\x1b\\"),
                                "xterm did not report the user's shape: %r"
                                % before)
                wait(s, n)
                end(s, n)
                self.assertEqual(s.report("%d.status" % n), b"%d" % status)
                self.assertEqual(s.report("%d.after" % n), before,
                                 "the cursor's shape changed")
            s.end_run(n)


if __name__ == "__main__":
    unittest.main()
