// Floor (e): what a start from a kept folder must do at the least to know
// the folder is whole: list it depth first and compare each file's size
// with the expected one. Reading the expected list is not timed. Fails when
// a listed file is missing or has another size; files the list does not
// name (the seal) are passed over.
//
//   floor_list DIR SIZES
// DIR may be a pattern that matches one folder (a kept folder's name holds
// the payload's hash); SIZES has per line a path below DIR, a tab and the
// file's size in bytes.
#include <stdlib.h>
#include <wchar.h>

#include <unordered_map>
#include <vector>

#include "bench_common.h"

namespace {

typedef std::unordered_map<std::wstring, uint64_t> Sizes;

Sizes read_sizes(const std::wstring& path) {
  Sizes sizes;
  for (const std::string& line : split(read_whole_file(path), '\n')) {
    if (line.empty()) continue;
    std::vector<std::string> fields = split(line, '\t');
    if (fields.size() != 2) exit(101);
    sizes[widen(fields[0])] = strtoull(fields[1].c_str(), NULL, 10);
  }
  return sizes;
}

struct Walk {
  const Sizes& expected;
  size_t matched = 0;
  bool sizes_match = true;
};

void list(const std::wstring& dir, const std::wstring& below, Walk& walk) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW((dir + L"\\*").c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, NULL, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const wchar_t* name = found.cFileName;
    if (wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0) continue;
    std::wstring path = below.empty() ? std::wstring(name) : below + L"\\" + name;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      list(dir + L"\\" + name, path, walk);
      continue;
    }
    Sizes::const_iterator expected = walk.expected.find(path);
    if (expected == walk.expected.end()) continue;
    uint64_t size = ((uint64_t)found.nFileSizeHigh << 32) | found.nFileSizeLow;
    if (size == expected->second) ++walk.matched;
    else walk.sizes_match = false;
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 100;
  std::wstring dir = only_match(argv[1]);
  Sizes expected = read_sizes(argv[2]);
  Walk walk = {expected};

  uint64_t begin = now_100ns();
  list(dir, std::wstring(), walk);
  uint64_t end = now_100ns();

  Stamps stamps;
  stamps.add("begin", begin);
  stamps.add("end", end);
  stamps.add("files", walk.matched);
  stamps.flush();
  return walk.sizes_match && walk.matched == expected.size() ? 0 : 1;
}
