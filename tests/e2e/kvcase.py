"""The test case every end-to-end test class of kvreader in a pty derives
from, the conditions its waits use, and the actions that end or disturb a
run, shared by the test modules (which import this, never each other).

It holds no tests itself, so CTest registers nothing here.
"""

import re
import termios
import time
import unittest

import kvterm  # first: it explains what to install if pyte is missing
import kvpty
from kvterm import DEFAULT_TIMEOUT, pyte
from kvmanual import (BLANK, COLUMNS, ERROR_ROWS, LINES, MANUAL, PROMPT,
                      plain, shows_notice, shows_page, status_number,
                      status_row, moved)


# --- what a session shows ----------------------------------------------------

def on_page(s, top, lines=LINES, exact=True):
    """The session shows the page starting at line top (see shows_page)."""
    return shows_page(s.rows_text(), top, lines, exact)


def on_error_screen(s, typed=""):
    """The error screen of a missing manual, with typed after the prompt and
    the cursor after it; every other row blank."""
    expected = [r.ljust(COLUMNS) for r in ERROR_ROWS[:-1]]
    expected.append((PROMPT + typed).ljust(COLUMNS))
    return (s.rows_text(1, 8) == expected
            and s.rows_text(9, 25) == [BLANK] * 17
            and s.cursor() == (8, len(PROMPT) + len(typed) + 1))


def notice_shown(s):
    return shows_notice(s.rows_text())


# --- what a test does to a run -----------------------------------------------

def press(*names):
    """The action of sending the named keys (kvterm.KEYS)."""
    return lambda s: s.key(*names)


def ctrl_c(s):
    s.key("ctrl_c")


def kill_with(sig):
    """The action of sending signal sig to the program."""
    return lambda s: s.kill(sig)


def wait_loading(s, timeout=DEFAULT_TIMEOUT):
    """Waits for the loading message, shown while the manual is indexed."""
    s.wait_for(lambda s: "Loading file" in s.row(13), "loading", timeout)


def wait_state(pid, states, timeout=DEFAULT_TIMEOUT):
    """Waits until process pid is in one of states (as /proc shows them:
    "T" stopped, ...); False when it is not within timeout."""
    return kvpty.poll_until(lambda: kvterm.process_state(pid),
                            lambda state: state in states, timeout, 0.01)[0]


def flood(s, keys, past, timeout):
    """Writes keys from a thread of its own and waits until the status row
    shows a number beyond past; returns the writer (kvterm.KeyWriter)."""
    writer = s.send_in_background(keys)
    s.wait_for(lambda s: (status_number(s.rows_text()) or 0) > past,
               "some of the keys handled", timeout)
    return writer


# Terminal modes the program must turn off while it runs: with IXON Ctrl-S
# would stop its output, with ISIG Ctrl-C would never reach it as a key,
# with IEXTEN Ctrl-V would swallow the next key, with ICRNL Enter would
# arrive as LF, and with ICANON or ECHO keys would wait for a line end or
# show on the screen.
RAW_OFF = (
    (0, "IXON", termios.IXON),
    (0, "ICRNL", termios.ICRNL),
    (3, "ICANON", termios.ICANON),
    (3, "ECHO", termios.ECHO),
    (3, "ISIG", termios.ISIG),
    (3, "IEXTEN", termios.IEXTEN),
)


