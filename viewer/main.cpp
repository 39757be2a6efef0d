// kvreader: a full-screen reader for the manual kvmanual.doc.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "textfile/textfile.h"
#include "viewer/viewer.h"

namespace {

constexpr const char kUsage[] =
    "Usage: kvreader [--help | --version]\n"
    "Shows the manual kvmanual.doc of the current directory, 24 lines at a time,\n"
    "in an interactive terminal of at least 80x25.\n"
    "\n"
    "Keys: Up/Down one line, Page Up/Page Down 24 lines, Home/End the first/last\n"
    "page, Esc quits, Ctrl-C ends.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "Any other argument is ignored. See kvreader(1).\n";

constexpr const char kVersion[] = "kvreader " KV_VERSION "\n";

// Writes `text` to standard output: exit status 0 when all of it went, 1
// (with a line on standard error) when it did not.
int Answer(const char* text) {
  if (std::fputs(text, stdout) != EOF && std::fflush(stdout) == 0) {
    return 0;
  }
  std::fprintf(stderr, "kvreader: cannot write to standard output: %s\n", std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Answered before anything starts: without a terminal, and leaving the
  // terminal and the manual alone. Every other argument is ignored.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      return Answer(kUsage);
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      return Answer(kVersion);
    }
  }
  StartRunTime();
  console::StartConsole();
  RunViewer();
}
