// The payload's byte layout, shared by the packer that writes it and the
// launcher that reads it. Constants and byte-order helpers only, so that both
// sides (and the native fuzz and unit builds) use it without Windows or zstd.
//
// Payload:  "JXQ" | one zstd frame | zero padding | trailer
// Trailer:  u64 LE = bytes in front of it (a multiple of 8)
// Nothing here reads the padding or the trailer: the launcher finds the
// payload by its place record and the frame ends itself. The trailer lets
// whatever holds only a payload's last bytes find, read from the end, where
// the payload begins; payload files (--payload-only) carry it and tools
// outside may rely on it, so it stays.
// In the executable the payload is a section of its own (read-only data),
// and a small section of the launcher records where it lies (see below).
// Frame content, the record stream:
//   record* end
//   record = name (UTF-16LE units, >= 1, then a zero unit) | u64 LE size | content
//   end    = a lone zero unit
#ifndef VELDOR_PAYLOAD_FORMAT_H
#define VELDOR_PAYLOAD_FORMAT_H

#include <stddef.h>
#include <stdint.h>

const unsigned char payload_magic[3] = {'J', 'X', 'Q'};
const size_t payload_magic_size = 3;
const size_t payload_trailer_size = 8;
const size_t payload_trailer_alignment = 8;

// The reader keeps a name with its terminating zero in 1024 units.
const size_t record_name_capacity = 1024;
const size_t record_name_max_units = record_name_capacity - 1;
const size_t record_size_field_size = 8;

// The launcher's decoder accepts windows up to this size.
const int payload_max_window_log = 27;

// The place record: the packer writes the payload's RVA and length into the
// launcher's section of this name, which it finds by name alone (the image
// carries no symbols), and the launcher flags, the choices made when packing
// that the launcher acts on. The tag tells a real launcher image from
// anything else; the launcher itself never reads it.
//   tag (8 bytes) | u32 LE payload RVA | u32 LE launcher flags | u64 LE payload length
const char attached_place_section[8] = {'.', 'p', 'a', 'y', 'i', 'n', 'f', 'o'};
const char attached_data_section[8] = {'.', 'p', 'a', 'y', 'l', 'o', 'a', 'd'};
const unsigned char attached_place_tag[8] = {'V', 'L', 'D', 'R', 'P', 'L', 'C', '1'};
const size_t attached_place_rva_offset = 8;
const size_t attached_place_flags_offset = 12;
const size_t attached_place_length_offset = 16;
const size_t attached_place_size = 24;

// Behind the place record, in the same section, the unpack base: the folder
// in which the launcher makes each run's own folder, as a path spec
// (paths/expand_spec.h) of UTF-16LE units ending in a zero unit; all zeros
// for the default, {TEMP}.
const size_t attached_unpack_base_offset = attached_place_size;
const size_t attached_unpack_base_units = 260;

// Then, for a launcher packed with launcher_flag_cache, the payload's
// SHA-256 (over all its bytes, trailer included), which names the folder its
// files are kept in, and that folder's label: the program's name in
// UTF-16LE units ending in a zero unit, so that a user can tell whose folder
// it is. Zeros otherwise.
const size_t attached_payload_hash_offset =
    attached_unpack_base_offset + 2 * attached_unpack_base_units;
const size_t payload_hash_size = 32;
const size_t attached_cache_label_offset = attached_payload_hash_offset + payload_hash_size;
const size_t attached_cache_label_units = 64;
// Then the record stream's length (u64 LE): the bytes the unpack hands out,
// which a progress line counts. Zero from packers that did not write it:
// the line then counts the payload read.
const size_t attached_stream_size_offset = attached_cache_label_offset + 2 * attached_cache_label_units;
// Then, for a program with windows packed with launcher_flag_progress, the
// title of the window a slow unpack shows: the program's name (UTF-16LE
// units ending in a zero unit). All zeros otherwise, or from packers that
// did not write it: the window then takes the executable's file name.
const size_t attached_window_title_offset = attached_stream_size_offset + 8;
const size_t attached_window_title_units = 64;
// Then the name of the environment variable that may name another unpack
// base at each start (--unpack-dir-variable), in UTF-16LE units ending in
// a zero unit; all zeros for none. A name is 1 to 39 ASCII letters, digits
// and underscores, not starting with a digit, and none of the launcher's
// own variables (is_unpack_dir_variable_name): the launcher reads it as it
// reads its own, through a buffer of 40 characters.
const size_t attached_unpack_dir_variable_offset =
    attached_window_title_offset + 2 * attached_window_title_units;
