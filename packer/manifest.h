// The application manifest linked into every executable, and the rules for
// the assembly name in its identity.
#ifndef VELDOR_PACKER_MANIFEST_H
#define VELDOR_PACKER_MANIFEST_H

#include <filesystem>
#include <string>
#include <string_view>

#include "packed_image.h"

namespace veldor {

// Windows refuses to start a program whose manifest identity name is
// malformed, so names are kept to [A-Za-z0-9._-]+.
bool is_valid_assembly_name(std::string_view name);

// The default name is at most as long as a file name, 255 characters on the
// file systems of both Windows and Linux; a given name has the same bound.
inline constexpr size_t max_assembly_name_length = 255;

// OUT's file name without a trailing ".exe" (any case), each other character
// replaced by '_'. Never empty.
std::string default_assembly_name(const std::filesystem::path& output);

std::string xml_escape(std::string_view text);

// What the manifest says beyond the name and the execution level.
struct ManifestDetails {
  // The identity's version: the file version where one was given.
  std::string version = "1.0.0.0";
  // Per-monitor DPI awareness (v2, falling back to v1, then to the
  // system's on Windows before 10), so that Windows does not scale the
  // program's windows up as a blurred bitmap.
  bool dpi_aware = false;
};

// `execution_level` as the manifest spells it: asInvoker, highestAvailable
// or requireAdministrator.
std::string manifest_xml(std::string_view assembly_name,
                         std::string_view execution_level = "requireAdministrator",
                         const ManifestDetails& details = {});

// The manifest as the executable carries it: resource 1 of type
// RT_MANIFEST, which the loader reads at start.
Resource manifest_resource(std::string_view assembly_name,
                           std::string_view execution_level = "requireAdministrator",
                           const ManifestDetails& details = {});

}  // namespace veldor

#endif  // VELDOR_PACKER_MANIFEST_H
