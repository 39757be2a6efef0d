#!/usr/bin/python3
"""Compare kvreader with `less` on the same generated manual, side by side.

Usage: /usr/bin/python3 bench/compare_with_less.py PATH/TO/kvreader [--quick]

Both programs run in an 80x25 pseudo-terminal with TERM=xterm-256color and
LANG=C.UTF-8 (LESS, LESSOPEN and LESSCLOSE unset; LESSHISTFILE=- so less
writes no history file). Measurements of the two programs are interleaved
(A B A B ...) so that a change in machine load hits both alike. Figures:

  a. start to first page drawn (median of N runs)
  b. bytes written to the terminal per Down, Up, Page Down, Page Up
  c. peak resident memory (VmHWM, and /usr/bin/time's %M)
  d. CPU used while idle, waiting for a key
  e. CPU per Down/Up key, typed ahead (in bursts) and one at a time
  f. 1,000,000-line manual: kvreader start to first page against `wc -l`
  g. system calls per Down/Up key, typed ahead and one at a time (strace -c)
  h. kvreader's CPU per key with a 10 MB line on the page against short lines

Only the standard library (with the pty helpers of tests/e2e/kvpty.py),
/usr/bin/time, strace (figure g; skipped without it) and /proc are used. Each figure has its own function below (figure_a_start
...). See bench/README.md for what each figure means.
"""

import argparse
import os
import platform
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

# The pty and /proc helpers are the end-to-end tests' (standard library only).
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, "tests", "e2e"))
import kvpty  # noqa: E402

ROWS, COLS = 25, 80
SMALL_LINES = 15_001
LARGE_LINES = 1_000_000
MANUAL = "kvmanual.doc"
START_TIMEOUT = 20.0  # seconds to wait for a first page (the big manual included)

# Keys as an xterm sends them; the arrows depend on the cursor-key mode (DECCKM)
# the program has set: CSI normally, SS3 in application mode.
ARROWS = {
    False: {"down": b"\x1b[B", "up": b"\x1b[A"},
    True: {"down": b"\x1bOB", "up": b"\x1bOA"},
}
PAGE_KEYS = {"pgdn": b"\x1b[6~", "pgup": b"\x1b[5~"}

# The end of one screen update.
KV_UPDATE_END = re.compile(rb"\x1b\[\?2026l")  # the synchronized update closes
LESS_UPDATE_END = re.compile(rb":\x1b\[K")  # the ":" prompt on the last row

# The first page is complete: kvreader's status row title has arrived and its
# frame is closed; less's prompt (the file name in standout) is on the last row.
KV_FIRST_PAGE = re.compile(rb"Korvinshaller.*?\x1b\[\?2026l", re.S)
LESS_FIRST_PAGE = re.compile(rb"kvmanual\.doc(?:\x1b\[[0-9;]*m)*\x1b\[K")

CLK_TCK = os.sysconf("SC_CLK_TCK")

# Every child still running, so that an interrupted run leaves nothing behind.
LIVE = set()


# --- The manuals -----------------------------------------------------------------

WORDS = ("the manual reader page line key screen shows arrow down up file index "
         "status row press escape quits yellow blue program Korvin start end").split()


def make_lines(count, seed):
    """CR LF lines of 50 to 70 characters (about 60 on average)."""
    rng = random.Random(seed)
    pool = []
    for _ in range(4096):
        target = 50 + rng.randrange(21)
        words = []
        length = 0
        while length < target:
            word = rng.choice(WORDS)
            words.append(word)
            length += len(word) + (1 if len(words) > 1 else 0)
        pool.append((" ".join(words)[:target] + "\r\n").encode("ascii"))
    return b"".join(pool[rng.randrange(len(pool))] for _ in range(count))


def write_manual(directory, count, seed):
    os.makedirs(directory, exist_ok=True)
    path = os.path.join(directory, MANUAL)
    data = make_lines(count, seed)
    with open(path, "wb") as f:
        f.write(data)
    return path, len(data)


LONG_MANUAL_LINES = 300
LONG_LINE_AT = 100  # 0-based: the 101st line is the long one
LONG_LINE_BYTES = 10 * 1024 * 1024


