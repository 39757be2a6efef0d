// Failing chosen system calls of the text files' OS layer, for a test's scope.
#pragma once

#include "os_file.h"

namespace kvtest {

// Installs `routine` as the OS layer's fault routine for the object's lifetime.
class SystemFaults {
 public:
  explicit SystemFaults(textfile::os::FaultRoutine routine)
      : previous_(textfile::os::SetFaultRoutine(routine)) {}
  ~SystemFaults() { textfile::os::SetFaultRoutine(previous_); }
  SystemFaults(const SystemFaults&) = delete;
  SystemFaults& operator=(const SystemFaults&) = delete;

 private:
  textfile::os::FaultRoutine previous_;
};

}  // namespace kvtest
