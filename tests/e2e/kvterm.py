"""Run kvreader in a pseudo-terminal and read its screen back with pyte.

The program runs as a child of a small /bin/sh wrapper so that the terminal
modes (`stty -g`) can be captured in the same pty before and after the run,
and so that the exit status is recorded even when the program dies of a
signal (the shell reports 128+signal).

Positions in this module are 1-based (row 1..25, column 1..80), as on the
screen the program draws; pyte's own 0-based indices stay inside.
"""

import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import threading
import time

import kvpty
from kvmanual import MANUAL_NAME
# The tests reach these through this module.
from kvpty import cpu_seconds, process_ended, process_state  # noqa: F401

try:
    import pexpect
    import pyte
    from pyte import modes as pyte_modes
except ImportError as exc:  # pragma: no cover - depends on the machine
    raise ImportError(
        "the kvreader end-to-end tests need the Debian packages "
        "python3-pexpect and python3-pyte "
        "(apt-get install python3-pexpect python3-pyte) and must run under "
        "/usr/bin/python3: %s" % exc) from exc

DEFAULT_TIMEOUT = 10.0

# What pyte reports for the colours the program uses: pyte turns the bright
# colours (SGR 90-97) into the plain colour plus bold, so yellow is
# "brown"+bold and bright white is "white"+bold.
YELLOW_ON_BLUE = ("brown", "blue", True)
WHITE_ON_BLUE = ("white", "blue", True)
DEFAULT_COLOURS = ("default", "default", False)

# Keys as an xterm sends them (normal cursor-key mode), plus the SS3 forms
# sent in application cursor-key mode.
KEYS = {
    "up": b"\x1b[A",
    "down": b"\x1b[B",
    "right": b"\x1b[C",
    "left": b"\x1b[D",
    "home": b"\x1b[H",
    "end": b"\x1b[F",
    "pgup": b"\x1b[5~",
    "pgdn": b"\x1b[6~",
    "insert": b"\x1b[2~",
    "delete": b"\x1b[3~",
    "ss3_up": b"\x1bOA",
    "ss3_down": b"\x1bOB",
    "ss3_home": b"\x1bOH",
    "ss3_end": b"\x1bOF",
    "vt_home": b"\x1b[1~",
    "vt_end": b"\x1b[4~",
    "f1": b"\x1bOP",
    "esc": b"\x1b",
    "enter": b"\r",
    "backspace": b"\x7f",
    "ctrl_h": b"\x08",
    "ctrl_c": b"\x03",
}

def kvreader_path():
    path = os.environ.get("KVREADER")
    if not path:
        raise RuntimeError(
            "set KVREADER to the kvreader executable (CTest does this)")
    path = os.path.abspath(path)
    if not os.access(path, os.X_OK):
        raise RuntimeError("KVREADER=%s is not an executable file" % path)
    return path


def child_env():
    return kvpty.plain_env()


def make_directory(manual, setup=None, prefix="kvreader-e2e-"):
    """A fresh temporary directory holding kvmanual.doc with the bytes of
    manual (no file when it is None), after setup(directory) when given."""
    directory = tempfile.mkdtemp(prefix=prefix)
    try:
        if manual is not None:
            with open(os.path.join(directory, MANUAL_NAME), "wb") as f:
                f.write(manual)
        if setup is not None:
            setup(directory)
    except BaseException:
        shutil.rmtree(directory, ignore_errors=True)
        raise
    return directory


def kill_quietly(pid, sig=signal.SIGKILL):
    """Sends sig to pid unless it is gone already."""
    try:
        os.kill(pid, sig)
    except ProcessLookupError:
        pass


# The wrapper: capture modes, run the program as a child (not exec, so the
# shell survives to capture the modes afterwards), record its status.
# Unusual control characters are set first so that a program which "restores"
# some fixed sane state instead of the saved one is caught.
_WRAPPER = r'''
ulimit -c 0 2>/dev/null
stty kill '^X' eof '^B' rprnt '^T' || exit 97
stty -g > before || exit 98
%s
echo $? > status
stty -g > after
'''


