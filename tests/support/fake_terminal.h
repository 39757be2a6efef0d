// An in-memory terminal for tests: scripted input, captured output, a clock
// that only moves when the program waits or sleeps.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/terminal.h"

namespace kvtest {

class FakeTerminal final : public console::Terminal {
 public:
  // Queues bytes the user "types". All queued bytes are available at once.
  void Type(std::string_view bytes) { input_.append(bytes); }
  // Queues keys with silence between them, so that a lone Esc is an Esc.
  void TypeKey(std::string_view bytes) {
    Type(bytes);
    Type(std::string_view("\xFF\xFE", 2));  // marker: 60 ms of silence here
  }
  void Raise(uint32_t events) { events_ |= events; }
  // A signal that asks the program to end, as the tty reports it.
  void RaiseEndingSignal(int sig) {
    events_ |= console::kEventEnd;
    if (ending_signal_ == 0) {
      ending_signal_ = sig;
    }
  }
  // From now on every write fails, as on a terminal that has hung up.
  void FailWrites() { fail_writes_ = true; }
  // From now on every read, or every wait, fails with the system's `code`
  // (a keyboard that fails while the screen still takes output).
  void FailReads(int code) { read_error_ = code; }
  void FailWaits(int code) { wait_error_ = code; }
  int waits() const { return waits_; }
  // Runs `hook` after every write the program makes (to watch each frame, or
  // to change the world between two of them).
  void OnWrite(std::function<void()> hook) { on_write_ = std::move(hook); }
  void Resize(int columns, int rows) {
    size_ = {columns, rows};
    events_ |= console::kEventResized;
  }

  // Everything written so far; TakeOutput also forgets it.
  const std::string& Output() const { return output_; }
  std::string TakeOutput() {
    std::string out;
    out.swap(output_);
    return out;
  }
  int writes() const { return writes_; }
  int sleeps_ms() const { return sleeps_ms_; }
  bool modes_restored() const { return restored_; }
  // The signal the program asked to end as (EndAsSignal), 0 when none.
  int ended_as_signal() const { return ended_as_signal_; }
  // What each stop sent to the terminal before the program stopped.
  const std::vector<std::string>& suspensions() const { return suspensions_; }
  // When input runs out and the program waits with no time limit, the fake
  // reports a hang-up, which ends the program.
  bool starved() const { return starved_; }

  bool Write(std::string_view bytes) override;
  int Read(uint8_t* dest, int capacity) override;
  int Wait(int timeout_ms) override;
  uint32_t TakeEvents() override {
    const uint32_t e = events_;
    events_ = 0;
    return e;
  }
  int EndingSignal() override { return ending_signal_; }
  console::TerminalSize Size() override { return size_; }
  // Each look at the clock moves it on by `ms` (a long computation).
  void AdvanceClockOnEveryLook(int ms) { advance_per_look_ = static_cast<uint64_t>(ms); }
  uint64_t NowMs() override { return now_ms_ += advance_per_look_; }
  void Sleep(int ms) override {
    now_ms_ += static_cast<uint64_t>(ms);
    sleeps_ms_ += ms;
  }
  // A stop: the hand-back is recorded, and the program continues at once.
  void Suspend(std::string_view hand_back) override {
    suspensions_.emplace_back(hand_back);
    events_ |= console::kEventContinued;
  }
  void RestoreModes() override { restored_ = true; }
  // Records the signal; the console's end goes on to the exit routine.
  void EndAsSignal(int sig) override { ended_as_signal_ = sig; }

 private:
  std::string input_;
  size_t input_at_ = 0;
  std::string output_;
  console::TerminalSize size_{80, 25};
  uint32_t events_ = 0;
  uint64_t now_ms_ = 1000;
  uint64_t advance_per_look_ = 0;
  int writes_ = 0;
  int sleeps_ms_ = 0;
  bool restored_ = false;
  bool starved_ = false;
  bool fail_writes_ = false;
  int read_error_ = 0;
  int wait_error_ = 0;
  int waits_ = 0;
  int ending_signal_ = 0;
  int ended_as_signal_ = 0;
  std::vector<std::string> suspensions_;
  std::function<void()> on_write_;
};

}  // namespace kvtest
