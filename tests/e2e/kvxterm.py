"""Run kvreader in a real xterm on a virtual X display (Xvfb), type at it
with xdotool, and read back what xterm keeps: its whole buffer, the
scrollback included, and the cursor shape it reports.

xterm is the emulator nobody here wrote that keeps a scrollback: tmux and
pyte show the screen, this shows what the user finds above the prompt
(Shift+PgUp) after the program has ended.

- The buffer: xterm's print-everything() action, bound to F12 through the
  -xrm resources below, pipes every line it holds (the saved lines, then
  the 25 rows of the screen) to a command that writes it to a file.
- The cursor shape: a driver inside xterm (DRIVER, run by this Python) sets
  the user's shape, asks xterm for it with DECRQSS (ESC P $ q SP q ESC \\,
  answered ESC P 1 $ r Ps SP q ESC \\) before and after each run of the
  program, and writes the answers to files.

The driver runs the program once for each entry of its plan, in the
entry's directory, after printing the entry's lines, and tells the test
through files in its work directory how far it has got: N.before (the
answer before run N), N.pid, N.status and N.after; it then waits for the
file N.go before the next run, so the buffer can be read first.

Needs Xvfb, xterm and xdotool (Debian: xvfb, xterm, xdotool) and a UTF-8
locale; missing() says what is missing.
"""

import json
import os
import select
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

import kvpty
import kvterm

XVFB = shutil.which("Xvfb")
XTERM = shutil.which("xterm")
XDOTOOL = shutil.which("xdotool")
ROWS, COLUMNS = 25, 80
START_TIMEOUT = 10.0
TIMEOUT = kvterm.DEFAULT_TIMEOUT

# The user's own cursor shape, set before each run: a steady bar, which is
# neither xterm's default (a blinking block) nor anything the program knew.
USER_SHAPE = b"\x1b[6 q"
SHAPE_QUERY = b"\x1bP$q q\x1b\\"
PRINT_KEY = "F12"

DRIVER = r'''
import json, os, select, subprocess, sys, termios, time, tty

work = sys.argv[1]
tty_fd = sys.stdin.fileno()


def note(name, data):
    path = os.path.join(work, name)
    with open(path + ".tmp", "wb") as f:
        f.write(data)
    os.rename(path + ".tmp", path)


def shape():
    """xterm's answer to DECRQSS for the cursor shape (empty: no answer)."""
    saved = termios.tcgetattr(tty_fd)
    tty.setraw(tty_fd)
    answer = b""
    try:
        os.write(tty_fd, %(query)r)
        deadline = time.monotonic() + 5
        while not answer.endswith(b"\x1b\\") and time.monotonic() < deadline:
            if select.select([tty_fd], [], [], 0.05)[0]:
                answer += os.read(tty_fd, 64)
    finally:
        termios.tcsetattr(tty_fd, termios.TCSAFLUSH, saved)
    return answer


with open(os.path.join(work, "plan.json")) as f:
    plan = json.load(f)
for n, run in enumerate(plan):
    for line in run["lines"]:
        print(line, flush=True)
    os.write(tty_fd, %(user_shape)r)
    note("%%d.before" %% n, shape())
    program = subprocess.Popen([os.environ["KV"]], cwd=run["dir"])
    note("%%d.pid" %% n, b"%%d" %% program.pid)
    status = program.wait()
    note("%%d.status" %% n, b"%%d" %% (128 - status if status < 0 else status))
    note("%%d.after" %% n, shape())
    while not os.path.exists(os.path.join(work, "%%d.go" %% n)):
        time.sleep(0.02)
time.sleep(3600)  # the test closes the window
''' % {"query": SHAPE_QUERY, "user_shape": USER_SHAPE}


def utf8_locale():
    """The name of a UTF-8 locale this machine has (C.UTF-8 preferred), or
    None."""
    try:
        names = subprocess.run(["locale", "-a"], capture_output=True,
                               text=True, timeout=TIMEOUT).stdout.split()
    except (OSError, subprocess.SubprocessError):
        names = []
    for name in names:
        if name.lower() in ("c.utf8", "c.utf-8"):
            return "C.UTF-8"
    for name in names:
        if name.lower().endswith((".utf8", ".utf-8")):
            return name
    return None


