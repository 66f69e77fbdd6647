// Reading and writing the environment variables through which a parent
// launcher, its child and the application learn about each other. Names are
// ASCII constants of the launcher.
#ifndef VELDOR_BASE_ENV_H
#define VELDOR_BASE_ENV_H

#include <wchar.h>

// Capacities, terminator included: names of at most 39 characters, and the
// longest value Windows allows for one variable.
const size_t env_name_capacity = 40;
const size_t env_value_capacity = 32768;

// A heap copy of the value (the caller owns it), or NULL when the variable
// is unset, empty, too long, or the copy fails: callers treat all as unset.
wchar_t* env_get(const char* name);

// Sets the variable, or removes it when `value` is NULL. Failures are
// ignored: nothing the launcher does depends on them.
void env_set(const char* name, const wchar_t* value);

#endif  // VELDOR_BASE_ENV_H
