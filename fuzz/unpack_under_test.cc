// The launcher's unpacker, src/payload/unpack.cc, compiled into this file
// unchanged. Two things differ from the launcher build: its reports that do
// not go through fail() (a line with a path on standard error, then
// exit(2)) are captured and thrown like the others, and the fuzz target can empty its
// process-wide state (the list of known directories, first_file_path)
// between inputs, as a fresh launcher process would have it.
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <string>

#include "driver/bounded_string.h"
#include "driver/fail.h"
#include "launcher_exit.h"
#include "paths/expand_spec.h"
#include "payload/private_dir.h"
#include "payload/stream.h"
#include "payload/unpack.h"
#include "unpack_under_test.h"
#include "win32.h"

namespace {

bool report_pending = false;
std::string reported_format;
std::u16string reported_path;

int unpacker_fprintf(FILE* stream, const char* format, ...) {
  if (stream != stderr || !fuzz::is_unpacker_report(format)) {
    fuzz::violation(std::string("the unpacker printed an undocumented report: ") + format);
  }
  reported_format = format;
  va_list args;
  va_start(args, format);
  const wchar_t* path = va_arg(args, const wchar_t*);
  va_end(args);
  reported_path.clear();
  for (; *path != L'\0'; ++path) reported_path.push_back(static_cast<char16_t>(*path));
  report_pending = true;
  return 0;
}

[[noreturn]] void unpacker_exit(int status) {
  if (!report_pending) fuzz::violation("the unpacker exited without a report");
  report_pending = false;
  throw fuzz::LauncherExit{fuzz::LauncherExit::Kind::report, reported_format, reported_path,
                           status};
}

}  // namespace

#define fprintf unpacker_fprintf
#define exit unpacker_exit
#include "payload/unpack.cc"
#undef exit
#undef fprintf

void reset_unpacker() {
  for (int32_t i = 0; i < created_dir_count; ++i) {
    free(created_dir_cache[i]);
    created_dir_cache[i] = NULL;
  }
  created_dir_count = 0;
  first_file_path[0] = L'\0';
  file_path[0] = L'\0';
  report_pending = false;
}
