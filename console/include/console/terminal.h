// The seam between the console and a real terminal: bytes out, bytes in, the
// size, a wait for input, and the clock. The console's tty uses the process's
// terminal; tests use an in-memory double.
#pragma once

#include <cstdint>
#include <string_view>

namespace console {

struct TerminalSize {
  int columns = 0;
  int rows = 0;
};

// Things that happened to the terminal since they were last taken.
enum TerminalEvent : uint32_t {
  kEventResized = 1u << 0,    // the window changed size
  kEventContinued = 1u << 1,  // the program was stopped and continued
  kEventBreak = 1u << 2,      // Ctrl-Break (SIGINT)
};

class Terminal {
 public:
  virtual ~Terminal() = default;

  // Writes all of `bytes`. False when the terminal has gone away. A terminal
  // that stops taking output may end the program here on an ending signal.
  virtual bool Write(std::string_view bytes) = 0;

  // Reads the input that is there without waiting: the count read, 0 when there
  // is none, kHungUp when the terminal has gone away, or minus the system's
  // error code when the read failed otherwise.
  static constexpr int kHungUp = INT32_MIN;
  virtual int Read(uint8_t* dest, int capacity) = 0;

  // Waits until input is there, an event happens, or `timeout_ms` pass (-1: no
  // limit). Returns 0, or the system's error code when the wait itself failed
  // (a signal is not a failure: it is an event).
  virtual int Wait(int timeout_ms) = 0;

  virtual uint32_t TakeEvents() = 0;
  virtual TerminalSize Size() = 0;

  // A monotonic clock in milliseconds, and a pause.
  virtual uint64_t NowMs() = 0;
  virtual void Sleep(int ms) = 0;

  // Restores the modes found at start (the console writes the hand-back bytes
  // itself first).
  virtual void RestoreModes() = 0;

  // Keeps `bytes` as the hand-back for an end the console does not see: the
  // tty's signal handlers send them. The console sets them for each frame
  // before writing it, and empties them before it writes its own hand-back.
  virtual void SetHandBack(std::string_view /*bytes*/) {}
};

}  // namespace console
