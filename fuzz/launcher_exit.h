// How a launcher run ends in the fuzz build. The launcher's failure paths end
// the process; here they throw one of these instead, so that the target can
// look at what the run left behind and go on with the next input.
#ifndef VELDOR_FUZZ_LAUNCHER_EXIT_H
#define VELDOR_FUZZ_LAUNCHER_EXIT_H

#include <string>

namespace fuzz {

struct LauncherExit {
  enum class Kind {
    fail,           // fail(message): the payload's own failures
    report,         // a line with a path on standard error, then exit: the
                    // unpacker's open failure and its refusal of an
                    // existing unpack directory
    os_error,       // fail_os_error(message, code)
    spec,           // fail_spec(spec)
  };
  Kind kind;
  std::string message;
  // A report's format and path (UTF-16 units).
  std::u16string path;
  int status;
};

// The unpacker's reports with a path, as printf formats.
const char open_failed_format[] = "Error, failed to open '%ls' for writing.\n";
const char target_exists_format[] =
    "Error, unpack directory '%ls' exists already and is not reused.\n";

inline bool is_unpacker_report(const std::string& format) {
  return format == open_failed_format || format == target_exists_format;
}

// Prints the reason and aborts, so that libFuzzer keeps the input.
[[noreturn]] void violation(const std::string& what);

}  // namespace fuzz

#endif  // VELDOR_FUZZ_LAUNCHER_EXIT_H
