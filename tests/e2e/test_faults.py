"""End-to-end fault tests: kvreader in a pty with manuals that are no plain
text file, huge, binary, hostile or changing under it; with floods of keys;
and ended, stopped or cut off in every way.

Each test runs the real program in a fresh pty and a fresh temporary
directory (see kvterm.Session).  Timeouts only catch hangs.
"""

import fcntl
import os
import random
import re
import shutil
import signal
import socket
import struct
import tempfile
import termios
import threading
import time
import unittest

import kvterm  # first: it explains what to install if pyte is missing
from kvterm import KEYS
from kvcase import (KvTestCase, ctrl_c, flood, kill_with, on_error_screen,
                    on_page, wait_loading, wait_state)
from kvmanual import (BLANK, PAGE_ROWS, PROMPT, RUNTIME_ERROR, Generated,
                      link_to, manual_bytes, manual_path, moved,
                      numbered_manual, page_rows, shown, status_row,
                      text_lines)

K = KEYS
SLOW = 60.0      # big manuals: the index pass and a page may take seconds
FLOOD = 120.0    # 10,000 keys: each page drawn is followed by a 1 ms pause


# --- manuals and directories -------------------------------------------------

def sparse_files_work(directory):
    """True when a file here can hold a large hole without using the space."""
    probe = os.path.join(directory, "sparse-probe")
    try:
        with open(probe, "wb") as f:
            f.truncate(256 << 20)
        return os.stat(probe).st_blocks * 512 < (1 << 20)
    except OSError:
        return False
    finally:
        if os.path.exists(probe):
            os.unlink(probe)


def require_sparse_files(test):
    directory = tempfile.gettempdir()
    if not sparse_files_work(directory):
        test.skipTest("the file system of %s cannot make sparse files"
                      % directory)
    if shutil.disk_usage(directory).free < (64 << 20):
        test.skipTest("less than 64 MiB free in %s" % directory)


# A manual reaching past 2 GiB: 30 short lines, then one line of NUL bytes
# up to 2 GiB - 2, where a CR ends it; the next line starts at 2 GiB - 1 (the
# last position a 32-bit index can hold) and runs past 2 GiB; the line after
# it starts past 2 GiB and so is beyond what the index holds.  The rest, to
# 2 GiB + 1 MiB, is a hole of NUL bytes.
TWO_GIB = 1 << 31
SPARSE_HEAD = [b"Line %d before the hole" % i for i in range(30)]
SPARSE_EDGE = b"EDGE line across 2 GiB"
SPARSE_LINES = SPARSE_HEAD + [b"", SPARSE_EDGE]
SPARSE_AFTER = b"AFTER 2 GiB, never shown"


def make_sparse_manual(d):
    path = manual_path(d)
    with open(path, "wb") as f:
        f.write(manual_bytes(SPARSE_HEAD))
        f.truncate(TWO_GIB + (1 << 20))
    fd = os.open(path, os.O_WRONLY)
    try:
        tail = b"\r" + SPARSE_EDGE + b"\r\n" + SPARSE_AFTER + b"\r\n"
        os.pwrite(fd, tail, TWO_GIB - 2)
    finally:
        os.close(fd)


# A manual of one short line and one line that runs on, as a hole of NUL
# bytes (shown blank), to the end of a sparse file of the given size.
ONE_LONG_HEAD = b"HEAD\r\nsecond line"
ONE_LONG_LINES = [b"HEAD", b"second line"]


def make_one_long_line(size):
    def setup(d):
        with open(manual_path(d), "wb") as f:
            f.write(ONE_LONG_HEAD)
            f.truncate(size)
    return setup


class SparseGrower:
    """Keeps a sparse file growing by `step` bytes every `every` seconds,
    from a thread of its own, until stopped or `cap` bytes."""

    def __init__(self, path, step=256 << 20, every=0.002, cap=1 << 40):
        self._path, self._step, self._every, self._cap = path, step, every, cap
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        size = os.stat(self._path).st_size
        while not self._stop.is_set() and size < self._cap:
            size += self._step
            os.truncate(self._path, size)
            time.sleep(self._every)

    def stop(self):
        self._stop.set()
        self._thread.join(5)
        return os.stat(self._path).st_size


def wait_idle(pid, quiet=0.5, timeout=10.0):
    """The CPU seconds pid has used once it has used none for `quiet`
    seconds; None if it is still busy after `timeout`."""
    deadline = time.monotonic() + timeout
    last = kvterm.cpu_seconds(pid)
    still_since = time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(0.05)
        now = kvterm.cpu_seconds(pid)
        if now != last:
            last, still_since = now, time.monotonic()
        elif time.monotonic() - still_since >= quiet:
            return now
    return None


def pending_output(s):
    """Bytes the program wrote that the test has not read yet."""
    got = fcntl.ioctl(s.child.child_fd, termios.FIONREAD, b"\0\0\0\0")
    return struct.unpack("i", got)[0]


