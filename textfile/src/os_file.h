// The operating system's file services as the text files use them: open, read,
// query and set the file pointer, close. Every call returns 0 or an errno value.
//
// For speed this layer keeps a read-ahead block per open file and tracks the file
// pointer itself, so sequential reads and pointer queries rarely reach the kernel.
// What callers see is exactly what plain read/lseek would give: the bytes, the
// pointer, the codes. A seek drops the read-ahead, so the next read goes to the
// file anew.
#pragma once

#include <cstdint>

namespace textfile::os {

// Opens `name` read-only, close-on-exec, without ever blocking; only a regular
// file (or a link to one) counts as opened. When `name` does not exist, the one
// directory entry that matches it ignoring case is tried (the first in byte
// order when several do). No path is added to the name.
int OpenForReading(const char* name, int32_t& handle);

// Reads up to `count` bytes at the file pointer and moves it past them; `got` is
// less than `count` only at the end of the file.
int Read(int32_t handle, uint8_t* dest, int count, int& got);

// The file pointer, without moving it.
int Tell(int32_t handle, int64_t& position);

// Sets the file pointer to `position` bytes from the start of the file.
int Seek(int32_t handle, int64_t position);

int Close(int32_t handle);

// The size of the file, or -1 when it cannot be told.
int64_t Size(int32_t handle);

// Writes all of `data` to a descriptor (standard output before the console).
int WriteAll(int fd, const uint8_t* data, int count);

}  // namespace textfile::os
