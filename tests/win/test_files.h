// Small helpers the Windows tests share: text conversion and scratch
// folders under the temporary folder.
#ifndef VELDOR_TESTS_WIN_TEST_FILES_H
#define VELDOR_TESTS_WIN_TEST_FILES_H

#include <string>

std::string utf8(const std::wstring& text);
std::wstring from_utf8(const std::string& text);

// A new folder under %TEMP% holding sub\data.bin, as an unpacked payload
// would; its name carries `tag`, the process id and a counter.
std::wstring fresh_unpacked_dir(const wchar_t* tag);

// Deletes a folder with everything in it, as the launcher's cleanup does.
void remove_tree(const std::wstring& dir);

// Makes the folder `path` as the launcher makes its own: relative to the
// open folder above it, with the launcher's access list. The handle it is
// held by, or null with `*error` set.
#include "system/file_system.h"
fs_entry make_private_dir(const std::wstring& path, uint32_t* error);

// Makes `link` a junction to the folder `target` (both absolute paths).
// Windows only: Wine makes no junctions.
bool make_junction(const std::wstring& link, const std::wstring& target);

// running_under_wine(), the launcher's own: a test of what only Windows
// does skips under Wine and says so; on Windows it runs (the Windows
// workflow's runner).
#include "base/system_library.h"

#endif  // VELDOR_TESTS_WIN_TEST_FILES_H
