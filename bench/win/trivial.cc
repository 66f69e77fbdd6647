// A program that does nothing but stamp its entry; built twice, with and
// without an import of shell32, to price that import at start.
#include "bench_common.h"

#ifdef IMPORT_SHELL32
#include <shellapi.h>
// Referenced, so the import stays; never called.
volatile void* keep_import = reinterpret_cast<void*>(&SHFileOperationW);
#endif

int wmain() {
  Stamps stamps;
  stamps.add("entry", now_100ns());
  stamps.add("child_peak", peak_working_set(GetCurrentProcess()));
  stamps.flush();
  return 0;
}
