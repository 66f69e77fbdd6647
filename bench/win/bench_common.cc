/*
 * Takes clock, memory and parent-process readings, and gathers them as text that reaches the disk
 * only when Stamps::flush runs. A measured program therefore adds its stamps first and flushes
 * once, after its last reading. The readings report failure as 0 and flush as false, so a
 * measurement can go on without them. The file and pattern helpers instead end the process, since
 * their callers have nothing to work on without the result.
 */
#include "bench_common.h"

#include <psapi.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

// The precise variant is needed because the plain system time moves only with the timer tick, too
// coarse for short intervals.
uint64_t now_100ns() {
  FILETIME t;
  GetSystemTimePreciseAsFileTime(&t);
  return ((uint64_t)t.dwHighDateTime << 32) | t.dwLowDateTime;
}

uint64_t peak_working_set(HANDLE process) {
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(process, &counters, sizeof counters)) return 0;
  return counters.PeakWorkingSetSize;
}

namespace {
// The system call fills this by layout, so the order and pointer-sized widths must stay, including
// the fields nobody reads here.
struct BasicInformation {
  LONG_PTR exit_status;
  void* peb;
  ULONG_PTR affinity;
  LONG_PTR priority;
  ULONG_PTR process_id;
  ULONG_PTR parent_process_id;
};
// The function is looked up by name at run time, so the compiler can't check this signature or its
// calling convention.
typedef LONG(WINAPI* QueryInformationProcess)(HANDLE, int, void*, ULONG, ULONG*);
}  // namespace

DWORD parent_process_id() {
  // ntdll's documented-enough call; toolhelp snapshots cost far more.
  QueryInformationProcess query = reinterpret_cast<QueryInformationProcess>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"),
                                             "NtQueryInformationProcess")));
  if (query == NULL) return 0;
  BasicInformation info = {};
  // Class 0 asks for the basic information, and a status of 0 means success.
  if (query(GetCurrentProcess(), 0, &info, sizeof info, NULL) != 0) return 0;
  return (DWORD)info.parent_process_id;
}

// A line holds 127 characters at most. A 20-digit value, "=" and the newline leave 105 for the
// key; anything longer would be cut, newline included.
void Stamps::add(const char* key, uint64_t value) {
  char line[128];
  snprintf(line, sizeof line, "%s=%llu\n", key, (unsigned long long)value);
  text_ += line;
}

// Appends directly instead of using a fixed buffer, so long paths stay whole.
void Stamps::add(const char* key, const std::wstring& value) {
  text_ += key;
  text_ += "=";
  text_ += narrow(value);
  text_ += "\n";
}

void Stamps::add_from_environment(const char* key, const wchar_t* name) {
  wchar_t value[32];
  DWORD length = GetEnvironmentVariableW(name, value, 32);
  // Zero covers an unset variable. When the value doesn't fit, the call returns the size it needs,
  // which is at least 32, and the buffer can't be used.
  if (length == 0 || length >= 32) return;
  add(key, (uint64_t)_wcstoui64(value, NULL, 10));
}

bool Stamps::flush() {
  wchar_t path[MAX_PATH * 4];
  DWORD length = GetEnvironmentVariableW(L"BENCH_STAMP_FILE", path, MAX_PATH * 4);
  if (length == 0 || length >= MAX_PATH * 4) return false;
  // Append access alone makes each write land at the file's current end, and the share flags let
  // another process hold the file open for its own stamps.
  HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                            OPEN_ALWAYS, 0, NULL);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(file, text_.data(), (DWORD)text_.size(), &written, NULL);
  CloseHandle(file);
  // Cleared even after a failed write, so a second flush doesn't repeat lines; the earlier returns
  // keep them.
  text_.clear();
  return ok != 0;
}

std::string narrow(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  // The first call only measures. With an explicit length no terminator is counted, so n is
  // exactly the size of the result.
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), (int)wide.size(), NULL, 0, NULL, NULL);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), (int)wide.size(), &out[0], n, NULL, NULL);
  return out;
}

std::wstring widen(const std::string& text) {
  if (text.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), NULL, 0);
  std::wstring out(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), &out[0], n);
  return out;
}

std::wstring module_dir(HMODULE module) {
  wchar_t path[32768];
  // A NULL module stands for the running program.
  DWORD length = GetModuleFileNameW(module, path, 32768);
  std::wstring dir(path, length);
  size_t slash = dir.find_last_of(L'\\');
  if (slash != std::wstring::npos) dir.resize(slash);
  return dir;
}

// Gives one piece more than there are separators: "a\n" yields "a" and "", and empty text yields
// one empty piece.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return pieces;
    start = end + 1;
  }
}

std::string read_whole_file(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, NULL);
  if (file == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "cannot open %ls\n", path.c_str());
    exit(3);
  }
  LARGE_INTEGER size;
  GetFileSizeEx(file, &size);
  std::string data((size_t)size.QuadPart, '\0');
  size_t done = 0;
  while (done < data.size()) {
    // ReadFile takes a 32-bit count, so larger files are read in steps of at most 16 MiB. Getting
    // 0 bytes before the expected size counts as a failure, or the loop would never end.
    DWORD want = (DWORD)std::min<size_t>(data.size() - done, 1u << 24), got = 0;
    if (!ReadFile(file, &data[done], want, &got, NULL) || got == 0) {
      fprintf(stderr, "cannot read %ls\n", path.c_str());
      exit(3);
    }
    done += got;
  }
  CloseHandle(file);
  return data;
}

std::wstring only_match(const std::wstring& pattern) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "nothing matches %ls\n", pattern.c_str());
    exit(4);
  }
  std::wstring name = found.cFileName;
  // A second hit is enough to know that the match is not unique.
  bool more = FindNextFileW(search, &found);
  FindClose(search);
  if (more) {
    fprintf(stderr, "more than one entry matches %ls\n", pattern.c_str());
    exit(4);
  }
  size_t slash = pattern.find_last_of(L'\\');
  // The search returns a bare name, so the pattern's folder goes back in front, with its
  // backslash.
  return (slash == std::wstring::npos ? std::wstring() : pattern.substr(0, slash + 1)) + name;
}
