// Feeds the key decoder arbitrary terminal input interleaved with pauses and
// checks what its callers rely on.
//
// Input format: every byte is fed as is, except that FFh introduces a pause:
// FFh d (d < FFh) is Silence(d) and FFh FFh is the byte FFh itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "key_decoder.h"

namespace {

using console::DecodedKeys;
using console::KeyDecoder;

// The scan codes the decoder may put after a 0 code.
bool IsScanCode(uint8_t code) {
  switch (code) {
    case 0x03:  // Ctrl-@
    case 0x47:  // Home
    case 0x48:  // Up
    case 0x49:  // Page Up
    case 0x4B:  // Left
    case 0x4D:  // Right
    case 0x4F:  // End
    case 0x50:  // Down
    case 0x51:  // Page Down
    case 0x52:  // Insert
    case 0x53:  // Delete
    case 0x85:  // F11
    case 0x86:  // F12
      return true;
    default:
      return code >= 0x3B && code <= 0x44;  // F1-F10
  }
}

void Check(bool ok) {
  if (!ok) {
    abort();
  }
}

// Every 0 must be followed by a scan code within the same call, so a caller
// that reads codes between calls never sees half a key.
void CheckCodes(const DecodedKeys& out) {
  Check(out.count >= 0 && out.count <= DecodedKeys::kCapacity);
  for (int i = 0; i < out.count; ++i) {
    if (out.codes[i] == 0) {
      Check(i + 1 < out.count && IsScanCode(out.codes[i + 1]));
      ++i;
    }
  }
}

bool Emits(const DecodedKeys& out, uint8_t code) {
  for (int i = 0; i < out.count; ++i) {
    if (out.codes[i] == code) {
      return true;
    }
  }
  return false;
}

void AddByte(KeyDecoder& decoder, uint8_t byte) {
  DecodedKeys out;
  decoder.Add(byte, out);
  CheckCodes(out);
  // The Esc key quits the program, so while bytes keep coming only a second ESC
  // may complete one; no sequence may leak out as Esc plus letters. (A 1Bh can
  // only appear as a character code: no scan code we emit is 1Bh.)
  Check(byte == 0x1B || !Emits(out, 0x1B));
}

void Pause(KeyDecoder& decoder, int ms) {
  const bool had_partial = decoder.HasPartial();
  DecodedKeys out;
  decoder.Silence(ms, out);
  CheckCodes(out);
  if (ms < KeyDecoder::kEscDelayMs) {
    // A short pause changes nothing.
    Check(out.count == 0 && decoder.HasPartial() == had_partial);
  } else {
    // A long one flushes everything; at most a lone Esc becomes a key.
    Check(!decoder.HasPartial());
    Check(out.count == 0 || (out.count == 1 && out.codes[0] == 0x1B && had_partial));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KeyDecoder decoder;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] != 0xFF) {
      AddByte(decoder, data[i]);
    } else if (i + 1 < size && data[i + 1] != 0xFF) {
      Pause(decoder, data[++i]);
    } else {
      AddByte(decoder, 0xFF);
      ++i;  // skips the second FFh of the pair (or runs off the end)
    }
  }
  // Whatever came before, the decoder recovers after the Esc delay.
  Pause(decoder, KeyDecoder::kEscDelayMs);
  DecodedKeys out;
  decoder.Add('q', out);
  Check(out.count == 1 && out.codes[0] == 'q' && !decoder.HasPartial());
  decoder.Reset();
  Check(!decoder.HasPartial());
  return 0;
}
