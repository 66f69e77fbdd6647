// A plain program that reports the command line it was started with and the
// argument vector msvcrt's start-up code split it into. Wildcard expansion is
// off: Wine's msvcrt expands even quoted patterns, which Windows does not, so
// with it on a report would show Wine's expansion instead of the split.
#include "report.h"

extern "C" {
int _dowildcard = 0;
}

int wmain(int argc, wchar_t** argv) {
  report_line("line", GetCommandLineW());
  report_arguments(argc, argv);
  return 0;
}
