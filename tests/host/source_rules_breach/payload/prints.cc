// A launcher source that reports a failure on its own: the source rules
// must refuse it.
#include <stdio.h>
#include <stdlib.h>

void give_up(const wchar_t* path) {
  fprintf(stderr, "Error, something about '%ls'.\n", path);
  exit(2);
}
