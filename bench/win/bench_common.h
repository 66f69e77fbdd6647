// Shared by the benchmark's Windows programs: one clock for every process,
// memory counters, and the stamp file through which a measured process
// reports to the harness.
#ifndef VELDOR_BENCH_COMMON_H
#define VELDOR_BENCH_COMMON_H

#include <stdint.h>
#include <windows.h>

#include <string>
#include <vector>

// System time in 100 ns units; comparable across processes.
uint64_t now_100ns();

// Peak and current working set of `process`, in bytes; 0 when unreadable.
uint64_t peak_working_set(HANDLE process);

// The process that started this one (0 when unknown).
DWORD parent_process_id();

// Lines "key=value" collected in memory and appended to the file that
// BENCH_STAMP_FILE names, in one write.
class Stamps {
 public:
  void add(const char* key, uint64_t value);
  void add(const char* key, const std::wstring& value);
  // `key` with the number the environment variable `name` holds, when it
  // holds one.
  void add_from_environment(const char* key, const wchar_t* name);
  // False when BENCH_STAMP_FILE is unset or the file can't be written.
  bool flush();

 private:
  std::string text_;
};

std::string narrow(const std::wstring& wide);
std::wstring widen(const std::string& text);

// The directory of this program or library (no trailing backslash).
std::wstring module_dir(HMODULE module);

// The pieces of `text` between separators (an empty one where two meet or
// the text ends with one).
std::vector<std::string> split(const std::string& text, char separator);

// Reads a whole file; exits with status 3 when it can't.
std::string read_whole_file(const std::wstring& path);

// The path of the one entry that a pattern such as `DIR\name~*` matches;
// exits with status 4 when it matches none or more than one.
std::wstring only_match(const std::wstring& pattern);

#endif  // VELDOR_BENCH_COMMON_H
