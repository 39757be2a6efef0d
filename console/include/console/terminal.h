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

// Things that happened to the terminal, or that a signal asked of the
// program, since they were last taken.
enum TerminalEvent : uint32_t {
  kEventResized = 1u << 0,    // the window changed size
  kEventContinued = 1u << 1,  // the program was stopped and continued
  kEventBreak = 1u << 2,      // Ctrl-Break (SIGINT)
  kEventStop = 1u << 3,       // a stop asked for (SIGTSTP)
  kEventEnd = 1u << 4,        // a signal asked the program to end: EndingSignal() says which
};

class Terminal {
 public:
  virtual ~Terminal() = default;

  // Writes all of `bytes`, waiting while the terminal takes no more. A stop
  // asked for ends the wait, the rest unsent; once a signal has asked the
  // program to end, a terminal that takes nothing gets only a short grace.
  // False when the terminal has gone away.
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
  // The signal that asked the program to end (kEventEnd); 0 before one.
  virtual int EndingSignal() = 0;
  virtual TerminalSize Size() = 0;

  // A monotonic clock in milliseconds, and a pause.
  virtual uint64_t NowMs() = 0;
  virtual void Sleep(int ms) = 0;

  // Sends `hand_back` (as far as the terminal takes it in a short grace),
  // restores the modes found at start, and stops the program; on continuing,
  // takes the terminal again and reports kEventContinued.
  virtual void Suspend(std::string_view hand_back) = 0;

  // Restores the modes found at start (the console writes the hand-back bytes
  // itself first).
  virtual void RestoreModes() = 0;

  // Ends the process the way signal `sig` ends it by default, so that a core
  // dump and the shell's report stay right. Pre: the terminal is handed back.
  virtual void EndAsSignal(int sig) = 0;
};

}  // namespace console
