#include "key_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.h"

namespace console {
namespace {

using namespace std::string_literals;
using Codes = std::vector<uint8_t>;

// String literals glue onto this, so a following hex digit cannot join the escape.
#define ESC "\x1b"

Codes Ext(uint8_t scan) {
  return {0x00, scan};
}

// Written out here rather than taken from the decoder, so a wrong code there shows.
const Codes kUp = Ext(0x48), kDown = Ext(0x50), kLeft = Ext(0x4B), kRight = Ext(0x4D);
const Codes kHome = Ext(0x47), kEnd = Ext(0x4F), kPageUp = Ext(0x49), kPageDown = Ext(0x51);
const Codes kInsert = Ext(0x52), kDelete = Ext(0x53);
const Codes kF1 = Ext(0x3B), kF2 = Ext(0x3C), kF3 = Ext(0x3D), kF4 = Ext(0x3E);
const Codes kF5 = Ext(0x3F), kF6 = Ext(0x40), kF7 = Ext(0x41), kF8 = Ext(0x42);
const Codes kF9 = Ext(0x43), kF10 = Ext(0x44), kF11 = Ext(0x85), kF12 = Ext(0x86);
const Codes kNothing = {};

// Codes one after the other: a key's, then another key's or a character.
Codes operator+(Codes codes, const Codes& more) {
  codes.insert(codes.end(), more.begin(), more.end());
  return codes;
}
Codes operator+(Codes codes, char character) {
  codes.push_back(static_cast<uint8_t>(character));
  return codes;
}

struct Case {
  std::string input;
  Codes expected;
};

using kvtest::Hex;

// Feeds `bytes` one Add call each, with `gap_ms` of silence between them when
// given. Checks what every caller relies on: a call never yields more codes than
// DecodedKeys holds, nor half of a two-code key.
Codes Feed(KeyDecoder& decoder, std::string_view bytes, int gap_ms = -1) {
  Codes codes;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0 && gap_ms >= 0) {
      DecodedKeys out;
      decoder.Silence(gap_ms, out);
      EXPECT_EQ(out.count, 0) << "silence of " << gap_ms << " ms before byte " << i;
    }
    DecodedKeys out;
    decoder.Add(static_cast<uint8_t>(bytes[i]), out);
    EXPECT_LE(out.count, DecodedKeys::kCapacity);
    for (int j = 0; j < out.count; ++j) {
      codes.push_back(out.codes[j]);
      if (out.codes[j] == 0) {
        EXPECT_LT(j + 1, out.count) << "a 0 code without its scan code";
        codes.push_back(out.codes[++j]);
      }
    }
  }
  return codes;
}

Codes SilenceCodes(KeyDecoder& decoder, int ms) {
  DecodedKeys out;
  decoder.Silence(ms, out);
  return Codes(out.codes, out.codes + out.count);
}

// Runs each row on a fresh decoder; a complete input must leave nothing held.
void ExpectRows(const std::vector<Case>& rows, int gap_ms = -1) {
  for (const Case& row : rows) {
    SCOPED_TRACE("input: " + Hex(row.input));
    KeyDecoder decoder;
    EXPECT_EQ(Feed(decoder, row.input, gap_ms), row.expected);
    EXPECT_FALSE(decoder.HasPartial());
  }
}

