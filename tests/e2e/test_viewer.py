"""End-to-end tests: kvreader in a pty, its screen read back with pyte."""

import os
import re
import signal
import subprocess
import unittest

import kvterm  # first: it explains what to install if pyte is missing
from kvterm import KEYS, YELLOW_ON_BLUE, WHITE_ON_BLUE, DEFAULT_COLOURS, pyte
from kvcase import (KvTestCase, ctrl_c, kill_with, notice_shown,
                    on_error_screen, press)
from kvmanual import (ACCENTS_SHOWN, BLANK, BOX_SHOWN, ERROR_ROWS,
                      LAST_TOP, LINES, LONG_BODY, MANUAL, PROMPT, TITLE,
                      manual_bytes, numbered_lines, page_rows, shown,
                      status_row)


class NotATerminalTest(KvTestCase):
    def test_refuses_pipes_and_files(self):
        for name, stdin in (("stdin /dev/null", subprocess.DEVNULL),
                            ("stdin an empty pipe", subprocess.PIPE)):
            with self.subTest(name):
                r = kvterm.run_without_terminal(MANUAL, stdin=stdin)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stdout, b"")
                self.assertTrue(r.stderr.endswith(b"\n"), r.stderr)
                self.assertEqual(r.stderr.count(b"\n"), 1, r.stderr)
                self.assertGreater(len(r.stderr.strip()), 0)
                self.assertNotIn(b"\x1b", r.stderr)

    def test_refuses_when_only_one_side_is_a_terminal(self):
        # (command, where the message goes)
        cases = (
            ('"$KV" > out 2> err', "err"),       # stdin a terminal
            ('"$KV" < /dev/null 2> err', "err"),  # stdout a terminal
            ('TERM=dumb "$KV" 2> err', "err"),   # no screen to draw on
        )
        for command, err in cases:
            with self.subTest(command):
                s = self.session(command=command)
                self.assertEqual(s.wait_exit(), 1)
                self.assertEqual(bytes(s.raw), b"",
                                 "wrote to the terminal")
                message = s.read_file(err)
                self.assertTrue(message and "\n" not in message, message)
                if os.path.exists(os.path.join(s.dir, "out")):
                    self.assertEqual(s.read_file("out"), "")
                self.assertEqual(s.modes_after(), s.modes_before())


class TermTest(KvTestCase):
    def test_any_other_term_or_none_gets_the_screen(self):
        for command in ('env -u TERM "$KV"', 'TERM=vt100 "$KV"',
                        'TERM=dumber "$KV"'):
            with self.subTest(command):
                s = self.session(command=command)
                self.wait_page(s, 0)
                s.escape()
                self.assert_clean_end(s, 0)


def make_dir(d):
    os.mkdir(os.path.join(d, kvterm.MANUAL_NAME))


def make_fifo(d):
    os.mkfifo(os.path.join(d, kvterm.MANUAL_NAME))


def make_dangling_link(d):
    os.symlink("nowhere.doc", os.path.join(d, kvterm.MANUAL_NAME))


def make_link_loop(d):
    os.symlink(kvterm.MANUAL_NAME, os.path.join(d, kvterm.MANUAL_NAME))


MISSING_KINDS = (
    ("absent", None),
    ("a directory", make_dir),
    ("a FIFO", make_fifo),
    ("a dangling symlink", make_dangling_link),
    ("a symlink loop", make_link_loop),
)