class KvTestCase(unittest.TestCase):
    maxDiff = None

    def session(self, manual=MANUAL, **kwargs):
        s = kvterm.Session(manual, **kwargs)
        self.addCleanup(s.close)
        return s

    def start(self, manual=MANUAL, lines=LINES, **kwargs):
        """A session showing the first page of the manual."""
        s = self.session(manual, **kwargs)
        self.wait_page(s, 0, lines)
        return s

    def started(self, manual):
        """A session on its first screen: the first page, or the error screen
        when there is no manual."""
        s = self.session(manual)
        if manual is None:
            s.wait_for(on_error_screen, "the error screen")
        else:
            self.wait_page(s, 0)
        return s

    def wait_page(self, s, top, lines=LINES, exact=True,
                  timeout=DEFAULT_TIMEOUT):
        s.wait_for(lambda s: on_page(s, top, lines, exact),
                   "the page starting at line %d (status %r)"
                   % (top, status_row(top)[:7]), timeout)

    def walk(self, s, lines, keys, top=0, exact=True,
             timeout=DEFAULT_TIMEOUT):
        """Send the keys one at a time from the page at top, waiting for each
        page that differs from the one before; returns the last top."""
        for name in keys:
            new = moved(top, name, len(lines))
            s.key(name)
            if new != top:
                self.wait_page(s, new, lines, exact, timeout)
            top = new
        return top

    # -- the terminal while the program runs ------------------------------

    def assert_raw_mode(self, s, when="while reading"):
        attrs = s.tty_attrs()
        on = [name for index, name, flag in RAW_OFF if attrs[index] & flag]
        self.assertEqual(on, [], "terminal modes left on %s" % when)

    def assert_no_foreign_commands(self, s, allow_bel=False):
        problems = kvterm.foreign_commands(s.raw, allow_bel)
        self.assertEqual(problems, [],
                         "bytes that act on the terminal reached it")

    def assert_rows_only_ever(self, s, since, allowed, rows_then=None):
        """Replay the output from byte since on: every row any byte touched
        must read as one of its allowed texts (allowed[r] a set).  rows_then:
        the rows the screen showed at byte since, to check the replay by."""
        screen = pyte.Screen(s.cols, s.rows)
        stream = pyte.ByteStream(screen)
        stream.feed(bytes(s.raw[:since]))
        if rows_then is not None:
            self.assertEqual(plain(screen.display), plain(rows_then))
        screen.dirty.clear()
        allowed = [set(plain(texts)) for texts in allowed]
        raw = bytes(s.raw)
        for i in range(since, len(raw)):
            stream.feed(raw[i:i + 1])
            for r in screen.dirty:
                text = "".join(screen.buffer[r][x].data
                               for x in range(s.cols)).replace("\xa0", " ")
                if text not in allowed[r]:
                    self.fail("row %d became %r" % (r + 1, text))
            screen.dirty.clear()

    # -- the process ------------------------------------------------------

    def assert_not_spinning(self, pid, seconds=1.0):
        """The program, waiting for a key, uses next to no CPU time."""
        before = kvterm.cpu_seconds(pid)
        time.sleep(seconds)
        after = kvterm.cpu_seconds(pid)
        self.assertIsNotNone(after, "kvreader ended")
        self.assertLess(after - before, seconds / 2,
                        "kvreader busy while waiting for a key")

    def assert_ends_promptly(self, pid, started_cpu, timeout=5.0):
        """pid ends within timeout and uses little CPU time on the way."""
        deadline = time.monotonic() + timeout
        last = started_cpu
        while not kvterm.process_ended(pid):
            if time.monotonic() > deadline:
                self.fail("kvreader (pid %d, state %s) still running %g s "
                          "after the terminal went away"
                          % (pid, kvterm.process_state(pid), timeout))
            cpu = kvterm.cpu_seconds(pid)
            last = cpu if cpu is not None else last
            time.sleep(0.01)
        if started_cpu is not None and last is not None:
            self.assertLess(last - started_cpu, 1.0,
                            "kvreader spun before it ended")

    # -- the end ----------------------------------------------------------

    def assert_clean_end(self, s, expected_status):
        self.assertEqual(s.wait_exit(), expected_status, s.dump())
        raw = bytes(s.raw)
        tail = "; output ended %r" % raw[-160:]
        self.assertEqual(s.modes_after(), s.modes_before(),
                         "terminal modes not restored")
        self.assertTrue(s.cursor_visible(), "cursor left hidden" + tail)
        self.assertTrue(s.autowrap(), "autowrap left off" + tail)
        self.assertGreaterEqual(raw.rfind(b"\x1b[?2026l"),
                                raw.rfind(b"\x1b[?2026h"),
                                "left inside a synchronized update")
        # The cursor keeps the user's shape: no output ever sets one.
        self.assertIsNone(re.search(rb"\x1b\[[0-9]* q", raw),
                          "a cursor shape set (DECSCUSR)" + tail)
        # The shell's next output starts in column 1 of a row of its own.
        row, column = s.cursor()
        self.assertEqual(column, 1, "shell would start in column %d%s\n%s"
                         % (column, tail, s.dump()))
        self.assertEqual(s.row(row).strip(), "",
                         "shell would share row %d%s\n%s" % (row, tail, s.dump()))

    def assert_caret(self, s):
        """The break was echoed as ^C; its line end may wrap or scroll, so
        the rows are joined."""
        self.assertIn("^C", "".join(s.rows_text()), s.dump())
