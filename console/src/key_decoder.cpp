#include "key_decoder.h"

#include <algorithm>
#include <string_view>

#include "console/console.h"
#include "cp437.h"

namespace console {

// kGround must stay zero: state_ is value-initialised to it.
enum class KeyDecoder::State : uint8_t {
  kGround,        // between keys
  kEsc,           // after ESC: a lone Esc, or the start of a sequence
  kSequence,      // in ESC [ ... (CSI) or ESC O ... (SS3), before the final byte
  kLinuxBracket,  // after ESC [ [, the Linux console's F1-F5 prefix
  kMouse,         // skipping the three raw bytes of an X10 mouse report
  kString,        // in an OSC, DCS, APC, PM or SOS string
  kStringEsc,     // after ESC inside such a string: ESC \ ends it
  kUtf8,          // in a multi-byte UTF-8 character
};

namespace {

constexpr uint8_t kEscByte = 0x1B;
constexpr uint8_t kBel = 0x07;
constexpr uint8_t kCan = 0x18;
constexpr uint8_t kSub = 0x1A;

// Longer parameter runs than this are no key of ours; the rest of such a
// sequence is still swallowed up to its final byte.
constexpr int kMaxSequenceLength = 64;
// Keeps numeric parameters from overflowing; every key number is far below.
constexpr uint16_t kMaxParameter = 9999;

// A key as the PC reports it: a character, or 0 followed by a scan code.
struct Key {
  uint8_t code;
  bool extended;
};

constexpr Key Char(uint8_t code) {
  return {code, false};
}
constexpr Key Scan(uint8_t code) {
  return {code, true};
}

constexpr Key kUp = Scan(kScanUp), kDown = Scan(kScanDown), kLeft = Scan(kScanLeft);
constexpr Key kRight = Scan(kScanRight), kHome = Scan(kScanHome), kEnd = Scan(kScanEnd);
constexpr Key kPageUp = Scan(kScanPageUp), kPageDown = Scan(kScanPageDown);
constexpr Key kInsert = Scan(kScanInsert), kDelete = Scan(kScanDelete);
constexpr Key kF1 = Scan(kScanF1), kF2 = Scan(kScanF1 + 1), kF3 = Scan(kScanF1 + 2);
constexpr Key kF4 = Scan(kScanF1 + 3), kF5 = Scan(kScanF1 + 4), kF6 = Scan(kScanF1 + 5);
constexpr Key kF7 = Scan(kScanF1 + 6), kF8 = Scan(kScanF1 + 7), kF9 = Scan(kScanF1 + 8);
constexpr Key kF10 = Scan(kScanF1 + 9), kF11 = Scan(kScanF11), kF12 = Scan(kScanF12);
// Ctrl-@ (byte 00h): the PC reports it as 0 with scan code 3, so a 0 code
// always starts a pair.
constexpr Key kCtrlAt = Scan(0x03);

struct KeySequence {
  // The bytes after ESC with any modifier parameter removed (see FinishSequence).
  std::string_view sequence;
  Key key;
};

// Every escape sequence we turn into a key.
constexpr KeySequence kKeySequences[] = {
    // xterm cursor keys, normal and application mode.
    {"[A", kUp},
    {"[B", kDown},
    {"[C", kRight},
    {"[D", kLeft},
    {"[H", kHome},
    {"[F", kEnd},
    {"OA", kUp},
    {"OB", kDown},
    {"OC", kRight},
    {"OD", kLeft},
    {"OH", kHome},
    {"OF", kEnd},
    // rxvt's Shift (CSI) and Ctrl (SS3) arrows; see FinishSequence for its
    // modified tilde keys.
    {"[a", kUp},
    {"[b", kDown},
    {"[c", kRight},
    {"[d", kLeft},
    {"Oa", kUp},
    {"Ob", kDown},
    {"Oc", kRight},
    {"Od", kLeft},
    // F1-F4 as SS3, and as CSI when xterm adds a modifier (ESC [ 1 ; 2 P).
    {"OP", kF1},
    {"OQ", kF2},
    {"OR", kF3},
    {"OS", kF4},
    {"[P", kF1},
    {"[Q", kF2},
    {"[R", kF3},
    {"[S", kF4},
    // Keypad Enter in application keypad mode.
    {"OM", Char(0x0D)},
    // VT220 editing keys; 7 and 8 are rxvt's Home and End.
    {"[1~", kHome},
    {"[2~", kInsert},
    {"[3~", kDelete},
    {"[4~", kEnd},
    {"[5~", kPageUp},
    {"[6~", kPageDown},
    {"[7~", kHome},
    {"[8~", kEnd},
    // VT220 function keys; the numbering skips 16 and 22.
    {"[11~", kF1},
    {"[12~", kF2},
    {"[13~", kF3},
    {"[14~", kF4},
    {"[15~", kF5},
    {"[17~", kF6},
    {"[18~", kF7},
    {"[19~", kF8},
    {"[20~", kF9},
    {"[21~", kF10},
    {"[23~", kF11},
    {"[24~", kF12},
    // Linux console F1-F5.
    {"[[A", kF1},
    {"[[B", kF2},
    {"[[C", kF3},
    {"[[D", kF4},
    {"[[E", kF5},
};

// Room for intro, number (at most four digits) and final byte.
struct SequenceText {
  char text[8] = {};
  int length = 0;
  void Append(char c) { text[length++] = c; }
  void AppendNumber(int n) {
    if (n >= 10) {
      AppendNumber(n / 10);
    }
    Append(static_cast<char>('0' + n % 10));
  }
  std::string_view View() const { return {text, static_cast<size_t>(length)}; }
};

void Emit(Key key, DecodedKeys& out) {
  // A key is delivered whole or not at all: half a pair would turn the next
  // key's code into a scan code.
  const int needed = key.extended ? 2 : 1;
  if (out.count + needed > DecodedKeys::kCapacity) {
    return;
  }
  if (key.extended) {
    out.Push(0);
  }
  out.Push(key.code);
}

void EmitSequence(std::string_view sequence, DecodedKeys& out) {
  for (const KeySequence& entry : kKeySequences) {
    if (entry.sequence == sequence) {
      Emit(entry.key, out);
      return;
    }
  }
}

bool IsPrintable(uint8_t byte) {
  return byte >= 0x20 && byte <= 0x7E;
}

// ESC followed by one of these opens a string that runs to BEL or ESC \.
bool StartsString(uint8_t byte) {
  return byte == ']' || byte == 'P' || byte == '_' || byte == '^' || byte == 'X';
}

}  // namespace

void KeyDecoder::Add(uint8_t byte, DecodedKeys& out) {
  switch (state_) {
    case State::kGround:
      return Ground(byte, out);
    case State::kEsc:
      return AfterEsc(byte, out);
    case State::kSequence:
      return InSequence(byte, out);
    case State::kLinuxBracket:
      return AfterLinuxBracket(byte, out);
    case State::kMouse:
      // The report's bytes are raw coordinates: any value, ESC included.
      if (--bytes_left_ == 0) {
        state_ = State::kGround;
      }
      return;
    case State::kString:
      return InString(byte, out);
    case State::kStringEsc:
      return AfterStringEsc(byte, out);
    case State::kUtf8:
      return InUtf8(byte, out);
  }
}

void KeyDecoder::Silence(int ms, DecodedKeys& out) {
  if (ms < kEscDelayMs) {
    return;
  }
  // Only a lone ESC means a key; anything else left hanging is a fragment.
  if (state_ == State::kEsc) {
    Emit(Char(kEscByte), out);
  }
  Reset();
}

bool KeyDecoder::HasPartial() const {
  return state_ != State::kGround;
}

void KeyDecoder::Reset() {
  state_ = State::kGround;
}

void KeyDecoder::Ground(uint8_t byte, DecodedKeys& out) {
  if (byte == kEscByte) {
    state_ = State::kEsc;
  } else if (byte == 0x7F || byte == 0x08) {
    Emit(Char(0x08), out);  // terminals disagree on Backspace; the PC sends 08h
  } else if (byte == 0x00) {
    Emit(kCtrlAt, out);
  } else if (byte < 0x80) {
    Emit(Char(byte), out);
  } else if (byte >= 0xC2 && byte <= 0xF4) {
    // Bytes C0h, C1h and F5h-FFh never start a valid UTF-8 character, and
    // 80h-BFh only continue one.
    utf8_length_ = byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    bytes_left_ = utf8_length_ - 1;
    utf8_code_ = byte & (0x7F >> utf8_length_);
    state_ = State::kUtf8;
  }
}

void KeyDecoder::AfterEsc(uint8_t byte, DecodedKeys& out) {
  if (byte == kEscByte) {
    // Esc pressed twice: the first is complete, the second waits like it did.
    Emit(Char(kEscByte), out);
  } else if (byte == '[' || byte == 'O') {
    StartSequence(static_cast<char>(byte));
  } else if (StartsString(byte)) {
    state_ = State::kString;
  } else if (IsPrintable(byte)) {
    // Alt+key. We have no use for it, and reporting Esc would quit the program.
    state_ = State::kGround;
  } else {
    // A control or 8-bit byte cannot continue a sequence: drop the ESC and let the
    // byte count as itself, so Ctrl-C still works right after an Esc.
    state_ = State::kGround;
    Ground(byte, out);
  }
}

void KeyDecoder::StartSequence(char intro) {
  state_ = State::kSequence;
  intro_ = intro;
  length_ = 0;
  separators_ = 0;
  malformed_ = false;
  first_ = 0;
}

void KeyDecoder::InSequence(uint8_t byte, DecodedKeys& out) {
  const bool first_byte = length_ == 0;
  if (intro_ == '[' && first_byte && byte == '[') {
    state_ = State::kLinuxBracket;
  } else if (intro_ == '[' && first_byte && byte == 'M') {
    state_ = State::kMouse;  // X10 mouse report: ESC [ M and three raw bytes
    bytes_left_ = 3;
  } else if (byte == '$' && intro_ == '[' && !first_byte && separators_ == 0 && !malformed_) {
    // rxvt's Shift+tilde key, ESC [ 6 $: an intermediate byte to ECMA-48, but
    // after a lone number it ends the key, or the next key would end it.
    state_ = State::kGround;
    FinishSequence('~', out);
  } else if (byte >= 0x20 && byte <= 0x3F) {
    AddParameter(byte);
  } else if (byte >= 0x40 && byte <= 0x7E) {
    state_ = State::kGround;
    FinishSequence(byte, out);
  } else {
    // A control byte cancels the sequence (CAN and SUB are meant for that) and
    // then counts as itself; an ESC starts a new sequence.
    state_ = State::kGround;
    Ground(byte, out);
  }
}

void KeyDecoder::AddParameter(uint8_t byte) {
  if (length_ < kMaxSequenceLength) {
    ++length_;
  } else {
    malformed_ = true;
  }
  if (byte >= '0' && byte <= '9') {
    if (separators_ == 0) {
      first_ = static_cast<uint16_t>(std::min(first_ * 10 + (byte - '0'), int{kMaxParameter}));
    }
  } else if (byte == ';') {
    separators_ = static_cast<uint8_t>(std::min(separators_ + 1, 2));  // more is never a key
  } else {
    // Private markers (< = > ?), sub-parameters (:) and intermediates (20h-2Fh)
    // belong to reports and keyboard protocols we do not speak.
    malformed_ = true;
  }
}

// Drops the modifier (ESC [ 1 ; 5 A is Ctrl+Up: still Up; rxvt's ESC [ 6 ^ is
// Ctrl+Page Down: still Page Down) and looks the rest up in kKeySequences.
void KeyDecoder::FinishSequence(uint8_t final_byte, DecodedKeys& out) {
  // At most "number ; modifier".
  if (malformed_ || separators_ > 1) {
    return;
  }
  // rxvt ends a tilde key in ^ for Ctrl and @ for Ctrl+Shift ($ for Shift is
  // taken in InSequence), after a lone number.
  const bool rxvt_tilde =
      intro_ == '[' && separators_ == 0 && (final_byte == '^' || final_byte == '@');
  SequenceText text;
  text.Append(intro_);
  if (final_byte == '~' || rxvt_tilde) {
    text.AppendNumber(first_);
    final_byte = '~';
  } else if (intro_ == '[') {
    // A letter key carries 1 (or nothing, or 0: both mean the default 1) before
    // its modifier; anything else is a report such as the cursor position
    // ESC [ 12 ; 40 R.
    if (first_ > 1) {
      return;
    }
  } else if (separators_ != 0) {
    return;  // SS3 takes at most a bare modifier: ESC O 5 A
  }
  text.Append(static_cast<char>(final_byte));
  EmitSequence(text.View(), out);
}

void KeyDecoder::AfterLinuxBracket(uint8_t byte, DecodedKeys& out) {
  state_ = State::kGround;
  if (IsPrintable(byte)) {
    const char text[] = {'[', '[', static_cast<char>(byte)};
    EmitSequence({text, sizeof text}, out);
  } else {
    Ground(byte, out);
  }
}

void KeyDecoder::InString(uint8_t byte, DecodedKeys& out) {
  if (byte == kBel) {
    state_ = State::kGround;
  } else if (byte == kEscByte) {
    state_ = State::kStringEsc;
  } else if (byte == kCan || byte == kSub) {
    state_ = State::kGround;
    Ground(byte, out);
  }
  // Anything else is the string's content: discarded, so its length costs nothing.
}

void KeyDecoder::AfterStringEsc(uint8_t byte, DecodedKeys& out) {
  if (byte == '\\') {
    state_ = State::kGround;
  } else if (byte == kEscByte) {
    // The first ESC only ended the string; it was never a key.
    state_ = State::kEsc;
  } else {
    // ESC ends a string whatever follows it; the byte continues that ESC.
    state_ = State::kEsc;
    AfterEsc(byte, out);
  }
}

void KeyDecoder::InUtf8(uint8_t byte, DecodedKeys& out) {
  if ((byte & 0xC0) != 0x80) {
    // Cut short: drop what we have but keep the byte, it may be a key of its own.
    state_ = State::kGround;
    Ground(byte, out);
    return;
  }
  utf8_code_ = (utf8_code_ << 6) | (byte & 0x3F);
  if (--bytes_left_ > 0) {
    return;
  }
  state_ = State::kGround;
  // An overlong form could smuggle in ASCII (C0 AF is '/'): drop it.
  constexpr uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (utf8_code_ < kShortest[utf8_length_]) {
    return;
  }
  // Characters without a PC glyph are dropped, surrogates and values beyond
  // U+10FFFF among them. The glyph table never yields a control byte, but one
  // here would pass for a key, so check anyway.
  const int pc = UnicodeToCp437(utf8_code_);
  if (pc >= 0x20 && pc <= 0xFF) {
    Emit(Char(static_cast<uint8_t>(pc)), out);
  }
}

}  // namespace console