def block_output(s, timeout=10.0):
    """Keeps pages coming while nobody reads the output, until the program
    waits for the terminal to take more: the bytes waiting in the pty stop
    growing while keys are still being sent."""
    s.send_in_background([K["pgdn"]] * 1000 + [K["pgup"]] * 1000)
    deadline = time.monotonic() + timeout
    last, since = -1, time.monotonic()
    while time.monotonic() < deadline:
        waiting = pending_output(s)
        if waiting != last:
            last, since = waiting, time.monotonic()
        elif waiting > 0 and time.monotonic() - since > 0.3:
            return
        time.sleep(0.02)
    raise AssertionError("the output never filled up")


def stop_output(s):
    """Stops the terminal's output (as Ctrl-S would with flow control on)
    while the program waits for a key: its next write finds no room.
    Returns the function that lets output go on."""
    fd = os.open("/proc/%d/fd/1" % s.program_pid(), os.O_WRONLY | os.O_NOCTTY)
    termios.tcflow(fd, termios.TCOOFF)

    def resume():
        termios.tcflow(fd, termios.TCOON)
        os.close(fd)
    return resume


# --- 1. a manual that is no plain file ---------------------------------------

def make_socket(d):
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        sock.bind(manual_path(d))
    finally:
        sock.close()


def make_unreadable(d):
    with open(manual_path(d), "wb") as f:
        f.write(b"secret\r\n")
    os.chmod(manual_path(d), 0)


def make_link_to_fifo(d):
    os.mkfifo(os.path.join(d, "pipe"))
    os.symlink("pipe", manual_path(d))


# (name, setup); the directory, FIFO, dangling link and link loop are in
# test_viewer's MissingManualTest.
NOT_A_FILE = (
    ("a link to /dev/zero", link_to("/dev/zero")),
    ("a link to /dev/null", link_to("/dev/null")),
    ("a link to /dev/urandom", link_to("/dev/urandom")),
    ("a link to /dev/tty", link_to("/dev/tty")),
    ("a link to a FIFO", make_link_to_fifo),
    ("a link to a directory", link_to(".")),
    ("a Unix socket", make_socket),
)


def missing_file_screen_at_once(test, setup):
    s = test.session(None, setup=setup)
    s.wait_for(on_error_screen, "the error screen", 5.0)
    s.key("enter")
    test.assert_clean_end(s, 0)
    test.assertEqual(s.row(8)[:28], PROMPT)


class NotAFileTest(KvTestCase):
    def test_missing_file_screen_at_once(self):
        for name, setup in NOT_A_FILE:
            with self.subTest(name):
                missing_file_screen_at_once(self, setup)


# A class of its own: as root it is skipped, and CTest reports a class with
# a skip as skipped.
class UnreadableFileTest(KvTestCase):
    def test_file_nobody_may_read(self):
        if os.geteuid() == 0:
            self.skipTest("root reads a file of mode 000")
        missing_file_screen_at_once(self, make_unreadable)


# --- 2. binary, huge and odd manuals -----------------------------------------

def random_binary(seed, size, drop, ctrl_z_at=None):
    """size random bytes (fixed seed) with the bytes in drop replaced, and a
    1Ah at ctrl_z_at when given."""
    data = bytearray(random.Random(seed).randbytes(size))
    for i, b in enumerate(data):
        if b in drop:
            data[i] = 0x20 + b  # a glyph: 27h, 28h, 2Ah, 3Ah
    if ctrl_z_at is not None:
        data[ctrl_z_at] = 0x1A
    return bytes(data)


# Bytes that act on the screen inside a line instead of showing a glyph.
ACTING = (0x07, 0x08, 0x0A)
BINARY_PLAIN = random_binary(1, 64 << 10, ACTING + (0x1A,), ctrl_z_at=60000)
BINARY_ALL = random_binary(2, 64 << 10, (0x1A,))
TEN_MB = bytes(b"0123456789abcdefghij"[i % 20] for i in range(1000)) * 10000
ROUND_KEYS = ["down", "pgdn", "end", "up", "pgup", "home", "end", "home"]


def every_byte_present(data, wanted):
    return all(bytes([b]) in data for b in wanted)


