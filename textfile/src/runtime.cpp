#include "textfile/runtime.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "textfile/textfile.h"

uint16_t PendingIoError;
BoundedString<RunTimeErrorReportMax> RunTimeErrorReport;

namespace {

[[noreturn]] void ExitProcess(int status) {
  std::exit(status);
}

ExitRoutine CurrentExit = ExitProcess;
HandBackRoutine CurrentHandBack = nullptr;

// The place of a check, for a maintainer: the high half is a hash of the source
// file's name, the low half the line of the check.
uint32_t PlaceOf(std::string_view file, int line) {
  if (const size_t slash = file.rfind('/'); slash != std::string_view::npos) {
    file.remove_prefix(slash + 1);
  }
  uint32_t hash = 2166136261u;  // FNV-1a
  for (const char c : file) {
    hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
  }
  const uint32_t file_tag = (hash >> 16) ^ (hash & 0xFFFF);
  return (file_tag << 16) | (static_cast<uint32_t>(line) & 0xFFFF);
}

}  // namespace

uint16_t TakeIoError() {
  const uint16_t code = PendingIoError;
  PendingIoError = 0;
  return code;
}

void ReportPendingIoError(const char* file, int line) {
  RunTimeError(TakeIoError(), PlaceOf(file, line));
}

void RunTimeError(uint16_t code, uint32_t place) {
  char report[RunTimeErrorReportMax + 1];
  const int n = std::snprintf(report, sizeof report, "Runtime error %03u at %04X:%04X.",
                              static_cast<unsigned>(code), static_cast<unsigned>(place >> 16),
                              static_cast<unsigned>(place & 0xFFFF));
  RunTimeErrorReport.Assign(std::string_view(report, static_cast<size_t>(n)));
  WriteTextLine(StandardOutput, RunTimeErrorReport.View());
  Terminate(code);
}

void Terminate(int code) {
  CloseText(StandardOutput);  // hands over what the output holds
  CloseText(StandardInput);
  if (CurrentHandBack != nullptr) {
    CurrentHandBack();
  }
  const int status = code < 0 || code > 255 ? 255 : code;
  CurrentExit(status);
  std::_Exit(status);  // an exit routine must not return; end anyway if one does
}

ExitRoutine SetExitRoutine(ExitRoutine routine) {
  const ExitRoutine previous = CurrentExit;
  CurrentExit = routine;
  return previous;
}

HandBackRoutine SetHandBackRoutine(HandBackRoutine routine) {
  const HandBackRoutine previous = CurrentHandBack;
  CurrentHandBack = routine;
  return previous;
}
