"""End-to-end tests in a real terminal: kvreader in tmux behind a shell.

What pyte shows in test_viewer, a terminal emulator nobody here wrote shows
too: the page cell by cell in its colours, the keys, a window too small and
back; and after every way the program ends, the shell's next output starts
in column 1 of a row of its own, with nothing of the screen written over.
"""

import signal
import unittest

import kvterm  # first: it explains what to install if pyte is missing
import kvtmux
from kvcase import kill_with, notice_shown, on_error_screen, on_page
from kvmanual import (ERROR_ROWS, LAST_TOP, LINES, MANUAL, RUNTIME_ERROR,
                      link_to, page_rows, status_row)
from kvtmux import BLUE, YELLOW, WHITE

YELLOW_ON_BLUE = (YELLOW, BLUE)
WHITE_ON_BLUE = (WHITE, BLUE)
DEFAULT = (None, None)


def on_page_at(top):
    return lambda s: on_page(s, top)


@unittest.skipUnless(kvtmux.TMUX, "tmux is not installed")
class TmuxTestCase(unittest.TestCase):
    maxDiff = None

    def session(self, manual=MANUAL, **kwargs):
        s = kvtmux.TmuxSession(manual, **kwargs)
        self.addCleanup(s.close)
        return s

    def assert_colours(self, screen, rows, columns, colours):
        wrong = [(r, c, screen.colours(r, c)) for r in rows for c in columns
                 if screen.colours(r, c) != colours]
        self.assertEqual(wrong[:5], [], "%d cells not %s" % (len(wrong),
                                                              colours,))


class TmuxPageTest(TmuxTestCase):
    def test_first_page_cell_by_cell(self):
        s = self.session()
        s.start_program()
        screen = s.wait_for(on_page_at(0), "the first page")
        self.assertEqual(screen.rows_text(),
                         page_rows(LINES, 0) + [status_row(0)])
        # Every cell is blue, trailing blanks included; the text yellow, the
        # title white; columns 1-7 and 80 of the status row yellow.
        self.assert_colours(screen, range(24), range(80), YELLOW_ON_BLUE)
        self.assert_colours(screen, [24], list(range(7)) + [79],
                            YELLOW_ON_BLUE)
        self.assert_colours(screen, [24], range(7, 79), WHITE_ON_BLUE)
        self.assertFalse(screen.cursor_visible, "cursor shown while reading")

    def test_keys_move_the_page(self):
        s = self.session()
        s.start_program()
        s.wait_for(on_page_at(0), "the first page")
        for key, top in (("Down", 1), ("Down", 2), ("PageDown", 26),
                         ("End", LAST_TOP), ("Up", LAST_TOP - 1),
                         ("PageUp", LAST_TOP - 25), ("Home", 0)):
            s.keys(key)
            screen = s.wait_for(on_page_at(top), "%s: line %d on top"
                                % (key, top))
            self.assert_colours(screen, range(24), range(80), YELLOW_ON_BLUE)
            self.assert_colours(screen, [24], range(7, 79), WHITE_ON_BLUE)

    def test_history_keeps_nothing_of_the_manual(self):
        # tmux keeps in its history every line that a line feed pushes out
        # of a scroll region, rows 1-24 or any other: moving the page must
        # push none there.
        s = self.session()
        s.start_program()
        s.wait_for(on_page_at(0), "the first page")
        before = s.history()
        for keys, top in ((["Down"] * 30, 30), (["End"], LAST_TOP),
                          (["Up"] * 30, LAST_TOP - 30),
                          (["PageDown"] * 5, LAST_TOP)):
            s.keys(*keys)
            s.wait_for(on_page_at(top), "line %d on top" % top)
        s.keys("Escape")
        s.wait_program_end()
        self.assertEqual(s.history(), before)

    def test_window_too_small_and_back(self):
        s = self.session()
        s.start_program()
        s.wait_for(on_page_at(0), "the first page")
        s.keys("PageDown")
        s.wait_for(on_page_at(24), "the second page")
        s.resize(60, 20)
        screen = s.wait_for(notice_shown, "the size notice")
        self.assertFalse(screen.cursor_visible, "cursor shown on the notice")
        s.keys("Down")  # keys still work
        s.resize(80, 25)
        screen = s.wait_for(on_page_at(25), "the page again, one line down")
        self.assert_colours(screen, range(24), range(80), YELLOW_ON_BLUE)
        s.keys("Escape")
        self.assertEqual(s.wait_program_end().rows_text(), [" " * 80] * 25)


