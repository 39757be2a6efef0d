#!/usr/bin/env python3
"""Generate examples/kvmanual.doc, the sample manual bundled with kvreader.

The manual is written as code page 437 bytes with CR LF line ends, the way
an IBM PC text file looks.  Every page is exactly 24 lines (23 lines of text
and a footer), so Page Down from the first page lands on each page in turn.

Usage:
    make_sample_manual.py OUTPUT     write the manual to OUTPUT ("-": stdout)
    make_sample_manual.py --update   rewrite examples/kvmanual.doc
    make_sample_manual.py --check    exit 1 unless examples/kvmanual.doc is
                                     what this script makes
The output is byte-for-byte reproducible (standard library only).
"""

import argparse
import os
import sys

PAGE_LINES = 24          # rows of text the reader shows at once
BODY_LINES = PAGE_LINES - 1
MAX_WIDTH = 79           # the reader shows at most 79 characters a line
WIDTH = 78               # width used for frames and footers

SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                      "kvmanual.doc")


# ----------------------------------------------------------------- helpers

def text(block):
    """Split a triple-quoted block into lines (first newline dropped)."""
    if block.startswith("\n"):
        block = block[1:]
    if block.endswith("\n"):
        block = block[:-1]
    return [line.rstrip() for line in block.split("\n")]


def heading(title, rule="\u2550"):
    return [title, rule * len(title)]


def section(title):
    return [title, "\u2500" * len(title)]


def center(s, width):
    pad = width - len(s)
    left = pad // 2
    return " " * left + s + " " * (pad - left)


def double_box(rows, width, indent=0):
    """Frame rows (centred) in a double-line box: C9 BB C8 BC CD BA."""
    inner = width - 2
    out = [" " * indent + "\u2554" + "\u2550" * inner + "\u2557"]
    for r in rows:
        assert len(r) <= inner, r
        out.append(" " * indent + "\u2551" + center(r, inner) + "\u2551")
    out.append(" " * indent + "\u255a" + "\u2550" * inner + "\u255d")
    return out


def single_box(rows, width, indent=0):
    """Frame rows (left aligned) in a single-line box: DA BF C0 D9 C4 B3."""
    inner = width - 2
    out = [" " * indent + "\u250c" + "\u2500" * inner + "\u2510"]
    for r in rows:
        assert len(r) <= inner - 1, r
        out.append(" " * indent + "\u2502" + (" " + r).ljust(inner) + "\u2502")
    out.append(" " * indent + "\u2514" + "\u2500" * inner + "\u2518")
    return out


def table(widths, header, body, footer_rows, indent=0):
    """Single-line table with a header, body rows and a full-width footer.

    Uses DA BF C0 D9 C4 B3 and the joints C3 B4 C2 C1 C5.
    """
    h, v = "\u2500", "\u2502"
    pad = " " * indent

    def rule(left, mid, right):
        return pad + left + mid.join(h * (w + 2) for w in widths) + right

    def row(cells):
        return pad + v + v.join(" " + c.ljust(w) + " "
                                for c, w in zip(cells, widths)) + v

    total_inner = sum(w + 2 for w in widths) + len(widths) - 1
    out = [rule("\u250c", "\u252c", "\u2510"), row(header),
           rule("\u251c", "\u253c", "\u2524")]
    out += [row(cells) for cells in body]
    out.append(rule("\u251c", "\u2534", "\u2524"))
    for r in footer_rows:
        assert len(r) <= total_inner - 2, r
        out.append(pad + v + (" " + r).ljust(total_inner) + v)
    out.append(pad + "\u2514" + h * total_inner + "\u2518")
    return out


def glyph_chart(indent=2):
    """Code page 437 bytes 20h-FEh, 16 to a row, with row labels.

    7Fh is left blank; bytes below 20h are not shown at all.
    """
    cell = 4
    label_w = 4                      # e.g. "20h "
    out = [(" " * (indent + label_w + 1)
            + "".join((" " + "%X" % c).ljust(cell)
                      for c in range(16))).rstrip()]
    out.append(" " * (indent + label_w) + "\u250c" + "\u2500" * (16 * cell)
               + "\u2510")
    for hi in range(2, 16):
        cells = []
        for lo in range(16):
            b = hi * 16 + lo
            if b == 0x7F or b == 0xFF:
                ch = " "
            else:
                ch = bytes([b]).decode("cp437")
            cells.append((" " + ch).ljust(cell))
        out.append(" " * indent + ("%02Xh" % (hi * 16)).ljust(label_w)
                   + "\u2502" + "".join(cells) + "\u2502")
    out.append(" " * (indent + label_w) + "\u2514" + "\u2500" * (16 * cell)
               + "\u2518")
    return out


