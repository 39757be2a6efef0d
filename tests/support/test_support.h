// Helpers for unit tests: a scratch directory to make fixture files in, and a
// way to watch Terminate without ending the test process.
#pragma once

#include <string>
#include <string_view>

#include "console/grid.h"
#include "textfile/runtime.h"
#include "textfile/textfile.h"

namespace kvtest {

// Thrown by the test exit routine in place of ending the process.
struct Exited {
  int status;
};

// Installs the throwing exit routine for its lifetime.
class CatchExit {
 public:
  CatchExit();
  ~CatchExit();
  CatchExit(const CatchExit&) = delete;
  CatchExit& operator=(const CatchExit&) = delete;

 private:
  ExitRoutine previous_;
};

// Runs `body`; returns the exit status it ended with, or -1 when it returned.
template <typename Body>
int ExitStatusOf(Body&& body) {
  CatchExit guard;
  try {
    body();
  } catch (const Exited& e) {
    return e.status;
  }
  return -1;
}

// A fresh directory under /tmp that becomes the current directory for the
// object's lifetime, and is removed with everything in it afterwards.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // Writes `bytes` to `name` inside the directory.
  void Write(const std::string& name, std::string_view bytes) const;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_cwd_;
};

// Binds the standard output to an in-memory device and returns what was written
// through it since the last call to BindCapturedOutput.
void BindCapturedOutput();
const std::string& CapturedOutput();

// Bytes as two-digit hex numbers with a space after each, for failure
// messages: at most the first 40 bytes, then "..." when there are more.
std::string Hex(std::string_view bytes);

// The characters of one row of `grid` (1-based), all 80 of them.
std::string RowText(const console::Grid& grid, int row);

// Resets the text-file layer's globals as the run-time's start-up finds them.
void ResetTextFiles();

}  // namespace kvtest
