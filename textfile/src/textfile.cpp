#include "textfile/textfile.h"

#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cerrno>
#include <cstring>
#include <limits>

#include "os_file.h"
#include "textfile/runtime.h"

TextFile StandardInput;
TextFile StandardOutput;

namespace {

constexpr uint8_t kCR = 0x0D;
constexpr uint8_t kLF = 0x0A;
constexpr uint8_t kEndOfFileMark = 0x1A;

void SetPending(int code) {
  PendingIoError = static_cast<uint16_t>(code);
}

int DiskRefill(TextFile& file) {
  int got = 0;
  const int code =
      textfile::os::Read(file.FileHandle, file.Buffer, TextBufferSize, got, file.ReadLimit);
  file.BufferIndex = 0;
  file.BufferCount = static_cast<uint16_t>(code == 0 ? got : 0);
  return code;
}

int DiskClose(TextFile& file) {
  return textfile::os::Close(file.FileHandle);
}

int DescriptorRefill(TextFile& file) {
  const ssize_t n = read(file.FileHandle, file.Buffer, TextBufferSize);
  file.BufferIndex = 0;
  file.BufferCount = static_cast<uint16_t>(n > 0 ? n : 0);
  return n < 0 ? errno : 0;
}

int DescriptorEmpty(TextFile& file) {
  const int code = textfile::os::WriteAll(file.FileHandle, file.Buffer, file.BufferIndex);
  file.BufferIndex = 0;
  return code;
}

void BindName(TextFile& file, std::string_view name) {
  const size_t n = name.size() < TextNameMax ? name.size() : TextNameMax;
  std::memcpy(file.Name, name.data(), n);
  file.Name[n] = '\0';
}

// Pre: no error pending. Makes sure a character is in the buffer; false at the
// end of the file or when the refill failed (its code then pending).
bool FillIfEmpty(TextFile& file) {
  if (file.BufferIndex < file.BufferCount) {
    return true;
  }
  if (const int code = file.Transfer(file); code != 0) {
    file.BufferIndex = 0;
    file.BufferCount = 0;
    SetPending(code);
    return false;
  }
  return file.BufferCount > 0;
}

// Whether `file` is open in `mode` (Reading or Writing); when it is
// not, leaves 104 or 105 pending. Acts whether or not an error is pending: the
// position and the seek do.
bool RequireMode(TextFile& file, FileMode mode) {
  if (file.OpenMode == mode) {
    return true;
  }
  SetPending(mode == FileMode::Reading ? ErrorNotOpenForInput : ErrorNotOpenForOutput);
  return false;
}

// Whether a read or a write may act: no error pending and the file open in
// `mode`.
bool ReadyFor(TextFile& file, FileMode mode) {
  return PendingIoError == 0 && RequireMode(file, mode);
}

// The index of the first CR or 1Ah in buffer[from, to), or `to` when there is
// none. The index pass spends most of its time here, so it looks at 16 bytes at
// a time where the processor allows.
[[gnu::always_inline]] inline int FindLineStop(const uint8_t (&buffer)[TextBufferSize],
                                               int from,
                                               int to) {
  int i = from;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8(static_cast<char>(kCR));
  const __m128i mark = _mm_set1_epi8(static_cast<char>(kEndOfFileMark));
  auto stops_in = [&](int at) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buffer + at));
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, cr), _mm_cmpeq_epi8(chunk, mark))));
  };
  for (; i + 16 <= to; i += 16) {
    if (const unsigned hits = stops_in(i); hits != 0) {
      return i + __builtin_ctz(hits);
    }
  }
  if (i < to && to >= 16) {
    // The last few bytes: the 16 that end at `to`, less those already looked at.
    const int base = to - 16;
    const unsigned hits = stops_in(base) & (~0u << (i - base));
    return hits != 0 ? base + __builtin_ctz(hits) : to;
  }
#endif
  for (; i < to; ++i) {
    if (buffer[i] == kCR || buffer[i] == kEndOfFileMark) {
      return i;
    }
  }
  return to;
}