class MissingManualTest(KvTestCase):
    def error_session(self, setup=None):
        s = self.session(None, setup=setup)
        s.wait_for(on_error_screen, "the error screen")
        return s

    def test_error_screen_for_every_kind_of_missing_file(self):
        for name, setup in MISSING_KINDS:
            with self.subTest(name):
                s = self.error_session(setup)
                self.assertEqual(
                    s.cells_with_colours_other_than(YELLOW_ON_BLUE), [],
                    "screen not cleared yellow on blue")
                self.assertTrue(s.cursor_visible(), "cursor hidden at prompt")
                s.key("enter")
                self.assert_clean_end(s, 0)
                self.assertEqual(s.rows_text(1, 8),
                                 [r.ljust(80) for r in ERROR_ROWS],
                                 "error screen not left on show")

    def test_typing_backspace_and_escape_at_the_prompt(self):
        s = self.error_session()
        s.send("ab")
        s.wait_for(lambda s: on_error_screen(s, "ab"), "typed 'ab' echoed")
        self.assertEqual(s.colours(8, 29), YELLOW_ON_BLUE)
        s.key("backspace")
        s.wait_for(lambda s: on_error_screen(s, "a"), "Backspace erasing b")
        s.key("backspace")
        s.wait_for(lambda s: on_error_screen(s), "Backspace erasing a")
        # Backspace with nothing typed must leave the prompt alone; the 'k'
        # typed after it shows where the cursor really is.
        s.key("backspace")
        s.send("k")
        s.wait_for(lambda s: on_error_screen(s, "k"),
                   "Backspace at the start of the input doing nothing")
        s.send("xyz")
        s.wait_for(lambda s: on_error_screen(s, "kxyz"), "'kxyz' echoed")
        s.escape()
        s.wait_for(lambda s: on_error_screen(s), "Esc erasing all typed")
        # Esc did not end the wait: typing still echoes.
        s.send("w")
        s.wait_for(lambda s: on_error_screen(s, "w"), "typing after Esc")
        # Keys that are not text echo nothing (no "[A" or "OP" litter).
        s.key("up", "f1", "pgdn")
        s.send("v")
        s.wait_for(lambda s: on_error_screen(s, "wv"), "'v' after Up F1 PgDn")
        s.key("enter")
        self.assert_clean_end(s, 0)
        self.assertEqual(s.row(8), (PROMPT + "wv").ljust(80))


TRUE_YELLOW_ON_BLUE = "0;38;2;255;255;85;48;2;0;0;170"
TRUE_WHITE_ON_BLUE = "0;38;2;255;255;255;48;2;0;0;170"
# (environment, SGR of the text's yellow on blue, SGR of the title's white
# on blue); the environment starts with TERM=xterm-256color and no COLORTERM.
COLOURS_BY_TERMINAL = (
    ("", "0;93;44", "0;97;44"),
    ("TERM=linux", "0;1;33;44", "0;1;37;44"),  # bold for the bright colours
    ("COLORTERM=truecolor", TRUE_YELLOW_ON_BLUE, TRUE_WHITE_ON_BLUE),
    ("COLORTERM=24bit", TRUE_YELLOW_ON_BLUE, TRUE_WHITE_ON_BLUE),
    ("COLORTERM=truecolor TERM=linux", TRUE_YELLOW_ON_BLUE,
     TRUE_WHITE_ON_BLUE),
    ("COLORTERM=yes", "0;93;44", "0;97;44"),
)