class OddManualTest(KvTestCase):
    def check_keys(self, manual, lines, exact=True, allow_bel=False,
                   timeout=kvterm.DEFAULT_TIMEOUT):
        """Start (within timeout), visit every kind of page, quit."""
        s = self.session(manual)
        self.wait_page(s, 0, lines, exact, timeout)
        self.walk(s, lines, ROUND_KEYS, exact=exact)
        s.escape()
        self.assert_clean_end(s, 0)
        self.assertEqual(s.rows_text(), [BLANK] * 25)
        self.assert_no_foreign_commands(s, allow_bel)
        return s

    def test_binary_files(self):
        self.assertTrue(every_byte_present(BINARY_PLAIN[:60000],
                                           (0, 0x1B, 0x9B, 0x0D, 0xFF)))
        self.assertTrue(every_byte_present(BINARY_ALL, ACTING + (0, 0x1B)))
        # (name, manual, rows checked exactly, manual has BEL)
        cases = (
            ("no line-acting bytes, 1Ah late", BINARY_PLAIN, True, False),
            ("all bytes but 1Ah", BINARY_ALL, False, True),
        )
        for name, manual, exact, bel in cases:
            with self.subTest(name):
                lines = text_lines(manual)
                self.assertGreater(len(lines), 100)
                self.check_keys(manual, lines, exact, bel)

    def test_ten_megabytes_on_one_line(self):
        # One page that no key moves: send every key, then Esc, and replay:
        # no row may ever show anything but the page or the cleared screen.
        s = self.session(TEN_MB)
        self.wait_page(s, 0, [TEN_MB], timeout=SLOW)
        self.assertEqual(s.row(1), TEN_MB[:79].decode() + " ")
        drawn = len(s.raw)
        first = s.rows_text()
        for name in ROUND_KEYS + ["pgdn", "down"]:
            s.key(name)
        s.escape()
        self.assert_clean_end(s, 0)
        self.assert_rows_only_ever(s, drawn, [{row, BLANK} for row in first])

    def test_many_lines_and_long_status_numbers(self):
        # (name, manual, lines the reader holds)
        cases = (
            ("CR LF x 50,000", b"\r\n" * 50000, [b""] * 50000),
            ("CR x 100,000", b"\r" * 100000, [b""] * 100000),
            ("CR x 150,000: six digits", b"\r" * 150000, [b""] * 150000),
        )
        for name, manual, lines in cases:
            with self.subTest(name):
                self.check_keys(manual, lines, timeout=SLOW)

    def test_more_lines_than_the_index_holds(self):
        # 1,100,000 lines ended by CR alone; the index holds 1,048,576, so
        # the last page ends with line 1,048,575 (a seven-digit number).
        generated = Generated(b"%d x", 1100000)
        manual = generated.manual(b"\r")
        held = Generated(b"%d x", 1 << 20)
        s = self.check_keys(manual, held, timeout=SLOW)
        self.assertNotIn(b"1048576 x", bytes(s.raw))


class PastTwoGibTest(KvTestCase):
    def test_sparse_manual_past_two_gib(self):
        require_sparse_files(self)
        s = self.session(None, setup=make_sparse_manual)
        self.wait_page(s, 0, SPARSE_LINES, timeout=SLOW)
        top = self.walk(s, SPARSE_LINES, ["end"], timeout=SLOW)
        self.assertEqual(top, len(SPARSE_LINES) - PAGE_ROWS)
        self.assertEqual(s.row(PAGE_ROWS), shown(SPARSE_EDGE))
        self.assertEqual(s.row(PAGE_ROWS - 1), BLANK)  # the NUL line
        self.walk(s, SPARSE_LINES, ["down", "up", "pgup", "end", "home"],
                  top=top, timeout=SLOW)
        s.escape()
        self.assert_clean_end(s, 0)
        self.assertNotIn(b"AFTER", bytes(s.raw))

    def test_line_running_to_four_gib_costs_each_key_little(self):
        # The index stops at 2 GiB inside the second line, which is the last
        # one; every key reads the page anew, and only the first characters
        # of each line on it.
        require_sparse_files(self)
        s = self.session(None, setup=make_one_long_line(4 << 30))
        self.wait_page(s, 0, ONE_LONG_LINES, timeout=SLOW)
        self.assertEqual(s.row(25), status_row(0))
        pid = s.program_pid()
        before = wait_idle(pid)
        self.assertIsNotNone(before, "busy after the first page")
        keys = ["down", "up", "pgdn", "pgup", "end", "home"] * 5
        s.key(*keys)  # typed ahead: each one reads and draws the page again
        after = wait_idle(pid)
        self.assertIsNotNone(after, "still busy 10 s after %d keys" % len(keys))
        # A few milliseconds a key at most (the clock's tick is 10 ms).
        self.assertLess(after - before, 0.005 * len(keys) + 0.05)
        self.assertTrue(on_page(s, 0, ONE_LONG_LINES), s.dump())
        s.escape()
        self.assert_clean_end(s, 0)

    def test_break_while_loading_a_32_gib_line_ends_at_once(self):
        require_sparse_files(self)
        for name, send in (("Ctrl-C", ctrl_c),
                           ("SIGINT", kill_with(signal.SIGINT))):
            with self.subTest(name):
                s = self.session(None, setup=make_one_long_line(32 << 30))
                wait_loading(s)
                pid = s.program_pid()
                send(s)
                self.assertTrue(kvterm.wait_process_end(pid, 2.0),
                                "still running 2 s after the break")
                self.assert_clean_end(s, 255)
                self.assert_caret(s)
                self.assertNotIn(b"Korvinshaller", bytes(s.raw),
                                 "ended only after loading")

    def test_endless_and_growing_files_load_no_further_than_2_gib(self):
        # /proc/self/pagemap is, for a reader, a file without end (256 GiB of
        # the reader's own page table); a sparse file grows here far faster
        # than it can be read.  Both are read up to 2 GiB.
        require_sparse_files(self)
        growers = []

        def growing(d):
            make_one_long_line(1 << 20)(d)
            growers.append(SparseGrower(manual_path(d)))

        # (name, setup, the lines shown, or None when they are not known)
        cases = (
            ("a link to /proc/self/pagemap", link_to("/proc/self/pagemap"),
             None),
            ("a file growing while it loads", growing, ONE_LONG_LINES),
        )
        for name, setup, lines in cases:
            with self.subTest(name):
                s = self.session(None, setup=setup)
                try:
                    s.wait_for(lambda s: s.row(25) == status_row(0),
                               "the first page", SLOW)
                finally:
                    grown = growers.pop().stop() if growers else None
                if lines is not None:
                    self.assertTrue(on_page(s, 0, lines), s.dump())
                    self.assertGreater(grown, 8 << 30, "grew too slowly")
                s.key("down", "end", "home")
                s.escape()
                self.assert_clean_end(s, 0)


