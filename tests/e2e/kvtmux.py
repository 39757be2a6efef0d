"""Run kvreader in tmux behind an interactive shell, and read back what the
user and the shell see.

tmux is a terminal emulator nobody here wrote: where pyte (kvterm) checks the
bytes, this checks the screen a real terminal makes of them, and where the
shell's next output lands after each end.

Every session has a tmux server of its own (`tmux -L <unique socket> -f
/dev/null`, status line off, a fixed size) running a plain `sh` or `bash
--norc` with the prompt PROMPT$.  The program runs from a small script that
records its pid, and after it ends waits in silence until the test says go:
so the screen the program handed back can be read before the shell writes a
byte, and then the shell's next output after it.

Rows and columns in this module are 0-based, as tmux reports them.
"""

import collections
import itertools
import os
import re
import shutil
import subprocess
import time

import kvpty
import kvterm

TMUX = shutil.which("tmux")
PROMPT = "PROMPT$ "
DEFAULT_TIMEOUT = kvterm.DEFAULT_TIMEOUT

# The shells the end tests run under: (name, command).  Only the installed
# ones are used.
SHELLS = tuple((name, command) for name, command in (
    ("sh", ["sh", "-i"]),
    ("bash", ["bash", "--norc", "--noprofile", "-i"]),
) if shutil.which(command[0]))

# ANSI colour numbers (0-15) as tmux reports them; None is the terminal's
# default.
BLUE, YELLOW, WHITE = 4, 11, 15

Cell = collections.namedtuple("Cell", "char fg bg")

# Runs the program, then waits without a byte of output until the file "go"
# appears, and ends with the program's status. This script's own report of a
# program ended by a signal is dropped: the shell in the pane reports EXIT=.
_RUN = r'''#!/bin/sh
{ sh -c 'echo $$ > pid; exec "$KV"'; } 2>/dev/null
status=$?
while [ ! -e go ]; do sleep 0.02; done
exit $status
'''
RUN_COMMAND = './run; echo "EXIT=$?"'

_sockets = itertools.count()
_SGR = re.compile(r"\x1b\[([0-9;]*)m")


def _apply_sgr(params, fg, bg):
    codes = [int(p) if p else 0 for p in params.split(";")] if params else [0]
    colours = [fg, bg]
    i = 0
    while i < len(codes):
        c = codes[i]
        if c == 0:
            colours = [None, None]
        elif c in (38, 48) and i + 2 < len(codes) and codes[i + 1] == 5:
            colours[c == 48] = codes[i + 2]
            i += 2
        else:
            # 30-37 foreground, 90-97 bright, 39 default; 40-49, 100-107 the
            # same for the background.
            for which, base in ((0, 30), (1, 40)):
                if base <= c <= base + 7:
                    colours[which] = c - base
                elif base + 60 <= c <= base + 67:
                    colours[which] = c - base - 60 + 8
                elif c == base + 9:
                    colours[which] = None
        i += 1
    return tuple(colours)


def parse_capture(text, columns):
    """The rows of `capture-pane -p -e -N` as lists of Cells, each padded to
    the pane's width with default blanks.  tmux carries the colours over
    from one line to the next."""
    rows = []
    fg = bg = None
    for line in text.split("\n"):
        cells = []
        at = 0
        for m in _SGR.finditer(line):
            cells += [Cell(ch, fg, bg) for ch in line[at:m.start()]]
            fg, bg = _apply_sgr(m.group(1), fg, bg)
            at = m.end()
        cells += [Cell(ch, fg, bg) for ch in line[at:]]
        cells += [Cell(" ", None, None)] * (columns - len(cells))
        rows.append(cells[:columns])
    return rows


class Screen:
    """One look at the pane: its cells, and the cursor.  It reads like a
    kvterm.Session (rows_text, cursor), so the conditions of kvcase apply to
    it as well."""

    def __init__(self, rows, position, cursor_visible):
        self.cells = rows
        self.position = position  # the cursor's (row, column), 0-based
        self.cursor_visible = cursor_visible

    def text(self, row):
        """Row row (0-based) as text."""
        return "".join(c.char for c in self.cells[row])

    def rows_text(self, first=1, last=None):
        """Rows first to last (1-based, as kvterm.Session counts them)."""
        last = len(self.cells) if last is None else last
        return [self.text(r) for r in range(first - 1, last)]

    def cursor(self):
        """(row, column), 1-based, as kvterm.Session gives it."""
        return (self.position[0] + 1, self.position[1] + 1)

    def colours(self, row, column):
        cell = self.cells[row][column]
        return (cell.fg, cell.bg)

    def dump(self):
        lines = ["%2d|%s|" % (i, t) for i, t in enumerate(self.rows_text())]
        lines.append("cursor=%s visible=%s" % (self.position,
                                              self.cursor_visible))
        return "\n".join(lines)

    def __eq__(self, other):
        return (self.cells, self.position, self.cursor_visible) == (
            other.cells, other.position, other.cursor_visible)