class FirstPageTest(KvTestCase):
    def test_first_page_rows_status_and_colours(self):
        s = self.start()
        self.assertEqual(s.rows_text(1, 24), page_rows(LINES, 0))
        # column 1 blank, 2-6 the number, 7 blank, 8-79 the title, 80 blank
        self.assertEqual(s.row(25), " " + "   23" + " " + TITLE + " ")
        self.assertEqual(
            s.cells_with_colours_other_than(YELLOW_ON_BLUE, rows=range(1, 25)),
            [], "text rows not yellow on blue")
        self.assertEqual(
            s.cells_with_colours_other_than(YELLOW_ON_BLUE, rows=[25],
                                            cols=range(2, 7)),
            [], "line number not yellow on blue")
        self.assertEqual(
            s.cells_with_colours_other_than(WHITE_ON_BLUE, rows=[25],
                                            cols=range(8, 80)),
            [], "title not white on blue")
        for col in (1, 7, 80):
            self.assertEqual(s.cell(25, col).bg, "blue", "column %d" % col)
        self.assertFalse(s.cursor_visible(), "cursor shown while reading")
        self.assert_raw_mode(s)

    def test_cp437_glyphs_and_line_width(self):
        s = self.start()
        # Literal glyphs, independent of the harness' CP437 table.
        self.assertEqual(s.row(4), ("Line 3 " + BOX_SHOWN).ljust(80))
        self.assertEqual(s.row(8), ("Line 7 " + ACCENTS_SHOWN).ljust(80))
        # At most 79 characters; column 80 stays blank.
        long_row = s.row(6)
        self.assertEqual(long_row[:79], ("Line 5 " + LONG_BODY.decode())[:79])
        self.assertEqual(long_row[79], " ")
        self.assertEqual(s.colours(6, 80), YELLOW_ON_BLUE)
        bytes(s.raw).decode("utf-8")  # all output is valid UTF-8

    def test_every_cp437_glyph(self):
        # All bytes but the ones acting on the line (07h beep, 08h back,
        # 0Ah/0Dh line ends, 1Ah end of text), checked against Python's
        # cp437 table; FFh (no-break space) may show as a plain space.
        low = bytes(b for b in range(0x20) if b not in (7, 8, 10, 13, 26))
        lines = [b"H1 " + bytes(range(0x80, 0xC0)),
                 b"H2 " + bytes(range(0xC0, 0x100)),
                 b"L " + low + b"\x7f",
                 b"A " + bytes(range(0x20, 0x60)),
                 b"B " + bytes(range(0x60, 0x7F))]
        s = self.start(manual_bytes(lines), lines)
        self.assertEqual(s.row(3), "L  ☺☻♥♦♣♠○♂♀♫☼►◄↕‼¶§▬↨↑↓←∟↔▲▼⌂".ljust(80))

    def test_colour_sequences_for_each_terminal(self):
        # pyte shows bright yellow and bold brown alike, so the bytes are
        # checked: the SGRs that draw the page, the reset aside.
        for environment, yellow, white in COLOURS_BY_TERMINAL:
            with self.subTest(environment or "TERM=xterm-256color"):
                s = self.start(command='%s "$KV"' % environment)
                sgrs = set(re.findall(rb"\x1b\[([0-9;]*)m", bytes(s.raw)))
                self.assertEqual(sgrs - {b"0", b""},
                                 {yellow.encode(), white.encode()})

    def test_loading_message_comes_before_the_first_page(self):
        s = self.start()
        # Replay the output byte by byte and look for the moment the
        # message is on an otherwise blank yellow-on-blue screen.
        screen = pyte.Screen(80, 25)
        stream = pyte.ByteStream(screen)
        message = (" " * 24 + "Loading file called KVMANUAL.DOC...").ljust(80)

        def painted(r):
            cells = [screen.buffer[r - 1][x] for x in range(80)]
            return ("".join(c.data for c in cells),
                    {(c.fg, c.bg, c.bold) for c in cells})

        for i in range(len(s.raw)):
            stream.feed(bytes(s.raw[i:i + 1]))
            if painted(13) == (message, {YELLOW_ON_BLUE}):
                break
        else:
            self.fail("loading message never shown at row 13 column 25 "
                      "in yellow on blue")
        rows = screen.display
        self.assertEqual(rows[:12] + rows[13:], [BLANK] * 24)
        for r in range(1, 13):  # the rows above are already cleared
            self.assertEqual(painted(r), (BLANK, {YELLOW_ON_BLUE}))