// Pre: ready to read. Passes the rest of the line and its end, taking the
// characters passed from `room`; false where the buffer runs out inside the line
// with no room left. The index pass spends its time here: the room is looked at
// only where a block is used up inside a line.
[[gnu::always_inline]] inline bool PassLine(TextFile& file, int32_t& room) {
  int32_t left = room;  // in a register, not written back at every block
  while (FillIfEmpty(file)) {
    const int from = file.BufferIndex;
    const int stop = FindLineStop(file.Buffer, from, file.BufferCount);
    left -= stop - from;
    file.BufferIndex = static_cast<uint16_t>(stop);
    if (stop == file.BufferCount) {
      if (left > 0) {
        continue;  // the line goes on in the next block
      }
      room = left;
      return false;  // the rest of the line is for the next call
    }
    if (file.Buffer[stop] == kCR) {
      ++file.BufferIndex;
      --left;
      if (FillIfEmpty(file) && file.Buffer[file.BufferIndex] == kLF) {
        ++file.BufferIndex;
        --left;
      }
    }
    break;  // past the line end, or before a 1Ah that ends the text
  }
  room = left;
  return true;
}

// Pre: ready to read. Passes the whole rest of the line.
void PassWholeLine(TextFile& file) {
  int32_t room = std::numeric_limits<int32_t>::max();
  while (!PassLine(file, room)) {
    room = std::numeric_limits<int32_t>::max();
  }
}

// Pre: ready to read. Does the pass a SkipTextLine left to this read.
void FinishSkip(TextFile& file) {
  if (file.SkipPending) {
    file.SkipPending = false;
    PassWholeLine(file);
  }
}

// ReadyToReadOn's rarer path, kept out of the line loops.
[[gnu::noinline]] bool ReadyToReadAfterSkip(TextFile& file) {
  if (!ReadyFor(file, FileMode::Reading)) {
    return false;
  }
  FinishSkip(file);
  return PendingIoError == 0;
}

// Whether a read may act, with a skip left pending done first (which may fail).
inline bool ReadyToReadOn(TextFile& file) {
  if (PendingIoError == 0 && file.OpenMode == FileMode::Reading && !file.SkipPending) [[likely]] {
    return true;
  }
  return ReadyToReadAfterSkip(file);
}

// Copies as much as fits at a time; a full buffer goes out before more is put.
void PutChars(TextFile& file, std::string_view text) {
  while (!text.empty()) {
    if (file.BufferIndex == TextBufferSize) {
      if (const int code = file.Transfer(file); code != 0) {
        SetPending(code);
        return;
      }
    }
    const size_t room = TextBufferSize - file.BufferIndex;
    const size_t n = text.size() < room ? text.size() : room;
    std::memcpy(file.Buffer + file.BufferIndex, text.data(), n);
    file.BufferIndex = static_cast<uint16_t>(file.BufferIndex + n);
    text.remove_prefix(n);
  }
}

void HandOver(TextFile& file) {
  if (PendingIoError == 0 && file.BufferIndex > 0) {
    if (const int code = file.Transfer(file); code != 0) {
      SetPending(code);
    }
  }
}

}  // namespace

void StartRunTime() {
  OpenTextDevice(StandardInput, FileMode::Reading, DescriptorRefill);
  StandardInput.FileHandle = STDIN_FILENO;
  OpenTextDevice(StandardOutput, FileMode::Writing, DescriptorEmpty);
  StandardOutput.FileHandle = STDOUT_FILENO;
}

void OpenTextForReading(TextFile& file, std::string_view name) {
  if (file.OpenMode == FileMode::Reading || file.OpenMode == FileMode::Writing) {
    CloseText(file);
  }
  BindName(file, name);
  file.OpenMode = FileMode::Closed;
  file.BufferIndex = 0;
  file.BufferCount = 0;
  file.SkipPending = false;
  file.ReadLimit = 0;
  int32_t handle = -1;
  if (const int code = textfile::os::OpenForReading(file.Name, handle); code != 0) {
    SetPending(code);
    return;
  }
  file.FileHandle = handle;
  file.Transfer = DiskRefill;
  file.Close = DiskClose;
  file.OpenMode = FileMode::Reading;
}

void OpenTextDevice(TextFile& file, FileMode mode, TextFileRoutine transfer) {
  file.FileHandle = -1;
  file.OpenMode = mode;
  file.BufferIndex = 0;
  file.BufferCount = 0;
  file.Transfer = transfer;
  file.Close = nullptr;
  file.SkipPending = false;
  file.ReadLimit = 0;
}

