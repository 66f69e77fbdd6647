// Fuzz build only: the launcher's failure reports, its path spec expansion
// and its private directory, replaced. A report throws instead of ending
// the process, so the fuzz target can check the message and what was
// written before it; the unpacker expands nothing but "{HOME}"; the private
// directory is made on the fake file system (private_dir.cc asks the
// system for the process token).
#include <string.h>

#include <string>

#include "driver/fail.h"
#include "fake_win32.h"
#include "launcher_exit.h"
#include "paths/expand_spec.h"
#include "payload/private_dir.h"
#include "seam_paths.h"

namespace {

std::string narrow(const wchar_t* text) {
  std::string out;
  for (; *text != L'\0'; ++text) out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
  return out;
}

}  // namespace

void fail(const char* message) {
  throw fuzz::LauncherExit{fuzz::LauncherExit::Kind::fail, message, {}, 2};
}

void fail_spec(const wchar_t* spec) {
  throw fuzz::LauncherExit{fuzz::LauncherExit::Kind::spec, narrow(spec), {}, 134};
}

void fail_os_error(const char* message, uint32_t error_code) {
  throw fuzz::LauncherExit{fuzz::LauncherExit::Kind::os_error,
                           std::string(message) + " (" + std::to_string(error_code) + ")", {}, 2};
}

bool expand_spec(wchar_t* output, const wchar_t* spec, size_t capacity) {
  if (wcscmp(spec, L"{HOME}") != 0) {
    fuzz::violation("the unpacker expanded another spec than {HOME}: " + narrow(spec));
  }
  size_t length = wcslen(fuzz::fake_home_dir);
  if (length >= capacity) return false;
  wmemcpy(output, fuzz::fake_home_dir, length + 1);
  return true;
}

bool create_private_dir(const wchar_t* path) { return fuzz::create_private_directory(path); }

void* private_dir_descriptor() {
  static int descriptor;
  return &descriptor;
}
