// A plain program with the launcher's runtime settings: what it reports is
// the argument vector an application started directly would receive.
#include "report.h"

extern "C" {
int _dowildcard = -1;
}

int wmain(int argc, wchar_t** argv) {
  report_arguments(argc, argv);
  return 0;
}