void CloseText(TextFile& file) {
  if (file.OpenMode != FileMode::Reading && file.OpenMode != FileMode::Writing) {
    return;
  }
  if (file.OpenMode == FileMode::Writing) {
    HandOver(file);
  }
  const TextFileRoutine close = file.Close;
  file.OpenMode = FileMode::Closed;
  file.BufferIndex = 0;
  file.BufferCount = 0;
  file.SkipPending = false;
  if (close != nullptr) {
    if (const int code = close(file); code != 0) {
      SetPending(code);
    }
  }
}

bool AtEndOfText(TextFile& file) {
  if (!ReadyToReadOn(file) || !FillIfEmpty(file)) {
    return true;
  }
  return file.Buffer[file.BufferIndex] == kEndOfFileMark;
}

int ReadTextChars(TextFile& file, char* dest, int max) {
  if (!ReadyToReadOn(file)) {
    return 0;
  }
  int n = 0;
  while (n < max && FillIfEmpty(file)) {
    const uint8_t c = file.Buffer[file.BufferIndex];
    if (c == kCR || c == kEndOfFileMark) {
      break;
    }
    dest[n++] = static_cast<char>(c);
    ++file.BufferIndex;
  }
  return n;
}

void SkipTextLine(TextFile& file) {
  if (!ReadyToReadOn(file)) {
    return;
  }
  if (file.Transfer == DiskRefill) {
    file.SkipPending = true;  // a seek may yet make the pass moot
    return;
  }
  PassWholeLine(file);  // a device: the line is taken now (Enter at a prompt)
}

bool SkipTextLineWithin(TextFile& file, int32_t& room) {
  if (!ReadyToReadOn(file)) {
    return true;
  }
  return PassLine(file, room);
}

void WriteText(TextFile& file, std::string_view text) {
  if (!ReadyFor(file, FileMode::Writing)) {
    return;
  }
  PutChars(file, text);
  HandOver(file);
}

void WriteTextLine(TextFile& file, std::string_view text) {
  if (!ReadyFor(file, FileMode::Writing)) {
    return;
  }
  PutChars(file, text);
  PutChars(file, "\r\n");
  HandOver(file);
}

int32_t TextFilePos(TextFile& file) {
  if (!RequireMode(file, FileMode::Reading)) {
    return 0;
  }
  if (file.SkipPending && PendingIoError == 0) [[unlikely]] {
    FinishSkip(file);  // the position is past the skipped line's end
    if (PendingIoError != 0) {
      return 0;
    }
  }
  int64_t pointer = 0;
  if (const int code = textfile::os::Tell(file.FileHandle, pointer); code != 0) {
    SetPending(code);
    return 0;
  }
  const int64_t position = pointer - file.BufferCount + file.BufferIndex;
  if (position > std::numeric_limits<int32_t>::max()) {
    // A position past 2 GiB has no 32-bit answer; the query is refused as a
    // 32-bit file-pointer service refuses it.
    SetPending(EOVERFLOW);
    return 0;
  }
  return static_cast<int32_t>(position);
}

void TextFileSeek(TextFile& file, int32_t position) {
  if (!RequireMode(file, FileMode::Reading)) {
    return;
  }
  if (const int code = textfile::os::Seek(file.FileHandle, position); code != 0) {
    SetPending(code);
    return;
  }
  file.BufferIndex = file.BufferCount;
  file.SkipPending = false;
}

int64_t TextFileSize(const TextFile& file) {
  return file.OpenMode == FileMode::Reading ? textfile::os::Size(file.FileHandle) : -1;
}

void TextFileReadAhead(TextFile& file, int32_t from, int32_t to) {
  if (file.OpenMode != FileMode::Reading || file.Transfer != DiskRefill) {
    return;
  }
  const int64_t span = static_cast<int64_t>(to) - from;
  // A failure is left for the reads to meet, where the program checks for it.
  (void)textfile::os::ReadAhead(file.FileHandle, from,
                                span > 0 && span <= TextReadAheadMax ? static_cast<int>(span) : 0);
}
