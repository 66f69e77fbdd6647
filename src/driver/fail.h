// The launcher's failure reports. Each writes one line beginning "Error, "
// and ends the process; nothing is returned up the call chain, and no
// failure path removes the unpack directory.
#ifndef VELDOR_DRIVER_FAIL_H
#define VELDOR_DRIVER_FAIL_H

#include <stdint.h>
#include <wchar.h>

// The message and a line feed on standard output, exit status 2.
[[noreturn]] void fail(const char* message);

// A path spec that cannot be expanded, on standard error, then abort.
[[noreturn]] void fail_spec(const wchar_t* spec);

// The message with the system's code and text on standard error, exit
// status 2. `error_code` is read with GetLastError right after the failure.
[[noreturn]] void fail_os_error(const char* message, uint32_t error_code);

// The system text with its trailing line break cut off, in place.
void trim_line_break(char* text, uint32_t length);

#endif  // VELDOR_DRIVER_FAIL_H
