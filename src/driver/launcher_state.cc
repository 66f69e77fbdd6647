/*
 * Gives the shared state its storage, empty and disarmed at start.
 */
#include "driver/launcher_state.h"

wchar_t target_dir[path_capacity];
std::atomic<bool> cleanup_armed{false};
std::atomic<fs_dir> target_dir_handle{NULL};
int launcher_argc;
wchar_t** launcher_argv;
