/*
 * Converts text between UTF-16 and UTF-8, and builds and removes the scratch folders, junctions
 * and private folders that tests work on. The conversions measure first and then fill a string of
 * exactly that size. Removal walks a tree depth first, since Windows deletes a directory only once
 * it is empty, and treats a link as a leaf. Apart from the counter behind the scratch folder
 * names, no state is kept between calls.
 */
#include "test_files.h"

#include "win32.h"

#include <shellapi.h>
#include <winioctl.h>
#include <string.h>

#include <vector>

std::string utf8(const std::wstring& text) {
  if (text.empty()) return "";
  // The explicit length keeps a terminator out of the count. Empty text has returned by now
  // because the API rejects a length of 0.
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), NULL, 0, NULL, NULL);
  std::string narrow(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), &narrow[0], size, NULL, NULL);
  return narrow;
}

std::wstring from_utf8(const std::string& text) {
  if (text.empty()) return L"";
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), NULL, 0);
  std::wstring wide(size, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), &wide[0], size);
  return wide;
}

std::wstring fresh_unpacked_dir(const wchar_t* tag) {
  static int counter = 0;
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // The process id separates test processes running at once, the counter separates calls within
  // one.
  std::wstring dir = std::wstring(temp) + L"veldor_" + tag + L"_" +
                     std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(++counter);
  CreateDirectoryW(dir.c_str(), NULL);
  CreateDirectoryW((dir + L"\\sub").c_str(), NULL);
  HANDLE file = CreateFileW((dir + L"\\sub\\data.bin").c_str(), GENERIC_WRITE, 0, NULL,
                            CREATE_ALWAYS, 0, NULL);
  CloseHandle(file);
  return dir;
}

// Through the extended form, so that trees deeper than MAX_PATH (which the
// tests of long names make) go too; links are removed, never followed.
static void remove_long_tree(const std::wstring& dir) {
  const DWORD attributes = GetFileAttributesW(dir.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    // DeleteFileW refuses a read-only file, so the attribute is cleared first.
    SetFileAttributesW(dir.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(dir.c_str());
    return;
  }
  // Must come before the listing: enumerating a junction would list, and then delete, the contents
  // of its target.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    RemoveDirectoryW(dir.c_str());
    return;
  }
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW((dir + L"\\*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = dir + L"\\" + name;
      remove_long_tree(path);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
  }
  RemoveDirectoryW(dir.c_str());
}

void remove_tree(const std::wstring& dir) {
  // The prefix turns off path normalization, so `dir` has to be absolute and written with
  // backslashes.
  remove_long_tree(dir.rfind(L"\\\\?\\", 0) == 0 ? dir : L"\\\\?\\" + dir);
}

bool make_junction(const std::wstring& link, const std::wstring& target) {
  if (!CreateDirectoryW(link.c_str(), NULL)) return false;
  HANDLE dir = CreateFileW(link.c_str(), GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
  if (dir == INVALID_HANDLE_VALUE) return false;
  const std::wstring substitute = L"\\??\\" + target;
  const size_t substitute_bytes = substitute.size() * 2;
  const size_t print_bytes = target.size() * 2;
  // Both names end in a two-byte null that their lengths leave out. For target C:\t: 16 + 2 + 8 +
  // 2 = 28, so the buffer takes 44 bytes.
  const size_t path_bytes = substitute_bytes + 2 + print_bytes + 2;
  // Tag, data length, reserved; then the four offsets and lengths.
  std::vector<unsigned char> data(16 + path_bytes, 0);
  const auto put16 = [&](size_t at, size_t value) {
    data[at] = (unsigned char)(value & 0xFF);
    data[at + 1] = (unsigned char)(value >> 8);
  };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  memcpy(&data[0], &tag, sizeof tag);
  // Counts what follows the 8-byte header: 36 for C:\t. The substitute offset at byte 8 stays 0.
  put16(4, 8 + path_bytes);
  put16(10, substitute_bytes);
  put16(12, substitute_bytes + 2);
  put16(14, print_bytes);
  memcpy(&data[16], substitute.data(), substitute_bytes);
  memcpy(&data[16 + substitute_bytes + 2], target.data(), print_bytes);
  DWORD returned = 0;
  const BOOL made = DeviceIoControl(dir, FSCTL_SET_REPARSE_POINT, data.data(), (DWORD)data.size(),
                                    NULL, 0, &returned, NULL);
  CloseHandle(dir);
  return made != FALSE;
}

fs_entry make_private_dir(const std::wstring& path, uint32_t* error) {
  size_t last = path.rfind(L'\\');
  if (last == std::wstring::npos) {
    *error = ERROR_INVALID_NAME;
    return NULL;
  }
  // For C:\x the separator is at 2, and the root keeps its backslash, as C: alone means the
  // drive's current directory.
  std::wstring folder = path.substr(0, last == 2 ? 3 : last);
  fs_entry parent = fs_open(folder.c_str(), FsOpen::look, error);
  if (parent == NULL) return NULL;
  fs_entry made = fs_create_private_dir(parent, path.substr(last + 1).c_str(), false, error);
  fs_close_entry(parent);
  return made;
}
