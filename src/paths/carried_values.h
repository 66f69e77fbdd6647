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

// The run's own folder, made in the unpack base, is named by these values:
// "onefile_<process id>_<six digits>_<eleven base64url characters>", a name
// no other run has. The path spec that makes it (paths/expand_spec.h):
const wchar_t run_folder_prefix[] = L"onefile_";
const wchar_t run_folder_spec[] = L"\\onefile_{PID}_{TIME_US}_{RANDOM}";
// Its longest form: a process id of at most ten digits.
const size_t run_folder_name_max_length =
    sizeof run_folder_prefix / sizeof(wchar_t) - 1 + 10 + 1 + time_us_length + 1 +
    random_text_length;

// What a run's folder's name carries: the parent's process id, and the
// microseconds within the second at which the parent named it.
struct RunFolderName {
  uint32_t process_id;
  uint32_t time_us;
};

// Whether `name` has the shape of a run's folder, and what it carries.
bool is_unpack_dir_name(const wchar_t* name, RunFolderName* parts);

// When a run's folder made at `creation_time` (100 ns since 1601) was named,
// by the name's microseconds: the latest moment at or before the folder's
// creation that lies in such a microsecond. A parent names its folder
// before it makes it, so its own start always lies before this moment.
uint64_t run_folder_named_at(uint64_t creation_time, uint32_t time_us);

#endif  // VELDOR_PATHS_CARRIED_VALUES_H
