// kvreader: a full-screen reader for the manual kvmanual.doc.
#include "console/console.h"
#include "textfile/textfile.h"
#include "viewer/viewer.h"

int main() {
  StartRunTime();
  console::StartConsole();
  RunViewer();
}