def missing():
    """What this machine lacks to run xterm tests, as words for a skip
    message; empty when nothing is missing."""
    lacking = [name for name, path in (("Xvfb (Debian: xvfb)", XVFB),
                                       ("xterm", XTERM),
                                       ("xdotool", XDOTOOL)) if not path]
    if utf8_locale() is None:
        lacking.append("a UTF-8 locale (locale -a lists none)")
    return lacking


class CannotStart(Exception):
    """Xvfb or xterm did not start; the test is skipped, saying why."""


def _wait(condition, timeout, step=0.02):
    """Polls condition() until it is true (returns its value) or timeout
    seconds pass (returns None)."""
    found, value = kvpty.poll_until(condition, timeout=timeout, step=step)
    return value if found else None


def _stop(process):
    """Ends a child process: politely, then for sure."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(TIMEOUT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Display:
    """A virtual X display of its own: Xvfb on the first free display number
    (Xvfb picks it and reports it through -displayfd)."""

    def __init__(self):
        read_end, write_end = os.pipe()
        try:
            self.process = subprocess.Popen(
                # -noreset: the server would reset whenever its last client
                # leaves (each xdotool call), and refuse xterm meanwhile.
                [XVFB, "-displayfd", str(write_end), "-screen", "0",
                 "1024x768x24", "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        except OSError as exc:
            os.close(read_end)
            os.close(write_end)
            raise CannotStart("Xvfb cannot be run: %s" % exc) from exc
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + START_TIMEOUT
        try:
            while not number.endswith(b"\n") and time.monotonic() < deadline:
                if select.select([read_end], [], [], 0.1)[0]:
                    chunk = os.read(read_end, 16)
                    if not chunk:
                        break
                    number += chunk
        finally:
            os.close(read_end)
        if not number.strip().isdigit():
            self.close()
            raise CannotStart("Xvfb did not start: %s" % self.errors())
        self.name = ":" + number.strip().decode()

    def errors(self):
        if self.process.poll() is None:
            return "no display within %g s" % START_TIMEOUT
        return self.process.stderr.read().decode(errors="replace")[-300:]

    def close(self):
        _stop(self.process)
        self.process.stderr.close()


class XtermSession:
    """One xterm of 80x25 on display, running the driver over plan: a list
    of (directory, lines) pairs, one run of the program each."""

    def __init__(self, display, plan):
        self.display = display
        self.work = tempfile.mkdtemp(prefix="kvreader-xterm-")
        self.xterm = None
        self.window = None
        try:
            self._start(plan)
        except BaseException:
            self.close()
            raise

    def _start(self, plan):
        driver = os.path.join(self.work, "driver.py")
        with open(driver, "w") as f:
            f.write(DRIVER)
        with open(os.path.join(self.work, "plan.json"), "w") as f:
            json.dump([{"dir": d, "lines": lines} for d, lines in plan], f)
        printed = os.path.join(self.work, "printed")
        # xterm closes the pipe after each print (printerAutoClose), so the
        # file appears whole once the command has written it.
        print_command = "cat > %s.tmp && mv %s.tmp %s" % (
            (shlex.quote(printed),) * 3)
        resources = {
            "printerCommand": print_command,
            "printerAutoClose": "true",
            "printAttributes": "0",
            "printerFormFeed": "false",
            "printerNewLine": "true",
            "saveLines": "1000",
            "VT100.translations":
                "#override <Key>%s: print-everything()" % PRINT_KEY,
        }
        argv = [XTERM, "-geometry", "%dx%d" % (COLUMNS, ROWS)]
        for name, value in resources.items():
            argv += ["-xrm", "XTerm*%s: %s" % (name, value)]
        argv += ["-e", sys.executable, driver, self.work]
        env = kvterm.child_env()
        env.pop("TERM", None)  # xterm sets its own
        name = utf8_locale()
        env.update(DISPLAY=self.display.name, LANG=name, LC_ALL=name,
                   KV=kvterm.kvreader_path())
        self.env = env
        with open(self._path("xterm.err"), "wb") as errors:
            self.xterm = subprocess.Popen(argv, env=env, cwd=self.work,
                                          stdin=subprocess.DEVNULL,
                                          stdout=subprocess.DEVNULL,
                                          stderr=errors)
        self.window = _wait(self._find_window, START_TIMEOUT, 0.1)
        if self.window is None:
            if self.xterm.poll() is None:
                raise CannotStart("no xterm window within %g s"
                                  % START_TIMEOUT)
            with open(self._path("xterm.err"), "rb") as f:
                raise CannotStart("xterm ended: %s" % f.read().decode(
                    errors="replace")[-300:])

    def _find_window(self):
        if self.xterm.poll() is not None:
            return None
        # Only once it is mapped: focus cannot be given to it before.
        found = self.xdotool("search", "--onlyvisible", "--pid",
                             str(self.xterm.pid), check=False).split()
        return found[0] if found else None

    def xdotool(self, *args, check=True):
        result = subprocess.run([XDOTOOL, *args], env=self.env,
                                capture_output=True, text=True,
                                timeout=TIMEOUT)
        if check and result.returncode != 0:
            raise RuntimeError("xdotool %s: %s" % (" ".join(args),
                                                   result.stderr.strip()))
        return result.stdout

    def close(self):
        for n in range(16):
            pid = self.pid(n)
            if pid and not kvterm.process_ended(pid):
                kvterm.kill_quietly(pid)
        if self.xterm is not None:
            _stop(self.xterm)
        shutil.rmtree(self.work, ignore_errors=True)

    # -- the driver's reports ---------------------------------------------

    def _path(self, name):
        return os.path.join(self.work, name)

    def report(self, name, timeout=TIMEOUT):
        """The bytes of the driver's file name, once it is there."""
        if _wait(lambda: os.path.exists(self._path(name)), timeout) is None:
            raise AssertionError("timed out waiting for the driver's %s; "
                                 "xterm shows:\n%s"
                                 % (name, "\n".join(self.screen())))
        with open(self._path(name), "rb") as f:
            return f.read()

    def pid(self, n):
        try:
            with open(self._path("%d.pid" % n)) as f:
                return int(f.read())
        except (OSError, ValueError):
            return None

    def go_on(self, n):
        """Lets the driver go on past run n."""
        with open(self._path("%d.go" % n), "w"):
            pass

    def end_run(self, n):
        """Lets the driver go on past run n, ending the program first if a
        failed test left it running."""
        pid = self.pid(n)
        if pid and not kvterm.process_ended(pid):
            kvterm.kill_quietly(pid)
        self.go_on(n)

    # -- input ------------------------------------------------------------

    def keys(self, *names, delay_ms=15):
        """Types keys by their X names (Down, Next, Escape, ctrl+c)."""
        self.xdotool("windowfocus", "--sync", self.window,
                     "key", "--clearmodifiers", "--delay", str(delay_ms),
                     *names)

    def kill(self, n, sig):
        os.kill(self.pid(n), sig)

    # -- what xterm holds -------------------------------------------------

    def buffer(self):
        """Every line xterm holds: the saved lines, then the screen's rows,
        each without its trailing blanks."""
        printed = self._path("printed")
        if os.path.exists(printed):
            os.unlink(printed)
        self.keys(PRINT_KEY)
        if _wait(lambda: os.path.exists(printed), TIMEOUT) is None:
            raise AssertionError("xterm printed nothing within %g s"
                                 % TIMEOUT)
        with open(printed, "rb") as f:
            text = f.read().decode("utf-8", errors="replace")
        return [line.rstrip(" ") for line in text.split("\n")[:-1]]

    def scrollback(self):
        return self.buffer()[:-ROWS]

    def screen(self):
        return self.buffer()[-ROWS:]

    def wait_screen(self, predicate, what, timeout=TIMEOUT):
        """Reads the screen until predicate(rows) holds; returns the rows."""
        found, rows = kvpty.poll_until(self.screen, predicate, timeout, 0.05)
        if not found:
            raise AssertionError("timed out waiting for %s; xterm shows:\n%s"
                                 % (what, "\n".join(rows)))
        return rows