# ----------------------------------------------------------------- content
#
# The manual is a list of chapters; each chapter is a list of pages; each
# page is a list of at most 23 lines.  A footer is added to every page.

TITLE = "Korvinshaller Manual Reader - Use arrow keys or page up/down, Esc = Quit"

title_page = (
    [""] * 2
    + double_box([
        "",
        "K O R V I N S H A L L E R",
        "",
        "M A N U A L   R E A D E R",
        "",
        "\u2500" * 27,
        "",
        "kvreader",
        "Owner's Manual",
        "",
        "",
        "This is kvmanual.doc, the file that kvreader shows.",
        "It explains the reader, and it is a sample of a manual",
        "you can write for your own product.",
        "",
        "Page Down turns the page.   Esc quits.",
        "",
    ], WIDTH)
)

ch_getting_started = [
    heading("1. GETTING STARTED") + text("""

Welcome! kvreader is a small full-screen program with one job: it shows
the product manual kept in the file kvmanual.doc, one screenful at a
time, and lets you move through it with a few keys.
""") + [""] + section("What you need") + text("""
- A terminal window at least 80 columns wide and 25 rows high.
- The manual, kvmanual.doc, in the current directory.
""") + [""] + section("Starting the reader") + text("""
Change to the directory that holds kvmanual.doc and type:

    kvreader

That is all. There are no arguments and nothing to configure. The file
is opened for reading only, so the reader can never change your manual.
"""),

    heading("1. GETTING STARTED (continued)") + [""]
    + section("Finding the file") + text("""
The reader looks for the exact name kvmanual.doc first. If it is not
there, it also accepts the one file whose name matches when case is
ignored, such as KVMANUAL.DOC copied from an old PC disk.
""") + [""] + section("While the file loads") + text("""
First the reader scans the whole file once. Meanwhile you see

    Loading file called KVMANUAL.DOC...

and, for a big manual, a progress bar. A small manual loads so quickly
that you may hardly see the message. During the scan the reader notes
where every line starts. Later it reads each page afresh from the file,
so memory holds only that list of line starts and one page of text.

When the scan is done you see the first 24 lines of the manual in yellow
on blue, with the status row below them. Happy reading!
"""),
]

ch_reading = [
    heading("2. READING THE MANUAL") + text("""

The screen shows 24 lines of the manual at once. Think of it as a window
that slides up and down over the text. The keys below move the window;
none of them changes the file.

  Key            Also   What it does
  ─────────────  ─────  ──────────────────────────────────────────
  Up arrow       H      Moves back one line.
  Down arrow     P      Moves forward one line.
  Page Up        I      Moves back 24 lines, one whole screen.
  Page Down      Q      Moves forward 24 lines, one whole screen.
  Home           G      Goes to the first page.
  End            O      Goes to the last page.
  Esc                   Quits the reader.

Every page of this manual is exactly 24 lines long, so Page Down from
the first page lands neatly on the top of each page in turn. The bottom
row then always shows a page footer, like the one just below.
"""),

    heading("2. READING THE MANUAL (continued)") + [""]
    + section("The letter keys") + text("""
The capital letters H, P, I, Q, G and O work just like Up, Down,
Page Up, Page Down, Home and End. This is no accident: on the IBM PC
those keys send the same key codes as the letters. Up, for example, is
48h, and 48h is also the code of a capital H.

Only capitals count, so hold Shift or use Caps Lock. Small letters, and
any key not in the table, do nothing at all.
""") + [""] + section("Leaving the reader") + text("""
Press Esc to quit. The reader clears the screen in your terminal's own
colours and you are back at your prompt.

Ctrl-C also works: it ends the reader at once, with exit status 255,
which a script can test for.
"""),
]

ch_status = [
    heading("3. THE STATUS ROW") + text("""

Below the 24 lines of text is one more row, the status row. It looks
something like this:

  23  Korvinshaller Manual Reader - Use arrow keys or page up/down, Esc = Quit

At the left is a number. Then comes the title, in white.
""") + [""] + section("The number") + text("""
The number is the line number of the text on the bottom row of the
screen, counted from 0. The first line of the file is line 0, so on the
first page the bottom row holds line 23 and the number reads 23. Press
Down once and it reads 24; press Page Down and it goes up by 24.

Every page of this manual is 24 lines, so on page N the number reads
24N - 1: 23 on page 1, 47 on page 2, 71 on page 3, and so on. The table
of contents lists the number for each chapter.

Press End to see the last page: the number then tells you roughly how
long the whole manual is. Home takes you back to the start.
"""),
]

