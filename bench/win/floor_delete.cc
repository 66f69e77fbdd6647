// Floors (d) and (d'): deletes a tree with a plain recursive walk, or with
// SHFileOperationW (FO_DELETE, flags 0x0414) as the launcher does. Only the
// deletion is timed; the harness also sees this program's exit.
//
//   floor_delete walk|shell DIR
#include <wchar.h>

#include "bench_common.h"

#include <shellapi.h>

namespace {

bool delete_walk(const std::wstring& dir) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW((dir + L"\\*").c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, NULL, FIND_FIRST_EX_LARGE_FETCH);
  bool ok = true;
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const wchar_t* name = found.cFileName;
      if (wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0) continue;
      std::wstring path = dir + L"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        ok = delete_walk(path) && ok;
      } else {
        ok = DeleteFileW(path.c_str()) && ok;
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  return RemoveDirectoryW(dir.c_str()) && ok;
}

bool delete_shell(const std::wstring& dir) {
  std::wstring list = dir;
  list.push_back(L'\0');  // the list ends with an empty entry
  SHFILEOPSTRUCTW request = {};
  request.wFunc = FO_DELETE;
  request.pFrom = list.c_str();
  request.pTo = L"";
  request.fFlags = 0x0414;  // FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI
  return SHFileOperationW(&request) == 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 100;
  bool shell = wcscmp(argv[1], L"shell") == 0;
  uint64_t begin = now_100ns();
  bool ok = shell ? delete_shell(argv[2]) : delete_walk(argv[2]);
  uint64_t end = now_100ns();
  Stamps stamps;
  stamps.add("begin", begin);
  stamps.add("end", end);
  stamps.add("gone", GetFileAttributesW(argv[2]) == INVALID_FILE_ATTRIBUTES ? 1 : 0);
  stamps.flush();
  return ok ? 0 : 1;
}