# --- 3. the manual changes while shown ---------------------------------------

BASE_MANUAL, BASE_LINES = numbered_manual(200)
STARTS = [m.start() for m in re.finditer(rb"Line ", BASE_MANUAL)]


def rows_after_change(data):
    """What each indexed line reads as once the file holds data: the bytes
    from its recorded start to the next CR or 1Ah, or nothing past the end."""
    rows = []
    for start in STARTS:
        rest = data[start:]
        rows.append(re.split(rb"[\r\x1a]", rest, 1)[0])
    return rows


def truncate_to(size):
    def change(path):
        os.truncate(path, size)
        return BASE_MANUAL[:size]
    return change


def append_lines(path):
    extra = b"".join(b"Added %d\r\n" % i for i in range(100))
    with open(path, "ab") as f:
        f.write(extra)
    return BASE_MANUAL  # the reader still holds the index of 200 lines


def replace_by_rename(path):
    other = os.path.join(os.path.dirname(path), "other")
    with open(other, "wb") as f:
        f.write(b"Replaced\r\n" * 300)
    os.replace(other, path)
    return BASE_MANUAL  # the reader still has the old file open


# (name, change(path) -> the bytes the open file now holds)
CHANGES = (
    ("truncated to 50 lines", truncate_to(STARTS[50])),
    ("truncated in line 60", truncate_to(STARTS[60] + 9)),
    ("grown by 100 lines", append_lines),
    ("replaced by another file", replace_by_rename),
)
AFTER_CHANGE_KEYS = ["down", "home", "pgdn", "pgdn", "down", "end", "up",
                     "pgup", "home"]


class ChangingManualTest(KvTestCase):
    def test_changes_while_shown(self):
        for name, change in CHANGES:
            with self.subTest(name):
                s = self.session(BASE_MANUAL)
                self.wait_page(s, 0, BASE_LINES)
                top = self.walk(s, BASE_LINES, ["pgdn"] * 3)
                data = change(manual_path(s.dir))
                lines = rows_after_change(data)
                self.walk(s, lines, AFTER_CHANGE_KEYS, top=top)
                self.assert_not_spinning(s.program_pid())
                s.escape()
                self.assert_clean_end(s, 0)

    def test_the_model_sees_the_changes(self):
        # The cases above would pass trivially if nothing changed.
        shrunk = rows_after_change(BASE_MANUAL[:STARTS[50]])
        self.assertEqual(shrunk[49], BASE_LINES[49])
        self.assertEqual(shrunk[50:], [b""] * 150)
        cut = rows_after_change(BASE_MANUAL[:STARTS[60] + 9])
        self.assertEqual(cut[60], BASE_LINES[60][:9])
        self.assertNotEqual(page_rows(cut, 48), page_rows(BASE_LINES, 48))


# --- 4. terminal commands inside the manual ----------------------------------

