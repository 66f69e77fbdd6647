// The payload's byte layout, shared by the packer that writes it and the
// launcher that reads it. Constants and byte-order helpers only, so that both
// sides (and the native fuzz and unit builds) use it without Windows or zstd.
//
// Payload:  "JXQ" | one zstd frame | zero padding | trailer
// Trailer:  u64 LE = bytes in front of it (a multiple of 8)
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