example_box = single_box([
    "Café-Kühlschrank KS-40, quick data",
    "Operating range ........ +5°C to +32°C",
    "Accuracy ............... ±0.5°",
    "Door seal check ........ √ passed",
], 48, indent=5)

ch_writing = [
    heading("4. WRITING YOUR OWN MANUAL") + text("""

kvreader shows whatever is in kvmanual.doc, so you can swap in the manual
for your own product. It is plain text, written the IBM PC way.
""") + [""] + section("Characters") + text("""
Each byte is one character, drawn with the glyphs of the IBM PC's code
page 437. Bytes 20h to 7Eh are ordinary ASCII. Bytes 80h to FEh give
accented letters such as é, ü, ñ and Ä, Greek letters and symbols such
as ß, µ, °, ± and √, and the box drawing pieces used for the frames in
this manual. Chapter 8 has a chart of them all.
""") + [""] + section("Lines") + text("""
End every line with CR LF (bytes 0Dh 0Ah), as DOS text files do. A lone
CR also ends a line. A lone LF does not: a file with LF-only line ends,
as most Unix editors write, reads as one single long line, just as it
did on the original PC. Convert such a file before you use it.

Each line shows at most 79 characters. Longer lines are cut off at the
right edge, not wrapped, so keep every line to 79 characters or fewer.
"""),

    heading("4. WRITING YOUR OWN MANUAL (continued)") + [""]
    + section("The end of the text") + text("""
The text ends at the end of the file, or at the first Ctrl-Z byte (1Ah),
whichever comes first. Old DOS editors marked the end of a file that
way. Anything after a Ctrl-Z is never shown, so if your manual seems to
stop too soon, look for a stray Ctrl-Z.
""") + [""] + section("Bytes to keep out") + text("""
- Tabs are not expanded. A tab shows as a small circle, the PC glyph
  for byte 09h, so indent with spaces instead.
- Bell (07h), backspace (08h) and LF (0Ah) inside a line act on the
  screen just as on a PC console: they beep, step back, or move down a
  row, and the page comes out jumbled. Leave them out.
""") + [""] + section("How big can it be?") + text("""
A manual may be up to 2 GiB in size and up to 1,048,576 lines long.
Four bytes of memory a line means even the longest manual needs only
4 MiB for its list of line starts, plus one page of text.
"""),

    heading("4. WRITING YOUR OWN MANUAL (continued)") + [""]
    + section("Tips for a good manual") + text("""
- Fit each section into 24 lines, so readers can page straight to it.
- Put a table of contents near the front, with page numbers.
- Frame important notes with box drawing characters; they join up
  neatly because each glyph fills its whole character cell.
- Use accented letters and symbols freely, for example:
""") + example_box + [""] + section("Making the file on a modern computer") + text("""
Write the text in UTF-8 with any editor, then convert it, for example:
    iconv -f UTF-8 -t CP437 manual.txt | sed 's/$/\\r/' > kvmanual.doc

This sample was made by the script examples/make_sample_manual.py.
"""),
]

ch_unusual = [
    heading("5. UNUSUAL FILES AND TERMINALS") + [""]
    + section("No manual, or not a file") + text("""
If kvmanual.doc is missing, or the name belongs to a directory, a named
pipe (FIFO) or a device rather than an ordinary file, you see:

    ERROR!
    The file called KVMANUAL.DOC is not in the same directory where
    your program files reside.

Press Enter to leave, move to the right directory, and try again.
""") + [""] + section("Small terminals") + text("""
The reader needs 80 columns and 25 rows: 24 rows of text plus the status
row. In a smaller window a notice says so until the window grows.
""") + [""] + section("Glyphs and locales") + text("""
The PC glyphs need a UTF-8 locale (the locale command shows yours).
Without one, the reader shows plain ASCII stand-ins instead.
"""),
]

trouble_rows = [
    ("ERROR! screen at start", "cd to the directory with kvmanual.doc."),
    ("Notice about the window size", "Make the window at least 80 x 25."),
    ("Whole manual on one long line", "LF-only line ends: convert to CR LF."),
    ("The manual stops too soon", "Remove the stray Ctrl-Z (1Ah) byte."),
    ("ASCII instead of frames", "Use a UTF-8 locale, e.g. LANG=C.UTF-8."),
    ("Wrong accented letters", "Save as code page 437, not UTF-8."),
    ("Small circles in indents", "Those are tabs: use spaces instead."),
    ("Beeps or a jumbled page", "Remove bell, backspace and LF bytes."),
    ("Ends of long lines missing", "Lines over 79 characters are cut."),
    ("Letter keys do nothing", "Use capitals H P I Q G O (Caps Lock)."),
]

