// Indexes arbitrary manual contents and reads pages from the index, checking
// both against a plain model of the line rules: a line ends at CR, one LF right
// after a CR belongs to the line end, the text ends at the first 1Ah, and the
// index ends at its limit, also inside a line (the line across it is the last
// one, shown like any other).

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "textfile/runtime.h"
#include "textfile/textfile.h"
#include "viewer/viewer.h"

namespace {

void Check(bool ok) {
  if (!ok) {
    std::abort();
  }
}

struct ModelLine {
  size_t start;
  std::string_view text;  // up to, not including, its CR or 1Ah
};

// The lines of `bytes` that start before `limit`.
std::vector<ModelLine> Model(std::string_view bytes, size_t limit) {
  const std::string_view text = bytes.substr(0, bytes.find('\x1A'));
  const std::string_view indexed = text.substr(0, limit);
  std::vector<ModelLine> lines;
  size_t at = 0;
  while (at < indexed.size()) {
    const size_t cr = indexed.find('\r', at);
    const size_t end = cr == std::string_view::npos ? indexed.size() : cr;
    // A page shows the line as the file holds it, past the limit too.
    const size_t shown_end = std::min(text.find('\r', at), text.size());
    lines.push_back({at, text.substr(at, shown_end - at)});
    at = end + 1;
    if (cr != std::string_view::npos && at < indexed.size() && indexed[at] == '\n') {
      ++at;
    }
  }
  return lines;
}

void ExitInsteadOfEnding(int) {
  std::abort();  // no input may end the program: a regular file never fails
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    char dir[] = "/tmp/kvfuzz.XXXXXX";
    Check(mkdtemp(dir) != nullptr);
    SetExitRoutine(ExitInsteadOfEnding);
    return std::string(dir) + "/" + ManualFileName;
  }();
  // The first byte chooses the page to read; the second, below 80h, lowers the
  // index limit to where it falls inside a manual of a few hundred bytes; the
  // rest is the manual.
  const size_t head = size < 2 ? size : 2;
  const uint8_t page_choice = size > 0 ? data[0] : 0;
  const uint8_t limit_choice = size > 1 ? data[1] : 0xFF;
  const int64_t limit = limit_choice < 0x80 ? limit_choice * 3 + 1 : int64_t{1} << 31;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + head, size - head);
  FILE* f = std::fopen(path.c_str(), "wb");
  Check(f != nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);

  // Fresh state; only the entries the last input wrote need clearing.
  CloseText(Viewer.ManualFile);
  for (int32_t i = 0; i <= Viewer.LineCount && i < LineTableSize; ++i) {
    LineStart[i] = 0;
  }
  Viewer = ViewerState{};
  PendingIoError = 0;
  OpenTextForReading(Viewer.ManualFile, path);
  Check(TakeIoError() == 0);
  IndexLimit = limit;
  IndexManual();

  const std::vector<ModelLine> model = Model(bytes, static_cast<size_t>(limit));
  Check(Viewer.LineCount == static_cast<int32_t>(model.size()));
  for (int32_t i = 0; i < Viewer.LineCount; ++i) {
    Check(LineStart[i] == static_cast<int32_t>(model[static_cast<size_t>(i)].start));
    Check(LineStart[i] >= 0 && static_cast<size_t>(LineStart[i]) < bytes.size());
    Check(LineStart[i] < limit);
    Check(i == 0 || LineStart[i] > LineStart[i - 1]);
  }
  Check(LineStart[Viewer.LineCount] == 0);

  Viewer.TopLine = Viewer.LineCount > 0 ? page_choice % Viewer.LineCount : 0;
  ReadPage();
  for (int32_t slot = 0; slot < PageRows; ++slot) {
    const int32_t line = Viewer.TopLine + slot;
    const std::string_view want =
        line < Viewer.LineCount ? model[static_cast<size_t>(line)].text.substr(0, LineShownMax)
                                : std::string_view();
    Check(Viewer.PageLines[slot].View() == want);
  }
  Check(PendingIoError == 0);
  return 0;
}
