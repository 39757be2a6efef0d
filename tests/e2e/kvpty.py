"""A program on a pseudo-terminal, watched through /proc: the pieces that the
end-to-end tests (kvterm) and the comparison with less
(bench/compare_with_less.py) share.

Standard library only, so that the comparison runs without pyte or pexpect.
"""

import errno
import fcntl
import os
import select
import struct
import termios
import time


def poll_until(look, done=bool, timeout=10.0, step=0.02):
    """Calls look() every step seconds until done() holds for what it
    returns, or timeout seconds pass: (True, that value), or (False, the
    last value looked at)."""
    deadline = time.monotonic() + timeout
    while True:
        value = look()
        if done(value):
            return True, value
        if time.monotonic() > deadline:
            return False, value
        time.sleep(step)


def plain_env(drop=()):
    """The environment of a program under test: this one with TERM set to
    xterm-256color, LANG to C.UTF-8, and COLORTERM, LANGUAGE, every LC_* and
    the names in drop removed, so the results do not depend on the caller's
    terminal and locale."""
    removed = {"COLORTERM", "LANGUAGE"} | set(drop)
    env = {name: value for name, value in os.environ.items()
           if not name.startswith("LC_") and name not in removed}
    env["TERM"] = "xterm-256color"
    env["LANG"] = "C.UTF-8"
    return env


def spawn(argv, cwd, env, rows, cols):
    """Runs argv in a new session whose controlling terminal is a fresh pty of
    rows x cols.  Returns (pid, the master's file descriptor)."""
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ,
                struct.pack("HHHH", rows, cols, 0, 0))
    pid = os.fork()
    if pid == 0:  # the child
        try:
            os.close(master)
            os.setsid()
            fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
            for fd in (0, 1, 2):
                os.dup2(slave, fd)
            if slave > 2:
                os.close(slave)
            os.chdir(cwd)
            os.execve(argv[0], argv, env)
        finally:
            os._exit(127)
    os.close(slave)
    return pid, master


def read_output(fd, timeout):
    """Bytes from a pty's master: None when nothing came within timeout, b""
    once the other side is closed and all it wrote has been read (EIO)."""
    ready, _, _ = select.select([fd], [], [], max(0.0, timeout))
    if not ready:
        return None
    try:
        return os.read(fd, 65536)
    except OSError as exc:
        if exc.errno == errno.EIO:
            return b""
        raise


# --- /proc -------------------------------------------------------------------

def stat_fields(pid):
    """The fields of /proc/PID/stat from the state on (field 3 is index 0);
    OSError when pid is gone."""
    with open("/proc/%d/stat" % pid) as f:
        stat = f.read()
    return stat[stat.rfind(")") + 2:].split()


def process_state(pid):
    """The one-letter state of pid ("S", "R", "T", "Z", ...), None if gone."""
    try:
        return stat_fields(pid)[0]
    except OSError:
        return None


def process_ended(pid):
    """True once pid has exited (gone, or a zombie nobody reaped yet)."""
    return process_state(pid) in (None, "Z", "X")


def cpu_ticks(pid):
    """User plus system CPU time pid has used, in clock ticks; None if gone."""
    try:
        fields = stat_fields(pid)
    except OSError:
        return None
    # utime and stime are fields 14 and 15 of the whole line.
    return int(fields[11]) + int(fields[12])


def cpu_seconds(pid):
    """User plus system CPU time pid has used, None if it is gone."""
    ticks = cpu_ticks(pid)
    return None if ticks is None else ticks / os.sysconf("SC_CLK_TCK")


def children(pid):
    """The pids whose parent is pid."""
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        pass
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if int(stat_fields(int(entry))[1]) == pid:
                    found.append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    return found