ch_trouble = [
    heading("6. TROUBLESHOOTING") + [""]
    + ["  %-30s  %s" % ("Problem", "What to do"),
       "  %s  %s" % ("\u2500" * 30, "\u2500" * 40)]
    + ["  %-30s  %s" % r for r in trouble_rows] + text("""

Still stuck? Look at the raw bytes of the file, for example with

    od -c kvmanual.doc | head

Each line should end in \\r \\n. A \\t is a tab, 032 is a Ctrl-Z, and a
\\n without a \\r before it is an LF-only line end.
"""),
]

ch_card = [
    heading("7. QUICK REFERENCE CARD") + text("""

Everything on one page. Handy to print and keep by the keyboard.
""") + table(
        [18, 7, 42],
        ["Key", "Letter", "Action"],
        [
            ["Up arrow", "H", "Back one line"],
            ["Down arrow", "P", "Forward one line"],
            ["Page Up", "I", "Back 24 lines"],
            ["Page Down", "Q", "Forward 24 lines"],
            ["Home", "G", "First page"],
            ["End", "O", "Last page"],
            ["Esc", "", "Quit and clear the screen"],
            ["Ctrl-C", "", "Quit at once, exit status 255"],
        ],
        [
            "File:   kvmanual.doc in the current directory, read-only",
            "Text:   code page 437, CR LF line ends, stops at Ctrl-Z",
            "Lines:  79 characters shown, no tabs, up to 1,048,576 lines",
            "Size:   up to 2 GiB; the reader keeps 4 bytes a line",
            "Screen: 80 x 25 or larger, UTF-8 locale for the glyphs",
        ],
        indent=1),
]

ch_chart = [
    heading("8. CODE PAGE 437 GLYPH CHART") + text("""

Byte = row label + column, so the ñ in row A0h, column 4, is byte A4h.
20h is the space, 7Fh and FFh are blank, and bytes below 20h are left out.
""") + glyph_chart(),

    heading("8. CODE PAGE 437 GLYPH CHART (continued)") + [""]
    + section("Box drawing at a glance") + text("""
Single line                         Double line
  ┌ DAh   ┬ C2h   ┐ BFh               ╔ C9h   ╦ CBh   ╗ BBh
  ├ C3h   ┼ C5h   ┤ B4h               ╠ CCh   ╬ CEh   ╣ B9h
  └ C0h   ┴ C1h   ┘ D9h               ╚ C8h   ╩ CAh   ╝ BCh
  ─ C4h   │ B3h                       ═ CDh   ║ BAh

Shading and blocks
  ░ B0h   ▒ B1h   ▓ B2h   █ DBh   ▄ DCh   ▌ DDh   ▐ DEh   ▀ DFh
""") + [""] + section("Handy letters and symbols") + text("""
  é 82h   è 8Ah   ê 88h   à 85h   ç 87h   ü 81h   ö 94h   ä 84h
  É 90h   Ü 9Ah   Ö 99h   Ä 8Eh   ñ A4h   Ñ A5h   ß E1h   µ E6h
  ° F8h   ± F1h   √ FBh   ² FDh   · FAh   ■ FEh   ½ ABh   ¼ ACh
  « AEh   » AFh   ≤ F3h   ≥ F2h   ÷ F6h   ≈ F7h   £ 9Ch   ¥ 9Dh

Each glyph fills its whole character cell, so lines and blocks meet
without gaps. That is what makes the frames in this manual possible.
"""),
]

glossary = [
    ("ASCII", "The basic characters, bytes 20h to 7Eh."),
    ("Box drawing", "Glyphs B3h to DAh that join into frames and tables."),
    ("Code page 437", "The character set of the IBM PC; one glyph a byte."),
    ("CR", "Carriage return, byte 0Dh."),
    ("CR LF", "The DOS line end, bytes 0Dh 0Ah. Use it on every line."),
    ("Ctrl-Z", "Byte 1Ah. The text ends at the first one."),
    ("Glyph", "The picture drawn on the screen for a character."),
    ("LF", "Line feed, byte 0Ah. Alone, it does not end a line."),
    ("Line start", "Where a line begins; the reader keeps 4 bytes each."),
    ("Locale", "The terminal's language and character settings."),
    ("Page", "24 lines of text: one screenful."),
    ("Status row", "The 25th row: line number and title."),
    ("UTF-8", "How modern terminals encode Unicode characters."),
]

