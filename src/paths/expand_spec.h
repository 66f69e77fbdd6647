// Path specs: text with placeholders such as {TEMP} or {RANDOM} that stand
// for parts of a path known only at run time. Values that would differ
// between the parent and its child are carried in environment variables, so
// both expand a spec to the same path.
#ifndef VELDOR_PATHS_EXPAND_SPEC_H
#define VELDOR_PATHS_EXPAND_SPEC_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

// Expands `spec` into `output` (capacity in wide characters, terminator
// included). False for an unknown placeholder, a literal that does not fit
// or a folder the system cannot name; `output` then holds what was expanded
// so far. A placeholder value that does not fit aborts, and so does {PROGRAM}
// before wmain has set launcher_argv.
bool expand_spec(wchar_t* output, const wchar_t* spec, size_t capacity);

// The 11-character {RANDOM} text for a given xorshift32 starting value
// (never 0): eight generator steps, their low bytes in base64url.
const size_t random_text_length = 11;
void random_text_from_start(uint32_t start, wchar_t text[random_text_length + 1]);

// The values a parent carries to its child, in the only forms a parent
// writes them: a process id of decimal digits, {TIME_US} of exactly six
// digits, {RANDOM} of exactly eleven characters of its alphabet. Anything
// else did not come from a parent launcher, and would put other text, such
// as "..\", into the directory a child loads its library from.
const size_t time_us_length = 6;
bool is_carried_process_id(const wchar_t* value);
bool is_carried_time_us(const wchar_t* value);
bool is_carried_random(const wchar_t* value);

#endif  // VELDOR_PATHS_EXPAND_SPEC_H