K = KEYS
# (keys sent, each item one write; top line expected afterwards)
NAVIGATION = (
    ([K["down"]], 1),
    ([K["down"]] * 3, 3),
    ([K["down"], K["up"]], 0),
    ([K["up"]], 0),
    ([K["pgdn"]], 24),
    ([K["pgdn"]] * 2, 48),
    ([K["pgdn"]] * 3, 72),
    ([K["pgdn"]] * 4, LAST_TOP),
    ([K["pgdn"], K["up"]], 23),
    ([K["pgdn"], K["pgup"]], 0),
    ([K["down"]] * 10 + [K["pgup"]], 0),
    ([K["pgup"]], 0),
    ([K["end"]], LAST_TOP),
    ([K["end"], K["down"]], LAST_TOP),
    ([K["end"], K["pgdn"]], LAST_TOP),
    ([K["end"], K["up"]], LAST_TOP - 1),
    ([K["end"], K["pgup"]], LAST_TOP - 24),
    ([K["end"], K["pgup"], K["pgup"], K["pgup"], K["pgup"]], 0),
    ([K["end"], K["home"]], 0),
    ([K["pgdn"], K["home"]], 0),
    ([K["home"]], 0),
)
OTHER_KEYS = (
    # application cursor-key (SS3) and VT220-style forms
    ([K["ss3_down"]], 1),
    ([K["ss3_down"], K["ss3_up"]], 0),
    ([K["ss3_end"]], LAST_TOP),
    ([K["pgdn"], K["ss3_home"]], 0),
    ([K["vt_end"]], LAST_TOP),
    ([K["pgdn"], K["vt_home"]], 0),
    # rxvt's Shift, Ctrl and Ctrl+Shift forms act as the plain keys; none
    # takes the key written after it with it
    ([b"\x1b[b"], 1),
    ([b"\x1bOb", b"\x1bOb", b"\x1b[a"], 1),
    ([b"\x1b[6$", b"\x1b[6^", b"\x1b[6@"], 72),
    ([b"\x1b[8$"], LAST_TOP),
    ([b"\x1b[8^", b"\x1b[5@"], LAST_TOP - 24),
    ([K["pgdn"], b"\x1b[6$\x1b[7$"], 0),
    ([K["pgdn"], b"\x1b[6^\x1b[7^"], 0),
    ([b"\x1b[7$P"], 1),
    ([b"\x1b[6^P", b"\x1bOaP"], 25),
    # capital letters act like the keys
    ([b"P"], 1),
    ([b"P", b"H"], 0),
    ([b"Q"], 24),
    ([b"Q", b"I"], 0),
    ([b"O"], LAST_TOP),
    ([b"O", b"G"], 0),
    ([b"G"], 0),
    # keys that do nothing
    ([b"p", b"q", b"o", b"h", b"i", b"g", b"x", b" "], 0),
    ([K["pgdn"], b"h", b"i", b"g", K["enter"], K["left"], K["right"]], 24),
    ([K["insert"], K["delete"], K["f1"]], 0),
    # Ctrl-S and Ctrl-Q are keys like others: no flow control stops the
    # output until Ctrl-Q
    ([b"\x13"], 0),
    ([b"\x13", K["pgdn"]], 24),
    ([b"\x11", b"\x13", K["end"]], LAST_TOP),
)


class KeysTest(KvTestCase):
    def check_navigation(self, cases):
        for keys, top in cases:
            with self.subTest(keys=keys, top=top):
                s = self.start()
                for k in keys:
                    s.send(k)
                self.wait_page(s, top)
                # One more move proves every key above was handled and that
                # none of them moved the page later.
                if top < LAST_TOP:
                    s.key("down")
                    self.wait_page(s, top + 1)
                else:
                    s.key("up")
                    self.wait_page(s, top - 1)

    def test_arrows_and_paging(self):
        self.check_navigation(NAVIGATION)

    def test_other_key_forms_and_letters(self):
        self.check_navigation(OTHER_KEYS)

    def test_burst_of_keys_in_one_write(self):
        s = self.start()
        s.send(K["down"] * 30 + K["pgdn"] + K["up"] * 2 + b"P")
        self.wait_page(s, 30 + 24 - 2 + 1)

    def test_last_page_for_various_line_counts(self):
        for count, top in ((25, 1), (47, 23), (48, 24), (70000, 69976)):
            with self.subTest(count=count):
                lines = numbered_lines(count)
                manual = manual_bytes(lines)
                s = self.start(manual, lines)
                s.key("end")
                self.wait_page(s, top, lines)
                s.key("home")
                self.wait_page(s, 0, lines)

    def test_short_manual_never_moves(self):
        # With 24 lines or fewer every page key must leave the first page
        # alone.  Nothing visible changes, so quit afterwards and replay
        # what was drawn after the first page: every state in between must
        # show each row either as it was or cleared by the quit.
        for count in (0, 5, 24):
            with self.subTest(count=count):
                lines = numbered_lines(count)
                manual = manual_bytes(lines)
                s = self.start(manual, lines)
                drawn = len(s.raw)
                first = s.rows_text()
                s.send(K["end"])
                s.send(K["pgdn"])
                s.send(K["down"])
                s.send(b"OQP")
                s.escape()
                self.assert_clean_end(s, 0)
                self.assert_rows_only_ever(
                    s, drawn, [{row, BLANK} for row in first], rows_then=first)


