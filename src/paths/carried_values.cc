#include "paths/carried_values.h"

// Base64url: letters, digits, "-" and "_", nothing a path gives meaning to.
static const wchar_t random_alphabet[] =
    L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

static bool is_ascii_digit(wchar_t c) { return c >= L'0' && c <= L'9'; }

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
  uint32_t tail = ((uint32_t)bytes[6] << 8) | bytes[7];
  text[out++] = random_alphabet[(tail >> 10) & 63];
  text[out++] = random_alphabet[(tail >> 4) & 63];
  text[out++] = random_alphabet[(tail << 2) & 63];
  text[out] = L'\0';
}