std::vector<Case> KeyCases() {
  return {
      // xterm and VT100 cursor keys, normal and application mode.
      {ESC "[A", kUp},
      {ESC "[B", kDown},
      {ESC "[C", kRight},
      {ESC "[D", kLeft},
      {ESC "[H", kHome},
      {ESC "[F", kEnd},
      {ESC "OA", kUp},
      {ESC "OB", kDown},
      {ESC "OC", kRight},
      {ESC "OD", kLeft},
      {ESC "OH", kHome},
      {ESC "OF", kEnd},
      {ESC "OP", kF1},
      {ESC "OQ", kF2},
      {ESC "OR", kF3},
      {ESC "OS", kF4},
      {ESC "OM", {0x0D}},
      // VT220 tilde keys.
      {ESC "[1~", kHome},
      {ESC "[2~", kInsert},
      {ESC "[3~", kDelete},
      {ESC "[4~", kEnd},
      {ESC "[5~", kPageUp},
      {ESC "[6~", kPageDown},
      {ESC "[7~", kHome},
      {ESC "[8~", kEnd},
      {ESC "[11~", kF1},
      {ESC "[12~", kF2},
      {ESC "[13~", kF3},
      {ESC "[14~", kF4},
      {ESC "[15~", kF5},
      {ESC "[17~", kF6},
      {ESC "[18~", kF7},
      {ESC "[19~", kF8},
      {ESC "[20~", kF9},
      {ESC "[21~", kF10},
      {ESC "[23~", kF11},
      {ESC "[24~", kF12},
      // Linux console.
      {ESC "[[A", kF1},
      {ESC "[[B", kF2},
      {ESC "[[C", kF3},
      {ESC "[[D", kF4},
      {ESC "[[E", kF5},
      // With modifiers (Shift 2, Alt 3, Ctrl 5, all of them 8): the plain key.
      {ESC "[1;5A", kUp},
      {ESC "[1;2B", kDown},
      {ESC "[1;3C", kRight},
      {ESC "[1;8D", kLeft},
      {ESC "[1;5H", kHome},
      {ESC "[1;2F", kEnd},
      {ESC "[1;2P", kF1},
      {ESC "[1;5Q", kF2},
      {ESC "[1;3R", kF3},
      {ESC "[1;2S", kF4},
      {ESC "[5;5~", kPageUp},
      {ESC "[6;2~", kPageDown},
      {ESC "[2;3~", kInsert},
      {ESC "[3;5~", kDelete},
      {ESC "[15;2~", kF5},
      {ESC "[21;5~", kF10},
      {ESC "[24;6~", kF12},
      {ESC "O5A", kUp},
      {ESC "O2D", kLeft},
      {ESC "O2P", kF1},
      // rxvt's modified keys, the plain key too. Each is followed by a key
      // that ends a sequence, to show that the sequence has ended before it.
      {ESC "[aP", kUp + 'P'},  // Shift+Up
      {ESC "[bP", kDown + 'P'},
      {ESC "[cP", kRight + 'P'},
      {ESC "[dP", kLeft + 'P'},
      {ESC "OaP", kUp + 'P'},  // Ctrl+Up
      {ESC "ObP", kDown + 'P'},
      {ESC "OcP", kRight + 'P'},
      {ESC "OdP", kLeft + 'P'},
      {ESC "[5$P", kPageUp + 'P'},  // Shift
      {ESC "[6$P", kPageDown + 'P'},
      {ESC "[7$P", kHome + 'P'},
      {ESC "[8$P", kEnd + 'P'},
      {ESC "[2$P", kInsert + 'P'},
      {ESC "[3$P", kDelete + 'P'},
      {ESC "[5^P", kPageUp + 'P'},  // Ctrl
      {ESC "[6^P", kPageDown + 'P'},
      {ESC "[7^P", kHome + 'P'},
      {ESC "[8^P", kEnd + 'P'},
      {ESC "[11^P", kF1 + 'P'},
      {ESC "[5@P", kPageUp + 'P'},  // Ctrl+Shift
      {ESC "[6@P", kPageDown + 'P'},
      {ESC "[7@P", kHome + 'P'},
      {ESC "[8@P", kEnd + 'P'},
      {ESC "[7$~", kHome + '~'},  // $ has ended the key: ~ is a key of its own
      {ESC "[6$" ESC "[6^" ESC "[6@", kPageDown + kPageDown + kPageDown},
      // A key in the middle of text.
      {"a" ESC "[Bz", {'a', 0x00, 0x50, 'z'}},
      {ESC "[5~" ESC "[6~", {0x00, 0x49, 0x00, 0x51}},
  };
}

// Sequences that are no key of ours. Several are joined from pieces on purpose.
std::vector<std::string> UnknownSequences() {
  // NOLINTBEGIN(bugprone-suspicious-missing-comma)
  return {
      ESC "[25~",  // F13
      ESC "[99~",
      ESC "[0~",
      ESC "[E",              // keypad 5
      ESC "[M !!",           // X10 mouse press at the top left
      ESC "[M" ESC "[A",     // X10 mouse whose coordinates look like Up
      ESC "[M\xff\x80\x1b",  // X10 mouse far out, ending in an ESC byte
      ESC "[<0;12;5M",       // SGR mouse press
      ESC "[<0;12;5m",       // and release
      ESC "[I",              // focus in
      ESC "[O",              // focus out
      ESC "[12;40R",         // cursor position report
      ESC "[?1;2c",          // device attributes report
      ESC "[97;5u",          // a key in the kitty keyboard protocol
      ESC "[$~",             // an intermediate byte with no number before it
      ESC "[1;2$y",          // a mode report with an intermediate byte
      ESC "[?2026;2$y",
      ESC "]0;manual title\x07",  // OSC ended by BEL
      ESC "]2;x" ESC "\\",        // OSC ended by ST
      ESC "]11;rgb:0000/0000/0000" ESC "\\",
      ESC "]0;[A\r\x03\x07",                       // ... whose content looks like keys
      ESC "P1$r0m" ESC "\\",                       // DCS
      ESC "_Gi=1;OK" ESC "\\",                     // APC
      ESC "^note\x07",                             // PM
      ESC "Xstart of string" ESC "\\",             // SOS
      ESC "Ox",                                    // unknown SS3
      ESC "O1;5A",                                 // SS3 takes no "1;" before its modifier
      ESC "[[Z",                                   // unknown Linux console key
      ESC "x",                                     // Alt+x
      ESC "A",                                     // Alt+Shift+a
      ESC "\\",                                    // Alt+backslash, a stray string terminator
      ESC "[1;5;3A",                               // a third parameter
      ESC "[" + std::string(100, '0') + "5~",      // too long to be a key
      ESC "[" + std::string(300, '9') + "~",       // a huge number
      ESC "[1;" + std::string(300, ';') + "A",     // many parameters
      ESC "]" + std::string(20000, 'x') + "\x07",  // long OSC
  };
  // NOLINTEND(bugprone-suspicious-missing-comma)
}

