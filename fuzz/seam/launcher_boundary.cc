// Fuzz build only: where the unpacker leaves the code under test. The
// failure reports throw instead of ending the process, so the fuzz target
// can check which report ended a run and what was written before it.
#include <string>

#include "base/fail.h"
#include "launcher_exit.h"

namespace {

std::u16string units(const wchar_t* text) {
  std::u16string out;
  for (; *text != L'\0'; ++text) out.push_back(static_cast<char16_t>(*text));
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

void wait_for_process_end() {
  throw fuzz::LauncherExit{fuzz::LauncherExit::Kind::stopped, Failure::executable_replaced, {}, 0};
}