HOSTILE = (
    b"\x1b]52;c;aGVsbG8=\x1b\\",    # OSC 52 clipboard write, ST-ended
    b"\x1b]0;owned\x1b\\",          # window title
    b"\x1bP+q544e\x1b\\",           # DCS
    b"\x1b_apc\x1b\\",              # APC
    b"\x1b^pm\x1b\\",               # PM
    b"\x1bXsos\x1b\\",              # SOS
    b"\x1b[2J\x1b[3J",              # erase display and scrollback
    b"\x1b[?1049h\x1b[?25h",        # alternate screen, cursor on
    b"\x1b[6n\x1b[c",               # reports answered on the input
    b"\x1bc",                       # full reset
    b"\x1bOA\x1bN\x1bO",            # SS3, SS2
    b"\x9b" b"2J",                  # 8-bit CSI
    b"\x9d" b"52;c;aGVsbG8=\x9c",   # 8-bit OSC 52
    b"\x90" b"+q544e\x9c",          # 8-bit DCS
    bytes(range(0x80, 0xA0)),       # every C1 byte
    b"\xc2\x9b" b"2J\xc2\x9d" b"0;owned\xc2\x9c",  # C1 as UTF-8
    b"\xe2\x80\xae" b"reversed",    # U+202E (right-to-left) as UTF-8
    b"\x0e\x0f\x05\x11\x13\x7f",    # SO, SI, ENQ, XON, XOFF, DEL
    b"x" * 77 + b"\x1b[2J",         # cut at column 79 inside the sequence
    b"ends in ESC \x1b",            # ESC just before the line end
)
OSC52_BEL = b"copy \x1b]52;c;aGVsbG8=\x07 done"


def hostile_manual(with_bel):
    lines = [b"%d " % i + seq for i, seq in enumerate(HOSTILE)]
    if with_bel:
        lines.insert(1, OSC52_BEL)
    lines += [b"plain %d" % i for i in range(len(lines), 40)]
    lines.append(b"\x1b")  # the last byte of the file, with no line end
    return manual_bytes(lines)[:-2], lines


class HostileManualFaultTest(KvTestCase):
    def test_commands_in_the_manual_never_reach_the_terminal(self):
        # (name, locale, manual holds BEL)
        cases = (
            ("UTF-8", "C.UTF-8", False),
            ("UTF-8, OSC 52 ended by BEL", "C.UTF-8", True),
            ("C locale", "C", False),
            ("C locale, OSC 52 ended by BEL", "C", True),
        )
        for name, locale, bel in cases:
            with self.subTest(name):
                manual, lines = hostile_manual(bel)
                s = self.session(manual, command='LANG=%s "$KV"' % locale)
                utf8 = locale.endswith("UTF-8")
                # A BEL line is not checked row by row: 07h beeps.
                exact = utf8 and not bel
                self.wait_page(s, 0, lines, exact)
                self.walk(s, lines, ["end", "up", "home"], exact=exact)
                self.assertEqual(s.screen.title, "")
                self.assertFalse(s.cursor_visible())
                s.escape()
                self.assert_clean_end(s, 0)
                self.assert_no_foreign_commands(s, allow_bel=bel)
                if not bel:
                    self.assertNotIn(b"\x07", bytes(s.raw))
                if not utf8:
                    self.assertEqual(
                        [b for b in bytes(s.raw) if b >= 0x80], [],
                        "bytes past ASCII sent in the C locale")

    def test_the_byte_check_catches_each_command(self):
        own = (b"\x1b[?2026h\x1b[1;1H\x1b[0;38;2;255;255;85;48;2;0;0;170m"
               b"text\x1b[K\r\n\x1b7\x1b[r\x1b8\x1b[2H\x1b[M\x1b[L\x1b[?25l"
               b"\xe2\x94\x80\x1b[?7h\x1b[?2026l")
        self.assertEqual(kvterm.foreign_commands(own), [])
        # Nor does the program ever set the cursor's shape, or scroll by an
        # index.
        for seq in (b"\x1b[3 q", b"\x1b[ q", b"\x1bM", b"\x1bD", b"\x1bE"):
            with self.subTest(seq=seq):
                self.assertNotEqual(kvterm.foreign_commands(seq), [])
        # CSI sequences look like the program's own, and U+202E is no
        # control character: the screen check above catches those.
        screen_only = (HOSTILE[6], HOSTILE[16], HOSTILE[18])
        self.assertTrue(all(b"\x1b[" in seq or b"\xe2" in seq
                            for seq in screen_only))
        for seq in HOSTILE + (OSC52_BEL,):
            if seq in screen_only:
                continue
            with self.subTest(seq=seq):
                self.assertNotEqual(
                    kvterm.foreign_commands(b"a" + seq + b"z"), [])
        self.assertNotEqual(kvterm.foreign_commands(b"\x07"), [])
        self.assertEqual(kvterm.foreign_commands(b"\x07", allow_bel=True), [])


# --- 5. a flood of keys ------------------------------------------------------

FLOOD_LINES = Generated(b"Line %d of the long manual", 30000)
FORMS = {
    "down": (K["down"], K["ss3_down"], b"P"),
    "up": (K["up"], K["ss3_up"], b"H"),
    "pgdn": (K["pgdn"], b"Q"),
    "pgup": (K["pgup"], b"I"),
    None: (K["left"], K["f1"], b"x", K["insert"]),  # keys that do nothing
}


