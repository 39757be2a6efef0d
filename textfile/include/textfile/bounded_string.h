// Strings of a fixed maximum length, held in place: the program's text state
// (a page line, the title, a formatted number) needs no allocation.
#pragma once

#include <cstdint>
#include <string_view>

// A string with a fixed maximum length; storing a longer text keeps its start.
template <int Max>
struct BoundedString {
  static_assert(Max > 0 && Max <= 255);
  uint8_t Length;
  char Chars[size_t{Max}];

  void Assign(std::string_view text) {
    Length = static_cast<uint8_t>(text.size() < size_t{Max} ? text.size() : size_t{Max});
    for (size_t i = 0; i < Length; ++i) {
      Chars[i] = text[i];
    }
  }
  std::string_view View() const { return {Chars, size_t{Length}}; }
};
