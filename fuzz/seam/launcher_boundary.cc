// Fuzz build only: where the unpacker leaves the code under test. The
// failure reports throw instead of ending the process, so the fuzz target
// can check which report ended a run and what was written before it; the
// path spec expansion, which the unpacker uses for "{HOME}" only, gives the
// fake home directory.
#include <string.h>

#include <string>

#include "base/fail.h"
#include "launcher_exit.h"
#include "paths/expand_spec.h"
#include "seam_paths.h"

namespace {

std::u16string units(const wchar_t* text) {
  std::u16string out;
  for (; *text != L'\0'; ++text) out.push_back(static_cast<char16_t>(*text));
  return out;
}

std::string narrow(const wchar_t* text) {
  std::string out;
  for (; *text != L'\0'; ++text) out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
  return out;
}

void (*earlier_failure_check)() = nullptr;

// As the launcher's reports do: a failure found earlier on another thread
// is reported first.
void report_an_earlier_failure() {
  void (*check)() = earlier_failure_check;
  earlier_failure_check = nullptr;
  if (check != nullptr) check();
}

}  // namespace

void set_earlier_failure_check(void (*check)()) { earlier_failure_check = check; }

void fail(Failure failure) {
  report_an_earlier_failure();
  throw fuzz::LauncherExit{fuzz::LauncherExit::Kind::fail, failure, {}, 0};
}

void fail_path(Failure failure, const wchar_t* path) {
  report_an_earlier_failure();
  throw fuzz::LauncherExit{fuzz::LauncherExit::Kind::path, failure, units(path), 0};
}

void fail_os_error(Failure failure, uint32_t error_code) {
  report_an_earlier_failure();
  throw fuzz::LauncherExit{fuzz::LauncherExit::Kind::os_error, failure, {}, error_code};
}

// The fake expansion below never fails.
void fail_spec(const wchar_t* spec) {
  fuzz::violation("unexpected path spec failure: " + narrow(spec));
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
