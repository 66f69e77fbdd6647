// SHA-256 (FIPS 180-4) of a byte stream: the key a launcher packed with
// --cache keeps its unpacked files under. Collision resistance matters
// there, since two payloads of one key would share a folder and one would
// run the other's code.
#ifndef VELDOR_PACKER_SHA256_H
#define VELDOR_PACKER_SHA256_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace veldor {

class Sha256 {
 public:
  using Digest = std::array<unsigned char, 32>;

  void add(const void* data, size_t size);
  // The digest of everything added; the object is spent afterwards.
  Digest finish();

 private:
  void compress(const unsigned char* block);

  uint32_t state_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  unsigned char block_[64] = {};
  size_t block_used_ = 0;
  uint64_t total_bytes_ = 0;
};

}  // namespace veldor

#endif  // VELDOR_PACKER_SHA256_H
