// The packed executable: a copy of the launcher stub (a finished Windows
// image without a payload) with the resources and the payload attached as
// sections of their own, its headers fixed to match. No linker, no tools:
// the same inputs give the same bytes on every host.
#ifndef VELDOR_PACKER_PACKED_IMAGE_H
#define VELDOR_PACKER_PACKED_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "file_io.h"

namespace veldor {

// A resource named by numbers only, which is all a packed executable needs.
struct Resource {
  uint16_t type = 0;
  uint16_t id = 0;
  uint16_t language = 0;
  std::string data;
};

inline constexpr uint16_t resource_type_manifest = 24;
inline constexpr uint16_t language_en_us = 0x0409;

// The bytes of a resource section holding `resources`, laid out to be loaded
// at `section_rva` (data entries hold RVAs). Throws PackError for two
// resources with the same type, id and language.
std::string resource_section(std::vector<Resource> resources, uint32_t section_rva);

// The image checksum the loader checks for drivers and signing tools
// expect: the file's 16-bit little-endian words summed with end-around
// carry, the checksum field itself counted as zero, plus the file's length.
// Parts may be added in any order, each byte once.
class PeChecksum {
 public:
  void add(uint64_t file_offset, const void* data, size_t size);
  uint32_t value(uint64_t file_length) const;

 private:
  uint64_t sum_ = 0;
};

// The Windows subsystem the executable declares: a console program, or one
// with windows, for which Windows opens no console.
enum class Subsystem { console, windows };

// What the launcher is told beside the payload's place (payload/format.h):
// its flags, the folder it unpacks in (placeholders unexpanded; empty: {TEMP}), the
// variable that may name another at a start (empty: none) and, with
// launcher_flag_cache, the label of the folder it keeps (the payload's
// hash is worked out as it is written).
struct LauncherSettings {
  uint32_t flags = 0;
  std::u16string unpack_base;
  std::u16string cache_label;
  // The record stream's length, for the launcher's progress line; 0 when
  // not known (a payload given as it is).
  uint64_t stream_size = 0;
  // The title of the window a slow unpack of a program with windows shows;
  // cut to what the launcher holds.
  std::u16string window_title;
  // A name is_unpack_dir_variable_name takes (ASCII, so one unit a
  // character), or empty.
  std::u16string unpack_dir_variable = {};
};

// Writes the executable to `out`, which must be empty: the stub, a resource
// section, then the payload that `write_payload` writes (returning its
// length), and at the end the stub's headers and place record, fixed; the
// place record carries `launcher`.
// Returns the executable's length. Throws PackError, saying what is wrong,
// before writing anything for a stub veldor-pack cannot extend: not a PE32+
// x86-64 console image, no place record or one already filled, sections or
// resources already attached, a signature, bytes behind the last section,
// or no room for two more section headers. Stops with PackError as soon as
// the payload passes what an image of `max_image_size` bytes holds (the
// format's 4 GiB; tests lower it).
uint64_t write_packed_image(std::string_view stub, const std::vector<Resource>& resources,
                            const std::function<uint64_t(ByteSink&)>& write_payload,
                            SeekableSink& out, Subsystem subsystem = Subsystem::console,
                            const LauncherSettings& launcher = {},
                            uint64_t max_image_size = std::numeric_limits<uint32_t>::max());

// The stub carried inside veldor-pack, linked when veldor-pack was built
// (embedded_stub.cc).
std::string_view embedded_stub();

// Checks the stub, then writes the executable to `output`, which is replaced
// only on success. Returns its length.
uint64_t build_executable(std::string_view stub, const std::vector<Resource>& resources,
                          const std::function<uint64_t(ByteSink&)>& write_payload,
                          const std::filesystem::path& output,
                          Subsystem subsystem = Subsystem::console,
                          const LauncherSettings& launcher = {});

}  // namespace veldor

#endif  // VELDOR_PACKER_PACKED_IMAGE_H
