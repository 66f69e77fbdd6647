#include "paths/unpack_base_choice.h"

#include <stdlib.h>
#include <string.h>

#include "base/bounded_string.h"
#include "paths/spec_placeholders.h"

static const size_t placeholder_count = sizeof spec_placeholders / sizeof spec_placeholders[0];

// The placeholder whose name is the `length` units at `name`, compared
// without regard to case as the expansion compares them; NULL for none.
static const SpecPlaceholder* placeholder_named(const wchar_t* name, size_t length) {
  for (size_t i = 0; i < placeholder_count; ++i) {
    const char* known = spec_placeholders[i].name;
    if (strlen(known) != length) continue;
    size_t same = 0;
    while (same < length) {
      wchar_t unit = name[same];
      if (unit >= L'a' && unit <= L'z') unit = (wchar_t)(unit - L'a' + L'A');
      if (unit != (wchar_t)known[same]) break;
      ++same;
    }
    if (same == length) return &spec_placeholders[i];
  }
  return NULL;
}

// The placeholders of `value`: each one known, the same for every run, a
// folder, and only at the start, since each stands for a whole path.
static UnpackBaseRefusal check_placeholders(const wchar_t* value) {
  for (const wchar_t* open = wcschr(value, L'{'); open != NULL; open = wcschr(open + 1, L'{')) {
    const wchar_t* close = wcschr(open, L'}');
    if (close == NULL) return UnpackBaseRefusal::unclosed_placeholder;
    const SpecPlaceholder* found = placeholder_named(open + 1, (size_t)(close - open - 1));
    if (found == NULL) return UnpackBaseRefusal::unknown_placeholder;
    if (found->per_run) return UnpackBaseRefusal::per_run_placeholder;
    if (found->names_file) return UnpackBaseRefusal::names_file;
    if (open != value) return UnpackBaseRefusal::placeholder_not_at_start;
  }
  return UnpackBaseRefusal::none;
}

// No folder's name holds one, and a report that printed the path as it is
// would let the value break or rewrite its line.
static bool has_control_character(const wchar_t* value) {
  for (const wchar_t* c = value; *c != L'\0'; ++c) {
    if (*c < 0x20 || *c == 0x7F) return true;
  }
  return false;
}

static bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// A drive ("C:\" or "C:/"), a share ("\\"), or a placeholder, which the
// check above has found to be a whole path's: never relative to the
// current folder, which whoever starts the program chooses.
static bool is_absolute(const wchar_t* value) {
  bool letter = (value[0] >= L'A' && value[0] <= L'Z') || (value[0] >= L'a' && value[0] <= L'z');
  bool drive = letter && value[1] == L':' && is_separator(value[2]);
  bool share = value[0] == L'\\' && value[1] == L'\\';
  return drive || share || value[0] == L'{';
}

UnpackBaseRefusal choose_unpack_base(const wchar_t* packed, const char* variable_name,
                                     const wchar_t* value, bool elevated, wchar_t* chosen,
                                     size_t capacity) {
  if (capacity <= unpack_base_max_length) abort();
  bool use_value = variable_name != NULL && variable_name[0] != '\0' && !elevated &&
                   value != NULL && value[0] != L'\0';
  if (!use_value) {
    copy_wide_bounded(chosen, packed, capacity);
    return UnpackBaseRefusal::none;
  }
  chosen[0] = L'\0';
  if (has_control_character(value)) return UnpackBaseRefusal::control_character;
  UnpackBaseRefusal refusal = check_placeholders(value);
  if (refusal != UnpackBaseRefusal::none) return refusal;
  if (!is_absolute(value)) return UnpackBaseRefusal::not_absolute;
  // The run's folder follows after one separator of its own.
  size_t length = wcslen(value);
  while (length > 1 && is_separator(value[length - 1])) --length;
  if (length > unpack_base_max_length) return UnpackBaseRefusal::too_long;
  wmemcpy(chosen, value, length);
  chosen[length] = L'\0';
  return UnpackBaseRefusal::none;
}

static_assert(unpack_base_max_length == 259, "the too-long text names the length");

const char* unpack_base_refusal_text(UnpackBaseRefusal refusal) {
  switch (refusal) {
    case UnpackBaseRefusal::none:
      break;
    case UnpackBaseRefusal::control_character:
      return "it holds a control character, which no folder's name may hold";
    case UnpackBaseRefusal::not_absolute:
      return "a relative folder would depend on the current one; begin it with a drive, "
             "a share or a placeholder such as {TEMP}";
    case UnpackBaseRefusal::unclosed_placeholder:
      return "it has a '{' without its '}'";
    case UnpackBaseRefusal::unknown_placeholder:
      return "it holds an unknown placeholder (known: {TEMP}, {HOME}, {CACHE_DIR}, "
             "{PROGRAM_DIR}, {PROGRAM_BASE})";
    case UnpackBaseRefusal::per_run_placeholder:
      return "its placeholder differs from run to run, and the folder must be the same for "
             "every run";
    case UnpackBaseRefusal::names_file:
      return "{PROGRAM} is the executable file itself, not a folder (its folder is "
             "{PROGRAM_DIR})";
    case UnpackBaseRefusal::placeholder_not_at_start:
      return "a placeholder stands for a whole path, so it can only begin the folder";
    case UnpackBaseRefusal::too_long:
      return "it is longer than 259 characters";
  }
  return "";
}
