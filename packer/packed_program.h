// What a packed executable says about itself without running it: the
// launcher settings its headers, manifest and place record hold, and where
// its payload lies. Every executable with the launcher's place record
// ("VLDRPLC1") reads; fields a shorter record lacks (written before they
// existed) read as zero, as the launcher reads them.
#ifndef VELDOR_PACKER_PACKED_PROGRAM_H
#define VELDOR_PACKER_PACKED_PROGRAM_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "payload/format.h"
#include "pe_image.h"

namespace veldor {

struct PackedProgram {
  bool windowed = false;
  // The manifest's requestedExecutionLevel; none without a manifest or level.
  std::optional<std::string> execution_level;
  uint32_t flags = 0;
  // The unpack base as packed, placeholders unexpanded; empty for the
  // launcher's default.
  std::u16string unpack_base;
  std::array<unsigned char, payload_hash_size> payload_hash{};
  std::u16string cache_label;
  uint64_t stream_size = 0;  // 0: not recorded
  std::u16string window_title;  // empty: none recorded
  // The record's variable field as it holds it; empty for none.
  std::u16string unpack_dir_variable;
  uint32_t stored_checksum = 0;
  uint64_t checksum_field_offset = 0;
  uint64_t payload_offset = 0;  // in the file
  uint64_t payload_size = 0;

  // The folder the launcher makes its runs' folders in, as it reads the
  // record: the base as packed, or its default.
  std::u16string effective_unpack_base() const;
  // The variable the launcher reads its unpack base from at a start: the
  // field's name when it is one the launcher takes (ASCII), else none.
  std::optional<std::string> effective_unpack_dir_variable() const;
  // The key a kept folder's name ends in: the hash's first half in
  // lowercase hexadecimal.
  std::string kept_key() const;
};

// The launcher flags a launcher of this packer knows.
inline constexpr uint32_t known_launcher_flags =
    launcher_flag_no_wildcards | launcher_flag_cache | launcher_flag_progress;

// Reads `image`'s headers, manifest and place record. Throws ProgramFault with
// the reason, worded to follow the file's quoted name: "is not a Windows
// program: ...", "is not a packed program: ...", "is a launcher with nothing
// packed into it", "is cut short: ...".
PackedProgram read_packed_program(const ImageBytes& image);

}  // namespace veldor

#endif  // VELDOR_PACKER_PACKED_PROGRAM_H
