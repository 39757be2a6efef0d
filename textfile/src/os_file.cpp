#include "os_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace textfile::os {
namespace {

// Read-ahead grows from a small first block (a page line after a seek needs
// little) to a large one for long sequential runs (the index pass).
constexpr int kFirstBlock = 512;
constexpr int kLargestBlock = 64 * 1024;
constexpr int kTrackedFiles = 4;

struct TrackedFile {
  int32_t Handle = -1;          // the descriptor tracked; -1: a free slot
  int64_t Pointer = 0;          // the file pointer as callers see it
  int64_t BlockStart = 0;       // file offset of Block[0]
  int BlockLength = 0;          // valid bytes in Block
  int NextBlock = kFirstBlock;  // the length of the next read ahead
  bool Span = false;            // the block was read ahead on purpose: seeks inside keep it
  // The stretch the last failed read ahead covered (a failing disk): reads there
  // take only the bytes asked for, and reads ahead stop short of it.
  int64_t FailedFrom = 0;
  int64_t FailedTo = 0;
  uint8_t Block[kLargestBlock];
};

TrackedFile Files[kTrackedFiles];
KernelReads Reads;
FaultRoutine Fault = nullptr;

// Whether a test fails this call (the code then in errno). Never outside tests.
bool Faulted(SystemCall call, int64_t position = 0, int64_t count = 0) {
  if (Fault == nullptr) [[likely]] {
    return false;
  }
  const int code = Fault(call, position, count);
  if (code == 0) {
    return false;
  }
  errno = code;
  return true;
}

// One pread of up to `count` bytes at `position`, EINTR retried, counted.
ssize_t CountedPread(int fd, uint8_t* dest, int count, int64_t position) {
  ssize_t n;
  do {
    n = Faulted(SystemCall::Pread, position, count)
            ? -1
            : pread(fd, dest, static_cast<size_t>(count), position);
  } while (n < 0 && errno == EINTR);
  ++Reads.Calls;
  if (n > 0) {
    Reads.Bytes += n;
  }
  if (position + count > Reads.Furthest) {
    Reads.Furthest = position + count;
  }
  return n;
}

void DropBlock(TrackedFile& f) {
  f.BlockLength = 0;
  f.NextBlock = kFirstBlock;
  f.Span = false;
}

// The slot tracking `handle`; with -1, a free slot. Null when there is none: a
// file without a slot is served by plain read and lseek.
TrackedFile* Find(int32_t handle) {
  if (Files[0].Handle == handle) {
    return &Files[0];  // the manual, nearly always
  }
  for (TrackedFile& f : Files) {
    if (f.Handle == handle) {
      return &f;
    }
  }
  return nullptr;
}

TrackedFile* Tracked(int32_t handle) {
  return handle >= 0 ? Find(handle) : nullptr;
}

// The calls that find and open a file and ask its size, each made again for as
// long as a signal interrupts it (a slow network or FUSE file system can answer
// EINTR to any of them): an interrupted call is never taken for a missing or
// unopenable file. Each gives what the system's call gives, errno set on failure.

int StatRetried(const char* name, struct stat& st) {
  int result;
  do {
    result = Faulted(SystemCall::Stat) ? -1 : stat(name, &st);
  } while (result != 0 && errno == EINTR);
  return result;
}

int FstatRetried(int fd, struct stat& st) {
  int result;
  do {
    result = Faulted(SystemCall::Fstat) ? -1 : fstat(fd, &st);
  } while (result != 0 && errno == EINTR);
  return result;
}

int OpenRetried(const char* name) {
  int fd;
  do {
    fd = Faulted(SystemCall::Open) ? -1 : open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

DIR* OpenDirRetried(const char* name) {
  DIR* dir;
  do {
    dir = Faulted(SystemCall::OpenDir) ? nullptr : opendir(name);
  } while (dir == nullptr && errno == EINTR);
  return dir;
}

// The next entry; null at the end of the directory or when it cannot be read
// further. An interrupted read leaves the directory's position where it was.
const dirent* ReadDirRetried(DIR* dir) {
  for (;;) {
    errno = 0;
    const dirent* entry = Faulted(SystemCall::ReadDir) ? nullptr : readdir(dir);
    if (entry != nullptr || errno != EINTR) {
      return entry;
    }
  }
}

bool EqualIgnoringCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(*a) != lower(*b)) {
      return false;
    }
  }
  return *a == *b;
}

