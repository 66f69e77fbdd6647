#include "driver/launcher_state.h"

wchar_t target_dir[path_capacity];
std::atomic<bool> cleanup_armed{false};
int launcher_argc;
wchar_t** launcher_argv;
