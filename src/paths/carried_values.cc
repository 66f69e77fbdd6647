/*
 * Checks, makes and takes apart the text values that name a run's folder. The three form checks
 * share one scanner, and is_unpack_dir_name applies them to the pieces of a name, so a folder name
 * and a carried value are held to the same rules. The microseconds it reads out are what
 * run_folder_named_at sets against a creation time. Nothing is kept between calls.
 */
#include "paths/carried_values.h"

#include <string.h>

// Base64url: letters, digits, "-" and "_", nothing a path gives meaning to.
static const wchar_t random_alphabet[] =
    L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

static bool is_ascii_digit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// wcschr also finds the alphabet's terminator, so without the first test L'\0' would pass as a
// member.
static bool is_random_char(wchar_t c) {
  return c != L'\0' && wcschr(random_alphabet, c) != NULL;
}

// `length` characters, each passing `allowed`; 0 for any length above 0.
static bool has_form(const wchar_t* value, size_t length, bool (*allowed)(wchar_t)) {
  size_t i = 0;
  for (; value[i] != L'\0'; ++i) {
    if (!allowed(value[i])) return false;
  }
  return length == 0 ? i > 0 : i == length;
}

bool is_carried_process_id(const wchar_t* value) { return has_form(value, 0, is_ascii_digit); }

bool is_carried_time_us(const wchar_t* value) {
  return has_form(value, time_us_length, is_ascii_digit);
}

bool is_carried_random(const wchar_t* value) {
  return has_form(value, random_text_length, is_random_char);
}

void random_text_from_bytes(const uint8_t bytes[random_byte_count],
                            wchar_t text[random_text_length + 1]) {
  // Two groups of three bytes, then the last two bytes as three characters.
  size_t out = 0;
  for (int i = 0; i < 6; i += 3) {
    uint32_t group = ((uint32_t)bytes[i] << 16) | ((uint32_t)bytes[i + 1] << 8) | bytes[i + 2];
    text[out++] = random_alphabet[(group >> 18) & 63];
    text[out++] = random_alphabet[(group >> 12) & 63];
    text[out++] = random_alphabet[(group >> 6) & 63];
    text[out++] = random_alphabet[group & 63];
  }
  // The 16 bits left split as 6, 6 and 4; the last four are shifted up by two zero bits. Bytes
  // 0x00 0x01 give indexes 0, 0 and 4, "AAE".
  uint32_t tail = ((uint32_t)bytes[6] << 8) | bytes[7];
  text[out++] = random_alphabet[(tail >> 10) & 63];
  text[out++] = random_alphabet[(tail >> 4) & 63];
  text[out++] = random_alphabet[(tail << 2) & 63];
  text[out] = L'\0';
}

// Copies the `length` characters at `text` into `out`; false when longer
// than `capacity` allows.
static bool copy_part(wchar_t* out, const wchar_t* text, size_t length, size_t capacity) {
  if (length >= capacity) return false;
  wmemcpy(out, text, length);
  out[length] = L'\0';
  return true;
}

bool is_unpack_dir_name(const wchar_t* name, RunFolderName* parts) {
  const size_t prefix_length = wcslen(run_folder_prefix);
  if (wcsncmp(name, run_folder_prefix, prefix_length) != 0) return false;
  const wchar_t* id = name + prefix_length;
  const wchar_t* first_bar = wcschr(id, L'_');
  if (first_bar == NULL) return false;
  const wchar_t* time_us = first_bar + 1;
  // Only the first two underscores separate; the random part may hold more of them, being in its
  // alphabet.
  const wchar_t* second_bar = wcschr(time_us, L'_');
  if (second_bar == NULL) return false;
  wchar_t id_text[16], time_text[16];
  if (!copy_part(id_text, id, first_bar - id, 16) ||
      !copy_part(time_text, time_us, second_bar - time_us, 16) ||
      !is_carried_process_id(id_text) || !is_carried_time_us(time_text) ||
      !is_carried_random(second_bar + 1)) {
    return false;
  }
  // At most 15 digits fit id_text, so the sum cannot overflow 64 bits before the range test;
  // 4294967296 is refused. `parts` is written only on success.
  uint64_t value = 0;
  for (const wchar_t* c = id_text; *c != L'\0'; ++c) value = value * 10 + (uint64_t)(*c - L'0');
  if (value > 0xFFFFFFFFull) return false;
  parts->process_id = (uint32_t)value;
  parts->time_us = 0;
  for (const wchar_t* c = time_text; *c != L'\0'; ++c) {
    parts->time_us = parts->time_us * 10 + (uint32_t)(*c - L'0');
  }
  return true;
}

uint64_t run_folder_named_at(uint64_t creation_time, uint32_t time_us) {
  const uint64_t microseconds = creation_time / 10;
  const uint64_t within_second = microseconds % 1000000;
  // Adding a second first keeps the unsigned difference from wrapping: 200000 within the second
  // and a name of 900000 give 300000 back, into the previous second.
  const uint64_t back = (within_second + 1000000 - time_us) % 1000000;
  // A clock that says the folder was made within the first second of 1601
  // leaves no earlier moment: the creation itself stands.
  if (back > microseconds) return creation_time;
  // The 9 picks the microsecond's last 100 ns step. With `back` 0 that can pass the creation,
  // hence the cap: 12345673 named 234567 gives 12345679, and 12345673 is returned.
  const uint64_t named = (microseconds - back) * 10 + 9;
  return named < creation_time ? named : creation_time;
}
