#include "fake_terminal.h"

namespace kvtest {

bool FakeTerminal::Write(std::string_view bytes) {
  if (fail_writes_) {
    return false;
  }
  output_.append(bytes);
  ++writes_;
  if (on_write_) {
    on_write_();
  }
  return true;
}

int FakeTerminal::Read(uint8_t* dest, int capacity) {
  if (starved_) {
    return kHungUp;
  }
  if (read_error_ != 0) {
    return -read_error_;
  }
  int n = 0;
  while (n < capacity && input_at_ < input_.size()) {
    if (input_.compare(input_at_, 2, "\xFF\xFE") == 0) {
      if (n > 0) {
        break;  // deliver what came before the silence first
      }
      input_at_ += 2;
      now_ms_ += 60;
      return 0;
    }
    dest[n++] = static_cast<uint8_t>(input_[input_at_++]);
  }
  return n;
}

int FakeTerminal::Wait(int timeout_ms) {
  ++waits_;
  if (wait_error_ != 0) {
    if (waits_ > 100) {
      starved_ = true;  // the program waits on and on, spinning: end it
    }
    return wait_error_;
  }
  if (input_at_ < input_.size() || events_ != 0) {
    return 0;
  }
  if (timeout_ms >= 0) {
    now_ms_ += static_cast<uint64_t>(timeout_ms);
    return 0;
  }
  starved_ = true;  // nothing more will ever come
  return 0;
}

}  // namespace kvtest