def mixed_keys(seed, count):
    """count keys in a fixed random order, drifting down the manual, then
    Downs to a top line never shown before, so that the last page is
    reached only when every key has been handled.  Returns (keys, top)."""
    rng = random.Random(seed)
    names = ["pgdn"] * 10  # away from line 0, so no Up is lost on it
    names += rng.choices(["down", "up", "pgdn", "pgup", None],
                         weights=[45, 30, 12, 8, 5], k=count - 10)
    top, highest, clamped = 0, 0, 0
    for name in names:
        if name is not None:
            new = moved(top, name, len(FLOOD_LINES))
            clamped += new != top + {"down": 1, "up": -1, "pgdn": 24,
                                     "pgup": -24}[name]
            top = new
            highest = max(highest, top)
    assert clamped == 0, "the keys reach an end of the manual"
    names += ["down"] * (highest - top + 1)
    top = highest + 1
    return [rng.choice(FORMS[n]) for n in names], top


class KeyFloodTest(KvTestCase):
    def test_ten_thousand_keys_at_once(self):
        mixed, mixed_top = mixed_keys(7, 10000)
        cases = (
            ("10,000 Down", [K["down"]] * 10000, 10000),
            ("10,000 mixed keys", mixed, mixed_top),
        )
        manual = FLOOD_LINES.manual()
        for name, keys, top in cases:
            with self.subTest(name):
                s = self.session(manual)
                self.wait_page(s, 0, FLOOD_LINES)
                writer = s.send_in_background(keys)
                self.wait_page(s, top, FLOOD_LINES, timeout=FLOOD)
                self.assertTrue(writer.join(5), "keys still being written")
                # Nothing more happens, and the next key acts on this page.
                s.pump(0.5)
                self.assertTrue(on_page(s, top, FLOOD_LINES))
                self.walk(s, FLOOD_LINES, ["down"], top=top)
                s.escape()
                self.assert_clean_end(s, 0)


# --- 6. the terminal goes away -----------------------------------------------

class HangUpTest(KvTestCase):
    def hang_up_and_check(self, s):
        pid = s.program_pid()
        self.assertIsNotNone(pid)
        cpu = kvterm.cpu_seconds(pid)
        s.hang_up()
        self.assert_ends_promptly(pid, cpu)

    def test_hang_up_in_the_middle_of_work(self):
        manual = FLOOD_LINES.manual()

        def flooding(s):
            flood(s, [K["down"]] * 10000, 100, FLOOD)

        def stopped(s):
            s.kill(signal.SIGTSTP)
            self.assertTrue(wait_state(s.program_pid(), "T"), "not stopped")

        # (name, manual, setup, command, what to do before the hang-up)
        cases = (
            ("drawing a flood of keys", manual, None, '"$KV"', flooding),
            ("output not read", manual, None, '"$KV"', block_output),
            ("stopped by SIGTSTP", manual, None, kvterm.FOREGROUND_COMMAND,
             stopped),
            ("loading a manual past 2 GiB", None, make_sparse_manual,
             '"$KV"', wait_loading),
        )
        for name, manual, setup, command, before in cases:
            with self.subTest(name):
                if setup is make_sparse_manual:
                    require_sparse_files(self)
                s = self.session(manual, setup=setup, command=command)
                if manual is not None:
                    self.wait_page(s, 0, FLOOD_LINES)
                before(s)
                self.hang_up_and_check(s)


# --- 7. every kind of end hands the terminal back ----------------------------

