// Little-endian fields in byte strings, for the parts of an executable the
// packer reads and writes (headers, resources): payload/format.h's helpers
// on std::string; and the big-endian one a PNG icon's header holds. Every
// caller has checked that the field lies inside.
#ifndef VELDOR_PACKER_BYTE_ORDER_H
#define VELDOR_PACKER_BYTE_ORDER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "payload/format.h"

namespace veldor {

inline uint16_t get_le16(std::string_view bytes, size_t at) {
  return load_le16(reinterpret_cast<const unsigned char*>(bytes.data() + at));
}
inline uint32_t get_le32(std::string_view bytes, size_t at) {
  return load_le32(reinterpret_cast<const unsigned char*>(bytes.data() + at));
}
inline uint32_t get_be32(std::string_view bytes, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
  return v;
}
inline void put_le16(std::string& bytes, size_t at, uint16_t value) {
  store_le16(reinterpret_cast<unsigned char*>(&bytes[at]), value);
}
inline void put_le32(std::string& bytes, size_t at, uint32_t value) {
  store_le32(reinterpret_cast<unsigned char*>(&bytes[at]), value);
}
inline void put_le64(std::string& bytes, size_t at, uint64_t value) {
  store_le64(reinterpret_cast<unsigned char*>(&bytes[at]), value);
}
inline void append_le16(std::string& bytes, uint16_t value) {
  bytes.resize(bytes.size() + 2);
  put_le16(bytes, bytes.size() - 2, value);
}
inline void append_le32(std::string& bytes, uint32_t value) {
  bytes.resize(bytes.size() + 4);
  put_le32(bytes, bytes.size() - 4, value);
}

}  // namespace veldor

#endif  // VELDOR_PACKER_BYTE_ORDER_H