// Opens `name` if it is a regular file. Checks before opening, so that a FIFO or a
// device is never opened at all, and again on the descriptor, so that a swap
// between the two checks cannot slip a non-regular file through.
int OpenRegular(const char* name, int32_t& handle) {
  struct stat st;
  if (StatRetried(name, st) != 0) {
    return errno;
  }
  if (!S_ISREG(st.st_mode)) {
    return S_ISDIR(st.st_mode) ? EISDIR : EACCES;
  }
  const int fd = OpenRetried(name);
  if (fd < 0) {
    return errno;
  }
  int code = 0;
  if (FstatRetried(fd, st) != 0) {
    code = errno;
  } else if (!S_ISREG(st.st_mode)) {
    code = S_ISDIR(st.st_mode) ? EISDIR : EACCES;
  }
  if (code != 0) {
    close(fd);
    return code;
  }
  handle = fd;
  return 0;
}

// How many names matching the manual's one look through the directory keeps. A
// look reads the whole directory, and a name that fails to open is rare: one look
// nearly always does, and memory stays the same however large the directory.
constexpr int kVariantsPerLook = 8;

// The names of a look, in byte order; each as long as the manual's name.
struct Variants {
  char Names[kVariantsPerLook][sizeof(dirent::d_name)];
  int Count;
};

// Puts `candidate` in its place among the smallest names kept; when all places
// are taken it drops the largest, or leaves `candidate` out if it is larger.
void Keep(Variants& v, const char* candidate) {
  int at = v.Count;
  while (at > 0 && std::strcmp(candidate, v.Names[at - 1]) < 0) {
    --at;
  }
  if ((at > 0 && std::strcmp(candidate, v.Names[at - 1]) == 0) || at == kVariantsPerLook) {
    return;  // listed twice (renamed during the look), or larger than all kept
  }
  const int moved = (v.Count < kVariantsPerLook ? v.Count : kVariantsPerLook - 1) - at;
  std::memmove(v.Names[at + 1], v.Names[at], static_cast<size_t>(moved) * sizeof v.Names[0]);
  std::memcpy(v.Names[at], candidate, std::strlen(candidate) + 1);
  if (v.Count < kVariantsPerLook) {
    ++v.Count;
  }
}

// One look through `dir`: keeps the smallest names in byte order that match
// `name` ignoring case, other than `name` itself, and sort after `after`.
void LookThrough(DIR* dir, const char* name, const char* after, Variants& v) {
  v.Count = 0;
  rewinddir(dir);
  while (const dirent* entry = ReadDirRetried(dir)) {
    if (EqualIgnoringCase(entry->d_name, name) && std::strcmp(entry->d_name, name) != 0 &&
        std::strcmp(entry->d_name, after) > 0) {
      Keep(v, entry->d_name);
    }
  }
}

// Opens the first, in byte order, of the current directory's entries whose
// whole name matches `name` ignoring case and that opens as a file. Returns 0,
// or the code with which the first such name failed (ENOENT when none match).
int OpenCaseVariant(const char* name, int32_t& handle) {
  if (std::strchr(name, '/') != nullptr) {
    return ENOENT;  // only names in the current directory are matched
  }
  DIR* dir = OpenDirRetried(".");
  if (dir == nullptr) {
    return ENOENT;
  }
  int first_code = 0;
  Variants v;
  char after[sizeof v.Names[0]] = "";  // every name sorts after ""
  do {
    LookThrough(dir, name, after, v);
    for (int i = 0; i < v.Count; ++i) {
      const int code = OpenRegular(v.Names[i], handle);
      if (code == 0) {
        closedir(dir);
        return 0;
      }
      if (first_code == 0) {
        first_code = code;
      }
    }
    if (v.Count > 0) {
      std::memcpy(after, v.Names[v.Count - 1], sizeof after);
    }
  } while (v.Count == kVariantsPerLook);  // there may be more
  closedir(dir);  // never made again: the descriptor is gone even when it fails
  return first_code != 0 ? first_code : ENOENT;
}

}  // namespace

