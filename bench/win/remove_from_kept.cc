// Readies a repair start: removes one file from the kept folder, so that
// the next start finds the folder incomplete. Fails when the file is not
// there, since the start after it would then measure no repair.
//
//   remove_from_kept DIR NAME
// DIR may be a pattern that matches one folder; NAME is a path below it.
#include "bench_common.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 100;
  std::wstring path = only_match(argv[1]) + L"\\" + argv[2];
  return DeleteFileW(path.c_str()) ? 0 : 1;
}