class LineEndingsTest(KvTestCase):
    def test_rows_shown(self):
        cases = (
            ("CR only", b"alpha\rbeta\rgamma\r", ["alpha", "beta", "gamma"]),
            ("CR LF", b"alpha\r\nbeta\r\n", ["alpha", "beta"]),
            ("mixed", b"a\rb\r\nc\r", ["a", "b", "c"]),
            ("CR CR LF is an empty line", b"a\r\r\nb\r\n", ["a", "", "b"]),
            ("no line end at the end", b"a\r\nb", ["a", "b"]),
            ("1Ah ends the text", b"a\r\nb\r\n\x1ac\r\nd\r\n", ["a", "b"]),
            ("1Ah in a line", b"a\r\nb\x1ac\r\n", ["a", "b"]),
            ("1Ah first", b"\x1aa\r\n", []),
            ("empty file", b"", []),
            ("80 characters", b"x" * 79 + b"Y\r\n", ["x" * 79]),
        )
        for name, manual, rows in cases:
            with self.subTest(name):
                s = self.session(manual)
                expected = [r.ljust(80) for r in rows]
                expected += [BLANK] * (24 - len(rows))
                s.wait_for(lambda s: s.rows_text(1, 24) == expected
                           and s.row(25) == status_row(0), "rows %r" % rows)

    def test_line_ends_across_buffer_boundaries(self):
        # CR at offset 2**k - 1 and its LF at 2**k, for every usual buffer
        # size; a reader that loses the pair at a refill shifts every
        # later page.  Page through the whole manual.
        lines, size = [], 0
        for boundary in (2 ** k for k in range(7, 17)):
            while True:
                need = boundary - 1 - size  # length putting the CR there
                length = 50 if need >= 64 else need
                line = (b"Line %d " % len(lines)).ljust(length, b"-")
                lines.append(line)
                size += length + 2
                if length == need:
                    break
        lines.append(b"Line %d the last" % len(lines))
        manual = manual_bytes(lines)
        self.assertEqual(manual[2 ** 16 - 1:2 ** 16 + 1], b"\r\n")
        s = self.start(manual, lines)
        last = len(lines) - 24
        top = 0
        while top < last:
            top = min(top + 24, last)
            s.key("pgdn")
            self.wait_page(s, top, lines)

    def test_lone_lf_does_not_end_a_line(self):
        # Lines 1-3 hold lone LFs; had they ended lines the manual would
        # have more than 30 and End would show a different last page.
        lines = numbered_lines(30)
        lines[1] = b"Line 1 with\na lone LF"
        lines[2] = b"\nLine 2 starting with LF"
        lines[3] = b"Line 3 ends with LF\n"
        manual = manual_bytes(lines)
        s = self.session(manual)
        s.wait_for(lambda s: s.row(25) == status_row(0), "the first page")
        s.key("end")
        self.wait_page(s, 6, lines)


HOSTILE = (
    b"\x1b]2;owned\x1b\\",      # set window title, ST-terminated
    b"\x1b]0;owned\x07",        # set window title, BEL-terminated
    b"\x1b[2J",                 # erase display
    b"\x9b" b"31m",             # C1 CSI: red
    b"\x1bP+q544e\x1b\\",       # DCS request
    b"\x1b[6n",                 # cursor position report (answers on input)
    b"\x1bc",                   # full reset
    b"\x1b[?1049h",             # alternate screen
    b"\x1b[?25h",               # show cursor
    b"\x1b[31;47m",             # colours
    b"\x1b(0lqk",               # DEC line drawing
    b"\x0eabc\x0f",             # shift out / in
    b"\x1b[5;5H",               # cursor position
)
BEL_LINE = 1


def hostile_lines():
    lines = [b"Line %d %s<%d>" % (i, seq, i) for i, seq in enumerate(HOSTILE)]
    lines += [b"Line %d plain" % i for i in range(len(lines), 40)]
    return lines


