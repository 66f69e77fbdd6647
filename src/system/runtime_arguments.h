// The C runtime's own split of this process's command line.
#ifndef VELDOR_SYSTEM_RUNTIME_ARGUMENTS_H
#define VELDOR_SYSTEM_RUNTIME_ARGUMENTS_H

#include <wchar.h>

// msvcrt's split of the command line into wide arguments with wildcard
// expansion off, whatever the start-up code did: what a program built with
// the compilers' default settings receives. False when the runtime cannot
// have the memory.
bool split_arguments_unexpanded(int* argc, wchar_t*** argv);

#endif  // VELDOR_SYSTEM_RUNTIME_ARGUMENTS_H
