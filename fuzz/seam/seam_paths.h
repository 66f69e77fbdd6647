// The fuzz build's unpack directory, in a temporary folder below a home
// directory, as a user's usually is.
#ifndef VELDOR_FUZZ_SEAM_PATHS_H
#define VELDOR_FUZZ_SEAM_PATHS_H

#include <wchar.h>

namespace fuzz {

const wchar_t fake_target_dir[] =
    L"C:\\Users\\fuzz\\AppData\\Local\\Temp\\onefile_4312_042137_AbCdEfGhIjK";

}  // namespace fuzz

#endif  // VELDOR_FUZZ_SEAM_PATHS_H
