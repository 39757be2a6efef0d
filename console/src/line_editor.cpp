// The line editor that reads the standard input: keys typed are echoed, and
// Backspace and Esc edit the line until Enter ends it.
#include "console/console.h"

#include <cstdint>
#include <string_view>

int ConsoleReadLine(uint8_t* dest) {
  constexpr int kMaxTyped = 126;
  int length = 0;
  for (;;) {
    const uint8_t key = GetKeyChar();
    if (key == 0) {
      GetKeyChar();  // a key without a character: its scan code is dropped too
    } else if (key == 0x0D) {
      ConsoleNewLine();
      dest[length++] = 0x0D;
      dest[length++] = 0x0A;
      return length;
    } else if (key == 0x08 || key == 0x1B) {
      // Backspace erases the last character; Esc all of them.
      for (int n = key == 0x08 ? 1 : length; n > 0 && length > 0; --n) {
        --length;
        ConsoleWrite("\b \b");
      }
    } else if (key >= 0x20 && length < kMaxTyped) {
      dest[length++] = key;
      ConsoleWrite(std::string_view(reinterpret_cast<const char*>(&key), 1));
    }
  }
}
