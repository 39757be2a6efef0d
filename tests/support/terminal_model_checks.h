// GoogleTest checks over the renderer's test oracle (terminal_model.h).
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "terminal_model.h"

namespace kvtest {

// Succeeds when `s` holds nothing but the renderer's own sequences and text.
inline ::testing::AssertionResult OwnSequencesOnly(std::string_view s, bool utf8) {
  const std::string foreign = ForeignBytes(s, utf8);
  if (foreign.empty()) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << foreign;
}

// Fails the test for each problem the model met since the last check.
inline void ExpectNoProblems(TerminalModel& model) {
  for (const std::string& problem : model.TakeProblems()) {
    ADD_FAILURE() << "terminal model: " << problem;
  }
}

// Checks that the model met no problem and shows `want` with the cursor as
// `cursor` says.
inline void ExpectShows(TerminalModel& model,
                        const console::Grid& want,
                        const console::CursorView& cursor,
                        const console::RenderOptions& options) {
  ExpectNoProblems(model);
  for (const std::string& difference : Differences(model, want, cursor, options)) {
    ADD_FAILURE() << difference;
  }
}

}  // namespace kvtest
