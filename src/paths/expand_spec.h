// Path specs: text with placeholders such as {TEMP} or {RANDOM} that stand
// for parts of a path known only at run time. Values that would differ
// between the parent and its child are carried in environment variables, so
// both expand a spec to the same path.
#ifndef VELDOR_PATHS_EXPAND_SPEC_H
#define VELDOR_PATHS_EXPAND_SPEC_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#include "paths/carried_values.h"

// Expands `spec` into `output` (capacity in wide characters, terminator
// included). False for an unknown placeholder, a literal that does not fit
// or a folder the system cannot name; `output` then holds what was expanded
// so far. A placeholder value that does not fit aborts, and so does {PROGRAM}
// before wmain has set launcher_argv.
bool expand_spec(wchar_t* output, const wchar_t* spec, size_t capacity);

#endif  // VELDOR_PATHS_EXPAND_SPEC_H
