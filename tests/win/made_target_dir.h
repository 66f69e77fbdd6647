// Tests that run the parent's cleanup on a folder they made themselves: the
// cleanup removes only the folder whose identity the parent recorded when it
// made it, so the test records it the same way.
#ifndef VELDOR_TESTS_WIN_MADE_TARGET_DIR_H
#define VELDOR_TESTS_WIN_MADE_TARGET_DIR_H

#include <wchar.h>

#include <string>

#include "state/launcher_state.h"
#include "system/file_system.h"

// target_dir := `dir`, taken as the folder this process made; false when
// `dir` cannot be opened.
inline bool take_as_made_target_dir(const std::wstring& dir) {
  // A folder an earlier test left held is not this one.
  fs_entry held = target_dir_handle.exchange(nullptr);
  if (held != nullptr) fs_close_entry(held);
  wcscpy(target_dir, dir.c_str());
  uint32_t error = fs_error_none;
  fs_entry entry = fs_open(dir.c_str(), FsOpen::look, &error);
  if (entry == nullptr) return false;
  bool read = fs_entry_identity(entry, &target_dir_identity) == fs_error_none;
  fs_close_entry(entry);
  target_dir_made = read;
  return read;
}

#endif  // VELDOR_TESTS_WIN_MADE_TARGET_DIR_H
