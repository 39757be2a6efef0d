// The operating system's file services as the text files use them: open, read,
// query and set the file pointer, close. Every call returns 0 or an errno value.
//
// For speed this layer keeps a read-ahead block per open file and tracks the file
// pointer itself, so sequential reads and pointer queries rarely reach the kernel.
// What callers see is exactly what plain read/lseek would give: the bytes, the
// pointer, the codes. A seek drops the read-ahead, so the next read goes to the
// file anew; only a span read ahead on purpose (ReadAhead) outlives the seeks
// that land inside it. Reading ahead never moves an error: where a read ahead
// fails, the reads of the stretch it covered take only the bytes they ask for,
// so an error is met where, and only if, a plain read would meet it.
#pragma once

#include <cstdint>

namespace textfile::os {

// Opens `name` read-only, close-on-exec, without ever blocking; only a regular
// file (or a link to one) counts as opened. When `name` does not exist, the
// directory entries whose whole name matches it ignoring case are tried in byte
// order, and the first that opens as a file is taken. No path is added to the
// name.
int OpenForReading(const char* name, int32_t& handle);

// Reads up to `count` bytes at the file pointer and moves it past them; `got` is
// less than `count` only at the end of the file. With a `limit` above 0 the file
// seems to end there: no byte at or past that offset is read, not even ahead.
int Read(int32_t handle, uint8_t* dest, int count, int& got, int64_t limit = 0);

// Replaces the read-ahead with the `count` bytes from `position` on, read in one
// call (count at most 64 KiB). Seeks that land inside them keep them, and reads
// there are served from them, until a seek elsewhere, a read past their end or
// the next ReadAhead. A read past them asks the file again, also where the call
// got fewer bytes: only the file can tell its end from a failure further on. A
// count of 0 only drops the read-ahead. A failure drops it too; the reads in
// the span then take only what they ask for, and a later ReadAhead there reads
// nothing ahead (one below it stops where it begins).
int ReadAhead(int32_t handle, int64_t position, int count);

// The file pointer, without moving it.
int Tell(int32_t handle, int64_t& position);

// Sets the file pointer to `position` bytes from the start of the file.
int Seek(int32_t handle, int64_t position);

int Close(int32_t handle);

// The size of the file, or -1 when it cannot be told.
int64_t Size(int32_t handle);

// Writes all of `data` to a descriptor (standard output before the console).
int WriteAll(int fd, const uint8_t* data, int count);

// What has been asked of the kernel's read services since the process began
// (tests: how much a step really reads).
struct KernelReads {
  int64_t Calls;     // read and pread calls
  int64_t Bytes;     // bytes they delivered
  int64_t Furthest;  // the highest end offset a pread was asked to reach
};
const KernelReads& KernelReadCounts();
void ResetKernelReadCounts();

// The system calls a test may make fail (FaultRoutine below).
enum class SystemCall { Stat, Fstat, Open, OpenDir, ReadDir, Pread };

// Asked before each call of the kinds above, with a pread's file offset and
// byte count (0 and 0 for the others): a code other than 0 fails that call with
// that errno, as if the system had, without making it. Tests use it to fail
// chosen calls (an EINTR, an EIO in a range of the file).
using FaultRoutine = int (*)(SystemCall call, int64_t position, int64_t count);

// Sets the routine (null, the default: no call is failed); returns the one
// set before.
FaultRoutine SetFaultRoutine(FaultRoutine routine);

}  // namespace textfile::os
