// What Windows makes of the payload's file names: names it refuses or
// silently changes, names it treats as the same file, and paths too long for
// programs without long-path support.
#ifndef VELDOR_PACKER_WINDOWS_NAMES_H
#define VELDOR_PACKER_WINDOWS_NAMES_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "paths/carried_values.h"

namespace veldor {

// Why Windows cannot create a file or folder called `component` under that
// name, or nothing when it can; worded to follow the quoted component.
std::optional<std::string> windows_component_fault(std::u16string_view component);

// CON, PRN, AUX, NUL, COM1-COM9 and LPT1-LPT9 (also with the superscript
// digits ¹²³ Windows treats as 1-3), in any case, alone or with an
// extension, blanks before the dot included: Windows opens the device
// instead of the file. The launcher's rule (payload/windows_names.h).
bool is_reserved_device_name(std::u16string_view component);

// The launcher unpacks below a folder such as
// C:\Users\<20 characters>\AppData\Local\Temp\onefile_<10>_<6>_<11>: a
// typical temporary folder, and the run's folder at its longest.
inline constexpr size_t typical_temp_dir_units = 49;
inline constexpr size_t typical_unpack_dir_units =
    typical_temp_dir_units + run_folder_name_max_length;
// MAX_PATH less its terminating zero.
inline constexpr size_t short_path_limit_units = 259;

// The length in UTF-16 units of `name` joined to a typical unpack folder.
inline size_t typical_unpacked_path_units(const std::u16string& name) {
  return typical_unpack_dir_units + 1 + name.size();
}

}  // namespace veldor

#endif  // VELDOR_PACKER_WINDOWS_NAMES_H
