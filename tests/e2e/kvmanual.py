"""What kvreader should show, as text: the manuals the end-to-end tests give
it, the rows of a page and its status row, the error screen, the notice of a
terminal too small, and the directories the manual is put in.

Pure functions of lines and rows of text: the same expectations serve the
pyte screen (kvterm) and the tmux pane (kvtmux).
"""

import os
import re

MANUAL_NAME = "kvmanual.doc"
COLUMNS = 80
PAGE_ROWS = 24
BLANK = " " * COLUMNS

TITLE = ("Korvinshaller Manual Reader - Use arrow keys or page up/down, "
         "Esc = Quit")

# CP437 glyphs for the bytes below 20h and 7Fh; Python's cp437 codec maps
# those to control characters, so they are listed here.
_CP437_LOW = ("\u0020\u263a\u263b\u2665\u2666\u2663\u2660\u2022"
              "\u25d8\u25cb\u25d9\u2642\u2640\u266a\u266b\u263c"
              "\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8"
              "\u2191\u2193\u2192\u2190\u221f\u2194\u25b2\u25bc")


def cp437(data):
    """The glyphs a line of CP437 bytes shows as (no control handling)."""
    out = []
    for b in data:
        if b < 0x20:
            out.append(_CP437_LOW[b])
        elif b == 0x7F:
            out.append("\u2302")
        else:
            out.append(bytes([b]).decode("cp437"))
    return "".join(out)


# --- manuals -----------------------------------------------------------------

def manual_bytes(lines, end=b"\r\n"):
    """The manual holding lines, each ended by end."""
    return b"".join(line + end for line in lines)


def text_lines(data):
    """The lines of a manual: the text up to the first 1Ah, split at CR or
    CR LF (a lone LF is an ordinary character); no empty last line."""
    end = data.find(b"\x1a")
    if end >= 0:
        data = data[:end]
    lines = re.split(rb"\r\n?", data)
    if lines[-1] == b"":
        lines.pop()
    return lines


class Generated:
    """The lines fmt % 0, fmt % 1, ... made on demand (for huge manuals)."""

    def __init__(self, fmt, count):
        self.fmt, self.count = fmt, count

    def __len__(self):
        return self.count

    def __getitem__(self, i):
        if not 0 <= i < self.count:
            raise IndexError(i)
        return self.fmt % i

    def manual(self, end=b"\r\n"):
        return manual_bytes(self, end)


def numbered_manual(count, width=40):
    """count lines "Line i ..." of about width characters, CR LF ended:
    (manual, lines)."""
    lines = [(b"Line %d " % i).ljust(width, b".") for i in range(count)]
    return manual_bytes(lines), lines


# The manual most tests read: 100 lines with box drawing, accents and a line
# longer than the screen among them.
BOX = b"\xda\xc4\xc4\xbf \xb3 \xc0\xc4\xd9 \xb0\xb1\xb2\xdb \xc9\xcd\xbb"
BOX_SHOWN = "┌──┐ │ └─┘ ░▒▓█ ╔═╗"
ACCENTS = b"\x82t\x82, \x85 la plage, \x81ber, Stra\xe1e, \x9c5"
ACCENTS_SHOWN = "été, à la plage, über, Straße, £5"
LONG_BODY = b"long " + bytes(b"0123456789"[k % 10] for k in range(120))


def numbered_lines(count):
    lines = []
    for i in range(count):
        if i % 10 == 3:
            body = BOX
        elif i == 5:
            body = LONG_BODY
        elif i == 7:
            body = ACCENTS
        else:
            body = b"the quick brown fox %d" % (i * 7)
        lines.append(b"Line %d " % i + body)
    return lines


LINES = numbered_lines(100)
# 1Ah ends the text: the line after it must never be shown or counted.
MANUAL = manual_bytes(LINES) + b"\x1aLine 100 after the end\r\n"


# --- pages -------------------------------------------------------------------

def last_top(count):
    """The top line of the last page of a manual of count lines."""
    return max(count - PAGE_ROWS, 0)


LAST_TOP = last_top(len(LINES))  # 76


def moved(top, key, count):
    """The top line after key, for a manual of count lines."""
    last = last_top(count)
    return {"up": max(top - 1, 0), "down": min(top + 1, last),
            "pgup": max(top - PAGE_ROWS, 0),
            "pgdn": min(top + PAGE_ROWS, last),
            "home": 0, "end": last}[key]


def shown(line):
    """The row a line shows as: at most 79 glyphs, column 80 blank."""
    # FFh is a no-break space in CP437; a plain space looks the same.
    return cp437(line[:COLUMNS - 1]).ljust(COLUMNS).replace("\xa0", " ")


def page_rows(lines, top):
    """Rows 1-24 of the page starting at line top (0-based)."""
    return [shown(lines[i]) if i < len(lines) else BLANK
            for i in range(top, top + PAGE_ROWS)]


def status_row(top):
    """Row 25 for a page starting at line top: the number of the line on
    row 24 ending in column 6; six or seven digits start in column 1."""
    label = "%d" % (top + PAGE_ROWS - 1)
    if len(label) <= 5:
        label = " " + label.rjust(5)
    return label.ljust(7) + TITLE + " "


def status_number(rows):
    """The line number the status row shows, None when there is none."""
    label = rows[PAGE_ROWS][:7].strip()
    return int(label) if label.isdigit() else None


def plain(rows):
    """Rows with CP437's no-break space (FFh) read as a plain space."""
    return [r.replace("\xa0", " ") for r in rows]


def shows_page(rows, top, lines=LINES, exact=True):
    """True when the 25 rows of text show the page starting at line top: the
    status row always, rows 1-24 too when exact."""
    rows = plain(rows)
    if rows[PAGE_ROWS] != status_row(top):
        return False
    return not exact or rows[:PAGE_ROWS] == page_rows(lines, top)


# --- the other screens -------------------------------------------------------

ERROR_ROWS = [
    "",
    "                   ERROR!",
    "                   ======",
    "",
    "The file called KVMANUAL.DOC is not in the same directory",
    "where your program files reside.",
    "",
    "Press 'ENTER' to Continue...",
]
PROMPT = ERROR_ROWS[-1]

RUNTIME_ERROR = re.compile(r"Runtime error 005 at [0-9A-F]{4}:[0-9A-F]{4}\.")


def shows_notice(rows):
    """True when the rows of a terminal (as many as it has, each as wide as
    it is) show the notice that it is smaller than 80x25, with its size."""
    return (len(rows) > 3
            and rows[0].startswith("kvreader needs a terminal")
            and rows[1].startswith("of at least 80x25;")
            and rows[2].startswith("this one is %dx%d."
                                   % (len(rows[0]), len(rows))))


# --- where the manual is -----------------------------------------------------

def manual_path(directory):
    return os.path.join(directory, MANUAL_NAME)


def link_to(target):
    """A setup making kvmanual.doc a symbolic link to target."""
    def setup(directory):
        os.symlink(target, manual_path(directory))
    return setup
