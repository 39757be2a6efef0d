#include "cp437.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace console {
namespace {

// Decodes one UTF-8 character that must fill `s` exactly; -1 if it does not.
int64_t DecodeWhole(std::string_view s) {
  // An empty view has no character to decode.
  if (s.empty()) {
    return -1;
  }
  const auto lead = static_cast<unsigned char>(s[0]);
  size_t length = 1;
  uint32_t cp = lead;
  // Lead bytes E0 to EF start three-byte forms and keep four bits; C0 to DF start two-byte forms
  // and keep five; continuation bytes and F0 and up are rejected as leads, and bytes below 80
  // stand alone.
  if (lead >= 0xE0 && lead < 0xF0) {
    length = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xC0 && lead < 0xE0) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0x80) {
    return -1;
  }
  if (s.size() != length) {
    return -1;
  }
  // Each following byte must be 10xxxxxx and adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
  for (size_t i = 1; i < length; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) != 0x80) {
      return -1;
    }
    cp = cp << 6 | (c & 0x3F);
  }
  // Overlong forms are refused: C0 81 decodes to 0x01, below the two-byte minimum of 0x80, so it
  // gives -1.
  constexpr uint32_t kShortest[] = {0, 0, 0x80, 0x800};
  return cp < kShortest[length] ? int64_t{-1} : int64_t{cp};
}

TEST(Cp437, KnownGlyphs) {
  struct Case {
    uint8_t byte;
    uint32_t code_point;
  };
  const Case cases[] = {
      {0x00, 0x0020},                                  // shows blank
      {0x01, 0x263A},                                  // smiling face
      {0x07, 0x2022},                                  // bullet, not the bell
      {0x0A, 0x25D9},                                  // not a line feed
      {0x0D, 0x266A},                                  // not a carriage return
      {0x1B, 0x2190},                                  // left arrow, not Esc
      {0x41, 0x0041}, {0x7E, 0x007E}, {0x7F, 0x2302},  // house, not DEL
      {0x80, 0x00C7}, {0x9B, 0x00A2},                  // 9Bh would be CSI as a C1 byte
      {0x9E, 0x20A7}, {0xA9, 0x2310}, {0xB0, 0x2591}, {0xB3, 0x2502}, {0xC4, 0x2500},
      {0xC9, 0x2554}, {0xDB, 0x2588}, {0xE1, 0x00DF}, {0xE6, 0x00B5}, {0xEE, 0x03B5},
      {0xF9, 0x2219}, {0xFA, 0x00B7}, {0xFE, 0x25A0}, {0xFF, 0x0020},  // shows blank
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cp437ToUnicode(c.byte), c.code_point) << "byte " << int{c.byte};
  }
}

TEST(Cp437, Utf8IsTheGlyphAndNeverAControl) {
  for (int byte = 0; byte < 256; ++byte) {
    const auto b = static_cast<uint8_t>(byte);
    const uint32_t cp = Cp437ToUnicode(b);
    // Rejects C0 controls, DEL and C1 controls, so no glyph sent to a terminal can act as a
    // control.
    EXPECT_FALSE(cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) << "byte " << byte << " is a control";
    EXPECT_EQ(DecodeWhole(Cp437Utf8(b)), int64_t{cp}) << "byte " << byte;
  }
}

TEST(Cp437, AsciiStandInsArePrintable) {
  for (int byte = 0; byte < 256; ++byte) {
    const char c = Cp437Ascii(static_cast<uint8_t>(byte));
    EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << "byte " << byte;
    if (byte >= 0x20 && byte <= 0x7E) {
      EXPECT_EQ(c, byte);
    }
  }
  EXPECT_EQ(Cp437Ascii(0x00), ' ');
  EXPECT_EQ(Cp437Ascii(0xFF), ' ');
  EXPECT_EQ(Cp437Ascii(0xB3), '|');  // single vertical line
  EXPECT_EQ(Cp437Ascii(0xBA), '|');  // double vertical line
  EXPECT_EQ(Cp437Ascii(0xC4), '-');
  EXPECT_EQ(Cp437Ascii(0xCD), '-');
  EXPECT_EQ(Cp437Ascii(0xDA), '+');  // corner
  EXPECT_EQ(Cp437Ascii(0xB4), '+');  // junction
  EXPECT_EQ(Cp437Ascii(0xDB), '#');  // full block
}

TEST(Cp437, UnicodeRoundTripsTheUpperHalf) {
  // Bytes 0x00 and 0xFF both show as U+0020, so the reverse map can return at most one of them,
  // and both are left out.
  for (int byte = 0x80; byte <= 0xFE; ++byte) {
    EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(static_cast<uint8_t>(byte))), byte);
  }
  EXPECT_EQ(UnicodeToCp437('A'), 'A');
  EXPECT_EQ(UnicodeToCp437(0x2302), 0x7F);
  // Control code points give -1, even DEL, whose byte 0x7F shows as U+2302 instead.
  EXPECT_EQ(UnicodeToCp437(0x1B), -1);
  EXPECT_EQ(UnicodeToCp437(0x7F), -1);
  EXPECT_EQ(UnicodeToCp437(0x9B), -1);
  EXPECT_EQ(UnicodeToCp437(0x4E00), -1);  // no such glyph
}

}  // namespace
}  // namespace console