const size_t attached_unpack_dir_variable_units = 40;
const size_t attached_info_size =
    attached_unpack_dir_variable_offset + 2 * attached_unpack_dir_variable_units;

// Launcher flags. A bit not defined here is zero.
// The application gets its arguments as the command line splits them:
// msvcrt's expansion of wildcards in unquoted arguments stays off, as in a
// program built with the compilers' default settings.
const uint32_t launcher_flag_no_wildcards = 1u << 0;
// The files are unpacked once into a folder kept between runs, named by the
// payload's hash, and used again while it holds every file the seal lists.
const uint32_t launcher_flag_cache = 1u << 1;
// An unpack that takes a while shows a line of its progress on a console,
// or for a program with windows a small window.
const uint32_t launcher_flag_progress = 1u << 2;

// The seal, written last into a kept folder: which payload filled it, for
// which executable (the folder is that program's: another one's sweep
// leaves it alone), and every file it wrote with its size. Its name is one
// no packed file may take at the folder's top.
//   "VLDRSEL2" | hash (payload_hash_size bytes)
//   | u16 LE program units | program (UTF-16LE, no zero unit)
//   | u32 LE file count | file*
//   file = u64 LE size | u16 LE name units | name (UTF-16LE, no zero unit)
// The program is the executable's final path as its launcher resolves it.
// Files are in order of their folder, then their name (both compared unit
// by unit), so that each folder's files lie together. A folder sealed in
// the first form ("VLDRSEAL", no program) is not intact for a launcher of
// this form: its next start unpacks once more.
const char16_t cache_seal_name[] = u".veldor-onefile-seal";
const unsigned char cache_seal_magic[8] = {'V', 'L', 'D', 'R', 'S', 'E', 'L', '2'};
const size_t cache_seal_program_offset = sizeof cache_seal_magic + payload_hash_size;
// The header without the program's units.
const size_t cache_seal_header_size = cache_seal_program_offset + 2 + 4;
const size_t cache_seal_max_program_units = 0xFFFF;
const size_t cache_seal_file_header_size = 8 + 2;

// The variables the launcher sets or reads for itself: every name that
// begins with this prefix (those it may take later too), and the one
// outside it. Windows compares names without regard to case.
const char launcher_variable_prefix[] = "VELDOR_ONEFILE_";
const char launcher_argv0_variable[] = "VELDOR_ORIGINAL_ARGV0";

inline char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

// Whether `name` (ASCII) may name the unpack base's variable. Not starting
// with a digit: cmd reads "%1DIR%" as the first argument followed by text.
inline bool is_unpack_dir_variable_name(const char* name) {
  size_t length = 0;
  for (; name[length] != '\0'; ++length) {
    const char c = name[length];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && length > 0) && c != '_') return false;
    if (length + 1 >= attached_unpack_dir_variable_units) return false;
  }
  if (length == 0) return false;
  size_t same_as_prefix = 0;
  while (launcher_variable_prefix[same_as_prefix] != '\0' &&
         ascii_upper(name[same_as_prefix]) == launcher_variable_prefix[same_as_prefix]) {
    ++same_as_prefix;
  }
  if (launcher_variable_prefix[same_as_prefix] == '\0') return false;
  size_t i = 0;
  while (launcher_argv0_variable[i] != '\0' && ascii_upper(name[i]) == launcher_argv0_variable[i]) {
    ++i;
  }
  return !(launcher_argv0_variable[i] == '\0' && name[i] == '\0');
}

// Zero bytes that bring `bytes_before` (header plus frame) to the trailer's
// alignment.
inline uint64_t payload_padding_size(uint64_t bytes_before) {
  return (payload_trailer_alignment - bytes_before % payload_trailer_alignment) %
         payload_trailer_alignment;
}

inline void store_le16(unsigned char* out, uint16_t value) {
  out[0] = (unsigned char)(value & 0xFF);
  out[1] = (unsigned char)(value >> 8);
}

inline void store_le32(unsigned char* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = (unsigned char)(value >> (8 * i));
}

inline uint32_t load_le32(const unsigned char* in) {
  return (uint32_t)in[0] | ((uint32_t)in[1] << 8) | ((uint32_t)in[2] << 16) |
         ((uint32_t)in[3] << 24);
}

inline uint16_t load_le16(const unsigned char* in) {
  return (uint16_t)(in[0] | (in[1] << 8));
}

inline void store_le64(unsigned char* out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out[i] = (unsigned char)(value >> (8 * i));
}

inline uint64_t load_le64(const unsigned char* in) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}

#endif  // VELDOR_PAYLOAD_FORMAT_H
