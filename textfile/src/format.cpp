/*
 * Writes an integer in decimal, space-padded and cut to fit.
 */
#include "textfile/format.h"

#include <charconv>
#include <cstring>

int FormatDecimal(int32_t value, int width, char* dest, int max) {
  if (max < 0) {
    max = 0;
  }
  char digits[12];
  const int length =
      static_cast<int>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
  // For example, -42 with width 6 and max 4 gives length 3, kept 3, padded 4 and pad 1, so " -42"
  // is written and 4 returned.
  const int kept = length < max ? length : max;
  const int padded = width < max ? width : max;
  const int pad = padded > kept ? padded - kept : 0;
  std::memset(dest, ' ', static_cast<size_t>(pad));
  std::memcpy(dest + pad, digits, static_cast<size_t>(kept));
  return pad + kept;
}
