// The launcher's failure reports, all in one place. Each writes one line
// beginning "Error, " and ends the process; nothing is returned up the call
// chain.
//
// A report names its message by a `Failure`; fail.cc holds each text once,
// with the stream it goes to. A message with a parameter (a path, a system
// error) always goes to standard error.
#ifndef VELDOR_BASE_FAIL_H
#define VELDOR_BASE_FAIL_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

// fail.cc's table holds a line for each, in this order, up to the last
// (library_entry_missing); the build checks both.
enum class Failure {
  executable_replaced,    // the own executable is written to or swapped
  signal_handler,         // the console control handler cannot be registered
  attached_data_header,   // the payload lacks its magic
  out_of_memory,          // the decoder, its output block or the arguments cannot be had
  damaged_attached_data,  // the payload cannot be decoded
  no_application,         // a child finds no file in the payload
  unpack_dir_variable,    // variable, value, reason: the value is no unpack base
  unpack_dir_exists,      // path: the unpack directory was there already
  unpack_dir_unsafe,      // path: the unpack directory is not the one made
  open_for_writing,       // path: an unpacked file cannot be created
  write_unpacked_file,    // system error: writing an unpacked file
  launch_child,           // system error: CreateProcessW
  load_library,           // system error: the main library does not load
  library_entry_missing,  // the main library has no run_code
};

// The message and a line feed on its stream, exit status 2.
[[noreturn]] void fail(Failure failure);

// The message with `path` in its place, on standard error, exit status 2.
[[noreturn]] void fail_path(Failure failure, const wchar_t* path);

// The message with the system's code and text on standard error, exit
// status 2. `error_code` is read with GetLastError right after the failure.
[[noreturn]] void fail_os_error(Failure failure, uint32_t error_code);

// The message with the variable's `name` (ASCII), its `value` as
// printable_text shows it and `detail`, on standard error, exit status 2.
[[noreturn]] void fail_variable(Failure failure, const char* name, const wchar_t* value,
                                const char* detail);

// `text` as a report shows text it cannot trust: printable ASCII as it is,
// every other unit (controls, which could break or rewrite the line, and
// what a narrow stream may not convert) and '<' as <U+XXXX>; cut with
// "..." where `out` (capacity in wide characters) has no more room.
void printable_text(const wchar_t* text, wchar_t* out, size_t capacity);

// For a thread that must do nothing more while another (a console
// event's) ends the process: waits for that end.
[[noreturn]] void wait_for_process_end();

// A path spec that cannot be expanded, on standard error, then abort.
[[noreturn]] void fail_spec(const wchar_t* spec);

// Has every report below (not fail_spec, which aborts) call `cleanup` once
// after writing its line and before the process ends. Set by the layer that
// can undo what a failing run leaves, the parent's unpack folder: that
// layer sits above this one, so it registers itself.
void set_failure_cleanup(void (*cleanup)());

// Has the next report below (not fail_spec) first call `check`, once: a
// failure found earlier in the run's order on another thread (a file's
// write on a writer thread) reports itself there instead. NULL: none.
void set_earlier_failure_check(void (*check)());

// The system text with its trailing line break cut off, in place.
void trim_line_break(char* text, uint32_t length);

#endif  // VELDOR_BASE_FAIL_H