std::vector<Case> Utf8Cases() {
  return {
      {"\xc3\xa9", {0x82}},      // é
      {"\xe2\x96\x91", {0xB0}},  // ░
      {"\xc2\xa3", {0x9C}},      // £
      {"\xce\xb1", {0xE0}},      // α
      {"\xe2\x8c\x82", {0x7F}},  // ⌂: a glyph, unlike the byte 7Fh
      {"\xc3\xa9\xe2\x96\x91", {0x82, 0xB0}},
      {"\xe2\x82\xac", kNothing},    // € has no PC glyph
      {"\xf0\x9f\x98\x80q", {'q'}},  // nor has an emoji
      {"\xc3\x41", {'A'}},           // cut short by ASCII: keep the ASCII
      {"\xe2\x96\x41", {'A'}},
      {"\xc3\xc3\xa9", {0x82}},  // cut short by a new lead byte
      {"\x80q", {'q'}},          // stray continuation bytes
      {"\xbf\xbfq", {'q'}},
      {"\xc0\xafq", {'q'}},  // overlong '/'
      {"\xc1\xbfq", {'q'}},
      {"\xe0\x80\xafq", {'q'}},
      {"\xe0\x9f\xbfq", {'q'}},      // overlong U+07FF
      {"\xf0\x8f\xbf\xbfq", {'q'}},  // overlong U+FFFF
      {"\xed\xa0\x80q", {'q'}},      // surrogate
      {"\xf4\x90\x80\x80q", {'q'}},  // beyond U+10FFFF
      {"\xf5\x80\x80\x80q", {'q'}},
      {"\xfeq", {'q'}},
      {"\xffq", {'q'}},
  };
}

TEST(KeyDecoderTest, PrintableAsciiIsItself) {
  for (int byte = 0x20; byte <= 0x7E; ++byte) {
    ExpectRows({{std::string(1, static_cast<char>(byte)), {static_cast<uint8_t>(byte)}}});
  }
}

TEST(KeyDecoderTest, ControlBytes) {
  ExpectRows({
      {"\r", {0x0D}},
      {"\n", {0x0A}},
      {"\t", {0x09}},
      {"\x7f", {0x08}},  // Backspace as most terminals send it
      {"\x08", {0x08}},  // and as the rest do
      {"\x03", {0x03}},  // Ctrl-C
      {"\x1a", {0x1A}},  // Ctrl-Z
      {"\x01", {0x01}},
      {"\x18", {0x18}},
      {"\x1c", {0x1C}},
      {"\x1f", {0x1F}},
      {"\0"s, Ext(0x03)},  // Ctrl-@ as the PC has it, so 0 always starts a pair
      {"a\0b"s, {'a', 0x00, 0x03, 'b'}},
  });
}

TEST(KeyDecoderTest, EveryKeyInEveryEncoding) {
  ExpectRows(KeyCases());
}

TEST(KeyDecoderTest, Utf8) {
  ExpectRows(Utf8Cases());
}

// Bytes of one key often arrive in separate reads; a pause shorter than the Esc
// delay between any two of them must not change the outcome.
TEST(KeyDecoderTest, PausesShorterThanEscDelayChangeNothing) {
  std::vector<Case> rows = KeyCases();
  for (const Case& row : Utf8Cases()) {
    rows.push_back(row);
  }
  for (const std::string& unknown : UnknownSequences()) {
    rows.push_back({unknown + "q", {'q'}});
  }
  ExpectRows(rows, KeyDecoder::kEscDelayMs - 1);
}

TEST(KeyDecoderTest, UnknownSequencesAreSwallowedWhole) {
  for (const std::string& unknown : UnknownSequences()) {
    SCOPED_TRACE("input: " + Hex(unknown.substr(0, 40)));
    ExpectRows({
        {unknown + "q", {'q'}},
        {unknown + ESC "[A", kUp},
        {unknown + "\x03", {0x03}},
        {"a" + unknown + "b", {'a', 'b'}},
    });
  }
}

