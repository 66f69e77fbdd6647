// Which unpack base a start uses: the one packed into the executable, or
// the one an environment variable names for a program packed with
// --unpack-dir-variable. Plain inputs and no system calls, so that every
// value a user may set can be tried on it directly.
#ifndef VELDOR_PATHS_UNPACK_BASE_CHOICE_H
#define VELDOR_PATHS_UNPACK_BASE_CHOICE_H

#include <stddef.h>
#include <wchar.h>

// Why a variable's value cannot be the unpack base.
enum class UnpackBaseRefusal {
  none,                      // the value (or the packed base) was taken
  control_character,         // U+0000 to U+001F or U+007F, in no folder's name
  not_absolute,              // neither a drive, a share nor a placeholder first
  unclosed_placeholder,      // a '{' without its '}'
  unknown_placeholder,       // a name none of the placeholders has
  per_run_placeholder,       // {PID}, {RANDOM}, {TIME_US}, {TIME}
  names_file,                // {PROGRAM}: the executable, not a folder
  placeholder_not_at_start,  // a placeholder after the first character
  too_long,                  // more than unpack_base_max_length characters
};

// The longest unpack base, in characters: what the executable holds for
// the packed one, so a value leads to no path a packed base could not.
const size_t unpack_base_max_length = 259;

// The unpack base for this start, placeholders unexpanded, in `chosen` (capacity in
// wide characters, terminator included; more than unpack_base_max_length).
// It is `packed` unless the program names a variable (`variable_name`
// neither NULL nor empty), the process does not run elevated (an elevated
// process's environment is the user's without elevation to set) and
// `value`, the variable's, is neither NULL nor empty: then it is the value
// without trailing separators, when it keeps the rules --unpack-dir keeps
// when packing. A value that does not leaves `chosen` empty and gives the
// reason. Aborts when `packed` or the longest value does not fit `chosen`.
UnpackBaseRefusal choose_unpack_base(const wchar_t* packed, const char* variable_name,
                                     const wchar_t* value, bool elevated, wchar_t* chosen,
                                     size_t capacity);

// Why the value is no unpack base, as the failure's line ends.
const char* unpack_base_refusal_text(UnpackBaseRefusal refusal);

#endif  // VELDOR_PATHS_UNPACK_BASE_CHOICE_H
