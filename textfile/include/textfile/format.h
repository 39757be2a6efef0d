// Numbers as text, into a BoundedString.
#pragma once

#include <cstdint>

#include "textfile/bounded_string.h"

// `value` in decimal, cut to its first `max` characters and led by spaces up to
// `width` characters (at most `max`). Returns the length written to `dest`.
int FormatDecimal(int32_t value, int width, char* dest, int max);

template <int Max>
void FormatInteger(int32_t value, int width, BoundedString<Max>& dest, int max = Max) {
  dest.Length =
      static_cast<uint8_t>(FormatDecimal(value, width, dest.Chars, max < Max ? max : Max));
}
