/*
 * Defines the launcher's shared state, all of it zero, null or false until written.
 */
#include "state/launcher_state.h"

int launcher_argc;
wchar_t** launcher_argv;
wchar_t target_dir[path_capacity];
wchar_t kept_dir[path_capacity];
std::atomic<fs_entry> target_dir_handle{NULL};
FsIdentity target_dir_identity;
std::atomic<bool> target_dir_made{false};
std::atomic<bool> cleanup_armed{false};
// Stays empty when the payload holds no records.
wchar_t main_library_path[path_capacity];
std::atomic<void*> child_process{NULL};
std::atomic<bool> child_launched{false};
