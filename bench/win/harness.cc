// The benchmark's measuring harness. Runs a plan: rounds over slots of
// commands, the slots' order rotated each round so that the commands
// compared alternate; prints one JSON object per run.
//
//   harness PLAN OUT.jsonl
//
// Plan lines (UTF-8, fields split by tabs):
//   tmp DIR           TMP and TEMP for every command (made if missing);
//                     %VAR% references here, in the stamps and log paths
//                     and in runs' programs and command lines are expanded
//   stamps DIR        where the stamp files go
//   log FILE          every command's standard output and error
//   rounds N          measured rounds;  warmup N  rounds run first, marked
//   slot [N]          starts a slot: its runs always go together, in order;
//                     with N, only in the warm-up rounds and the first N
//   run NAME APP CMDLINE [clean]
//                     `clean`: afterwards count what is left in TMP, then
//                     remove it (a peer that leaves files must not slow the
//                     next run)
//
// Each run: the time just before CreateProcessW (t0) and just after the
// wait for its end (t_exit), its exit code, its peak working set read from
// the handle after the end when the system gives it, and the stamp file's
// key=value lines that the run wrote.
#include <stdio.h>

#include <map>
#include <vector>

#include "bench_common.h"
#include "child_process.h"

#include <shellapi.h>

namespace {

struct Run {
  std::wstring name, application, command_line;
  bool clean = false;
};

struct Slot {
  std::vector<Run> runs;
  int rounds = 1 << 30;
};

struct Plan {
  std::wstring tmp, stamps, log;
  int rounds = 1, warmup = 0;
  std::vector<Slot> slots;
};

Plan read_plan(const std::wstring& path) {
  Plan plan;
  for (std::string line : split(read_whole_file(path), '\n')) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f = split(line, '\t');
    if (f[0] == "tmp" && f.size() == 2) plan.tmp = widen(f[1]);
    else if (f[0] == "stamps" && f.size() == 2) plan.stamps = widen(f[1]);
    else if (f[0] == "log" && f.size() == 2) plan.log = widen(f[1]);
    else if (f[0] == "rounds" && f.size() == 2) plan.rounds = atoi(f[1].c_str());
    else if (f[0] == "warmup" && f.size() == 2) plan.warmup = atoi(f[1].c_str());
    else if (f[0] == "slot" && f.size() <= 2) {
      plan.slots.emplace_back();
      if (f.size() == 2) plan.slots.back().rounds = atoi(f[1].c_str());
    }
    else if (f[0] == "run" && (f.size() == 4 || f.size() == 5) && !plan.slots.empty()) {
      Run run;
      run.name = widen(f[1]);
      run.application = widen(f[2]);
      run.command_line = widen(f[3]);
      run.clean = f.size() == 5 && f[4] == "clean";
      plan.slots.back().runs.push_back(run);
    } else {
      fprintf(stderr, "harness: bad plan line: %s\n", line.c_str());
      exit(2);
    }
  }
  return plan;
}

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if ((unsigned char)c < 0x20) {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\u%04x", (unsigned char)c);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// key=value lines; values made only of digits go out as numbers.
std::string stamps_json(const std::string& text) {
  std::string out = "{";
  bool first = true;
  for (const std::string& line : split(text, '\n')) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    bool number = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
    if (!first) out += ",";
    first = false;
    out += json_string(key) + ":" + (number ? value : json_string(value));
  }
  return out + "}";
}

bool file_exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string read_if_present(const std::wstring& path) {
  if (!file_exists(path)) return std::string();
  return read_whole_file(path);
}

void delete_tree(const std::wstring& path) {
  std::wstring list = path;
  list.push_back(L'\0');
  SHFILEOPSTRUCTW request = {};
  request.wFunc = FO_DELETE;
  request.pFrom = list.c_str();
  request.pTo = L"";
  request.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
  SHFileOperationW(&request);
}

// Entries left in `dir`; each is removed.
int sweep(const std::wstring& dir) {
  int count = 0;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((dir + L"\\*").c_str(), &found);
  std::vector<std::wstring> left;
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      left.push_back(dir + L"\\" + name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  for (const std::wstring& path : left) {
    ++count;
    delete_tree(path);
  }
  return count;
}

// %NAME% references, TMP and TEMP among them once they are set.
std::wstring expand(const std::wstring& text) {
  wchar_t buffer[32768];
  DWORD length = ExpandEnvironmentStringsW(text.c_str(), buffer, 32768);
  if (length == 0 || length > 32768) return text;
  return std::wstring(buffer);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: harness PLAN OUT.jsonl\n");
    return 2;
  }
  Plan plan = read_plan(argv[1]);
  plan.tmp = expand(plan.tmp);
  plan.stamps = expand(plan.stamps);
  plan.log = expand(plan.log);
  CreateDirectoryW(plan.tmp.c_str(), NULL);
  CreateDirectoryW(plan.stamps.c_str(), NULL);
  SetEnvironmentVariableW(L"TMP", plan.tmp.c_str());
  SetEnvironmentVariableW(L"TEMP", plan.tmp.c_str());
  sweep(plan.tmp);

  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, NULL, TRUE};
  HANDLE null_input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inheritable, OPEN_EXISTING, 0, NULL);
  HANDLE log = CreateFileW(plan.log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inheritable, OPEN_ALWAYS, 0, NULL);
  if (log == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "harness: cannot open the log\n");
    return 2;
  }
  FILE* out = _wfopen(argv[2], L"ab");
  if (out == NULL) return 2;

  size_t slot_count = plan.slots.size();
  int sequence = 0;
  for (int round = -plan.warmup; round < plan.rounds; ++round) {
    for (size_t k = 0; k < slot_count; ++k) {
      const Slot& slot = plan.slots[(size_t)(round + plan.warmup + (int)k) % slot_count];
      if (round >= slot.rounds) continue;
      for (const Run& run : slot.runs) {
        wchar_t stamp_name[64];
        swprintf(stamp_name, 64, L"\\run%06d.txt", sequence++);
        std::wstring stamp_path = plan.stamps + stamp_name;
        DeleteFileW(stamp_path.c_str());
        SetEnvironmentVariableW(L"BENCH_STAMP_FILE", stamp_path.c_str());

        STARTUPINFOW startup = startup_with_handles(null_input, log, log);
        PROCESS_INFORMATION process = {};
        std::wstring line = expand(run.command_line);
        std::wstring application = expand(run.application);
        uint64_t t0 = now_100ns();
        BOOL started = CreateProcessW(application.c_str(), &line[0], NULL, NULL, TRUE, 0,
                                      NULL, NULL, &startup, &process);
        if (!started) {
          fprintf(stderr, "harness: cannot start %ls: %lu\n", run.application.c_str(),
                  GetLastError());
          return 3;
        }
        WaitForSingleObject(process.hProcess, INFINITE);
        uint64_t t_exit = now_100ns();
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        uint64_t peak_after_exit = peak_working_set(process.hProcess);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);

        int left = run.clean ? sweep(plan.tmp) : 0;
        std::string stamps = stamps_json(read_if_present(stamp_path));
        fprintf(out,
                "{\"round\":%d,\"name\":%s,\"t0\":%llu,\"t_exit\":%llu,\"exit\":%lu,"
                "\"peak_after_exit\":%llu,\"left_in_tmp\":%d,\"stamps\":%s}\n",
                round, json_string(narrow(run.name)).c_str(), (unsigned long long)t0,
                (unsigned long long)t_exit, (unsigned long)code,
                (unsigned long long)peak_after_exit, left, stamps.c_str());
        fflush(out);
      }
    }
  }
  fclose(out);
  return 0;
}