class EndingTest(KvTestCase):
    def test_every_end_restores_the_terminal(self):
        flood_manual = FLOOD_LINES.manual()

        def at_prompt(s):
            s.wait_for(on_error_screen, "the error screen")

        def reading(s):
            self.wait_page(s, 0, FLOOD_LINES)

        def flooding(s):
            # The keys stop coming before the end, or the terminal would
            # echo those arriving after the program handed it back.
            reading(s)
            writer = flood(s, [K["pgdn"]] * 300 + [K["down"]] * 10000,
                           24 * 20, FLOOD)
            # The program takes keys only while its output is read.
            writer.stop(0)
            while not writer.join(0.05):
                s.pump(0)

        def ctrl_z_then_esc(s):
            # Ctrl-Z is an ordinary key while reading: nothing happens.
            s.send(b"\x1a")
            s.key("down")
            self.wait_page(s, 1, FLOOD_LINES)
            s.escape()

        def no_page(s):
            self.assertNotIn(b"Korvinshaller", bytes(s.raw),
                             "the first page was drawn: not ended loading")

        def no_check(s):
            pass

        prompt = (None, None, at_prompt)
        page = (flood_manual, None, reading)
        keys = (flood_manual, None, flooding)
        load = (None, make_sparse_manual, wait_loading)
        sig, caret = kill_with, self.assert_caret
        # (name, (manual, setup, wait), action, status, check); the others
        # are in test_viewer (InterruptTest, QuitTest, MissingManualTest).
        # During the index pass every one of them ends the program at once.
        cases = (
            ("SIGHUP at the prompt", prompt, sig(signal.SIGHUP), 129,
             no_check),
            ("SIGQUIT at the prompt", prompt, sig(signal.SIGQUIT), 131,
             no_check),
            ("SIGINT at the prompt", prompt, sig(signal.SIGINT), 255, caret),
            ("SIGTERM drawing keys", keys, sig(signal.SIGTERM), 143,
             no_check),
            ("SIGHUP drawing keys", keys, sig(signal.SIGHUP), 129, no_check),
            ("SIGINT drawing keys", keys, sig(signal.SIGINT), 255, caret),
            ("SIGTERM loading", load, sig(signal.SIGTERM), 143, no_page),
            ("SIGQUIT loading", load, sig(signal.SIGQUIT), 131, no_page),
            ("SIGINT loading", load, sig(signal.SIGINT), 255, caret),
            ("Ctrl-C loading", load, ctrl_c, 255, caret),
            ("Esc after Ctrl-Z typed", page, ctrl_z_then_esc, 0, no_check),
        )
        for name, (manual, setup, wait), action, code, check in cases:
            with self.subTest(name):
                if setup is make_sparse_manual:
                    require_sparse_files(self)
                s = self.session(manual, setup=setup)
                wait(s)
                action(s)
                self.assert_clean_end_soon(s, code)
                check(s)

    def assert_clean_end_soon(self, s, code):
        # The index pass over 2 GiB may finish before a key is read.
        s.wait_exit(SLOW)
        self.assert_clean_end(s, code)

    def test_every_signal_that_ends_hands_the_terminal_back(self):
        # Each ends the way it does by default, with the shell's report,
        # after the terminal is handed back. The wrapper makes no core files.
        # The program runs with SIGPIPE and SIGXFSZ at their defaults (the
        # test's Python ignores them, and an ignored signal stays ignored).
        names = ("USR1 USR2 ALRM VTALRM PROF XCPU XFSZ PIPE IO PWR ABRT SEGV "
                 "BUS FPE ILL TRAP SYS").split()
        numbers = [getattr(signal, "SIG" + n) for n in names]
        numbers += [signal.SIGRTMIN, signal.SIGRTMAX]
        manual = FLOOD_LINES.manual()
        for number in numbers:
            with self.subTest(signal.Signals(number).name):
                s = self.session(manual, command=kvterm.FOREGROUND_COMMAND)
                self.wait_page(s, 0, FLOOD_LINES)
                s.kill(number)
                self.assert_clean_end(s, 128 + number)

    def test_a_signal_ignored_at_start_stays_ignored(self):
        s = self.session(BASE_MANUAL, command='trap "" USR1; "$KV"')
        self.wait_page(s, 0, BASE_LINES)
        pid = s.program_pid()
        s.kill(signal.SIGUSR1)
        self.assertFalse(kvterm.wait_process_end(pid, 0.3), "ended")
        self.walk(s, BASE_LINES, ["pgdn"])
        s.escape()
        self.assert_clean_end(s, 0)

    def test_ending_signals_while_the_terminal_takes_no_output(self):
        # A terminal that stopped reading (a stalled ssh): an ending signal
        # still ends the program at once, with the modes restored; only what
        # the terminal took of the hand-back reaches it. The program waits
        # inside a page's write (a flood of keys), or finds no room for the
        # end's own bytes (output stopped while it waited for a key).
        signals = ((signal.SIGTERM, 143), (signal.SIGINT, 255),
                   (signal.SIGHUP, 129),
                   (signal.SIGUSR1, 128 + signal.SIGUSR1))
        manual = FLOOD_LINES.manual()
        for blocked in (block_output, stop_output):
            for number, status in signals:
                with self.subTest(blocked.__name__,
                                  signal=signal.Signals(number).name):
                    s = self.session(manual)
                    self.wait_page(s, 0, FLOOD_LINES)
                    resume = blocked(s)
                    pid = s.program_pid()
                    sent = time.monotonic()
                    s.kill(number)
                    kvterm.wait_process_end(pid, 5.0)
                    took = time.monotonic() - sent
                    self.assertLess(took, 0.5, "took %.2f s to end" % took)
                    if resume:  # the wrapper shell reports the signal
                        resume()
                    self.assertEqual(s.wait_exit(), status)
                    self.assertEqual(s.modes_after(), s.modes_before(),
                                     "terminal modes not restored")

    def test_runtime_error_report(self):
        # /proc/self/mem is a regular file that opens, but reading it at
        # offset 0 fails with EIO (error 5).
        s = self.session(None, setup=link_to("/proc/self/mem"))
        self.assert_clean_end(s, 5)
        text = "\n".join(s.rows_text())
        self.assertRegex(text, RUNTIME_ERROR)
        self.assertNotIn("ERROR!", text)


