// The values a parent carries to its child (and writes into the unpack
// folder's name), in the only forms a parent writes them: a process id of
// decimal digits, {TIME_US} of exactly six digits, {RANDOM} of exactly
// eleven characters of its alphabet. Anything else did not come from a
// parent launcher, and would put other text, such as "..\", into the
// directory a child loads its library from. No system calls here.
#ifndef VELDOR_PATHS_CARRIED_VALUES_H
#define VELDOR_PATHS_CARRIED_VALUES_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

const size_t time_us_length = 6;
bool is_carried_process_id(const wchar_t* value);
bool is_carried_time_us(const wchar_t* value);
bool is_carried_random(const wchar_t* value);

// The 11-character {RANDOM} text of 8 random bytes (64 bits), in base64url
// without padding.
const size_t random_text_length = 11;
const size_t random_byte_count = 8;
void random_text_from_bytes(const uint8_t bytes[random_byte_count],
                            wchar_t text[random_text_length + 1]);

#endif  // VELDOR_PATHS_CARRIED_VALUES_H