int OpenForReading(const char* name, int32_t& handle) {
  int code = OpenRegular(name, handle);
  if (code == ENOENT) {
    code = OpenCaseVariant(name, handle);
  }
  if (code != 0) {
    return code;
  }
  if (TrackedFile* slot = Find(-1)) {
    slot->Handle = handle;
    slot->Pointer = 0;
    slot->FailedFrom = 0;
    slot->FailedTo = 0;
    DropBlock(*slot);
  }
  return 0;
}

namespace {

// What a read at `position` may take of the `ahead` bytes it would read ahead
// when `need` are asked for: all of them, unless they reach the failed stretch;
// inside it only `need`, and below it only the bytes up to it (at least `need`).
int ClearOfFailedStretch(const TrackedFile& f, int64_t position, int ahead, int need) {
  if (position >= f.FailedTo || position + ahead <= f.FailedFrom) [[likely]] {
    return ahead;
  }
  if (position >= f.FailedFrom) {
    return need;
  }
  const int before = static_cast<int>(f.FailedFrom - position);
  return before > need ? before : need;
}

// Reads from the kernel at the tracked pointer into the read-ahead block, for a
// read that asks for `need` bytes there: the next block ahead, no further than
// `limit` (0: no limit). When reading ahead fails, the read of the `need` bytes
// alone decides, and the stretch the failed read covered is remembered: an
// error in the rest is not this read's, and may lie where no read ever asks
// (past the end of the text, in a line's unshown rest).
// Pre: 0 < need <= the bytes from the pointer to the limit.
int FillBlock(TrackedFile& f, int need, int64_t limit) {
  int want = ClearOfFailedStretch(f, f.Pointer, f.NextBlock, need);
  if (limit > 0 && limit - f.Pointer < want) {
    want = static_cast<int>(limit - f.Pointer);
  }
  ssize_t n = CountedPread(f.Handle, f.Block, want, f.Pointer);
  if (n < 0 && want > need) [[unlikely]] {
    f.FailedFrom = f.Pointer;
    f.FailedTo = f.Pointer + want;
    want = need;
    n = CountedPread(f.Handle, f.Block, want, f.Pointer);
  }
  f.Span = false;
  if (n < 0) {
    f.BlockLength = 0;
    return errno;
  }
  f.BlockStart = f.Pointer;
  f.BlockLength = static_cast<int>(n);
  if (want > need && f.NextBlock < kLargestBlock) {
    f.NextBlock *= 2;
  }
  return 0;
}

// The bytes `count` may take from `pointer` on without reaching `limit`.
int WithinLimit(int count, int64_t pointer, int64_t limit) {
  if (limit <= 0 || pointer + count <= limit) {
    return count;
  }
  return pointer >= limit ? 0 : static_cast<int>(limit - pointer);
}

int ReadUntracked(int32_t handle, uint8_t* dest, int count, int& got, int64_t limit) {
  got = 0;
  if (limit > 0) {
    const off_t at = lseek(handle, 0, SEEK_CUR);
    if (at < 0) {
      return errno;
    }
    count = WithinLimit(count, at, limit);
  }
  while (got < count) {
    const ssize_t n = read(handle, dest + got, static_cast<size_t>(count - got));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    ++Reads.Calls;
    if (n < 0) {
      return errno;
    }
    if (n == 0) {
      break;
    }
    Reads.Bytes += n;
    got += static_cast<int>(n);
  }
  return 0;
}

}  // namespace