class HostileManualTest(KvTestCase):
    def test_terminal_commands_in_the_manual_are_shown_not_obeyed(self):
        lines = hostile_lines()
        manual = manual_bytes(lines)
        s = self.session(manual)
        s.wait_for(lambda s: s.row(25) == status_row(0), "the first page")
        s.wait_for(lambda s: s.row(24) == shown(lines[23]), "row 24")
        for i, line in enumerate(lines[:24]):
            if i == BEL_LINE:  # 07h beeps instead of showing a glyph
                self.assertTrue(s.row(i + 1).startswith("Line 1 ←]0;owned"),
                                s.row(i + 1))
            else:
                self.assertEqual(s.row(i + 1), shown(line), "row %d" % (i + 1))
        self.assertEqual(s.row(4), "Line 3 ¢31m<3>".ljust(80))
        self.assertEqual(s.row(1), "Line 0 ←]2;owned←\\<0>".ljust(80))
        self.assertEqual(s.screen.title, "", "window title changed")
        self.assertFalse(s.cursor_visible())
        self.assertEqual(
            s.cells_with_colours_other_than(YELLOW_ON_BLUE, rows=range(1, 25)),
            [])
        raw = bytes(s.raw)
        for i, seq in enumerate(HOSTILE):
            self.assertNotIn(seq + b"<%d>" % i, raw)
        for bad in (b"owned\x07", b"owned\x1b\\", b"\x9b31m", b"\x1bP+q"):
            self.assertNotIn(bad, raw)
        text = raw.decode("utf-8")
        c1 = [c for c in text if 0x80 <= ord(c) <= 0x9f]
        self.assertEqual(c1, [], "C1 control characters sent")
        s.escape()
        self.assert_clean_end(s, 0)

    def test_the_checks_above_can_fail(self):
        # The same lines sent straight to the emulator do change it.
        lines = hostile_lines()
        for title_line in lines[:2]:
            screen = pyte.Screen(80, 25)
            pyte.ByteStream(screen).feed(title_line)
            self.assertEqual(screen.title, "owned", title_line)
        screen = pyte.Screen(80, 25)
        pyte.ByteStream(screen).feed(manual_bytes(lines))
        self.assertNotEqual(screen.display[3], "Line 3 ¢31m<3>".ljust(80))
        self.assertNotEqual(screen.display[:24], [shown(l) for l in lines[:24]])


class QuitTest(KvTestCase):
    def test_escape_clears_and_restores(self):
        for name, keys, top in (("first page", [], 0),
                                ("after PgDn", [K["pgdn"]], 24),
                                ("last page", [K["end"]], LAST_TOP)):
            with self.subTest(name):
                s = self.start()
                for k in keys:
                    s.send(k)
                self.wait_page(s, top)
                s.escape()
                self.assert_clean_end(s, 0)
                self.assertEqual(s.rows_text(), [BLANK] * 25)
                self.assertEqual(s.cells_with_colours_other_than(
                    DEFAULT_COLOURS), [], "not in the default colours")
                self.assertEqual(s.cursor(), (1, 1))


class InterruptTest(KvTestCase):
    def test_interrupts_and_signals(self):
        # (name, manual, action, status, "^C" expected)
        cases = (
            ("Ctrl-C reading", MANUAL, ctrl_c, 255, True),
            ("SIGINT reading", MANUAL, kill_with(signal.SIGINT), 255, True),
            ("SIGTERM reading", MANUAL, kill_with(signal.SIGTERM), 143, False),
            ("SIGHUP reading", MANUAL, kill_with(signal.SIGHUP), 129, False),
            ("SIGQUIT reading", MANUAL, kill_with(signal.SIGQUIT), 131, False),
            ("Ctrl-C at prompt", None, ctrl_c, 255, True),
            ("SIGTERM at prompt", None, kill_with(signal.SIGTERM), 143, False),
        )
        for name, manual, action, code, caret in cases:
            with self.subTest(name):
                s = self.started(manual)
                action(s)
                self.assert_clean_end(s, code)
                if caret:
                    self.assert_caret(s)


