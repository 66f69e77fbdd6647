// Starting the launcher's own executable as the child, with the user's
// arguments, and passing its exit code through.
#ifndef VELDOR_LAUNCH_LAUNCH_H
#define VELDOR_LAUNCH_LAUNCH_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

// CreateProcessW takes at most 32767 characters with the terminator; a
// longer line is refused on Windows and cut short under Wine, either way not
// the user's arguments.
const size_t command_line_capacity = 32767;

// The command line start_child builds for the child; written and read by
// launch.cc alone, declared here for its tests.
extern wchar_t child_command_line[command_line_capacity];

// Sets the variables the child and the application read and starts the
// child with `argv` (as wmain received it, the first element replaced by the
// module path; `argv` itself is left unchanged), tied to this process.
// Returns a handle of the caller's own to the child (a HANDLE), for the
// sweep and wait_for_child. Aborts when argc < 1.
void* start_child(int argc, wchar_t** argv);

// Waits for the child's end and returns its exit code, its own also when a
// console event ended it (child_process); closes `child`.
uint32_t wait_for_child(void* child);

// Fills child_command_line with the arguments, quoted so that the child's
// runtime splits them back unchanged and expands no wildcard again.
void build_command_line(int count, wchar_t* const* args);

// Appends one argument to child_command_line.
void append_argument(const wchar_t* argument);

#endif  // VELDOR_LAUNCH_LAUNCH_H