int Read(int32_t handle, uint8_t* dest, int count, int& got, int64_t limit) {
  TrackedFile* f = Tracked(handle);
  if (f == nullptr) {
    return ReadUntracked(handle, dest, count, got, limit);
  }
  count = WithinLimit(count, f->Pointer, limit);
  // The common case: the read-ahead holds all of it.
  const int64_t at = f->Pointer - f->BlockStart;
  if (at >= 0 && at + count <= f->BlockLength) {
    std::memcpy(dest, f->Block + at, static_cast<size_t>(count));
    f->Pointer += count;
    got = count;
    return 0;
  }
  got = 0;
  while (got < count) {
    const int64_t offset = f->Pointer - f->BlockStart;
    if (f->BlockLength == 0 || offset < 0 || offset >= f->BlockLength) {
      if (const int code = FillBlock(*f, count - got, limit); code != 0) {
        return code;
      }
      if (f->BlockLength == 0) {
        break;  // end of file
      }
      continue;
    }
    const int available = f->BlockLength - static_cast<int>(offset);
    const int n = available < count - got ? available : count - got;
    std::memcpy(dest + got, f->Block + offset, static_cast<size_t>(n));
    got += n;
    f->Pointer += n;
  }
  return 0;
}

int Tell(int32_t handle, int64_t& position) {
  if (const TrackedFile* f = Tracked(handle)) {
    position = f->Pointer;
    return 0;
  }
  const off_t at = lseek(handle, 0, SEEK_CUR);
  if (at < 0) {
    return errno;
  }
  position = at;
  return 0;
}

int Seek(int32_t handle, int64_t position) {
  TrackedFile* f = Tracked(handle);
  if (f == nullptr) {
    return lseek(handle, position, SEEK_SET) < 0 ? errno : 0;
  }
  if (position < 0) {
    return EINVAL;  // as lseek answers
  }
  f->Pointer = position;
  if (!f->Span || position < f->BlockStart || position > f->BlockStart + f->BlockLength) {
    DropBlock(*f);
  }
  return 0;
}

int ReadAhead(int32_t handle, int64_t position, int count) {
  TrackedFile* f = Tracked(handle);
  if (f == nullptr) {
    return 0;  // reads go to the file one by one, as ever
  }
  DropBlock(*f);
  if (count <= 0 || position < 0) {
    return 0;
  }
  const int want =
      ClearOfFailedStretch(*f, position, count < kLargestBlock ? count : kLargestBlock, 0);
  if (want == 0) {
    return 0;  // inside the failed stretch: the reads take only what they ask
  }
  const ssize_t n = CountedPread(f->Handle, f->Block, want, position);
  if (n < 0) {
    f->FailedFrom = position;
    f->FailedTo = position + want;
    return errno;
  }
  f->BlockStart = position;
  f->BlockLength = static_cast<int>(n);
  f->Span = true;
  return 0;
}

int Close(int32_t handle) {
  if (TrackedFile* f = Tracked(handle)) {
    f->Handle = -1;
    DropBlock(*f);
  }
  return close(handle) != 0 && errno != EINTR ? errno : 0;
}

int64_t Size(int32_t handle) {
  struct stat st;
  return handle >= 0 && FstatRetried(handle, st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
}

const KernelReads& KernelReadCounts() {
  return Reads;
}

void ResetKernelReadCounts() {
  Reads = KernelReads{};
}

FaultRoutine SetFaultRoutine(FaultRoutine routine) {
  const FaultRoutine previous = Fault;
  Fault = routine;
  return previous;
}

int WriteAll(int fd, const uint8_t* data, int count) {
  int done = 0;
  while (done < count) {
    const ssize_t n = write(fd, data + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return n < 0 ? errno : EIO;
    }
    done += static_cast<int>(n);
  }
  return 0;
}

}  // namespace textfile::os