class TmuxSession:
    """An interactive shell in a tmux pane of its own, in a fresh directory
    holding kvmanual.doc (unless manual is None) and the run script.

    setup: optional callable(directory), as for kvterm.Session.
    shell: the shell's command line (one of SHELLS).
    """

    def __init__(self, manual=None, *, setup=None, shell=SHELLS[0][1],
                 cols=80, rows=25):
        self.cols, self.rows = cols, rows
        self.dir = kvterm.make_directory(manual, setup, "kvreader-tmux-")
        self.socket = "kvreader-e2e-%d-%d" % (os.getpid(), next(_sockets))
        self.started = False
        self.socket_path = None
        try:
            run = os.path.join(self.dir, "run")
            with open(run, "w") as f:
                f.write(_RUN)
            os.chmod(run, 0o755)
            env = kvterm.child_env()
            env.pop("TERM", None)  # tmux sets the pane's own
            env.pop("TMUX", None)
            env.update(KV=kvterm.kvreader_path(), PS1=PROMPT, ENV="/dev/null",
                       HISTFILE="/dev/null")
            self.env = env
            self.started = True
            self.tmux("new-session", "-d", "-x", str(cols), "-y", str(rows),
                      "-s", "kv", "-c", self.dir, *shell,
                      ";", "set-option", "-g", "status", "off")
            self.socket_path = self.tmux("display-message", "-p",
                                         "#{socket_path}").strip()
            self.wait_for(lambda s: s.text(0).startswith(PROMPT),
                          "the shell's prompt")
        except BaseException:
            self.close()
            raise

    # -- life cycle -------------------------------------------------------

    def tmux(self, *args):
        result = subprocess.run(
            [TMUX, "-L", self.socket, "-f", "/dev/null", "-u", *args],
            env=self.env, capture_output=True, text=True,
            timeout=DEFAULT_TIMEOUT)
        if result.returncode != 0:
            raise RuntimeError("tmux %s: %s" % (" ".join(args),
                                                result.stderr.strip()))
        return result.stdout

    def close(self):
        if self.started:
            pid = self.program_pid()
            if pid and not kvterm.process_ended(pid):
                kvterm.kill_quietly(pid)
            subprocess.run([TMUX, "-L", self.socket, "kill-server"],
                           capture_output=True, timeout=DEFAULT_TIMEOUT)
            if self.socket_path:  # tmux leaves it behind
                try:
                    os.unlink(self.socket_path)
                except OSError:
                    pass
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # -- the screen -------------------------------------------------------

    def screen(self):
        """The pane now; asks for the cursor around the capture and tries
        again until both agree, so the two belong to one moment."""
        while True:
            fmt = "#{cursor_y} #{cursor_x} #{cursor_flag}"
            before = self.tmux("display-message", "-p", "-t", "kv", fmt)
            text = self.tmux("capture-pane", "-p", "-e", "-N", "-t", "kv")
            after = self.tmux("display-message", "-p", "-t", "kv", fmt)
            if before == after:
                break
        y, x, flag = (int(v) for v in after.split())
        rows = parse_capture(text.rstrip("\n"), self.cols)
        rows += [[Cell(" ", None, None)] * self.cols] * (self.rows - len(rows))
        return Screen(rows[:self.rows], (y, x), flag == 1)

    def wait_for(self, predicate, what, timeout=DEFAULT_TIMEOUT):
        """Looks at the pane until predicate(screen) holds; returns that
        screen."""
        found, screen = kvpty.poll_until(self.screen, predicate, timeout, 0.03)
        if not found:
            raise AssertionError("timed out waiting for %s; pane:\n%s"
                                 % (what, screen.dump()))
        return screen

    def history(self):
        """The lines tmux keeps above the pane (its scrollback), oldest
        first."""
        size = int(self.tmux("display-message", "-p", "-t", "kv",
                             "#{history_size}"))
        if size == 0:
            return []
        text = self.tmux("capture-pane", "-p", "-N", "-t", "kv",
                         "-S", str(-size), "-E", "-1")
        return text.rstrip("\n").split("\n")

    def settled(self):
        """The pane once it has stopped changing."""
        last = self.screen()
        while True:
            time.sleep(0.1)
            now = self.screen()
            if now == last:
                return now
            last = now

    # -- input ------------------------------------------------------------

    def keys(self, *names):
        """Keys by tmux's names (Down, PageDown, End, Home, Escape, C-c)."""
        self.tmux("send-keys", "-t", "kv", *names)

    def type(self, text):
        self.tmux("send-keys", "-t", "kv", "-l", text)

    def resize(self, cols, rows):
        self.cols, self.rows = cols, rows
        self.tmux("resize-window", "-t", "kv", "-x", str(cols),
                  "-y", str(rows))

    # -- the program ------------------------------------------------------

    def start_program(self):
        self.type(RUN_COMMAND)
        self.keys("Enter")

    def program_pid(self):
        try:
            with open(os.path.join(self.dir, "pid")) as f:
                return int(f.read())
        except (OSError, ValueError):
            return None

    def kill(self, sig):
        os.kill(self.program_pid(), sig)

    def wait_program_end(self, timeout=DEFAULT_TIMEOUT):
        """The screen the program left, once it has ended and the pane has
        settled; the shell has not written a byte yet."""
        deadline = time.monotonic() + timeout
        while self.program_pid() is None or not kvterm.process_ended(
                self.program_pid()):
            if time.monotonic() > deadline:
                raise AssertionError("kvreader did not end; pane:\n%s"
                                     % self.screen().dump())
            time.sleep(0.02)
        return self.settled()

    def release_shell(self):
        """Lets the shell go on: it writes EXIT=<status> and its prompt.
        Returns the pane then."""
        with open(os.path.join(self.dir, "go"), "w"):
            pass
        return self.wait_for(
            lambda s: s.position[1] == len(PROMPT)
            and s.text(s.position[0]).startswith(PROMPT)
            and any(t.startswith("EXIT=") for t in s.rows_text()),
            "the shell's report and prompt")
