// The names Windows will not store as given, over one path component in
// UTF-16 units. The packer refuses them, the launcher refuses them in a
// record, and the fuzzer's file-system model treats them as Windows does;
// all three use these functions so that they cannot disagree. Templates over
// the unit type: wchar_t in the launcher (16 bits there, 32 in the native
// fuzz build), char16_t in the packer and the fuzzer's model.
#ifndef VELDOR_PAYLOAD_WINDOWS_NAMES_H
#define VELDOR_PAYLOAD_WINDOWS_NAMES_H

#include <stddef.h>
#include <stdint.h>

// Control characters and <>:"|?*, which Windows refuses in a name.
template <typename Unit>
inline bool windows_forbidden_unit(Unit unit) {
  uint32_t u = (uint32_t)unit;
  return u < 0x20 || u == '<' || u == '>' || u == ':' || u == '"' || u == '|' || u == '?' ||
         u == '*';
}

// Windows drops a name's trailing dots and blanks, so "a." and "a " would
// be stored as "a".
template <typename Unit>
inline bool windows_drops_trailing(Unit unit) {
  return (uint32_t)unit == '.' || (uint32_t)unit == ' ';
}

// `unit` is the ASCII capital `upper` in either case.
template <typename Unit>
inline bool windows_unit_matches(Unit unit, char upper) {
  uint32_t u = (uint32_t)unit;
  return u == (uint32_t)upper || u == (uint32_t)upper + ('a' - 'A');
}

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9, with the superscripts U+00B9,
// U+00B2 and U+00B3 also read as 1-3, in any ASCII case. Windows looks only
// at the stem, the part before the first dot (or the colon of a stream),
// without its trailing blanks: "nul.txt", "NUL .txt" and "COM1 " all open a
// device instead of a file.
template <typename Unit>
inline bool windows_device_name(const Unit* units, size_t length) {
  size_t stem = 0;
  while (stem < length && (uint32_t)units[stem] != '.' && (uint32_t)units[stem] != ':') ++stem;
  while (stem > 0 && (uint32_t)units[stem - 1] == ' ') --stem;
  if (stem != 3 && stem != 4) return false;
  // The last two take a digit.
  static const char devices[6][4] = {"CON", "PRN", "AUX", "NUL", "COM", "LPT"};
  for (size_t d = 0; d < 6; ++d) {
    if (!windows_unit_matches(units[0], devices[d][0]) ||
        !windows_unit_matches(units[1], devices[d][1]) ||
        !windows_unit_matches(units[2], devices[d][2])) {
      continue;
    }
    if (d < 4) return stem == 3;
    if (stem != 4) return false;
    uint32_t digit = (uint32_t)units[3];
    return (digit >= '1' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
  }
  return false;
}

// Whether Windows stores a file or folder called `units` under exactly that
// name: not empty, no forbidden character, no trailing dot or blank (which
// also rules out "." and ".."), and no device.
template <typename Unit>
inline bool windows_component_is_plain(const Unit* units, size_t length) {
  if (length == 0 || windows_drops_trailing(units[length - 1])) return false;
  for (size_t i = 0; i < length; ++i) {
    if (windows_forbidden_unit(units[i])) return false;
  }
  return !windows_device_name(units, length);
}

#endif  // VELDOR_PAYLOAD_WINDOWS_NAMES_H