# Runs the program in a process group of its own that owns the terminal, as
# a shell with job control does.  With the plain wrapper the program shares
# the wrapper's process group, which nobody outside the session watches (an
# "orphaned" group), and the kernel never stops such a group for SIGTSTP.
_FOREGROUND = r'''
import os, signal, sys
os.setpgid(0, 0)
signal.signal(signal.SIGTTOU, signal.SIG_IGN)
os.tcsetpgrp(0, os.getpgrp())
for sig in (signal.SIGTTOU, signal.SIGPIPE, signal.SIGXFSZ):
    signal.signal(sig, signal.SIG_DFL)
os.execv(sys.argv[1], sys.argv[1:])
'''
FOREGROUND_COMMAND = '%s -c %s "$KV"' % (shlex.quote(sys.executable),
                                         shlex.quote(_FOREGROUND))


class TerminalScreen(pyte.Screen):
    """pyte's screen, with DECSTBM without parameters (CSI r) resetting the
    scroll region to the whole screen and homing the cursor, as terminals do:
    pyte 0.8 keeps the old bottom margin."""

    def set_margins(self, top=None, bottom=None, *args, **kwargs):
        if not top and not bottom:
            self.margins = None
            self.cursor_position()
            return
        super().set_margins(top, bottom, *args, **kwargs)