class RobustnessTest(KvTestCase):
    def test_terminal_hangup_ends_the_program(self):
        # Closing the terminal must not leave kvreader running (spinning
        # on a dead terminal), whether reading or waiting at the prompt.
        for name, manual in (("reading", MANUAL), ("at the prompt", None)):
            with self.subTest(name):
                s = self.started(manual)
                pid = s.hang_up()
                self.assertIsNotNone(pid)
                self.assertTrue(kvterm.wait_process_end(pid),
                                "kvreader still running after hangup")

    def test_manual_truncated_while_reading(self):
        # The file shrinks under the reader: keys keep working and Esc
        # still ends cleanly.
        s = self.start()
        with open(os.path.join(s.dir, kvterm.MANUAL_NAME), "wb"):
            pass
        s.key("pgdn")
        s.wait_for(lambda s: s.row(25) == status_row(24), "the number 47")
        s.escape()
        self.assert_clean_end(s, 0)


class TerminalSizeTest(KvTestCase):
    def test_larger_terminal_shows_the_page_top_left(self):
        s = self.session(cols=100, rows=30)
        first = page_rows(LINES, 0) + [status_row(0)]
        s.wait_for(lambda s: [r[:80] for r in s.rows_text(1, 25)] == first,
                   "the first page")
        self.assertEqual(s.rows_text(1, 25), [r.ljust(100) for r in first])
        s.escape()
        self.assert_clean_end(s, 0)

    def test_too_small_terminal_then_enlarged(self):
        def small_screen_shown(s):
            text = s.rows_text()
            return notice_shown(s) and not any(
                "Line" in r or "Korvinshaller" in r for r in text)

        # Started on a small terminal, or shrunk while reading: once the
        # terminal is 80x25 again the same page is back and keys work.  Too
        # few rows or too few columns alone is too small as well.
        # (columns, rows, started small)
        cases = (
            (60, 20, True),
            (60, 20, False),
            (100, 20, True),
            (60, 30, True),
            (80, 24, False),
            (79, 25, False),
        )
        for cols, rows, started_small in cases:
            with self.subTest(size="%dx%d" % (cols, rows),
                              started_small=started_small):
                if started_small:
                    s = self.session(cols=cols, rows=rows)
                    top = 0
                else:
                    s = self.start()
                    s.key("pgdn")
                    top = 24
                    self.wait_page(s, top)
                    s.resize(rows, cols)
                s.wait_for(small_screen_shown, "the small-terminal screen")
                s.resize(25, 80)
                self.wait_page(s, top)
                s.key("down")
                self.wait_page(s, top + 1)
                s.escape()
                self.assert_clean_end(s, 0)

    def test_cursor_hidden_on_the_notice(self):
        # Started small on a page, or shrunk while the cursor shows (the
        # error screen).
        for manual in (MANUAL, None):
            with self.subTest(manual=manual is not None):
                if manual is None:
                    s = self.session(None)
                    s.wait_for(on_error_screen, "the error screen")
                    s.resize(20, 60)
                else:
                    s = self.session(manual, cols=60, rows=20)
                s.wait_for(notice_shown, "the size notice")
                self.assertFalse(s.cursor_visible(), s.dump())
                s.key("ctrl_c")
                self.assert_clean_end(s, 255)

    def test_ends_on_the_notice(self):
        def cleared(s):
            self.assertEqual(s.rows_text(), [" " * 60] * 20)
            self.assertEqual(s.cells_with_colours_other_than(
                DEFAULT_COLOURS), [], "not in the default colours")
            self.assertEqual(s.cursor(), (1, 1))

        def caret(s):
            self.assertEqual(s.row(3).rstrip(), "this one is 60x20.^C")

        def notice_kept(s):
            self.assertTrue(notice_shown(s), s.dump())

        # (name, manual, action, status, check)
        cases = (
            ("Esc", MANUAL, press("esc"), 0, cleared),
            ("Ctrl-C", MANUAL, ctrl_c, 255, caret),
            ("Enter on the error screen", None, press("enter"), 0,
             notice_kept),
            ("SIGTERM", MANUAL, kill_with(signal.SIGTERM), 143, notice_kept),
        )
        for name, manual, action, status, check in cases:
            with self.subTest(name):
                s = self.session(manual, cols=60, rows=20)
                s.wait_for(notice_shown, "the size notice")
                action(s)
                self.assert_clean_end(s, status)
                check(s)



if __name__ == "__main__":
    unittest.main()
