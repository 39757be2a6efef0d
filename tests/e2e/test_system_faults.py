"""End-to-end tests at the edges of the system: kvreader in a pty when a
system call it needs fails, when its terminal is too small for a run-time
error report, and when keys are left unread at the end.

The failing calls come from a library preloaded into the program
(tests/fault_shim, built with the tests; CTest gives its path in
KV_FAULT_SHIM): KVFAULT names the calls that fail and how.  Each failure
must be named for what it is, be shown where it can be read, and leave the
terminal as the program found it.
"""

import os
import signal
import unittest

import kvterm  # first: it explains what to install if pyte is missing
from kvcase import KvTestCase, notice_shown, on_error_screen, wait_state
from kvmanual import MANUAL, link_to

SHIM = os.environ.get("KV_FAULT_SHIM", "")
REPORT = r"Runtime error %03d at [0-9A-F]{4}:[0-9A-F]{4}\."

# Errors as the kernel numbers them.
EIO, EPERM, ENOSYS = 5, 1, 38


def with_faults(faults, command='"$KV"'):
    """The command line that runs command with the shim making faults."""
    # A program built with AddressSanitizer wants its run-time first among
    # the libraries; the shim comes before it, and that is harmless here.
    return ('LD_PRELOAD="$KV_FAULT_SHIM" KVFAULT=%s '
            'ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}'
            'verify_asan_link_order=0" %s' % (faults, command))


def shim_missing():
    return not (SHIM and os.path.isfile(SHIM))


def screen_text(s):
    """The screen's rows joined, as wide as they are: a text the screen
    wrapped reads whole."""
    return "".join(s.rows_text()).strip()


@unittest.skipIf(shim_missing(), "KV_FAULT_SHIM does not name the fault shim"
                 " (CTest sets it)")
class StartFailureTest(KvTestCase):
    """A start-up that cannot have the terminal refuses at once: one line on
    standard error saying what failed, status 1, nothing drawn, the modes
    untouched."""

    def test_each_failure_says_what_failed(self):
        # (name, command, the line)
        cases = (
            # An orphaned background job gets EIO from tcsetattr.
            ("raw mode refused", with_faults("tcsetattr=%d" % EIO),
             "kvreader: cannot put the terminal in raw mode (tcsetattr): "
             "Input/output error"),
            # Standard input and output are terminals: the pipe failed.
            ("no descriptors left", '(ulimit -n 4; "$KV")',
             "kvreader: cannot make the wake-up pipe (pipe2): "
             "Too many open files"),
            ("pipe refused", with_faults("pipe2=%d" % EPERM),
             "kvreader: cannot make the wake-up pipe (pipe2): "
             "Operation not permitted"),
        )
        for name, command, line in cases:
            with self.subTest(name):
                s = self.session(MANUAL, command=command)
                self.assertEqual(s.wait_exit(), 1, s.dump())
                self.assertEqual(screen_text(s), line)
                self.assertNotIn(b"\x1b", bytes(s.raw), "the screen was drawn")
                self.assertEqual(s.modes_after(), s.modes_before())


@unittest.skipIf(shim_missing(), "KV_FAULT_SHIM does not name the fault shim"
                 " (CTest sets it)")
class InputFailureTest(KvTestCase):
    """A keyboard whose read fails, or a wait for a key that fails, while the
    screen still takes output: the run-time error report of the system's
    code, the terminal handed back, at once; never a hang-up's 129, never a
    spin."""

    def test_report_and_hand_back(self):
        # (name, faults, status)
        cases = (
            ("read fails", "read0=%d" % EIO, EIO),
            ("poll fails", "poll=%d" % ENOSYS, ENOSYS),
        )
        for name, faults, status in cases:
            with self.subTest(name):
                s = self.session(MANUAL, command=with_faults(faults))
                self.assert_clean_end(s, status)
                self.assertRegex(screen_text(s), REPORT % status)


@unittest.skipIf(shim_missing(), "KV_FAULT_SHIM does not name the fault shim"
                 " (CTest sets it)")
class ContinueAtTheEndTest(KvTestCase):
    """A SIGCONT that comes once the modes are given back (here: in exit(),
    and just before a signal that ends the program is raised again) must not
    put raw mode back."""

    def test_modes_stay_given_back(self):
        def esc(s):
            s.escape()

        def ctrl_c(s):
            s.key("ctrl_c")

        def enter(s):
            s.key("enter")

        def term(s):
            s.kill(signal.SIGTERM)

        # (name, manual, action, status)
        cases = (
            ("Esc", MANUAL, esc, 0),
            ("Ctrl-C", MANUAL, ctrl_c, 255),
            ("Enter on the error screen", None, enter, 0),
            ("SIGTERM", MANUAL, term, 128 + signal.SIGTERM),
        )
        for name, manual, action, status in cases:
            with self.subTest(name):
                s = self.session(manual, command=with_faults("cont-at-end"))
                if manual is None:
                    s.wait_for(on_error_screen, "the error screen")
                else:
                    self.wait_page(s, 0)
                action(s)
                self.assert_clean_end(s, status)


class SmallTerminalErrorTest(KvTestCase):
    """A run-time error in a terminal smaller than 80x25: the report is
    written after the size notice's last line, where it can be read, as ^C
    is."""

    def test_report_after_the_notice(self):
        # Reading /proc/self/mem at offset 0 fails with EIO.
        s = self.session(None, rows=24, setup=link_to("/proc/self/mem"))
        self.assert_clean_end(s, EIO)
        rows = [row.rstrip() for row in s.rows_text()]
        self.assertTrue(notice_shown(s) or rows[0].startswith("kvreader"),
                        s.dump())
        self.assertRegex(rows[2], r"^this one is 80x24\." + REPORT % EIO + "$",
                         s.dump())
        self.assertEqual(rows[3:], [""] * 21, s.dump())


class UnreadKeysTest(KvTestCase):
    """Keys the program never read are dropped at the end: the shell gets
    none of them."""

    # Counts what waits in the terminal's input queue after the program.
    PENDING = ('"$KV"; code=$?; /usr/bin/python3 -c "import fcntl, struct, '
               'termios; print(struct.unpack(\'i\', fcntl.ioctl(0, '
               'termios.FIONREAD, bytes(4)))[0])" > pending; (exit $code)')

    def test_nothing_left_for_the_shell(self):
        s = self.session(MANUAL, command=self.PENDING)
        self.wait_page(s, 0)
        pid = s.program_pid()
        # Stopped, the program reads none of the keys that come; the signal
        # that ends it acts before it could read on.
        os.kill(pid, signal.SIGSTOP)
        self.assertTrue(wait_state(pid, "T"), "not stopped")
        s.send(kvterm.KEYS["down"] * 500)
        os.kill(pid, signal.SIGTERM)
        os.kill(pid, signal.SIGCONT)
        self.assertEqual(s.wait_exit(), 128 + signal.SIGTERM)
        self.assertEqual(s.read_file("pending"), "0",
                         "keys left in the terminal for the shell")


if __name__ == "__main__":
    unittest.main()
