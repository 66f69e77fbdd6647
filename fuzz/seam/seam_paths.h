// The fuzz build's home directory and unpack directory. The unpack
// directory lies below home, as the temporary folder usually does, so the
// unpacker's walk up to a known directory ends at the home entry it lists
// first.
#ifndef VELDOR_FUZZ_SEAM_PATHS_H
#define VELDOR_FUZZ_SEAM_PATHS_H

#include <wchar.h>

namespace fuzz {

const wchar_t fake_home_dir[] = L"C:\\Users\\fuzz";
const wchar_t fake_target_dir[] =
    L"C:\\Users\\fuzz\\AppData\\Local\\Temp\\onefile_4312_042137_AbCdEfGhIjK";

}  // namespace fuzz

#endif  // VELDOR_FUZZ_SEAM_PATHS_H
