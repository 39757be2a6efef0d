// The pending I/O error and the one way out of the program.
//
// Failures never throw: an operation that fails leaves its code in
// PendingIoError, and the caller either takes the code with TakeIoError or calls
// CheckIo, which ends the program with the run-time error report. Every way out
// goes through Terminate, which flushes the output and hands the terminal back.
#pragma once

#include <cstdint>

#include "textfile/bounded_string.h"

// The pending I/O error code; 0 when none.
extern uint16_t PendingIoError;

// Returns the pending I/O error code and clears it.
uint16_t TakeIoError();

// Ends the program with the run-time error report when an error is pending. The
// report names the place of the check (its source file and line).
[[noreturn]] void ReportPendingIoError(const char* file, int line);
inline void CheckIo(const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  if (PendingIoError != 0) [[unlikely]] {
    ReportPendingIoError(file, line);
  }
}

// Writes "Runtime error NNN at XXXX:XXXX." and a line end to the standard output,
// then ends the program with `code`. `place` identifies the failed check.
[[noreturn]] void RunTimeError(uint16_t code, uint32_t place);

// The report RunTimeError wrote, without its line end; empty before one. For a
// console that cannot show the screen the report was written on.
inline constexpr int RunTimeErrorReportMax = 40;
extern BoundedString<RunTimeErrorReportMax> RunTimeErrorReport;

// Closes the standard input and output (flushing the output), hands the terminal
// back, and ends the process with `code` (codes above 255 end with 255).
[[noreturn]] void Terminate(int code);

// How the process ends. Tests replace it to watch the exit code; a replacement
// must not return (it may throw or jump out). Returns the routine it replaces.
using ExitRoutine = void (*)(int status);
ExitRoutine SetExitRoutine(ExitRoutine routine);

// Run by Terminate after the output is flushed and before the process ends: the
// console hands the terminal back here. Returns the routine it replaces.
using HandBackRoutine = void (*)();
HandBackRoutine SetHandBackRoutine(HandBackRoutine routine);