TEST(KeyDecoderTest, LoneEscAfterLongSilenceAndBetweenKeys) {
  KeyDecoder decoder;
  EXPECT_EQ(Feed(decoder, "a" ESC), Codes{'a'});
  EXPECT_EQ(SilenceCodes(decoder, 5000), Codes{0x1B});
  EXPECT_EQ(Feed(decoder, "[A"), (Codes{'[', 'A'}));
}

TEST(KeyDecoderTest, EscEsc) {
  KeyDecoder decoder;
  EXPECT_EQ(Feed(decoder, ESC ESC), Codes{0x1B});
  EXPECT_TRUE(decoder.HasPartial());  // the second waits like the first did
  EXPECT_EQ(SilenceCodes(decoder, 50), Codes{0x1B});

  EXPECT_EQ(Feed(decoder, ESC ESC "[A"), (Codes{0x1B, 0x00, 0x48}));
  EXPECT_EQ(Feed(decoder, ESC ESC ESC "q"), (Codes{0x1B, 0x1B}));
  EXPECT_FALSE(decoder.HasPartial());
}

// Unfinished input is held for the full delay after its last byte; then a lone
// Esc is the Esc key and anything else is dropped.
TEST(KeyDecoderTest, UnfinishedInputIsHeldForTheFullDelay) {
  const Case rows[] = {
      {ESC, {0x1B}},           {ESC "[", kNothing},        {ESC "[1;5", kNothing},
      {ESC "[25", kNothing},   {ESC "O", kNothing},        {ESC "O5", kNothing},
      {ESC "[[", kNothing},    {ESC "[M", kNothing},       {ESC "[M !", kNothing},
      {ESC "[<0;1", kNothing}, {ESC "]0;title", kNothing}, {ESC "]0;t" ESC, kNothing},
      {ESC "P1$r", kNothing},  {ESC "_", kNothing},        {"\xc3", kNothing},
      {"\xe2\x96", kNothing},  {"\xf0\x9f\x98", kNothing},
  };
  for (const Case& row : rows) {
    SCOPED_TRACE("input: " + Hex(row.input));
    KeyDecoder decoder;
    EXPECT_EQ(Feed(decoder, row.input), kNothing);
    EXPECT_TRUE(decoder.HasPartial());
    EXPECT_EQ(SilenceCodes(decoder, 49), kNothing);
    EXPECT_TRUE(decoder.HasPartial());
    // Silence counts from the last byte: two short waits are still a short wait.
    EXPECT_EQ(SilenceCodes(decoder, 49), kNothing);
    EXPECT_TRUE(decoder.HasPartial());
    EXPECT_EQ(SilenceCodes(decoder, 50), row.expected);
    EXPECT_FALSE(decoder.HasPartial());
    EXPECT_EQ(SilenceCodes(decoder, 50), kNothing);
    EXPECT_EQ(Feed(decoder, "q"), Codes{'q'});
  }
}

TEST(KeyDecoderTest, InterruptedSequenceGivesWayToWhatFollows) {
  ExpectRows({
      {ESC "[1\x18", {0x18}},  // CAN
      {ESC "[5\x1a", {0x1A}},  // SUB
      {ESC "[1;\x03", {0x03}},
      {ESC "[\r", {0x0D}},
      {ESC "O\x7f", {0x08}},
      {ESC "[[\t", {0x09}},
      {ESC "]0;title\x18", {0x18}},
      {ESC "\x03", {0x03}},  // Esc then Ctrl-C in one read: Ctrl-C must not be lost
      {ESC "\r", {0x0D}},
      {ESC "[" ESC "[A", kUp},  // a new ESC restarts, and is no Esc key
      {ESC "[1;5" ESC "OB", kDown},
      {ESC "[5\xc3\xa9", {0x82}},  // 8-bit bytes cannot be part of a sequence
      {"\xe2\x96" ESC "[A", kUp},
      {ESC "]0;t" ESC ESC "[A", kUp},  // the ESC ending a string is no Esc key
      {ESC "]0;t" ESC "[B", kDown},    // ESC ends a string whatever follows
  });
}

TEST(KeyDecoderTest, ResetForgetsHeldBytes) {
  KeyDecoder decoder;
  Feed(decoder, ESC "[1");
  decoder.Reset();
  EXPECT_FALSE(decoder.HasPartial());
  EXPECT_EQ(Feed(decoder, "A"), Codes{'A'});

  Feed(decoder, ESC);
  decoder.Reset();
  EXPECT_EQ(SilenceCodes(decoder, 50), kNothing);
}

TEST(KeyDecoderTest, FullOutputNeverGetsHalfAKey) {
  KeyDecoder decoder;
  DecodedKeys out;
  out.count = DecodedKeys::kCapacity - 1;
  for (char byte : std::string(ESC "[A")) {
    decoder.Add(static_cast<uint8_t>(byte), out);
  }
  EXPECT_EQ(out.count, DecodedKeys::kCapacity - 1);
}

}  // namespace
}  // namespace console
