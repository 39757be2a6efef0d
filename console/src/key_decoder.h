// Turns the bytes a terminal sends into PC key codes: a character, or 0 followed by
// a scan code for keys without one. Pure: bytes and the passage of time in, codes out.
#pragma once

#include <cstdint>

namespace console {

// Key codes produced by one call: at most a few per byte.
struct DecodedKeys {
  static constexpr int kCapacity = 4;
  uint8_t codes[kCapacity] = {};
  int count = 0;
  void Push(uint8_t code) { codes[count++] = code; }
};

class KeyDecoder {
 public:
  // Silence after a lone Esc byte that makes it the Esc key.
  static constexpr int kEscDelayMs = 50;

  // Feeds one byte from the terminal; any completed keys are appended to `out`.
  void Add(uint8_t byte, DecodedKeys& out);

  // Tells the decoder that `ms` milliseconds have passed since the last byte with
  // nothing more arriving. A lone Esc becomes the Esc key once this reaches
  // kEscDelayMs; an unfinished sequence is dropped then.
  void Silence(int ms, DecodedKeys& out);

  // True while bytes are held that wait for more input (a lone Esc, an unfinished
  // escape sequence or UTF-8 character). The caller then waits at most
  // kEscDelayMs for more before calling Silence.
  bool HasPartial() const;

  // Forgets any partial sequence.
  void Reset();

 private:
  // Where the decoder stands in the byte stream; defined with the handlers.
  enum class State : uint8_t;

  void Ground(uint8_t byte, DecodedKeys& out);
  void AfterEsc(uint8_t byte, DecodedKeys& out);
  void StartSequence(char intro);
  void InSequence(uint8_t byte, DecodedKeys& out);
  void AddParameter(uint8_t byte);
  void FinishSequence(uint8_t final_byte, DecodedKeys& out);
  void AfterLinuxBracket(uint8_t byte, DecodedKeys& out);
  void InString(uint8_t byte, DecodedKeys& out);
  void AfterStringEsc(uint8_t byte, DecodedKeys& out);
  void InUtf8(uint8_t byte, DecodedKeys& out);

  // Everything below is plain fixed-size data: no allocation however long the input.
  State state_{};            // the zero value is "between keys"
  char intro_ = 0;           // '[' (CSI) or 'O' (SS3) while in an escape sequence
  uint8_t length_ = 0;       // parameter and intermediate bytes seen, saturating
  uint8_t separators_ = 0;   // ';' seen, saturating at 2
  bool malformed_ = false;   // no key of ours looks like this sequence
  uint16_t first_ = 0;       // the first parameter's value, clamped
  uint8_t bytes_left_ = 0;   // mouse report bytes or UTF-8 continuation bytes to come
  uint8_t utf8_length_ = 0;  // bytes in the UTF-8 character being read
  uint32_t utf8_code_ = 0;
};

}  // namespace console
