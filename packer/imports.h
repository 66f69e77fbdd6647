// The DLLs each packed program and DLL imports, checked against what is
// packed where the loader looks and what Windows itself has: a DLL that is
// neither makes loading fail with "module not found" on the user's machine,
// which the packer can tell the developer about instead.
#ifndef VELDOR_PACKER_IMPORTS_H
#define VELDOR_PACKER_IMPORTS_H

#include <string>
#include <string_view>
#include <vector>

#include "file_list.h"
#include "pe_image.h"

namespace veldor {

// DLL names as the image's tables spell them, in table order.
struct ImportedDlls {
  std::vector<std::string> loaded;   // the import table: needed to load the file
  std::vector<std::string> delayed;  // the delay-import table: loaded at first use
};

// The import and delay-import tables of any PE image (DLL or program, 32 or
// 64 bits). A file that is not a PE image, a kernel driver, or an image with
// a malformed header or table gives no names, never a read outside the
// image or an exception; only a failing read of `image` throws.
ImportedDlls imported_dlls(const ImageBytes& image);

// Whether every Windows has the DLL `name` (an API set included), ignoring
// case. The list (windows_dlls.inc) comes from gen_windows_dlls.pl.
bool is_windows_dll(std::string_view name);

// Whether `name` belongs to the Visual C++ runtime, which a machine has only
// when it was installed.
bool is_visual_cpp_runtime(std::string_view name);

// One warning (without prefix) for each packed PE file and each DLL it
// imports that is neither packed where the loader looks for it (the top of
// APP_DIR, the file's own folder, the main DLL's folder for what every
// start loads, or a DLL of that name every start has loaded) nor part of
// Windows; at most warnings_listed of each kind, then how many more.
// `files` are as collect_files lists them; `main_name` is the main DLL's
// payload name. A file that cannot be read gives no warning: packing reports
// it.
std::vector<std::string> import_warnings(const std::vector<PackEntry>& files,
                                         std::u16string_view main_name);

}  // namespace veldor

#endif  // VELDOR_PACKER_IMPORTS_H
