// How a launcher run ends in the fuzz build. The launcher's failure reports
// end the process; here they throw one of these instead, so that the target
// can look at what the run left behind and go on with the next input.
#ifndef VELDOR_FUZZ_LAUNCHER_EXIT_H
#define VELDOR_FUZZ_LAUNCHER_EXIT_H

#include <stdint.h>

#include <string>

#include "base/fail.h"

namespace fuzz {

struct LauncherExit {
  enum class Kind {
    fail,      // fail(failure)
    path,      // fail_path(failure, path)
    os_error,  // fail_os_error(failure, code)
    // wait_for_process_end: the thread stopped for a console event's
    // cleanup (`failure` means nothing).
    stopped,
  };
  Kind kind;
  Failure failure;
  // fail_path: the path (UTF-16 units).
  std::u16string path;
  uint32_t error_code;
};

// Prints the reason and aborts, so that libFuzzer keeps the input.
[[noreturn]] void violation(const std::string& what);

}  // namespace fuzz

#endif  // VELDOR_FUZZ_LAUNCHER_EXIT_H