def write_long_line_manual(directory, seed):
    """Short lines, but for one of 10 MB (no line end within it) at LONG_LINE_AT."""
    os.makedirs(directory, exist_ok=True)
    path = os.path.join(directory, MANUAL)
    lines = make_lines(LONG_MANUAL_LINES, seed).split(b"\r\n")
    unit = b" ".join(w.encode("ascii") for w in WORDS) + b" "
    lines[LONG_LINE_AT] = (unit * (LONG_LINE_BYTES // len(unit) + 1))[:LONG_LINE_BYTES]
    data = b"\r\n".join(lines)
    with open(path, "wb") as f:
        f.write(data)
    return path, len(data)


# --- /proc -----------------------------------------------------------------------

def proc_cpu_ns(pid):
    """Time on the CPU in nanoseconds (schedstat), else from the ticks."""
    try:
        with open(f"/proc/{pid}/schedstat") as f:
            return int(f.read().split()[0])
    except (OSError, IndexError, ValueError):
        ticks = kvpty.cpu_ticks(pid)
        return None if ticks is None else ticks * 1_000_000_000 // CLK_TCK


def proc_status_kb(pid, field):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except (OSError, ValueError):
        pass
    return None


def rss_by_mapping(pid, top=6):
    """The largest resident sizes in kB by what is mapped: a file's base name, or
    "anonymous" for the heap, the stack and anonymous memory together."""
    sizes = {}
    name = None
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                head = line.split(None, 1)[0]
                if "-" in head and not head.endswith(":"):
                    parts = line.split()
                    path = parts[5] if len(parts) > 5 else ""
                    name = (os.path.basename(path) if path.startswith("/")
                            else path if path in ("[vdso]", "[vvar]") else "anonymous")
                elif head == "Rss:" and name is not None:
                    sizes[name] = sizes.get(name, 0) + int(line.split()[1])
    except (OSError, ValueError, IndexError):
        return []
    return sorted(sizes.items(), key=lambda item: -item[1])[:top]


# --- A program in a pseudo-terminal ------------------------------------------------

def child_env():
    env = kvpty.plain_env(drop=("LESS", "LESSOPEN", "LESSCLOSE", "COLUMNS", "LINES"))
    env["LESSHISTFILE"] = "-"
    return env


class PtyProgram:
    """One program on its own pseudo-terminal; all it writes is kept in `out`."""

    def __init__(self, argv, cwd, name, quit_key, wrapper_time_file=None):
        self.name = name
        self.quit_key = quit_key
        self.out = bytearray()
        self.eof = False
        self.app_cursor = False
        self.time_file = wrapper_time_file
        if wrapper_time_file:
            argv = ["/usr/bin/time", "-f", "%M", "-o", wrapper_time_file] + argv
        env = child_env()
        self.t0 = time.perf_counter()
        pid, master = kvpty.spawn(argv, cwd, env, ROWS, COLS)
        self.pid = pid
        self.fd = master
        self.status = None
        LIVE.add(self)
        self.program_pid = pid if not wrapper_time_file else None

    # The program itself (under /usr/bin/time, its child).
    def target_pid(self):
        if self.program_pid is None:
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline:
                kids = kvpty.children(self.pid)
                if kids:
                    self.program_pid = kids[0]
                    break
                time.sleep(0.005)
        return self.program_pid

    def pump(self, timeout):
        """Reads what arrives within `timeout` seconds; b'' when nothing did."""
        if self.eof:
            if timeout > 0:
                time.sleep(min(timeout, 0.01))
            return b""
        try:
            data = kvpty.read_output(self.fd, timeout)
        except OSError:
            data = b""
        if data is None:
            return b""
        if not data:
            self.eof = True
            return b""
        tail = bytes(self.out[-8:]) + data
        on, off = tail.rfind(b"\x1b[?1h"), tail.rfind(b"\x1b[?1l")
        if on >= 0 or off >= 0:
            self.app_cursor = on > off
        self.out += data
        return data

    def wait_for(self, pattern, start, timeout):
        """Reads until `pattern` matches output from `start`; the time it arrived
        (perf_counter), or None on timeout or end of output."""
        deadline = time.perf_counter() + timeout
        while True:
            if pattern.search(self.out, start):
                return time.perf_counter()
            left = deadline - time.perf_counter()
            if left <= 0 or self.eof:
                return None
            self.pump(min(left, 0.5))

    def read_update(self, end, quiet=0.1, settle=0.03, timeout=3.0):
        """The bytes of one update: read until `end` has been seen and `settle`
        seconds pass quietly, or `quiet` seconds pass quietly without it."""
        start = len(self.out)
        deadline = time.perf_counter() + timeout
        seen = False
        while True:
            left = deadline - time.perf_counter()
            if left <= 0 or self.eof:
                break
            data = self.pump(min(settle if seen else quiet, left))
            if not data:
                break
            if not seen and end.search(self.out, max(start, len(self.out) - len(data) - 16)):
                seen = True
        return bytes(self.out[start:])

    def read_updates(self, end, count, quiet=0.1, timeout=30.0):
        """Reads until `end` has been seen `count` times, or all goes quiet."""
        start = len(self.out)
        deadline = time.perf_counter() + timeout
        while time.perf_counter() < deadline and not self.eof:
            if len(end.findall(self.out, start)) >= count:
                break
            if not self.pump(min(quiet, deadline - time.perf_counter())):
                break
        return len(self.out) - start

    def send(self, data):
        view = memoryview(data)
        while view:
            try:
                n = os.write(self.fd, view)
            except BlockingIOError:
                self.pump(0.01)
                continue
            view = view[n:]

    def key(self, name):
        if name in PAGE_KEYS:
            return PAGE_KEYS[name]
        return ARROWS[self.app_cursor][name]

    def reap(self, timeout):
        deadline = time.monotonic() + timeout
        while True:
            try:
                pid, status = os.waitpid(self.pid, os.WNOHANG)
            except ChildProcessError:
                return True
            if pid:
                self.status = status
                return True
            if time.monotonic() >= deadline:
                return False
            self.pump(0.01)  # keep the terminal drained so the program can end

    def quit(self):
        """Quits with the program's own key; forces it after a timeout."""
        if self.status is None:
            try:
                self.send(self.quit_key)
            except OSError:
                pass
            if not self.reap(3.0):
                self.kill()
        self.close()

    def kill(self):
        if self.status is not None:
            return
        for sig, wait in ((signal.SIGTERM, 1.0), (signal.SIGKILL, 3.0)):
            try:
                os.killpg(self.pid, sig)  # the session this script started
            except OSError:
                pass
            if self.reap(wait):
                return

    def close(self):
        try:
            os.close(self.fd)
        except OSError:
            pass
        self.fd = -1
        self.eof = True
        LIVE.discard(self)

    def max_rss_kb(self):
        """/usr/bin/time's %M for a finished run."""
        if not self.time_file:
            return None
        try:
            with open(self.time_file) as f:
                return int(f.read().split()[-1])
        except (OSError, ValueError, IndexError):
            return None


def kill_all():
    for program in list(LIVE):
        program.kill()
        program.close()


# --- The two programs --------------------------------------------------------------

class Peer:
    def __init__(self, name, argv, first_page, update_end, quit_key):
        self.name = name
        self.argv = argv
        self.first_page = first_page
        self.update_end = update_end
        self.quit_key = quit_key

    def spawn(self, cwd, time_file=None):
        return PtyProgram(self.argv, cwd, self.name, self.quit_key, time_file)


def start_once(peer, cwd, hwm=False):
    """One run: spawn, wait for the first page, quit. Seconds to the first page
    (None when it did not come) and VmHWM in kB at that point."""
    program = peer.spawn(cwd)
    try:
        arrived = program.wait_for(peer.first_page, 0, START_TIMEOUT)
        peak = proc_status_kb(program.pid, "VmHWM") if hwm and arrived else None
        return (None if arrived is None else arrived - program.t0), peak
    finally:
        program.quit()


def go_to_middle(program, peer, lines):
    """Page Down to about the middle of the manual, then wait until all is shown."""
    presses = lines // 2 // 24
    key = program.key("pgdn")
    for done in range(0, presses, 16):
        n = min(16, presses - done)
        program.send(key * n)
        program.read_updates(peer.update_end, n, quiet=0.2)
    program.read_update(peer.update_end, quiet=0.2)


def bytes_per_key(program, peer, name, presses, key=None):
    key = key or program.key(name)
    sizes = []
    for _ in range(presses):
        program.send(key)
        sizes.append(len(program.read_update(peer.update_end)))
    return statistics.mean(sizes)


def cpu_burst(program, peer, keys, chunk=20):
    """Microseconds of CPU per key over `keys` alternating Down/Up presses:
    from schedstat, and from the clock ticks (coarse)."""
    pid = program.target_pid()
    down, up = program.key("down"), program.key("up")
    ns0, t0 = proc_cpu_ns(pid), kvpty.cpu_ticks(pid)
    sent = 0
    while sent < keys:
        n = min(chunk, keys - sent)
        program.send(b"".join(down if (sent + i) % 2 == 0 else up for i in range(n)))
        program.read_updates(peer.update_end, n, quiet=0.1)
        sent += n
    ns1, t1 = proc_cpu_ns(pid), kvpty.cpu_ticks(pid)
    if None in (ns0, ns1, t0, t1):
        return None, None
    return (ns1 - ns0) / keys / 1000.0, (t1 - t0) * 1e6 / CLK_TCK / keys


def cpu_one_at_a_time(program, peer, keys, timeout=3.0):
    """Microseconds of CPU per key over `keys` alternating Down/Up presses, each
    sent once the update of the one before has arrived (schedstat)."""
    pid = program.target_pid()
    down, up = program.key("down"), program.key("up")
    ns0 = proc_cpu_ns(pid)
    for i in range(keys):
        program.send(down if i % 2 == 0 else up)
        program.read_updates(peer.update_end, 1, quiet=timeout, timeout=timeout)
    ns1 = proc_cpu_ns(pid)
    if None in (ns0, ns1):
        return None
    return (ns1 - ns0) / keys / 1000.0


def syscalls_per_key(strace, program, peer, mode, keys, tmp):
    """System calls per key over `keys` alternating Down/Up presses, typed ahead
    ("ahead", 20 at a time) or one at a time ("single"), counted by strace
    attached for those keys only: {name: calls per key}, or None."""
    pid = program.target_pid()
    out = os.path.join(tmp, f"strace.{peer.name}.{mode}")
    tracer = subprocess.Popen([strace, "-c", "-f", "-o", out, "-p", str(pid)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 5
        while proc_status_kb(pid, "TracerPid") in (None, 0) and time.monotonic() < deadline:
            time.sleep(0.01)  # not yet attached
        if mode == "ahead":
            cpu_burst(program, peer, keys)
        else:
            cpu_one_at_a_time(program, peer, keys)
    finally:
        tracer.send_signal(signal.SIGINT)  # detaches and writes the summary
        try:
            tracer.wait(timeout=10)
        except subprocess.TimeoutExpired:
            tracer.kill()
            tracer.wait()
    calls = {}
    try:
        with open(out) as f:
            for line in f:
                parts = line.split()
                # % time, seconds, usecs/call, calls, [errors,] syscall
                if len(parts) >= 5 and parts[3].isdigit() and parts[-1] != "total":
                    calls[parts[-1]] = int(parts[3]) / keys
    except OSError:
        return None
    return calls or None


# --- Output --------------------------------------------------------------------------

def machine_lines(less_path):
    model = "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    try:
        less_version = subprocess.run([less_path, "--version"], capture_output=True, text=True,
                                      timeout=5).stdout.splitlines()[0]
    except (OSError, subprocess.SubprocessError, IndexError):
        less_version = "unknown"
    load = " ".join(f"{x:.2f}" for x in os.getloadavg())
    return [
        f"machine: nproc {os.cpu_count()}, {model}",
        f"kernel:  {platform.system()} {platform.release()} ({platform.machine()})",
        f"load:    {load} (1, 5, 15 min) at start",
        f"peer:    {less_version}; python {platform.python_version()}",
    ]


def fmt(value, unit="", digits=2):
    if value is None:
        return "n/a"
    if isinstance(value, int):
        return f"{value:,}{unit}"
    return f"{value:,.{digits}f}{unit}"


def ratio(a, b):
    if a is None or b is None or b == 0:
        return "n/a"
    return f"{a / b:.2f}"


class Rows:
    """Table rows grouped by figure letter, printed a to f whatever the order
    they were measured in. A row whose label starts with spaces continues the
    figure of the row before it, unless `figure` names one."""

    def __init__(self):
        self.groups = {}
        self.last = "a"

    def append(self, row, figure=None):
        label = row[0]
        if figure is None and len(label) > 1 and label[1] == "." and label[0].isalpha():
            figure = label[0]
        self.last = figure or self.last
        self.groups.setdefault(self.last, []).append(row)

    def ordered(self):
        return [row for key in sorted(self.groups) for row in self.groups[key]]


def print_table(rows):
    headers = ("figure", "kvreader", "peer", "kvreader/peer")
    cells = [headers] + [(r[0], r[1], r[2], r[3]) for r in rows.ordered()]
    widths = [max(len(c[i]) for c in cells) for i in range(4)]
    line = "  ".join("-" * w for w in widths)
    print(line)
    for i, c in enumerate(cells):
        print(f"{c[0]:<{widths[0]}}  {c[1]:>{widths[1]}}  {c[2]:>{widths[2]}}  {c[3]:>{widths[3]}}")
        if i == 0:
            print(line)
    print(line)


# --- The figures -------------------------------------------------------------------

class Bench:
    """What every figure needs: the two programs, the manuals, the settings of
    this run, and the table and notes the figures add to."""

    def __init__(self, kv, ls, wc, tmp, quick, have_time):
        self.kv, self.ls, self.wc, self.tmp = kv, ls, wc, tmp
        self.quick = quick
        self.have_time = have_time
        self.runs = 5 if quick else 15
        self.presses = 8 if quick else 20
        self.idle_s = 2.0 if quick else 10.0
        self.burst = 400 if quick else 2000
        self.one_by_one = 100 if quick else 400
        self.syscall_keys = 100 if quick else 400
        self.long_keys = 6 if quick else 20
        self.rounds = 1 if quick else 3
        self.rows = Rows()
        self.notes = []
        self.small_dir = os.path.join(tmp, "small")
        self.large_dir = os.path.join(tmp, "large")
        self.long_dir = os.path.join(tmp, "long")
        self.kv_small_hwm = []  # kvreader's VmHWM at its first page, from figure a
        self.kv_big_hwm = []  # the same on the 1,000,000-line manual, from figure f

    def add(self, label, a, b, digits=2, figure=None):
        self.rows.append((label, fmt(a, digits=digits), fmt(b, digits=digits), ratio(a, b)),
                         figure=figure)


def median_or_none(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def figure_a_start(bench):
    """a. Start to first page, interleaved, after one warm-up run each."""
    kv, ls = bench.kv, bench.ls
    kv_ok = start_once(kv, bench.small_dir)[0] is not None
    ls_ok = start_once(ls, bench.small_dir)[0] is not None
    for peer, ok in ((kv, kv_ok), (ls, ls_ok)):
        if not ok:
            bench.notes.append(f"a: {peer.name} showed no first page in its warm-up run; "
                               "its start runs were skipped")
    kv_starts, ls_starts = [], []
    for _ in range(bench.runs):
        t, peak = start_once(kv, bench.small_dir, hwm=True) if kv_ok else (None, None)
        if t is not None:
            kv_starts.append(t)
            bench.kv_small_hwm.append(peak)
        t, _ = start_once(ls, bench.small_dir) if ls_ok else (None, None)
        if t is not None:
            ls_starts.append(t)
    kv_start = statistics.median(kv_starts) * 1000 if kv_starts else None
    ls_start = statistics.median(ls_starts) * 1000 if ls_starts else None
    bench.add("a. start to first page, ms (median)", kv_start, ls_start)
    if kv_starts and ls_starts:
        bench.add("   start to first page, ms (min)", min(kv_starts) * 1000,
                  min(ls_starts) * 1000)
    if len(kv_starts) < bench.runs or len(ls_starts) < bench.runs:
        bench.notes.append(f"a: first page seen in {len(kv_starts)}/{bench.runs} kvreader and "
                           f"{len(ls_starts)}/{bench.runs} less runs")


def showing_first_page(bench, sessions, figure=""):
    """The (peer, program) pairs of sessions whose first page arrived; a note
    names each of the others."""
    ready = []
    for peer, program in sessions:
        if program.wait_for(peer.first_page, 0, START_TIMEOUT) is None:
            bench.notes.append(f"{figure}{peer.name} showed no first page")
        else:
            ready.append((peer, program))
    return ready


def open_sessions(bench, time_files=False):
    """One session of each program at about the middle of the small manual, warmed
    up: (all sessions, the ones that showed their first page)."""
    sessions = []
    for peer in (bench.kv, bench.ls):
        time_file = os.path.join(bench.tmp, peer.name + ".time") if time_files else None
        sessions.append((peer, peer.spawn(bench.small_dir, time_file)))
    ready = showing_first_page(bench, sessions)
    for peer, program in ready:
        go_to_middle(program, peer, SMALL_LINES)
        for name in ("down", "up", "pgdn", "pgup"):  # warm-up
            bytes_per_key(program, peer, name, 2)
    return sessions, ready


def figure_b_bytes(bench, ready):
    """b. Bytes written to the terminal per key, and less's letter commands."""
    per_key = {"kvreader": {}, "less": {}}
    less_letters = {}
    for name in ("down", "up", "pgdn", "pgup"):
        for peer, program in ready:
            per_key[peer.name][name] = bytes_per_key(program, peer, name, bench.presses)
    for peer, program in ready:
        if peer is bench.ls:
            for name, key in (("down", b"j"), ("up", b"k"), ("pgdn", b"f"), ("pgup", b"b")):
                less_letters[name] = bytes_per_key(program, peer, name, bench.presses, key)
    labels = {"down": "Down", "up": "Up", "pgdn": "Page Down", "pgup": "Page Up"}
    letters = {"down": "j", "up": "k", "pgdn": "f", "pgup": "b"}
    for name in ("down", "up", "pgdn", "pgup"):
        bench.add(f"b. bytes per {labels[name]} (mean of {bench.presses})",
                  per_key["kvreader"].get(name), per_key["less"].get(name), digits=1)
    for name in ("down", "up", "pgdn", "pgup"):
        bench.add(f"   same, less with its letter command {letters[name]}",
                  per_key["kvreader"].get(name), less_letters.get(name), digits=1)


def figure_e_cpu_per_key(bench, ready):
    """e. CPU per Down/Up key, typed ahead and one at a time, rounds alternating
    between the programs."""
    ahead = {"kvreader": [], "less": []}
    ahead_ticks = {"kvreader": [], "less": []}
    single = {"kvreader": [], "less": []}
    for _ in range(bench.rounds):
        for peer, program in ready:
            us, us_ticks = cpu_burst(program, peer, bench.burst)
            ahead[peer.name].append(us)
            ahead_ticks[peer.name].append(us_ticks)
        for peer, program in ready:
            single[peer.name].append(cpu_one_at_a_time(program, peer, bench.one_by_one))
    bench.add(f"e. CPU per Down/Up typed ahead, us ({bench.rounds}x{bench.burst}, median)",
              median_or_none(ahead["kvreader"]), median_or_none(ahead["less"]))
    bench.add("   same from clock ticks (coarse), us", median_or_none(ahead_ticks["kvreader"]),
              median_or_none(ahead_ticks["less"]), digits=1)
    bench.add(f"   one at a time, us ({bench.rounds}x{bench.one_by_one}, median)",
              median_or_none(single["kvreader"]), median_or_none(single["less"]))


def figure_c_memory(bench, sessions, ready):
    """c. Peak memory of the sessions of b and e; call before they quit. The rows
    of kvreader's growth with the manual come from figure_c_growth."""
    hwm = {}
    for peer, program in ready:
        hwm[peer.name] = proc_status_kb(program.target_pid(), "VmHWM")
        mapped = rss_by_mapping(program.target_pid())
        if mapped:
            bench.notes.append(f"c: {peer.name} resident kB by mapping: " +
                               ", ".join(f"{n} {kb:,}" for n, kb in mapped))
    for _, program in sessions:
        program.quit()
    bench.add("c. peak RSS (VmHWM) after the keys, kB", hwm.get("kvreader"), hwm.get("less"))
    if bench.have_time:
        max_rss = {peer.name: program.max_rss_kb() for peer, program in ready}
        bench.add("   peak RSS (/usr/bin/time %M), kB", max_rss.get("kvreader"),
                  max_rss.get("less"))


def figure_c_growth(bench):
    """c (continued). Growth of kvreader's peak memory with the manual's lines."""
    small_peak = max((p for p in bench.kv_small_hwm if p), default=None)
    big_peak = max((p for p in bench.kv_big_hwm if p), default=None)
    bench.add("   kvreader VmHWM at first page, 15,001 lines, kB", small_peak, None, figure="c")
    bench.add("   kvreader VmHWM at first page, 1,000,000 lines, kB", big_peak, None,
              figure="c")
    if small_peak and big_peak:
        per_line = (big_peak - small_peak) * 1024 / (LARGE_LINES - SMALL_LINES)
        bench.add("   growth per line of the manual, bytes", per_line, None, figure="c")


def figure_d_idle(bench):
    """d. Idle: both programs wait for a key over the same interval."""
    idle = [(bench.kv, bench.kv.spawn(bench.small_dir)), (bench.ls, bench.ls.spawn(bench.small_dir))]
    idle_ticks, idle_ns = {}, {}
    try:
        waiting = showing_first_page(bench, idle, "d: ")
        for _, p in waiting:
            p.read_update(re.compile(rb"(?!)"), quiet=0.2)  # let it settle
        before = {peer.name: (kvpty.cpu_ticks(p.pid), proc_cpu_ns(p.pid)) for peer, p in waiting}
        if waiting:
            time.sleep(bench.idle_s)
        for peer, p in waiting:
            t1, ns1 = kvpty.cpu_ticks(p.pid), proc_cpu_ns(p.pid)
            t0, ns0 = before[peer.name]
            if None not in (t0, t1):
                idle_ticks[peer.name] = t1 - t0
            if None not in (ns0, ns1):
                idle_ns[peer.name] = (ns1 - ns0) / 1000.0
    finally:
        for _, p in idle:
            p.quit()
    bench.add(f"d. idle {bench.idle_s:g} s: CPU ticks (1/{CLK_TCK} s)",
              idle_ticks.get("kvreader"), idle_ticks.get("less"))
    bench.add(f"   idle {bench.idle_s:g} s: CPU time, us (schedstat)", idle_ns.get("kvreader"),
              idle_ns.get("less"), digits=0)


def figure_f_big_manual(bench):
    """f. The 1,000,000-line manual: kvreader's start against wc -l, interleaved."""
    kv_ok = start_once(bench.kv, bench.large_dir)[0] is not None
    kv_big, wc_big = [], []
    for _ in range(bench.runs):
        t, peak = start_once(bench.kv, bench.large_dir, hwm=True) if kv_ok else (None, None)
        if t is not None:
            kv_big.append(t)
            bench.kv_big_hwm.append(peak)
        t0 = time.perf_counter()
        subprocess.run([bench.wc, "-l", MANUAL], cwd=bench.large_dir, stdout=subprocess.DEVNULL,
                       timeout=60, check=False)
        wc_big.append(time.perf_counter() - t0)
    a = statistics.median(kv_big) * 1000 if kv_big else None
    b = statistics.median(wc_big) * 1000 if wc_big else None
    bench.add("f. 1M lines: start to first page vs wc -l, ms", a, b)
    if len(kv_big) < bench.runs:
        bench.notes.append(f"f: kvreader showed a first page in {len(kv_big)}/{bench.runs} runs")


def figure_g_syscalls(bench, ready):
    """g. System calls per Down/Up key, typed ahead and one at a time, counted by
    `strace -c -f` attached to each program for those keys only."""
    strace = shutil.which("strace")
    if strace is None:
        bench.notes.append("g: strace is not on PATH; system calls per key were not counted")
        return
    counts = {"kvreader": {}, "less": {}}
    for mode in ("ahead", "single"):
        for peer, program in ready:
            counts[peer.name][mode] = syscalls_per_key(strace, program, peer, mode,
                                                       bench.syscall_keys, bench.tmp)
    labels = {"ahead": f"g. system calls per Down/Up typed ahead ({bench.syscall_keys} keys)",
              "single": f"   one at a time ({bench.syscall_keys} keys)"}
    for mode in ("ahead", "single"):
        per_call = {name: counts[name].get(mode) for name in counts}
        totals = {name: (sum(c.values()) if c is not None else None)
                  for name, c in per_call.items()}
        bench.add(labels[mode], totals["kvreader"], totals["less"], digits=1)
        for name, calls in per_call.items():
            if calls:
                top = sorted(calls.items(), key=lambda item: -item[1])[:8]
                bench.notes.append(f"g: {name}, {'typed ahead' if mode == 'ahead' else 'one at a time'}"
                                   ", calls per key: " +
                                   ", ".join(f"{n} {v:.2f}" for n, v in top))
            elif calls is None:
                bench.notes.append(f"g: {name}: strace gave no count ({mode})")


def figure_h_long_line(bench):
    """h. kvreader's CPU per Down/Up key with a 10 MB line on the page against a
    page of short lines of the same manual, in alternating rounds."""
    kv = bench.kv
    program = kv.spawn(bench.long_dir)
    long_us, short_us = [], []
    try:
        if program.wait_for(kv.first_page, 0, START_TIMEOUT * 3) is None:
            bench.notes.append("h: kvreader showed no first page on the manual with a 10 MB line")
            return
        program.read_update(kv.update_end, quiet=0.2)
        pages_to_long = LONG_LINE_AT // 24  # Page Down this often: the line is on the page
        for _ in range(bench.rounds):
            # At the top the page shows lines 1 to 25 at most: short ones.
            short_us.append(cpu_one_at_a_time(program, kv, bench.long_keys))
            for _ in range(pages_to_long):
                program.send(program.key("pgdn"))
                program.read_updates(kv.update_end, 1, quiet=30.0, timeout=60.0)
            long_us.append(cpu_one_at_a_time(program, kv, bench.long_keys, timeout=60.0))
            program.send(b"\x1b[H")  # Home
            program.read_updates(kv.update_end, 1, quiet=30.0, timeout=60.0)
    finally:
        program.quit()
    bench.add(f"h. CPU per Down/Up, a 10 MB line on the page, us ({bench.rounds}x"
              f"{bench.long_keys}, median)", median_or_none(long_us), median_or_none(short_us))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("kvreader", help="path to the kvreader executable")
    parser.add_argument("--quick", action="store_true", help="fewer runs and shorter waits")
    args = parser.parse_args()

    kvreader = os.path.abspath(args.kvreader)
    if not os.access(kvreader, os.X_OK):
        print(f"compare_with_less: {kvreader} is not an executable", file=sys.stderr)
        return 2
    less = shutil.which("less")
    wc = shutil.which("wc")
    if less is None or wc is None:
        print("compare_with_less: less and wc must be on PATH", file=sys.stderr)
        return 2

    kv = Peer("kvreader", [kvreader], KV_FIRST_PAGE, KV_UPDATE_END, b"\x1b")
    ls = Peer("less", [less, MANUAL], LESS_FIRST_PAGE, LESS_UPDATE_END, b"q")
    tmp = tempfile.mkdtemp(prefix="kvcompare.")
    bench = Bench(kv, ls, wc, tmp, args.quick, os.access("/usr/bin/time", os.X_OK))

    for line in machine_lines(less):
        print(line)
    print(f"mode:    {'quick' if args.quick else 'full'}: {bench.runs} start runs, "
          f"{bench.presses} presses per key, {bench.idle_s:g} s idle, {bench.rounds} x "
          f"{bench.burst} keys typed ahead and {bench.rounds} x {bench.one_by_one} one at a time")
    sys.stdout.flush()
    try:
        _, small_bytes = write_manual(bench.small_dir, SMALL_LINES, 1)
        _, large_bytes = write_manual(bench.large_dir, LARGE_LINES, 2)
        _, long_bytes = write_long_line_manual(bench.long_dir, 3)
        print(f"manuals: {SMALL_LINES:,} lines, {small_bytes:,} bytes; "
              f"{LARGE_LINES:,} lines, {large_bytes:,} bytes; {LONG_MANUAL_LINES:,} lines with "
              f"one of {LONG_LINE_BYTES:,} bytes, {long_bytes:,} bytes (CR LF, in {tmp})")
        print()
        sys.stdout.flush()

        figure_a_start(bench)
        sessions, ready = open_sessions(bench, time_files=bench.have_time)
        figure_b_bytes(bench, ready)
        figure_e_cpu_per_key(bench, ready)
        figure_g_syscalls(bench, ready)
        figure_c_memory(bench, sessions, ready)
        figure_d_idle(bench)
        figure_f_big_manual(bench)
        figure_c_growth(bench)
        figure_h_long_line(bench)
    finally:
        kill_all()
        shutil.rmtree(tmp, ignore_errors=True)

    print("peer is less, except in row f (wc -l on the same file) and row h (kvreader itself")
    print("on a page of short lines of the same manual)")
    print_table(bench.rows)
    print("keys: Down/Up are the arrows as an xterm sends them in the cursor-key mode each program")
    print("sets (less sets application mode: ESC O B); Page Down/Up are ESC [ 6 ~ / ESC [ 5 ~.")
    print("CPU and bytes exclude nothing: less's echo of a pending multi-byte key counts too.")
    print("kvreader pauses 1 ms after each page draw by design: wall time, and the CPU of the")
    print("pause's system call, which is in the CPU figures.")
    for note in bench.notes:
        print("note: " + note)
    return 0


if __name__ == "__main__":
    def on_signal(signum, _frame):
        kill_all()
        sys.exit(128 + signum)

    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, on_signal)
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        kill_all()
        sys.exit(130)