# --- 8. stopped and continued ------------------------------------------------

class StopTest(KvTestCase):
    def test_stop_and_continue(self):
        s = self.session(BASE_MANUAL, command=kvterm.FOREGROUND_COMMAND)
        self.wait_page(s, 0, BASE_LINES)
        pid = s.program_pid()
        top = self.walk(s, BASE_LINES, ["pgdn"])
        for round_ in (1, 2):
            with self.subTest(round=round_):
                mark = len(s.raw)
                s.kill(signal.SIGTSTP)
                self.assertTrue(wait_state(pid, "T"), "not stopped")
                s.pump(0.2)
                handed_back = bytes(s.raw[mark:])
                self.assertEqual(s.tty_modes(), s.modes_before(),
                                 "terminal modes not handed back")
                self.assertTrue(s.cursor_visible(), "cursor hidden while "
                                "stopped; output %r" % handed_back[-80:])
                self.assertTrue(s.autowrap(), "autowrap off while stopped")
                mark = len(s.raw)
                s.kill(signal.SIGCONT)
                s.wait_for(lambda s: b"\x1b[2J" in s.raw[mark:],
                           "the screen cleared after continuing")
                self.wait_page(s, top, BASE_LINES)
                self.assertNotEqual(kvterm.process_state(pid), "T")
                self.assertFalse(s.cursor_visible())
                self.assert_raw_mode(s, "after continuing")
                top = self.walk(s, BASE_LINES, ["pgdn"], top=top)
        s.escape()
        self.assert_clean_end(s, 0)

    def test_stop_with_nobody_to_continue_it(self):
        # In an orphaned process group (the plain wrapper) the kernel does
        # not stop the program: it must take the terminal back and go on.
        s = self.session(BASE_MANUAL)
        self.wait_page(s, 0, BASE_LINES)
        pid = s.program_pid()
        mark = len(s.raw)
        s.kill(signal.SIGTSTP)
        s.wait_for(lambda s: b"\x1b[2J" in s.raw[mark:],
                   "the screen drawn again")
        self.wait_page(s, 0, BASE_LINES)
        self.assertFalse(wait_state(pid, "T", 0.5), "stopped for good")
        self.assert_raw_mode(s, "after the stop")
        self.assertFalse(s.cursor_visible())
        self.walk(s, BASE_LINES, ["pgdn", "down"])
        s.escape()
        self.assert_clean_end(s, 0)


# --- 9. memcheck -------------------------------------------------------------

VALGRIND = shutil.which("valgrind")


@unittest.skipUnless(VALGRIND, "valgrind is not installed")
@unittest.skipIf(os.environ.get("KV_SANITIZED"),
                 "valgrind cannot run a program built with AddressSanitizer")
class MemcheckTest(KvTestCase):
    def test_sessions_under_memcheck(self):
        manual, lines = numbered_manual(100)
        command = ("%s --error-exitcode=99 --leak-check=full "
                   "--errors-for-leak-kinds=definite --log-file=memcheck.log "
                   '"$KV"' % VALGRIND)

        def reading(s):
            self.wait_page(s, 0, lines, timeout=SLOW)
            self.walk(s, lines, ["down", "pgdn", "end", "up", "home"],
                      timeout=SLOW)
            s.escape()

        def missing(s):
            s.wait_for(on_error_screen, "the error screen", SLOW)
            s.send(b"abc")
            s.key("backspace", "enter")

        def on_the_page(action):
            def act(s):
                self.wait_page(s, 0, lines, timeout=SLOW)
                action(s)
            return act

        # (name, manual, setup, actions, status)
        cases = (
            ("reading and Esc", manual, None, reading, 0),
            ("missing manual", None, None, missing, 0),
            ("Ctrl-C", manual, None, on_the_page(ctrl_c), 255),
            ("run-time error", None, link_to("/proc/self/mem"),
             lambda s: None, 5),
            ("SIGTERM", manual, None, on_the_page(kill_with(signal.SIGTERM)),
             143),
        )
        for name, text, setup, actions, code in cases:
            with self.subTest(name):
                s = self.session(text, setup=setup, command=command)
                actions(s)
                status = s.wait_exit(SLOW * 2)
                log_path = os.path.join(s.dir, "memcheck.log")
                log = ""
                if os.path.exists(log_path):
                    with open(log_path) as f:
                        log = f.read()
                self.assertEqual(status, code, "memcheck log:\n" + log)
                self.assertIn("ERROR SUMMARY: 0 errors", log)
                self.assertEqual(s.modes_after(), s.modes_before())


if __name__ == "__main__":
    unittest.main()
