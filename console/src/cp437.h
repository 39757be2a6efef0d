// Code page 437, the PC's character set: how each byte looks, in Unicode and in ASCII.
#pragma once

#include <cstdint>
#include <string_view>

namespace console {

// The Unicode code point of the glyph the PC shows for `byte`. 00h and FFh show
// as a blank and map to the space.
uint32_t Cp437ToUnicode(uint8_t byte);

// The glyph of `byte` encoded as UTF-8 (1 to 3 bytes, never a control byte).
std::string_view Cp437Utf8(uint8_t byte);

// A printable ASCII stand-in for `byte` (20h-7Eh), for terminals without UTF-8.
char Cp437Ascii(uint8_t byte);

// The byte whose glyph is `code_point`, or -1 when code page 437 has no such
// character. Printable ASCII maps to itself; control characters map to nothing.
int UnicodeToCp437(uint32_t code_point);

}  // namespace console
