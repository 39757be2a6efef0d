// Buffered text files: open, read line by line, write, take the position and
// seek, close.
//
// A TextFile reads its file through a 128-byte buffer. Failures never throw: an
// operation that fails leaves its code in PendingIoError (textfile/runtime.h),
// and every read, end-of-file test and write does nothing while a code is
// pending.
#pragma once

#include <cstdint>
#include <string_view>

#include "textfile/bounded_string.h"

// What a TextFile is open for. The values are those the record's mode field
// has always held, so a dump of a TextFile reads the same, and a zeroed record
// (mode 0, none of them) is one never opened.
enum class FileMode : uint16_t {
  Closed = 0xD7B0,
  Reading = 0xD7B1,
  Writing = 0xD7B2,
};

inline constexpr int TextBufferSize = 128;
inline constexpr int TextNameMax = 79;

// Codes the text-file layer itself leaves pending (others are errno values).
inline constexpr uint16_t ErrorNotOpenForInput = 104;
inline constexpr uint16_t ErrorNotOpenForOutput = 105;

struct TextFile;

// A driver routine of a text file, set by its open. For a file open for reading it
// refills the buffer (BufferIndex := 0, BufferCount := characters placed); for one
// open for writing it hands over the BufferIndex characters held and empties the
// buffer. Returns 0 or an error code.
using TextFileRoutine = int (*)(TextFile& file);

struct TextFile {
  int32_t FileHandle;          // the operating system's descriptor of the open file
  FileMode OpenMode;           // Closed, Reading or Writing; 0 before any open
  uint16_t BufferIndex;        // next character to deliver (reading) or to fill (writing)
  uint16_t BufferCount;        // characters the last refill placed in the buffer
  char Name[TextNameMax + 1];  // the bound name, NUL-terminated
  uint8_t Buffer[TextBufferSize];
  TextFileRoutine Transfer;  // refill (reading) or hand over (writing)
  TextFileRoutine Close;     // release the file; may be null for devices
  // A file on disk: SkipTextLine's pass over the rest of the line, left for the
  // next read to do. A seek first makes it moot, so a long line's rest that is
  // never shown is never read.
  bool SkipPending;
  // A file on disk: reads find the end of the text at this offset, as if the
  // file ended there; no byte at or past it is read. 0: no such limit.
  int64_t ReadLimit;
};

// The standard input and output. The run-time's start-up binds them to the
// process's descriptors 0 and 1; the console rebinds them to keyboard and screen.
extern TextFile StandardInput;
extern TextFile StandardOutput;

// Binds the standard input and output to descriptors 0 and 1.
void StartRunTime();

// --- Opening and closing -------------------------------------------------------

// Binds `file` to `name` and opens it read-only with an empty buffer. On failure
// the operating system's code is pending, the mode is Closed, nothing is shown.
void OpenTextForReading(TextFile& file, std::string_view name);

// Opens `file` on a device whose driver is `transfer` (a console, a test double),
// in `mode` (Reading or Writing), with an empty buffer.
void OpenTextDevice(TextFile& file, FileMode mode, TextFileRoutine transfer);

// Closes the file; it is Closed afterwards even when the close fails.
void CloseText(TextFile& file);

// --- Reading -------------------------------------------------------------------

// True when the text has no further character: a refill yields nothing, or the
// next character is the end-of-file mark 1Ah. Consumes nothing.
bool AtEndOfText(TextFile& file);

// Copies at most `max` characters of the current line into `dest`, stopping before
// a CR, a 1Ah or the end; returns how many. The rest of the line stays unread.
int ReadTextChars(TextFile& file, char* dest, int max);

template <int Max>
void ReadTextString(TextFile& file, BoundedString<Max>& dest, int max) {
  dest.Length = static_cast<uint8_t>(ReadTextChars(file, dest.Chars, max < Max ? max : Max));
}

// Passes the rest of the line, its CR and one LF directly after it (also across a
// refill); stops before a 1Ah or at the end. On a file on disk the pass is left
// to the next read, end-of-file test or position query, and a seek before any
// of them drops it: so a read error in the rest of a line is met by the next
// read, not by the CheckIo after the skip, and never when a seek comes first.
void SkipTextLine(TextFile& file);

// Passes the rest of the line as SkipTextLine does, at once, and takes the
// characters passed (its CR and LF too) from `room`. Where the buffer runs out
// inside the line while `room` is 0 or less, stops there and returns false: the
// rest of the line is left for the next call. Otherwise true. The room is only
// looked at between blocks, so a line end is never split and a line costs what
// SkipTextLine's pass costs; a long pass uses it to do something every so many
// bytes whatever the length of the lines.
bool SkipTextLineWithin(TextFile& file, int32_t& room);

// --- Writing -------------------------------------------------------------------

// One write statement: the characters, then the buffer handed over.
void WriteText(TextFile& file, std::string_view text);

// One write-line statement: the characters and CR LF, then the buffer handed over.
void WriteTextLine(TextFile& file, std::string_view text = {});

// --- Position and seek ---------------------------------------------------------

// The logical position of `file`: the offset of the next character a read would
// deliver. 0 on failure, with the code pending. Reads nothing.
int32_t TextFilePos(TextFile& file);

// Moves `file` so that the next read continues at `position`, a value TextFilePos
// gave. A failure leaves its code pending and the record unchanged.
void TextFileSeek(TextFile& file, int32_t position);

// The size in bytes of the file `file` is open on, or -1 when it has none (a
// device) or the system cannot tell. For progress shown while reading.
int64_t TextFileSize(const TextFile& file);

// The largest span that TextFileReadAhead reads in one go.
inline constexpr int32_t TextReadAheadMax = 16 * 1024;

// Tells `file` (on disk) that the seeks and reads to come fall within
// [from, to). A span of at most TextReadAheadMax bytes is read at once, and the
// seeks and reads inside it are then served from what was read, until the next
// call; a longer one reads nothing ahead, and each read after a seek goes to the
// file as ever. Either way no seek after the call lands in data read before it.
// Leaves nothing pending: a failure here is met again by the reads.
void TextFileReadAhead(TextFile& file, int32_t from, int32_t to);