class TmuxEndTest(TmuxTestCase):
    def test_every_end_leaves_the_shell_a_row_of_its_own(self):
        def page(s):
            s.wait_for(on_page_at(0), "the first page")
            s.keys("Down")  # the page scrolls: a scroll region is set
            s.wait_for(on_page_at(1), "the page one line down")

        def error_screen(s):
            s.wait_for(on_error_screen, "the error screen")

        def notice(s):
            s.wait_for(notice_shown, "the size notice")

        def nothing(s):
            pass

        def keys(*names):
            return lambda s: s.keys(*names)

        # What the program left, before the shell writes a byte.
        def cleared(screen):
            self.assertEqual(screen.position, (0, 0))
            self.assertEqual(set(screen.rows_text()), {" " * len(screen.cells[0])})
            self.assert_colours(screen, range(len(screen.cells)),
                                range(len(screen.cells[0])), DEFAULT)

        def page_kept(rows_up):
            def check(screen):
                expected = page_rows(LINES, 1) + [status_row(1)]
                self.assertEqual(screen.rows_text()[:25 - rows_up],
                                 expected[rows_up:])
            return check

        def caret_after_page(screen):
            # "^" in column 80 of the status row wrapped: "C" on the next
            # row, and the line end scrolled once more.
            self.assertEqual(screen.rows_text()[:22], page_rows(LINES, 1)[2:])
            self.assertEqual(screen.text(22), status_row(1)[:79] + "^")
            self.assertEqual(screen.text(23).rstrip(), "C")

        def error_kept(screen):
            self.assertEqual([t.rstrip() for t in screen.rows_text()[:8]],
                             ERROR_ROWS)

        def report(screen):
            self.assertRegex("".join(screen.rows_text()), RUNTIME_ERROR)

        def caret_after_notice(screen):
            self.assertEqual(screen.text(2).rstrip(), "this one is 60x20.^C")

        # (name, manual, setup, size, wait, end, status, what is left)
        cases = (
            ("Esc", MANUAL, None, (80, 25), page, keys("Escape"), 0,
             cleared),
            ("Ctrl-C", MANUAL, None, (80, 25), page, keys("C-c"), 255,
             caret_after_page),
            ("Enter on the error screen", None, None, (80, 25), error_screen,
             keys("Enter"), 0, error_kept),
            ("a run-time error", None, link_to("/proc/self/mem"),
             (80, 25), nothing, nothing, 5, report),
            ("SIGTERM", MANUAL, None, (80, 25), page,
             kill_with(signal.SIGTERM), 143, page_kept(1)),
            ("SIGUSR1", MANUAL, None, (80, 25), page,
             kill_with(signal.SIGUSR1), 128 + signal.SIGUSR1, page_kept(1)),
            ("Esc on the notice", MANUAL, None, (60, 20), notice,
             keys("Escape"), 0, cleared),
            ("Ctrl-C on the notice", MANUAL, None, (60, 20), notice,
             keys("C-c"), 255, caret_after_notice),
        )
        for shell_name, shell in kvtmux.SHELLS:
            for name, manual, setup, (cols, rows), wait, end, status, left \
                    in cases:
                with self.subTest(shell=shell_name, end=name):
                    s = kvtmux.TmuxSession(manual, setup=setup, shell=shell,
                                           cols=cols, rows=rows)
                    try:
                        s.start_program()
                        wait(s)
                        end(s)
                        self.check_end(s, status, left)
                    finally:
                        s.close()

    def check_end(self, s, status, left):
        before = s.wait_program_end()
        dump = "\n" + before.dump()
        left(before)
        row, column = before.position
        self.assertTrue(before.cursor_visible, "cursor hidden" + dump)
        self.assertEqual(column, 0, "the shell would start in column %d%s"
                         % (column + 1, dump))
        self.assertEqual(before.text(row).strip(), "",
                         "the shell would share row %d%s" % (row + 1, dump))
        after = s.release_shell()
        rows = after.rows_text()
        report = [r for r, text in enumerate(rows)
                  if text.startswith("EXIT=")]
        self.assertEqual(len(report), 1, after.dump())
        at = report[0]
        self.assertEqual(rows[at].rstrip(), "EXIT=%d" % status, after.dump())
        # Everything above the shell's first row is as the program left it
        # (moved up as far as the shell's lines scrolled the screen).
        self.assertEqual(rows[:at], before.rows_text()[row - at:row],
                         "the program's screen changed" + dump
                         + "\n" + after.dump())


if __name__ == "__main__":
    unittest.main()