class Session:
    """One run of kvreader in a fresh pty and a fresh temporary directory.

    manual: bytes written to kvmanual.doc, or None for no file.
    setup: optional callable(directory) run before the program starts
           (to make a FIFO, a symlink, ...).
    command: the shell command line running the program; "$KV" is the
             program.  Defaults to running it plainly.
    """

    def __init__(self, manual=None, *, cols=80, rows=25, setup=None,
                 command='"$KV"'):
        self.cols, self.rows = cols, rows
        self.dir = make_directory(manual, setup)
        try:
            self.screen = TerminalScreen(cols, rows)
            self.stream = pyte.ByteStream(self.screen)
            self.raw = bytearray()
            self._display = None
            self.eof = False
            self.status = None
            env = child_env()
            env["KV"] = kvreader_path()
            self.child = pexpect.spawn(
                "/bin/sh", ["-c", _WRAPPER % command], cwd=self.dir,
                env=env, dimensions=(rows, cols))
            self.child.delaybeforesend = None
            # Only matters once the child has gone; avoids 0.1 s per run.
            self.child.ptyproc.delayafterclose = 0
        except BaseException:
            shutil.rmtree(self.dir, ignore_errors=True)
            raise

    # -- life cycle -------------------------------------------------------

    def close(self):
        orphan = getattr(self, "_orphan", None)
        if orphan and not process_ended(orphan):
            kill_quietly(orphan)
        child = getattr(self, "child", None)
        if child is not None:
            if child.isalive():
                for pid in (self.program_pid(), child.pid):
                    if pid:
                        kill_quietly(pid)
                child.wait()
            child.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # -- output -----------------------------------------------------------

    def _feed(self, data):
        self._display = None
        self.raw += data
        self.stream.feed(data)

    def _read(self, timeout):
        """Bytes from the pty, None on timeout, b"" at EOF.

        Reads the master directly until EIO: pexpect's read_nonblocking
        reports EOF as soon as the wrapper shell has been reaped, which can
        lose the last bytes the program wrote (its cursor and mode resets).
        """
        return kvpty.read_output(self.child.child_fd, timeout)

    def pump(self, timeout=0.05):
        """Read whatever output arrives within timeout; False at EOF."""
        if self.eof:
            return False
        wait = timeout
        while True:
            data = self._read(wait)
            if data is None:
                return True
            if not data:
                self.eof = True
                return False
            self._feed(data)
            wait = 0  # take what is already queued, so as not to stop mid-frame

    def wait_for(self, predicate, what, timeout=DEFAULT_TIMEOUT):
        """Read output until predicate(self) holds; fail with a dump if not."""
        deadline = time.monotonic() + timeout
        while True:
            if predicate(self):
                return
            if not self.pump(0.05) or time.monotonic() > deadline:
                if predicate(self):
                    return
                reason = "program ended" if self.eof else "timed out"
                raise AssertionError("%s waiting for %s; screen:\n%s"
                                     % (reason, what, self.dump()))

    def wait_exit(self, timeout=DEFAULT_TIMEOUT):
        """Wait for the program (and wrapper) to end; return its status."""
        deadline = time.monotonic() + timeout
        while self.pump(0.05):
            if time.monotonic() > deadline:
                raise AssertionError("program did not exit; screen:\n%s"
                                     % self.dump())
        self.child.wait()
        if self.child.exitstatus in (97, 98):
            raise RuntimeError("the stty wrapper failed")
        self.status = int(self.read_file("status"))
        return self.status

    # -- screen -----------------------------------------------------------

    def display(self):
        """All rows as text (pyte's display, cached until more output)."""
        if self._display is None:
            self._display = list(self.screen.display)
        return self._display

    def row(self, r):
        """Text of row r (1-based), full width."""
        return self.display()[r - 1]

    def rows_text(self, first=1, last=None):
        last = self.rows if last is None else last
        return self.display()[first - 1:last]

    def cell(self, r, c):
        return self.screen.buffer[r - 1][c - 1]

    def colours(self, r, c):
        ch = self.cell(r, c)
        return (ch.fg, ch.bg, ch.bold)

    def cells_with_colours_other_than(self, colours, rows=None, cols=None):
        rows = rows or range(1, self.rows + 1)
        cols = cols or range(1, self.cols + 1)
        return [(r, c, self.colours(r, c)) for r in rows for c in cols
                if self.colours(r, c) != colours]

    def cursor(self):
        """(row, column), 1-based."""
        return (self.screen.cursor.y + 1, self.screen.cursor.x + 1)

    def cursor_visible(self):
        return not self.screen.cursor.hidden

    def autowrap(self):
        return pyte_modes.DECAWM in self.screen.mode

    def dump(self):
        lines = ["%2d|%s|" % (i + 1, t) for i, t in enumerate(self.display())]
        lines.append("cursor=%s visible=%s" % (self.cursor(),
                                              self.cursor_visible()))
        return "\n".join(lines)

    # -- input ------------------------------------------------------------

    def send(self, data):
        if isinstance(data, str):
            data = data.encode("latin-1")
        self.child.send(data)

    def key(self, *names):
        """Send named keys in one write (never use for a lone Esc)."""
        self.send(b"".join(KEYS[n] for n in names))

    def escape(self):
        """A lone ESC byte; nothing may follow until its effect is seen."""
        self.send(b"\x1b")

    def send_in_background(self, keys, per_write=64):
        """Write the keys (a list of byte strings) from another thread, a
        few whole keys per write; returns the writer (see KeyWriter)."""
        return KeyWriter(self.child.child_fd, keys, per_write)

    # -- process and terminal ---------------------------------------------

    def program_pid(self):
        """Pid of kvreader (the wrapper shell's child), or None."""
        found = kvpty.children(self.child.pid)
        return found[0] if found else None

    def kill(self, sig):
        pid = self.program_pid()
        if pid is None:
            raise AssertionError("kvreader is not running")
        os.kill(pid, sig)

    def hang_up(self):
        """Close the terminal, as when its window goes away.

        Returns the program's pid (its parent shell is gone afterwards)."""
        pid = self.program_pid()
        self._orphan = pid
        self.child.close(force=True)
        self.eof = True
        return pid

    def tty_attrs(self):
        """termios attributes of the pty now (the slave's, read via master)."""
        return termios.tcgetattr(self.child.child_fd)

    def tty_modes(self):
        """The pty's modes now, in the form `stty -g` writes them."""
        return stty_string(self.tty_attrs())

    def read_file(self, name):
        with open(os.path.join(self.dir, name)) as f:
            return f.read().strip()

    def modes_before(self):
        return self.read_file("before")

    def modes_after(self):
        return self.read_file("after")

    def resize(self, rows, cols):
        self._display = None
        self.screen.resize(rows, cols)
        self.rows, self.cols = rows, cols
        self.child.setwinsize(rows, cols)