ch_glossary = [
    heading("9. GLOSSARY") + [""]
    + ["  %s %s" % ((term + " ").ljust(16, "."), " " + meaning)
       for term, meaning in glossary]
    + [""] + double_box([
        "End of the Korvinshaller manual.  Thank you for reading!",
        "Press Home to go back to the start, or Esc to quit.",
    ], 66, indent=6),
]

CHAPTERS = [
    ("Getting started", ch_getting_started),
    ("Reading the manual", ch_reading),
    ("The status row", ch_status),
    ("Writing your own manual", ch_writing),
    ("Unusual files and terminals", ch_unusual),
    ("Troubleshooting", ch_trouble),
    ("Quick reference card", ch_card),
    ("Code page 437 glyph chart", ch_chart),
    ("Glossary", ch_glossary),
]


# ----------------------------------------------------------------- layout

def contents_page(first_pages):
    lines = heading("CONTENTS") + [""]
    lines.append("  %-52s  %4s  %8s" % ("Chapter", "Page", "Number"))
    lines.append("  %-52s  %4s  %8s" % ("", "", "shown"))
    lines.append("  %s  %s  %s" % ("\u2500" * 52, "\u2500" * 4, "\u2500" * 8))
    for i, (name, _) in enumerate(CHAPTERS, 1):
        page = first_pages[name]
        label = "%d. %s " % (i, name)
        lines.append("  %s  %4d  %8d"
                     % (label.ljust(52, "."), page, page * PAGE_LINES - 1))
    lines += text("""

Page Down steps from page to page. "Number shown" is what the status row
shows at its left when that chapter's first page fills the screen.
""")
    return lines


def build():
    pages = [("Korvinshaller Manual Reader", title_page),
             ("Contents", None)]
    first_pages = {}
    for name, chapter in CHAPTERS:
        first_pages[name] = len(pages) + 1
        for page in chapter:
            pages.append((name, page))
    pages[1] = ("Contents", contents_page(first_pages))

    total = len(pages)
    lines = []
    for number, (name, body) in enumerate(pages, 1):
        assert len(body) <= BODY_LINES, (name, len(body), body)
        body = body + [""] * (BODY_LINES - len(body))
        left = "\u2500\u2500 %s " % name
        right = " Page %d of %d \u2500\u2500" % (number, total)
        footer = left + "\u2500" * (WIDTH - len(left) - len(right)) + right
        lines += body + [footer]
    return lines


def manual_bytes():
    """The sample manual, checked line by line."""
    lines = build()
    for n, line in enumerate(lines):
        assert len(line) <= MAX_WIDTH, (n, len(line), line)
    encoded = [line.encode("cp437") for line in lines]
    for n, raw in enumerate(encoded):
        assert len(raw) <= MAX_WIDTH, (n, raw)
        assert all(b >= 0x20 and b != 0x7F for b in raw), (n, raw)
    data = b"\r\n".join(encoded) + b"\r\n"
    assert b"\x1a" not in data and b"\t" not in data
    for b in (0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA,
              0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3, 0xC3, 0xB4, 0xC2, 0xC1, 0xC5,
              0x82, 0x81, 0xF8, 0xF1, 0xFB):
        assert bytes([b]) in data, hex(b)
    return data


def main(argv):
    parser = argparse.ArgumentParser(
        description="Make the sample manual bundled with kvreader.")
    what = parser.add_mutually_exclusive_group(required=True)
    what.add_argument("output", nargs="?",
                      help='where to write it ("-": standard output)')
    what.add_argument("--update", action="store_true",
                      help="rewrite %s" % os.path.relpath(SAMPLE))
    what.add_argument("--check", action="store_true",
                      help="exit 1 unless %s is what this script makes"
                      % os.path.relpath(SAMPLE))
    args = parser.parse_args(argv)
    data = manual_bytes()
    if args.check:
        with open(SAMPLE, "rb") as f:
            same = f.read() == data
        print("%s is %s" % (SAMPLE, "up to date" if same else "out of date"))
        return 0 if same else 1
    if args.output == "-":
        sys.stdout.buffer.write(data)
        return 0
    out = SAMPLE if args.update else args.output
    with open(out, "wb") as f:
        f.write(data)
    print("wrote %s: %d lines, %d bytes" % (out, data.count(b"\r\n"), len(data)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
