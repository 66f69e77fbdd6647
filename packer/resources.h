// The resources a user can give a packed executable besides its manifest:
// an icon and version information, as Explorer reads them.
#ifndef VELDOR_PACKER_RESOURCES_H
#define VELDOR_PACKER_RESOURCES_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "packed_image.h"

namespace veldor {

inline constexpr uint16_t resource_type_icon = 3;
inline constexpr uint16_t resource_type_group_icon = 14;
inline constexpr uint16_t resource_type_version = 16;

// An .ico holds at most 65535 images, each of a few MiB at most.
inline constexpr uint64_t max_icon_file_size = uint64_t{64} << 20;

// Every image of an .ico file as an icon resource (ids 1, 2, ...), plus the
// group that lists them (id 1), which is what Explorer shows. Throws
// PackError naming `shown_as` for a file that is not an icon file or is cut
// short, and naming the image for one that is not the PNG or bitmap of the
// size the directory says.
std::vector<Resource> icon_resources(std::string_view ico, const std::string& shown_as);

using FourPartVersion = std::array<uint16_t, 4>;

// "A.B.C.D", each part 0-65535; throws UsageError naming `option` otherwise.
FourPartVersion parse_version(const std::string& text, const std::string& option);

// The keys of a version resource's string table that Explorer and the
// version API know.
const std::vector<std::string>& version_string_keys();

struct VersionInfo {
  std::optional<FourPartVersion> file_version;
  std::optional<FourPartVersion> product_version;
  // In the order given; keys from version_string_keys(), values UTF-8.
  std::vector<std::pair<std::string, std::string>> strings;
};

// The version resource (id 1): the fixed file information, one string table
// for language 0409 with code page 04B0 (UTF-16), and the translation that
// names that table. A version given as a number and not as a string also
// goes into the table, as Explorer shows the strings. Without a product
// version, the file version is the product version too.
Resource version_resource(const VersionInfo& info);

}  // namespace veldor

#endif  // VELDOR_PACKER_RESOURCES_H