class KeyWriter:
    """Writes keys to the terminal from a thread of its own.

    A flood of keys fills the terminal's input buffer; the writer then waits
    in the kernel until the program reads on, while the test's thread goes
    on reading the program's output, so neither side blocks the other.  Each
    write holds whole keys: a key sequence is never left half-written while
    the thread waits for its next turn (a lone ESC would read as Esc).
    """

    def __init__(self, fd, keys, per_write):
        self._fd = fd
        self._chunks = [b"".join(keys[i:i + per_write])
                        for i in range(0, len(keys), per_write)]
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        try:
            for chunk in self._chunks:
                if self._stop.is_set():
                    return
                view = memoryview(chunk)
                while view:
                    view = view[os.write(self._fd, view):]
        except OSError:
            pass  # the terminal was closed

    def stop(self, timeout=DEFAULT_TIMEOUT):
        """Write no more chunks; wait for the one under way."""
        self._stop.set()
        self._thread.join(timeout)

    def join(self, timeout=None):
        self._thread.join(timeout)
        return not self._thread.is_alive()


def stty_string(attrs):
    """termios attributes as `stty -g` (GNU coreutils) prints them."""
    cc = [c[0] if isinstance(c, bytes) else c for c in attrs[6]]
    return ":".join(["%x" % v for v in attrs[:4]] + ["%x" % c for c in cc])


def wait_process_end(pid, timeout=DEFAULT_TIMEOUT):
    return kvpty.poll_until(lambda: process_ended(pid), timeout=timeout,
                            step=0.01)[0]


def run_without_terminal(manual, args=(), stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE):
    """Run kvreader with args and pipes for output in a fresh directory
    (holding kvmanual.doc unless manual is None); returns CompletedProcess."""
    directory = make_directory(manual)
    try:
        return subprocess.run([kvreader_path(), *args], stdin=stdin,
                              stdout=stdout, stderr=subprocess.PIPE,
                              cwd=directory, env=child_env(),
                              timeout=DEFAULT_TIMEOUT, check=False)
    finally:
        shutil.rmtree(directory, ignore_errors=True)


# The sequences the program itself sends: CSI with numeric parameters and the
# finals it uses (cursor column and position, erase, colours, scroll region,
# insert and delete line, DEC modes 2026 / 7 / 25), save and restore cursor.
# Never a cursor shape: the cursor is the user's.
_OWN_SEQUENCE = re.compile(
    rb"\x1b\[(?:\?(?:2026|7|25)[hl]|[0-9;]*[GHJKLMmr])|\x1b[78]")


def foreign_commands(raw, allow_bel=False):
    """What in raw output could act on a terminal beyond the program's own
    sequences: a list of descriptions, empty when there is none.

    Left after the own sequences are taken out, there must be no ESC, no C0
    control but CR and LF (and BEL when allowed), valid UTF-8 and no C1
    control (U+0080-U+009F) in it.
    """
    rest = _OWN_SEQUENCE.sub(b"", bytes(raw))
    problems = []
    allowed = {0x0A, 0x0D} | ({0x07} if allow_bel else set())
    for i, b in enumerate(rest):
        if (b < 0x20 or b == 0x7F) and b not in allowed:
            problems.append("byte %02Xh in %r"
                            % (b, rest[max(0, i - 20):i + 20]))
            if len(problems) > 10:
                return problems
    try:
        text = rest.decode("utf-8")
    except UnicodeDecodeError as exc:
        problems.append("not UTF-8: %s" % exc)
        return problems
    for i, c in enumerate(text):
        if 0x80 <= ord(c) <= 0x9F:
            problems.append("C1 U+%04X in %r"
                            % (ord(c), text[max(0, i - 20):i + 20]))
            if len(problems) > 10:
                break
    return problems
