#!/usr/bin/python3
"""Bytes kvreader writes to the terminal for each navigation key, on chosen
manuals: the renderer's cost as a person paging through them pays it.

Usage: /usr/bin/python3 bench/bytes_per_key.py PATH/TO/kvreader [MANUAL ...]

MANUAL is a file to read, or one of the names
  generated   the 15,001-line manual of compare_with_less.py (its figure b)
  numbered    3,000 lines "Line i ....", 40 characters each
  sample      examples/kvmanual.doc
(all three when none is given).  From the middle of each manual it presses
Down, Up, Page Down and Page Up 20 times each, and Home and End in turn
10 times each, and prints the mean bytes of the screen update each key
brought.  It runs kvreader in an 80x25 pseudo-terminal as
compare_with_less.py does, with whose helpers it is built.
"""

import os
import shutil
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, os.pardir, "tests", "e2e"))
import compare_with_less as bench  # noqa: E402
from kvmanual import numbered_manual  # noqa: E402

PRESSES = 20
HOME_END_ROUNDS = 10
KEYS = ("down", "up", "pgdn", "pgup")
HOME, END = b"\x1b[H", b"\x1b[F"


def make_manual(name, directory):
    """Writes kvmanual.doc for `name` into directory; returns its lines."""
    path = os.path.join(directory, bench.MANUAL)
    if name == "generated":
        bench.write_manual(directory, bench.SMALL_LINES, 1)
        return bench.SMALL_LINES
    if name == "numbered":
        data, lines = numbered_manual(3000)
    else:
        source = (os.path.join(HERE, os.pardir, "examples", "kvmanual.doc")
                  if name == "sample" else name)
        with open(source, "rb") as f:
            data = f.read()
    with open(path, "wb") as f:
        f.write(data)
    return data.count(b"\r")


def measure(kvreader, name):
    kv = bench.Peer("kvreader", [kvreader], bench.KV_FIRST_PAGE,
                    bench.KV_UPDATE_END, b"\x1b")
    directory = tempfile.mkdtemp(prefix="kv-bytes-")
    try:
        lines = make_manual(name, directory)
        program = kv.spawn(directory)
        try:
            if program.wait_for(kv.first_page, 0, bench.START_TIMEOUT) is None:
                raise RuntimeError("no first page for %s" % name)
            bench.go_to_middle(program, kv, lines)
            figures = {}
            for key in KEYS:
                bench.bytes_per_key(program, kv, key, 2)  # warm-up
                figures[key] = bench.bytes_per_key(program, kv, key, PRESSES)
            homes, ends = [], []
            for _ in range(HOME_END_ROUNDS):
                program.send(HOME)
                homes.append(len(program.read_update(kv.update_end)))
                program.send(END)
                ends.append(len(program.read_update(kv.update_end)))
            figures["home"] = statistics.mean(homes)
            figures["end"] = statistics.mean(ends)
            return lines, figures
        finally:
            program.quit()
    finally:
        bench.kill_all()
        shutil.rmtree(directory, ignore_errors=True)


def main(argv):
    if not argv or argv[0] in ("-h", "--help"):
        print(__doc__.strip())
        return 0 if argv else 2
    kvreader = os.path.abspath(argv[0])
    names = argv[1:] or ["generated", "numbered", "sample"]
    print("%-12s %7s %7s %7s %7s %7s %7s %7s"
          % ("manual", "lines", "Down", "Up", "PgDn", "PgUp", "Home", "End"))
    for name in names:
        lines, f = measure(kvreader, name)
        print("%-12s %7d %7.1f %7.1f %7.1f %7.1f %7.1f %7.1f"
              % (os.path.basename(name)[:12], lines, f["down"], f["up"],
                 f["pgdn"], f["pgup"], f["home"], f["end"]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
