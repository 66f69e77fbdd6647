// Packed executables run for real: the probe application reports what it
// received, and each test checks it against what a directly started program
// gets, and that nothing is left in the temporary folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <wctype.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <zstd.h>

#include "child_process.h"
#include "fixture_files.h"
#include "system/file_system.h"
#include "system/owner.h"
#include "test_files.h"
#include "win32.h"

#include <shellapi.h>

namespace {

std::wstring widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::wstring backslashed(std::wstring path) {
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  return path;
}

std::wstring fixture_exe(const char* name) {
  return test_data_file(L"fixtures\\exe\\" + widen(name) + L".exe");
}

std::wstring app_build_file(const char* relative) {
  return test_data_file(backslashed(L"tests/app/" + widen(relative)));
}

std::wstring in_quotes(const std::wstring& text) { return L"\"" + text + L"\""; }

// The probe's report: each key with its values in order, decoded from hex.
struct Report {
  std::map<std::string, std::vector<std::wstring>> values;

  explicit Report(const std::string& out) {
    size_t start = 0;
    while (start < out.size()) {
      size_t end = out.find('\n', start);
      if (end == std::string::npos) end = out.size();
      std::string line = out.substr(start, end - start);
      start = end + 1;
      size_t blank = line.find(' ');
      if (blank == std::string::npos) continue;
      std::string key = line.substr(0, blank), hex = line.substr(blank + 1);
      if (hex == "unset") {
        values[key].push_back(L"<unset>");
        continue;
      }
      std::wstring text;
      for (size_t i = 0; i + 4 <= hex.size(); i += 4)
        text.push_back((wchar_t)strtoul(hex.substr(i, 4).c_str(), NULL, 16));
      values[key].push_back(text);
    }
  }

  std::wstring get(const std::string& key, size_t index = 0) const {
    auto found = values.find(key);
    if (found == values.end() || found->second.size() <= index) return L"<missing>";
    return found->second[index];
  }

  std::vector<std::wstring> all(const std::string& key) const {
    auto found = values.find(key);
    return found == values.end() ? std::vector<std::wstring>() : found->second;
  }
};

std::string narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += c < 128 ? (char)c : '?';
  return out;
}

std::vector<std::wstring> list_dir(const std::wstring& dir) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((dir + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

void write_file(const std::wstring& path, const std::string& content) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, content.data(), (DWORD)content.size(), &written, NULL);
  CloseHandle(file);
}

// A file's bytes, also while a running program still writes it.
std::string read_binary(const std::wstring& path) {
  std::string bytes;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                            OPEN_EXISTING, 0, NULL);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, NULL) && got > 0) bytes.append(buffer, got);
  CloseHandle(file);
  return bytes;
}

// Starts `command_line` (`application`, or the program the line names when
// it is empty) with its standard output written to `output` and its
// standard error to `error_output` (to `output` too when that is empty).
bool start_into_files(const std::wstring& application, std::wstring command_line, DWORD flags,
                      const std::wstring& output, PROCESS_INFORMATION* process,
                      const std::wstring& error_output = L"") {
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, NULL, TRUE};
  DWORD sharing = FILE_SHARE_READ | FILE_SHARE_DELETE;
  HANDLE out = CreateFileW(output.c_str(), GENERIC_WRITE, sharing, &inheritable, CREATE_ALWAYS,
                           0, NULL);
  HANDLE err = error_output.empty() ? out
                                    : CreateFileW(error_output.c_str(), GENERIC_WRITE, sharing,
                                                  &inheritable, CREATE_ALWAYS, 0, NULL);
  STARTUPINFOW startup = startup_with_handles(NULL, out, err);
  bool started = out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
                 CreateProcessW(application.empty() ? NULL : application.c_str(),
                                &command_line[0], NULL, NULL, TRUE, flags, NULL, NULL, &startup,
                                process);
  if (err != out && err != INVALID_HANDLE_VALUE) CloseHandle(err);
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  return started;
}

// Gives each test a temporary folder of its own (the launcher unpacks below
// TMP) and a clean set of the variables the launcher reads. The variables a
// test moves are put back, so that the tests can share one process.
class LauncherRun : public testing::Test {
 protected:
  void SetUp() override {
    for (const wchar_t* name : {L"TMP", L"TEMP", L"PATH"}) {
      DWORD size = GetEnvironmentVariableW(name, NULL, 0);
      std::wstring value(size, L'\0');
      if (size > 0) value.resize(GetEnvironmentVariableW(name, &value[0], size));
      saved_.push_back({name, size > 0, value});
    }
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name)
      if (!isalnum((unsigned char)c)) c = '_';
    temp_ = std::wstring(base) + L"e2e_" + widen(name) + L"_" +
            std::to_wstring(GetCurrentProcessId());
    remove_tree(temp_);
    ASSERT_TRUE(CreateDirectoryW(temp_.c_str(), NULL));
    SetEnvironmentVariableW(L"TMP", temp_.c_str());
    SetEnvironmentVariableW(L"TEMP", temp_.c_str());
    for (const wchar_t* name : {L"VELDOR_ONEFILE_PARENT", L"VELDOR_ONEFILE_START",
                                L"VELDOR_ONEFILE_TIME_US", L"VELDOR_ONEFILE_RANDOM",
                                L"VELDOR_ONEFILE_CACHE", L"VELDOR_ONEFILE_DIRECTORY", L"VELDOR_ORIGINAL_ARGV0",
                                L"PROBE_ACTION", L"PROBE_TAG", L"PROBE_HOLDER",
                                L"PROBE_UNPACK_DIR"})
      SetEnvironmentVariableW(name, NULL);
  }

  void TearDown() override {
    remove_tree(temp_);
    for (const SavedVariable& saved : saved_)
      SetEnvironmentVariableW(saved.name, saved.set ? saved.value.c_str() : NULL);
  }

  ProcessResult run(const std::wstring& exe, const std::wstring& arguments = L"",
                    const std::wstring& directory = L"") {
    return run_process(exe, in_quotes(exe) + (arguments.empty() ? L"" : L" " + arguments),
                       directory);
  }

  void expect_nothing_left() {
    std::vector<std::wstring> left = list_dir(temp_);
    EXPECT_TRUE(left.empty()) << "left in the temporary folder: "
                              << (left.empty() ? "" : narrow(left[0]));
  }

  std::wstring temp_;

 private:
  struct SavedVariable {
    const wchar_t* name;
    bool set;
    std::wstring value;
  };
  std::vector<SavedVariable> saved_;
};

// --- Arguments -------------------------------------------------------------

struct ArgumentCase {
  const char* label;
  const wchar_t* tail;
};

const ArgumentCase argument_cases[] = {
    {"plain", L"a b c"},
    {"blanks_and_quotes", L"\"a b\" \"c\\\"d\" e\"f g\"h"},
    {"tabs_and_line_feeds", L"\"x\ty\" \"l\nf\" \"v\vt\""},
    {"backslashes_before_quotes", L"a\\\\\\\"b \"c\\\\\" d\\\\\\\\\"e f\" g\\"},
    {"trailing_backslashes", L"\"C:\\Temp dir\\\\\" a\\b\\ x\\\\"},
    {"quotes_in_quoted_region", L"\"a\"\"b\" c \"\"\"\" d"},
    {"empty_arguments", L"\"\" x \"\" \"\""},
    {"non_ascii", L"\u00e9t\u00e9 \u65e5\u672c \U0001F600 \"\U0001F680 \u00fc\""},
    {"wildcards_matching", L"*.txt b?.log"},
    {"wildcards_unmatched", L"*.none q?.zzz"},
    {"wildcards_quoted", L"\"*.txt\" \"b?.log\""},
};

// A packed probe, and the plain program whose arguments it must get: the
// default expands wildcards as msvcrt's start-up does, --no-wildcards
// leaves the split alone.
struct Expansion {
  const char* label;
  const char* fixture;
  const char* direct_program;
};

const Expansion expansions[] = {
    {"expanded", "probe", "argv_echo.exe"},
    {"not_expanded", "probe_no_wildcards", "argv_split_echo.exe"},
};

void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.label; }
void PrintTo(const Expansion& e, std::ostream* os) { *os << e.label; }

class Arguments : public LauncherRun,
                  public testing::WithParamInterface<std::tuple<ArgumentCase, Expansion>> {};

TEST_P(Arguments, ReachTheApplicationAsADirectlyStartedProgramGetsThem) {
  const auto& [arguments, expansion] = GetParam();
  // The current directory holds files for the wildcards to match.
  for (const wchar_t* name : {L"a.txt", L"b.txt", L"b1.log"})
    write_file(temp_ + L"\\" + name, "x");
  const std::wstring probe = fixture_exe(expansion.fixture);
  const std::wstring echo = app_build_file(expansion.direct_program);

  Report direct(run(echo, arguments.tail, temp_).out);
  ProcessResult packed = run(probe, arguments.tail, temp_);
  ASSERT_EQ(packed.exit_code, 0u) << packed.err;
  Report report(packed.out);

  std::vector<std::wstring> expected = direct.all("argv");
  std::vector<std::wstring> got = report.all("argv");
  ASSERT_FALSE(expected.empty());
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 1; i < got.size(); ++i)
    EXPECT_TRUE(got[i] == expected[i]) << "argument " << i << ": " << narrow(got[i]);
  EXPECT_EQ(report.get("argc"), std::to_wstring(expected.size()));
  // The application sees the launcher's module path first, and the first
  // word as the launcher received it in VELDOR_ORIGINAL_ARGV0.
  EXPECT_EQ(report.get("argv", 0), report.get("module"));
  EXPECT_EQ(report.get("VELDOR_ORIGINAL_ARGV0"), probe);

  for (const wchar_t* name : {L"a.txt", L"b.txt", L"b1.log"})
    DeleteFileW((temp_ + L"\\" + name).c_str());
  expect_nothing_left();
}

INSTANTIATE_TEST_SUITE_P(Launcher, Arguments,
                         testing::Combine(testing::ValuesIn(argument_cases),
                                          testing::ValuesIn(expansions)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).label) + "_" +
                                  std::get<1>(info.param).label;
                         });

TEST_F(LauncherRun, UnquotedWildcardArrivesExpanded) {
  for (const wchar_t* name : {L"one.txt", L"two.txt"}) write_file(temp_ + L"\\" + name, "x");
  Report report(run(fixture_exe("probe"), L"*.txt", temp_).out);
  std::vector<std::wstring> argv = report.all("argv");
  ASSERT_EQ(argv.size(), 3u);
  EXPECT_EQ(argv[1] + L"," + argv[2], L"one.txt,two.txt");
  for (const wchar_t* name : {L"one.txt", L"two.txt"}) DeleteFileW((temp_ + L"\\" + name).c_str());
  expect_nothing_left();
}

// The one test program that asks for administrator rights, as veldor-pack's
// output does by default; the others ask for none, so that the tests run
// for any user. CreateProcessW never asks the user: it starts such a
// program from an elevated process (a Windows runner is one) and refuses
// it from another with ERROR_ELEVATION_REQUIRED. Wine ignores the request,
// and its token always reports elevated.
// The execution level a program's manifest asks for.
std::string requested_execution_level(const std::wstring& exe) {
  HMODULE image =
      LoadLibraryExW(exe.c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (image == NULL) return "no image";
  std::string level = "no manifest";
  if (HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), RT_MANIFEST)) {
    const char* text = (const char*)LockResource(LoadResource(image, found));
    const std::string manifest(text, SizeofResource(image, found));
    const std::string key = "requestedExecutionLevel level=\"";
    const size_t at = manifest.find(key);
    if (at != std::string::npos) {
      const size_t start = at + key.size();
      level = manifest.substr(start, manifest.find('"', start) - start);
    }
  }
  FreeLibrary(image);
  return level;
}

TEST_F(LauncherRun, AProgramAskingForAdministratorRightsNeedsAnElevatedStarter) {
  const std::wstring exe = fixture_exe("probe_elevated");
  EXPECT_EQ(requested_execution_level(exe), "requireAdministrator");
  EXPECT_EQ(requested_execution_level(fixture_exe("probe")), "asInvoker");
  if (!token_is_elevated()) {
    std::wstring command_line = in_quotes(exe);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    EXPECT_FALSE(CreateProcessW(exe.c_str(), &command_line[0], NULL, NULL, FALSE, 0, NULL, NULL,
                                &startup, &process));
    const DWORD elevation_required = 740;  // ERROR_ELEVATION_REQUIRED; mingw-w64 lacks the name
    EXPECT_EQ(GetLastError(), elevation_required);
    return;
  }
  ProcessResult result = run(exe, L"elevated");
  ASSERT_EQ(result.exit_code, 0u) << result.err;
  Report report(result.out);
  EXPECT_EQ(report.get("argv", 1), L"elevated");
  expect_nothing_left();
}

// Packed with --unpack-dir {PROGRAM_DIR}: the run's folder is made beside
// the executable instead of in %TEMP%, under its usual name, and goes
// when the run ends.
TEST_F(LauncherRun, AChosenUnpackFolderHoldsTheRunsFolder) {
  const std::wstring exe = fixture_exe("probe_beside_itself");
  wchar_t full[MAX_PATH];
  ASSERT_GT(GetFullPathNameW(exe.c_str(), MAX_PATH, full, NULL), 0u);
  const std::wstring exe_dir = std::wstring(full).substr(0, std::wstring(full).rfind(L'\\'));
  ProcessResult result = run(exe);
  ASSERT_EQ(result.exit_code, 0u) << result.err;
  Report report(result.out);
  const std::wstring dll_path = report.get("dll_path");
  const std::wstring run_folder = dll_path.substr(0, dll_path.rfind(L'\\'));
  const size_t split = run_folder.rfind(L'\\');
  ASSERT_NE(split, std::wstring::npos) << narrow(dll_path);
  EXPECT_EQ(_wcsicmp(run_folder.substr(0, split).c_str(), exe_dir.c_str()), 0)
      << narrow(run_folder) << " is not in " << narrow(exe_dir);
  EXPECT_EQ(run_folder.compare(split + 1, 8, L"onefile_"), 0) << narrow(run_folder);
  EXPECT_EQ(GetFileAttributesW(run_folder.c_str()), INVALID_FILE_ATTRIBUTES)
      << narrow(run_folder) << " is left";
  expect_nothing_left();
}

// A primary token of this process's user without elevation, for starting a
// program as a user's unelevated shell would; NULL when this process is not
// elevated itself (its own token is one). `why` says what failed.
HANDLE unelevated_token(std::string* why) {
  HANDLE own = NULL;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &own)) {
    *why = "OpenProcessToken: " + std::to_string(GetLastError());
    return INVALID_HANDLE_VALUE;
  }
  if (!token_is_elevated()) {
    CloseHandle(own);
    return NULL;
  }
  // The token UAC links to an elevated one; where there is none (UAC
  // off), this one filtered as UAC filters it, Administrators only denying.
  HANDLE limited = NULL;
  TOKEN_LINKED_TOKEN linked = {};
  DWORD size = 0;
  if (GetTokenInformation(own, TokenLinkedToken, &linked, sizeof linked, &size)) {
    DuplicateTokenEx(linked.LinkedToken, TOKEN_ALL_ACCESS, NULL, SecurityImpersonation,
                     TokenPrimary, &limited);
    CloseHandle(linked.LinkedToken);
  }
  if (limited == NULL) {
    SID_AND_ATTRIBUTES administrators = {(PSID)administrators_sid, 0};
    CreateRestrictedToken(own, LUA_TOKEN, 1, &administrators, 0, NULL, 0, NULL, &limited);
  }
  CloseHandle(own);
  TOKEN_ELEVATION elevation = {};
  if (limited == NULL ||
      !GetTokenInformation(limited, TokenElevation, &elevation, sizeof elevation, &size) ||
      elevation.TokenIsElevated) {
    *why = "no unelevated token of this user: " + std::to_string(GetLastError());
    if (limited != NULL) CloseHandle(limited);
    return INVALID_HANDLE_VALUE;
  }
  return limited;
}

// Packed with --unpack-dir-variable PROBE_UNPACK_DIR: a start without
// elevation unpacks below the folder the variable names (made when
// missing), not in %TEMP%; a value that is no unpack base ends the start
// with its one line and status 2; an elevated start ignores the variable.
TEST_F(LauncherRun, TheUnpackDirVariableMovesTheRunsFolderUnlessElevated) {
  const std::wstring exe = fixture_exe("probe_variable_base");
  std::string why;
  HANDLE token = unelevated_token(&why);
  ASSERT_NE(token, INVALID_HANDLE_VALUE) << why;
  const std::wstring chosen = temp_ + L"_chosen\\base";
  remove_tree(temp_ + L"_chosen");

  SetEnvironmentVariableW(L"PROBE_UNPACK_DIR", (chosen + L"\\").c_str());
  ProcessResult moved = run_process(exe, in_quotes(exe), L"", token);
  ASSERT_EQ(moved.exit_code, 0u) << moved.err;
  const std::wstring dll_path = Report(moved.out).get("dll_path");
  const std::wstring run_folder = dll_path.substr(0, dll_path.rfind(L'\\'));
  const size_t split = run_folder.rfind(L'\\');
  ASSERT_NE(split, std::wstring::npos) << narrow(dll_path);
  EXPECT_EQ(_wcsicmp(run_folder.substr(0, split).c_str(), chosen.c_str()), 0)
      << narrow(run_folder) << " is not in " << narrow(chosen);
  EXPECT_EQ(run_folder.compare(split + 1, 8, L"onefile_"), 0) << narrow(run_folder);
  EXPECT_EQ(GetFileAttributesW(run_folder.c_str()), INVALID_FILE_ATTRIBUTES)
      << narrow(run_folder) << " is left";
  expect_nothing_left();
  remove_tree(temp_ + L"_chosen");

  SetEnvironmentVariableW(L"PROBE_UNPACK_DIR", L"runs\\here");
  ProcessResult refused = run_process(exe, in_quotes(exe), L"", token);
  EXPECT_EQ(refused.exit_code, 2u);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "Error, environment variable PROBE_UNPACK_DIR holds 'runs\\here', which cannot be the "
            "unpack directory: a relative folder would depend on the current one; begin it with "
            "a drive, a share or a placeholder such as {TEMP}.\r\n");
  expect_nothing_left();
  if (token != NULL) CloseHandle(token);

  // This process's own token is elevated where the tests run under Wine
  // and on the Windows runner: the same values change nothing there.
  if (!token_is_elevated()) return;
  for (const std::wstring& value : {chosen, std::wstring(L"runs\\here")}) {
    SetEnvironmentVariableW(L"PROBE_UNPACK_DIR", value.c_str());
    ProcessResult elevated = run(exe);
    ASSERT_EQ(elevated.exit_code, 0u) << elevated.err;
    const std::wstring elevated_dll = Report(elevated.out).get("dll_path");
    EXPECT_EQ(_wcsnicmp(elevated_dll.c_str(), (temp_ + L"\\onefile_").c_str(), temp_.size() + 9),
              0)
        << narrow(elevated_dll) << " is not in " << narrow(temp_);
    EXPECT_EQ(GetFileAttributesW((temp_ + L"_chosen").c_str()), INVALID_FILE_ATTRIBUTES);
  }
  SetEnvironmentVariableW(L"PROBE_UNPACK_DIR", NULL);
  expect_nothing_left();
}

TEST_F(LauncherRun, OriginalFirstWordIsKeptWhenStartedByBareName) {
  const std::wstring probe = fixture_exe("probe");
  std::wstring dir = probe.substr(0, probe.rfind(L'\\'));
  ProcessResult result = run_process(probe, L"probe.exe x", dir);
  ASSERT_EQ(result.exit_code, 0u) << result.err;
  Report report(result.out);
  EXPECT_EQ(report.get("VELDOR_ORIGINAL_ARGV0"), L"probe.exe");
  EXPECT_EQ(report.get("argv", 0), report.get("module"));
  EXPECT_EQ(report.get("argc"), L"2");
  expect_nothing_left();
}

// --- Exit codes and the environment ----------------------------------------

TEST_F(LauncherRun, ExitCodesPassThroughUnchanged) {
  for (uint32_t code : {0u, 1u, 255u, 256u, 0x7FFFFFFFu, 0x80000000u}) {
    SetEnvironmentVariableW(L"PROBE_ACTION", (L"exit:" + std::to_wstring(code)).c_str());
    ProcessResult result = run(fixture_exe("probe"));
    EXPECT_EQ(result.exit_code, code);
  }
  expect_nothing_left();
}

TEST_F(LauncherRun, ApplicationFindsItsDirectoryFilesAndVariables) {
  // Decoys of the imported library in the current directory and on PATH.
  std::wstring decoy_dir = temp_ + L"\\decoy";
  ASSERT_TRUE(CreateDirectoryW(decoy_dir.c_str(), NULL));
  ASSERT_TRUE(CopyFileW(app_build_file("decoy/probe_dep.dll").c_str(),
                        (decoy_dir + L"\\probe_dep.dll").c_str(), FALSE));
  wchar_t path[32768];
  GetEnvironmentVariableW(L"PATH", path, 32768);
  SetEnvironmentVariableW(L"PATH", (decoy_dir + L";" + path).c_str());
  const std::wstring probe = fixture_exe("probe");
  ProcessResult result = run(probe, L"", decoy_dir);
  SetEnvironmentVariableW(L"PATH", path);
  ASSERT_EQ(result.exit_code, 0u) << result.err;
  EXPECT_EQ(result.err, "");
  Report report(result.out);

  std::wstring dll_path = report.get("dll_path");
  std::wstring target = dll_path.substr(0, dll_path.rfind(L'\\'));
  EXPECT_EQ(dll_path, target + L"\\probe_app.dll");
  std::wstring parent_id = std::to_wstring(result.process_id);
  std::wregex shape(std::regex_replace(temp_, std::wregex(L"[\\\\.$^()\\[\\]{}+*?|]"),
                                       L"\\$&") +
                    L"\\\\onefile_" + parent_id + L"_([0-9]{6})_([A-Za-z0-9_-]{11})");
  std::wsmatch parts;
  ASSERT_TRUE(std::regex_match(target, parts, shape)) << narrow(target);
  EXPECT_EQ(report.get("VELDOR_ONEFILE_PARENT"), parent_id);
  EXPECT_EQ(report.get("VELDOR_ONEFILE_TIME_US"), parts[1].str());
  EXPECT_EQ(report.get("VELDOR_ONEFILE_RANDOM"), parts[2].str());
  EXPECT_EQ(report.get("VELDOR_ONEFILE_START"), L"<unset>");
  EXPECT_EQ(report.get("VELDOR_ONEFILE_DIRECTORY"), probe.substr(0, probe.rfind(L'\\')));
  EXPECT_EQ(report.get("dep"), L"payload");
  EXPECT_EQ(report.get("data"), L"bundled data for the probe");

  DeleteFileW((decoy_dir + L"\\probe_dep.dll").c_str());
  RemoveDirectoryW(decoy_dir.c_str());
  expect_nothing_left();
}

TEST_F(LauncherRun, LibrariesLoadedByNameComeFromThePayload) {
  // The executable in a folder of the user's (Downloads, say) with decoys of
  // both libraries beside it, in the current directory and on PATH.
  std::wstring downloads = temp_ + L"\\downloads";
  ASSERT_TRUE(CreateDirectoryW(downloads.c_str(), NULL));
  std::wstring exe = downloads + L"\\probe.exe";
  ASSERT_TRUE(CopyFileW(fixture_exe("probe").c_str(), exe.c_str(), FALSE));
  const wchar_t* libraries[] = {L"probe_dep.dll", L"probe_plug.dll"};
  for (const wchar_t* library : libraries) {
    ASSERT_TRUE(CopyFileW(app_build_file((std::string("decoy/") + narrow(library)).c_str()).c_str(),
                          (downloads + L"\\" + library).c_str(), FALSE));
  }
  wchar_t path[32768];
  GetEnvironmentVariableW(L"PATH", path, 32768);
  SetEnvironmentVariableW(L"PATH", (downloads + L";" + path).c_str());
  SetEnvironmentVariableW(L"PROBE_ACTION", L"load:probe_plug.dll");
  ProcessResult result = run(exe, L"", downloads);
  SetEnvironmentVariableW(L"PATH", path);
  ASSERT_EQ(result.exit_code, 0u) << result.err;
  Report report(result.out);
  EXPECT_EQ(report.get("loaded"), L"payload");
  EXPECT_EQ(report.get("dep"), L"payload");

  for (const wchar_t* library : libraries) DeleteFileW((downloads + L"\\" + library).c_str());
  DeleteFileW(exe.c_str());
  RemoveDirectoryW(downloads.c_str());
  expect_nothing_left();
}

TEST_F(LauncherRun, CrashingApplicationsExceptionCodeIsTheExitCode) {
  struct Crash {
    const wchar_t* action;
    uint32_t code;
  };
  for (const Crash& crash : {Crash{L"crash", 0xC0000005u}, Crash{L"stack_overflow", 0xC00000FDu}}) {
    SetEnvironmentVariableW(L"PROBE_ACTION", crash.action);
    ProcessResult result = run(fixture_exe("probe"));
    EXPECT_EQ(result.exit_code, crash.code) << narrow(crash.action);
    expect_nothing_left();
  }
}

// Starts `exe` `count` times at once, each ending with its own exit code
// (`first_code` and up), which is checked; returns each start's report.
std::vector<Report> start_at_once(const std::wstring& exe, int count, uint32_t first_code,
                                  const std::wstring& output_base) {
  std::vector<PROCESS_INFORMATION> processes(count);
  std::vector<std::wstring> outputs(count);
  for (int i = 0; i < count; ++i) {
    // Each start reports into a file of its own.
    outputs[i] = output_base + L"_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                 std::to_wstring(i);
    SetEnvironmentVariableW(L"PROBE_ACTION", (L"exit:" + std::to_wstring(first_code + i)).c_str());
    EXPECT_TRUE(start_into_files(exe, in_quotes(exe), 0, outputs[i], &processes[i]));
  }
  SetEnvironmentVariableW(L"PROBE_ACTION", NULL);
  std::vector<Report> reports;
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(wait_and_close(processes[i]), (DWORD)(first_code + i));
    reports.push_back(Report(read_binary(outputs[i])));
    DeleteFileW(outputs[i].c_str());
  }
  return reports;
}

TEST_F(LauncherRun, SixteenStartsAtOnceKeepApart) {
  std::vector<std::wstring> directories;
  for (const Report& report : start_at_once(fixture_exe("probe"), 16, 100, temp_ + L"\\..\\e2e_out")) {
    std::wstring dll_path = report.get("dll_path");
    directories.push_back(dll_path.substr(0, dll_path.rfind(L'\\')));
  }
  std::sort(directories.begin(), directories.end());
  EXPECT_EQ(std::unique(directories.begin(), directories.end()), directories.end())
      << "two starts shared a directory";
  expect_nothing_left();
}

TEST_F(LauncherRun, UnwritableTemporaryFolderEndsInTheOpenFailure) {
  // A file where the temporary folder should be: nothing can be made in it.
  std::wstring blocked = temp_ + L"\\not_a_folder";
  write_file(blocked, "x");
  SetEnvironmentVariableW(L"TMP", blocked.c_str());
  SetEnvironmentVariableW(L"TEMP", blocked.c_str());
  ProcessResult result = run(fixture_exe("probe"));
  EXPECT_EQ(result.exit_code, 2u);
  EXPECT_EQ(result.out, "");
  std::regex open_failure("Error, failed to open '.*\\\\not_a_folder\\\\onefile_[^']*"
                          "\\\\probe_app\\.dll' for writing\\.\r\n");
  EXPECT_TRUE(std::regex_match(result.err, open_failure)) << result.err;
  DeleteFileW(blocked.c_str());
  expect_nothing_left();
}

TEST_F(LauncherRun, LargePayloadUnpacksByteForByte) {
  std::string expected;
  HANDLE file = CreateFileW(test_data_file(L"fixtures\\exe\\big_tree.hash").c_str(),
                            GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  char buffer[64];
  DWORD got = 0;
  ReadFile(file, buffer, sizeof buffer, &got, NULL);
  CloseHandle(file);
  expected.assign(buffer, got);
  while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) expected.pop_back();

  SetEnvironmentVariableW(L"PROBE_ACTION", L"hash");
  ProcessResult result = run(fixture_exe("big_tree"));
  ASSERT_EQ(result.exit_code, 0u) << result.err;
  EXPECT_EQ(narrow(Report(result.out).get("tree_hash")), expected);
  // Packed with a progress line, which a pipe never gets.
  EXPECT_EQ(result.err, "");
  expect_nothing_left();
}

TEST_F(LauncherRun, SecondStartFromInsideTheApplicationTakesTheChildRole) {
  SetEnvironmentVariableW(L"PROBE_ACTION", L"nested");
  ProcessResult result = run(fixture_exe("probe"), L"outer");
  ASSERT_EQ(result.exit_code, 0u) << result.err;
  Report report(result.out);
  ASSERT_EQ(report.all("dll_path").size(), 2u) << result.out;
  EXPECT_EQ(report.get("tag", 1), L"nested");
  EXPECT_EQ(report.get("argv", 3), L"inner");
  // The same directory: nothing was unpacked a second time.
  EXPECT_EQ(report.get("dll_path", 1), report.get("dll_path", 0));
  expect_nothing_left();
}

// Keeps a file of the unpack directory open, without share-delete, for a
// while after the application has ended.
CHILD_CASE(hold_file) {
  std::wstring dll_path = widen(argument);
  std::wstring held = dll_path.substr(0, dll_path.rfind(L'\\')) + L"\\data\\sub\\info.txt";
  HANDLE file = CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL,
                            OPEN_EXISTING, 0, NULL);
  Sleep(4000);
  CloseHandle(file);
  return 0;
}

TEST_F(LauncherRun, FileHeldOpenElsewhereDoesNotChangeTheExitCode) {
  SetEnvironmentVariableW(L"PROBE_ACTION", L"hold");
  SetEnvironmentVariableW(L"PROBE_HOLDER",
                          (in_quotes(own_program_path()) + L" --child-case hold_file").c_str());
  ProcessResult result = run(fixture_exe("probe"));
  EXPECT_EQ(result.exit_code, 7u);
  // Cleanup gave up while the file was held: the directory is still there.
  std::wstring dll_path = Report(result.out).get("dll_path");
  std::wstring target = dll_path.substr(0, dll_path.rfind(L'\\'));
  EXPECT_NE(GetFileAttributesW(target.c_str()), INVALID_FILE_ATTRIBUTES);
  Sleep(4500);  // let the holder end before the folder is removed
}

// --- Failures ----------------------------------------------------------------

struct FailureCase {
  const char* fixture;
  uint32_t exit_code;
  const char* out;      // exact standard output
  const char* err;      // pattern for standard error
};

const FailureCase failure_cases[] = {
    {"header_byte_0", 2, "Error, couldn't find attached data header.\r\n", ""},
    {"corrupt_frame", 2, "Error, couldn't decode attached data.\r\n", ""},
    {"file_then_child", 2, "",
     "Error, failed to open '.*\\\\onefile_[^\\\\]+\\\\a\\\\b' for writing\\.\r\n"},
    {"not_a_dll", 2, "", "Error, load DLL\\. \\(\\[Error 193\\] [^\r\n]*\\)\r\n"},
    {"no_entry", 2, "Error, DLL entry point not found.\r\n", ""},
    {"first_is_end", 2, "", "Error, [^\r\n]*\r\n"},
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.fixture; }

class Failures : public LauncherRun, public testing::WithParamInterface<FailureCase> {};

TEST_P(Failures, EndWithTheirMessageStreamAndStatus) {
  const FailureCase& c = GetParam();
  ProcessResult result = run(fixture_exe(c.fixture));
  EXPECT_EQ(result.exit_code, c.exit_code);
  EXPECT_EQ(result.out, c.out);
  EXPECT_TRUE(std::regex_match(result.err, std::regex(c.err))) << result.err;
  // One that fails half-way through unpacking removes the folder it made.
  expect_nothing_left();
}

INSTANTIATE_TEST_SUITE_P(Launcher, Failures, testing::ValuesIn(failure_cases),
                         [](const testing::TestParamInfo<FailureCase>& info) {
                           return std::string(info.param.fixture);
                         });

TEST_F(LauncherRun, FilesPastTheOldPathLimitAreRemovedWithTheFolder) {
  // One file 1023 units below the folder: no library to run, but unpacked,
  // and removed again.
  ProcessResult result = run(fixture_exe("long_path"));
  EXPECT_EQ(result.exit_code, 2u);
  EXPECT_EQ(result.err.rfind("Error, load DLL.", 0), 0u) << result.err;
  expect_nothing_left();
}

TEST_F(LauncherRun, DamagedContentIsCaughtBeforeTheApplicationStarts) {
  const std::string packed = read_binary(fixture_exe("probe"));
  // The payload: its header, then the zstd frame's magic number.
  size_t frame = packed.find(std::string("JXQ\x28\xB5\x2F\xFD", 7));
  ASSERT_NE(frame, std::string::npos);
  frame += 3;
  size_t frame_size = ZSTD_findFrameCompressedSize(packed.data() + frame, packed.size() - frame);
  ASSERT_FALSE(ZSTD_isError(frame_size));
  // Several places across the frame's blocks, clear of its header and its
  // closing checksum.
  for (int part = 1; part <= 5; ++part) {
    size_t position = frame + 16 + (frame_size - 24) * part / 6;
    std::string damaged = packed;
    damaged[position] = (char)(damaged[position] ^ 0x20);
    std::wstring exe = temp_ + L"\\damaged.exe";
    write_file(exe, damaged);
    ProcessResult result = run(exe);
    EXPECT_EQ(result.exit_code, 2u) << "byte " << position;
    EXPECT_EQ(result.out, "Error, couldn't decode attached data.\r\n") << "byte " << position;
    DeleteFileW(exe.c_str());
    // What was unpacked before the damage stays, as after any failure.
    for (const std::wstring& left : list_dir(temp_)) remove_tree(temp_ + L"\\" + left);
  }
}

// A packed executable left running with a sleeping application, its report
// written to a file, for tests that act while it runs.
class RunningProbe {
 public:
  // Starts `exe` with PROBE_ACTION=sleep:<sleep_ms> and waits until the
  // application announces itself.
  RunningProbe(const std::wstring& exe, const std::wstring& output, DWORD sleep_ms)
      : output_(output) {
    SetEnvironmentVariableW(L"PROBE_ACTION", (L"sleep:" + std::to_wstring(sleep_ms)).c_str());
    started_ = start_into_files(exe, in_quotes(exe), CREATE_NO_WINDOW, output, &launcher_);
    SetEnvironmentVariableW(L"PROBE_ACTION", NULL);
    if (!started_) return;
    CloseHandle(launcher_.hThread);
    // A bound, not a measurement: a start takes well under a second.
    for (int i = 0; i < 300 && report_.get("sleeping") == L"<missing>"; ++i) {
      Sleep(100);
      report_ = Report(read_binary(output_));
    }
  }

  ~RunningProbe() {
    stop();
    DeleteFileW(output_.c_str());
  }

  bool running() const { return started_ && report_.get("sleeping") != L"<missing>"; }
  DWORD launcher_id() const { return launcher_.dwProcessId; }
  HANDLE launcher() const { return launcher_.hProcess; }
  const Report& report() const { return report_; }
  std::wstring target() const {
    std::wstring dll_path = report_.get("dll_path");
    return dll_path.substr(0, dll_path.rfind(L'\\'));
  }

  // Ends the application and its launcher, if still running, and waits.
  void stop() {
    if (!started_) return;
    // Once the launcher has ended, its application's id may name another
    // process already.
    bool launcher_runs = WaitForSingleObject(launcher_.hProcess, 0) == WAIT_TIMEOUT;
    DWORD application = (DWORD)wcstoul(report_.get("pid").c_str(), NULL, 10);
    HANDLE process = launcher_runs && application != 0
                         ? OpenProcess(PROCESS_TERMINATE, FALSE, application)
                         : NULL;
    if (process != NULL) {
      TerminateProcess(process, 1);
      CloseHandle(process);
    }
    WaitForSingleObject(launcher_.hProcess, 30000);
    TerminateProcess(launcher_.hProcess, 1);
    CloseHandle(launcher_.hProcess);
    started_ = false;
  }

 private:
  std::wstring output_;
  PROCESS_INFORMATION launcher_ = {};
  bool started_ = false;
  Report report_{""};
};

// --- Role check --------------------------------------------------------------

struct CarriedValues {
  std::wstring parent;
  const wchar_t* time_us;
  const wchar_t* random;
};

ProcessResult run_with_carried_values(const std::wstring& exe, const CarriedValues& values) {
  SetEnvironmentVariableW(L"VELDOR_ONEFILE_PARENT", values.parent.c_str());
  SetEnvironmentVariableW(L"VELDOR_ONEFILE_TIME_US", values.time_us);
  SetEnvironmentVariableW(L"VELDOR_ONEFILE_RANDOM", values.random);
  ProcessResult result = run_process(exe, in_quotes(exe));
  for (const wchar_t* name :
       {L"VELDOR_ONEFILE_PARENT", L"VELDOR_ONEFILE_TIME_US", L"VELDOR_ONEFILE_RANDOM"})
    SetEnvironmentVariableW(name, NULL);
  return result;
}

// A launcher started with the carried variables already set must still take
// the parent role: its application sees the launcher's own id and fresh
// values, in a directory of its own under `temp`.
void expect_parent_role(const std::wstring& exe, const CarriedValues& values,
                        const std::wstring& temp) {
  std::string label = narrow(values.parent) + " " + narrow(values.time_us) + " " +
                      narrow(values.random);
  ProcessResult result = run_with_carried_values(exe, values);
  ASSERT_EQ(result.exit_code, 0u) << label << ": " << result.err;
  Report report(result.out);
  EXPECT_EQ(report.get("VELDOR_ONEFILE_PARENT"), std::to_wstring(result.process_id)) << label;
  EXPECT_NE(report.get("VELDOR_ONEFILE_RANDOM"), values.random) << label;
  EXPECT_NE(report.get("VELDOR_ONEFILE_TIME_US"), values.time_us) << label;
  EXPECT_EQ(report.get("dll_path").rfind(temp + L"\\onefile_" + std::to_wstring(result.process_id) +
                                             L"_", 0),
            0u)
      << label;
}

void expect_parent_role(const std::wstring& exe, const std::wstring& parent,
                        const std::wstring& temp) {
  expect_parent_role(exe, {parent, L"123456", L"AbCdEfGhIjK"}, temp);
}

TEST_F(LauncherRun, RoleCheckTakesTheParentRoleUnlessTheSameFileRuns) {
  const std::wstring probe = fixture_exe("probe");
  for (const wchar_t* value : {L"", L"12abc", L"99999999999", L"0"})
    expect_parent_role(probe, value, temp_);
  // A live process of another executable: this test program.
  expect_parent_role(probe, std::to_wstring(GetCurrentProcessId()), temp_);

  // A live copy of the same executable, but at another path.
  std::wstring copy_dir = temp_ + L"\\copy";
  ASSERT_TRUE(CreateDirectoryW(copy_dir.c_str(), NULL));
  std::wstring copy = copy_dir + L"\\probe.exe";
  ASSERT_TRUE(CopyFileW(probe.c_str(), copy.c_str(), FALSE));
  SetEnvironmentVariableW(L"PROBE_ACTION", L"sleep:3000");
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION running = {};
  std::wstring line = in_quotes(copy);
  ASSERT_TRUE(CreateProcessW(copy.c_str(), &line[0], NULL, NULL, FALSE, CREATE_NO_WINDOW,
                             NULL, NULL, &startup, &running));
  SetEnvironmentVariableW(L"PROBE_ACTION", NULL);
  expect_parent_role(probe, std::to_wstring(running.dwProcessId), temp_);
  WaitForSingleObject(running.hProcess, INFINITE);
  CloseHandle(running.hThread);
  CloseHandle(running.hProcess);
  DeleteFileW(copy.c_str());
  RemoveDirectoryW(copy_dir.c_str());
  expect_nothing_left();
}

TEST_F(LauncherRun, CarriedValuesAParentNeverWritesMakeAParent) {
  const std::wstring probe = fixture_exe("probe");
  RunningProbe running(probe, temp_ + L"\\..\\e2e_running_" + std::to_wstring(GetCurrentProcessId()),
                       60000);
  ASSERT_TRUE(running.running());
  const std::wstring id = std::to_wstring(running.launcher_id());
  const CarriedValues planted[] = {
      {id, L"1", L"x\\..\\..\\..\\..\\evil"},
      {id, L"1", L"AbCdEfGhIjK"},
      {id, L"1234567", L"AbCdEfGhIjK"},
      {id, L"123456", L"AbCdEfGhIj."},
      {id, L"123456", L"..\\..\\evil"},
      {L" " + id, L"123456", L"AbCdEfGhIjK"},
      {L"+" + id, L"123456", L"AbCdEfGhIjK"},
  };
  for (const CarriedValues& values : planted) expect_parent_role(probe, values, temp_);

  // The same running parent with values of the right form: a child, which
  // finds no such directory and loads nothing.
  ProcessResult child = run_with_carried_values(probe, {id, L"123456", L"AbCdEfGhIjK"});
  EXPECT_EQ(child.exit_code, 2u) << child.out;
  EXPECT_TRUE(std::regex_match(child.err, std::regex("Error, unpack directory '.*\\\\onefile_" +
                                                      narrow(id) +
                                                      "_123456_AbCdEfGhIjK' failed its safety "
                                                      "check\\.\r\n")))
      << child.err;
  running.stop();
  expect_nothing_left();
}

TEST_F(LauncherRun, KilledLauncherTakesItsApplicationWithIt) {
  RunningProbe running(fixture_exe("probe"),
                       temp_ + L"\\..\\e2e_killed_" + std::to_wstring(GetCurrentProcessId()), 60000);
  ASSERT_TRUE(running.running());
  DWORD application_id = (DWORD)wcstoul(running.report().get("pid").c_str(), NULL, 10);
  HANDLE application = OpenProcess(SYNCHRONIZE, FALSE, application_id);
  ASSERT_NE(application, (HANDLE)NULL);
  ASSERT_TRUE(TerminateProcess(running.launcher(), 1));
  // The application would sleep for a minute; it ends with its launcher.
  EXPECT_EQ(WaitForSingleObject(application, 30000), WAIT_OBJECT_0);
  CloseHandle(application);
}

// --- The executable's own file ---------------------------------------------------

std::vector<std::wstring> unpack_dirs(const std::wstring& temp) {
  std::vector<std::wstring> found;
  for (const std::wstring& name : list_dir(temp))
    if (name.rfind(L"onefile_", 0) == 0) found.push_back(name);
  return found;
}

TEST_F(LauncherRun, ExecutableCannotBeRenamedWhileItUnpacks) {
  // The large payload takes seconds to unpack; its folder appearing is the
  // moment an attacker would swap the executable.
  const std::wstring exe = fixture_exe("big_tree");
  const std::wstring moved = exe + L".moved";
  PROCESS_INFORMATION launcher = {};
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  std::wstring line = in_quotes(exe);
  ASSERT_TRUE(CreateProcessW(exe.c_str(), &line[0], NULL, NULL, FALSE, CREATE_NO_WINDOW, NULL,
                             NULL, &startup, &launcher));
  while (unpack_dirs(temp_).empty() && WaitForSingleObject(launcher.hProcess, 1) == WAIT_TIMEOUT) {
  }
  ASSERT_EQ(WaitForSingleObject(launcher.hProcess, 0), (DWORD)WAIT_TIMEOUT)
      << "the launcher ended before the test saw it unpack";
  BOOL renamed = MoveFileW(exe.c_str(), moved.c_str());
  DWORD error = GetLastError();
  if (renamed) MoveFileW(moved.c_str(), exe.c_str());
  EXPECT_FALSE(renamed);
  EXPECT_EQ(error, (DWORD)ERROR_SHARING_VIOLATION);
  EXPECT_EQ(wait_and_close(launcher), 0u);
  expect_nothing_left();
}

// Elevated (Wine's token always is), the launcher holds its executable until
// it ends: an application that starts it again (a nested start) gets this
// same program, not one put at its name meanwhile.
TEST_F(LauncherRun, ExecutableCannotBeRenamedWhileTheApplicationRuns) {
  const std::wstring exe = fixture_exe("probe");
  const std::wstring moved = exe + L".moved";
  RunningProbe running(exe, temp_ + L"\\..\\e2e_held_exe_" + std::to_wstring(GetCurrentProcessId()),
                       60000);
  ASSERT_TRUE(running.running());
  BOOL renamed = MoveFileW(exe.c_str(), moved.c_str());
  DWORD error = GetLastError();
  if (renamed) MoveFileW(moved.c_str(), exe.c_str());
  EXPECT_FALSE(renamed);
  EXPECT_EQ(error, (DWORD)ERROR_SHARING_VIOLATION);
  running.stop();
  expect_nothing_left();
}

TEST_F(LauncherRun, ExecutableSwappedBeforeItRunsEndsWithoutRunningAnything) {
  std::wstring dir = temp_ + L"\\swap";
  ASSERT_TRUE(CreateDirectoryW(dir.c_str(), NULL));
  std::wstring exe = dir + L"\\probe.exe", old = dir + L"\\probe.old";
  std::wstring out_path = dir + L"\\out.txt", err_path = dir + L"\\err.txt";
  ASSERT_TRUE(CopyFileW(fixture_exe("probe").c_str(), exe.c_str(), FALSE));
  PROCESS_INFORMATION launcher = {};
  ASSERT_TRUE(
      start_into_files(exe, in_quotes(exe), CREATE_SUSPENDED, out_path, &launcher, err_path));
  // The started image renamed away and another program put at its name.
  EXPECT_TRUE(MoveFileW(exe.c_str(), old.c_str())) << GetLastError();
  EXPECT_TRUE(CopyFileW(app_build_file("argv_echo.exe").c_str(), exe.c_str(), FALSE));
  ResumeThread(launcher.hThread);
  EXPECT_EQ(wait_and_close(launcher), 2u);
  EXPECT_EQ(read_binary(err_path), "Error, the executable is being replaced or written to.\r\n");
  EXPECT_EQ(read_binary(out_path), "");
  EXPECT_TRUE(unpack_dirs(temp_).empty());
  for (const std::wstring& file : {exe, old, out_path, err_path}) DeleteFileW(file.c_str());
  RemoveDirectoryW(dir.c_str());
  expect_nothing_left();
}

// A program started through a junction the user controls: once the
// launcher holds its file, repointing the junction at another program (as
// soon as the run's folder appears, or while the application waits before
// starting its executable again) changes nothing, since the child and the
// application's own start use the held file's final path.
TEST_F(LauncherRun, AJunctionRepointedMeanwhileNeverRunsAnotherProgram) {
  if (running_under_wine()) GTEST_SKIP() << "Wine makes no junctions";
  const std::wstring real = temp_ + L"\\real", other = temp_ + L"\\other", link = temp_ + L"\\link";
  ASSERT_TRUE(CreateDirectoryW(real.c_str(), NULL));
  ASSERT_TRUE(CreateDirectoryW(other.c_str(), NULL));
  ASSERT_TRUE(CopyFileW(fixture_exe("probe").c_str(), (real + L"\\probe.exe").c_str(), FALSE));
  // The marker: a program that only echoes its arguments.
  ASSERT_TRUE(CopyFileW(app_build_file("argv_echo.exe").c_str(), (other + L"\\probe.exe").c_str(),
                        FALSE));
  for (bool at_folder : {true, false}) {
    RemoveDirectoryW(link.c_str());
    ASSERT_TRUE(make_junction(link, real)) << GetLastError();
    const std::wstring exe = link + L"\\probe.exe", out = temp_ + L"\\junction_out.txt";
    SetEnvironmentVariableW(L"PROBE_ACTION", at_folder ? L"sleep:500" : L"nested_after:2000");
    PROCESS_INFORMATION launcher = {};
    ASSERT_TRUE(start_into_files(exe, in_quotes(exe) + L" outer", 0, out, &launcher));
    SetEnvironmentVariableW(L"PROBE_ACTION", NULL);
    // Repointed once the run is under way: its folder made, or the
    // application running.
    for (int i = 0; i < 2000; ++i) {
      bool under_way = at_folder ? !unpack_dirs(temp_).empty()
                                 : read_binary(out).find("dll_path") != std::string::npos;
      if (under_way || WaitForSingleObject(launcher.hProcess, 0) == WAIT_OBJECT_0) break;
      Sleep(5);
    }
    ASSERT_TRUE(RemoveDirectoryW(link.c_str())) << GetLastError();
    ASSERT_TRUE(make_junction(link, other)) << GetLastError();
    EXPECT_EQ(wait_and_close(launcher), 0u) << at_folder;
    Report report(read_binary(out));
    EXPECT_FALSE(report.all("dll_path").empty()) << read_binary(out);
    EXPECT_EQ(report.all("dll_path").size(), at_folder ? 1u : 2u) << read_binary(out);
    for (const std::wstring& module : report.all("module")) {
      EXPECT_EQ(module.find(L"\\other\\"), std::wstring::npos) << utf8(module);
      EXPECT_EQ(module.find(L"\\link\\"), std::wstring::npos) << utf8(module);
    }
    // The marker reports its arguments only: every start that reported
    // the application's own lines was the genuine program.
    if (!at_folder) EXPECT_EQ(report.get("tag", 1), L"nested");
    DeleteFileW(out.c_str());
  }
  RemoveDirectoryW(link.c_str());
  for (const std::wstring& dir : {real, other}) {
    DeleteFileW((dir + L"\\probe.exe").c_str());
    RemoveDirectoryW(dir.c_str());
  }
  expect_nothing_left();
}

TEST_F(LauncherRun, UnpackFolderCannotBeRenamedWhileTheApplicationRuns) {
  RunningProbe running(fixture_exe("probe"),
                       temp_ + L"\\..\\e2e_folder_" + std::to_wstring(GetCurrentProcessId()), 60000);
  ASSERT_TRUE(running.running());
  std::wstring target = running.target();
  std::wstring moved = target + L".moved";
  BOOL renamed = MoveFileW(target.c_str(), moved.c_str());
  if (renamed) MoveFileW(moved.c_str(), target.c_str());
  EXPECT_FALSE(renamed);
  running.stop();
  expect_nothing_left();
}

// --- Leftovers of earlier runs -------------------------------------------------

// Longer than the launcher's margin for a folder's age (10 s).
const DWORD past_the_margin_ms = 11000;

// Kills a launcher while its application runs, which leaves the unpack
// folder; returns that folder.
std::wstring folder_of_a_killed_launcher(const std::wstring& output) {
  RunningProbe killed(fixture_exe("probe"), output, 60000);
  EXPECT_TRUE(killed.running());
  TerminateProcess(killed.launcher(), 1);
  WaitForSingleObject(killed.launcher(), INFINITE);
  return killed.target();
}

TEST_F(LauncherRun, LeftoversOfEarlierRunsGoAndNothingLiveIsTouched) {
  std::wstring out = temp_ + L"\\..\\e2e_sweep_" + std::to_wstring(GetCurrentProcessId());
  // A parent killed while its application ran leaves its folder.
  std::wstring killed_dir = folder_of_a_killed_launcher(out + L"_killed");
  // What must stay: a running copy's folder, a file with such a name, and
  // a folder named for a process that runs (as older launchers left them).
  RunningProbe live(fixture_exe("probe"), out + L"_live", 60000);
  ASSERT_TRUE(live.running());
  std::wstring plain_file = temp_ + L"\\onefile_1_123456_AbCdEfGhIjK";
  write_file(plain_file, "x");
  std::wstring live_id_dir =
      temp_ + L"\\onefile_" + std::to_wstring(GetCurrentProcessId()) + L"_123456_AbCdEfGhIjK";
  ASSERT_TRUE(CreateDirectoryW(live_id_dir.c_str(), NULL));

  Sleep(past_the_margin_ms);
  ProcessResult any_start = run(fixture_exe("probe"));
  EXPECT_EQ(any_start.exit_code, 0u) << any_start.err;

  EXPECT_EQ(GetFileAttributesW(killed_dir.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(GetFileAttributesW((live.target() + L"\\probe_app.dll").c_str()),
            INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(GetFileAttributesW(plain_file.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(GetFileAttributesW(live_id_dir.c_str()), INVALID_FILE_ATTRIBUTES);
  live.stop();
  DeleteFileW(plain_file.c_str());
  RemoveDirectoryW(live_id_dir.c_str());
  expect_nothing_left();
}

// Sets a folder's last-write time, and with `creation_too` its creation,
// `seconds` back (Wine keeps one time for all three).
void set_times_back(const std::wstring& path, uint64_t seconds, bool creation_too) {
  HANDLE entry = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
  ASSERT_NE(entry, INVALID_HANDLE_VALUE);
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER then = {{now.dwLowDateTime, now.dwHighDateTime}};
  then.QuadPart -= seconds * 10000000;
  FILETIME time = {then.LowPart, then.HighPart};
  EXPECT_TRUE(SetFileTime(entry, creation_too ? &time : NULL, &time, &time));
  CloseHandle(entry);
}

void make_an_hour_ago(const std::wstring& path) { set_times_back(path, 3600, true); }

// Files in a leftover: its folders' entries.
size_t files_in(const std::wstring& leftover) {
  size_t count = 0;
  for (const std::wstring& folder : list_dir(leftover)) count += list_dir(leftover + L"\\" + folder).size();
  return count;
}

// A leftover of 30,000 files takes seconds to delete; an application that
// ends sooner must not wait for that. The sweep gives the leftover up,
// also half-way through it, when its application ends, and a later start
// goes on with it. (In folders of 300: Wine makes a file in time that grows
// with its folder's entries.)
TEST_F(LauncherRun, ABigLeftoverDoesNotHoldBackTheExitCode) {
  std::wstring leftover = temp_ + L"\\onefile_4000000001_123456_AbCdEfGhIjK";
  // Made as a launcher makes its folder: the sweep takes no other.
  uint32_t error = fs_error_none;
  fs_entry made = make_private_dir(leftover, &error);
  ASSERT_NE(made, nullptr) << error;
  fs_close_entry(made);
  const int folders = 100, files_per_folder = 300;
  for (int f = 0; f < folders; ++f) {
    std::wstring folder = leftover + L"\\" + std::to_wstring(f);
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), NULL));
    for (int i = 0; i < files_per_folder; ++i) {
      HANDLE file = CreateFileW((folder + L"\\" + std::to_wstring(i)).c_str(), GENERIC_WRITE, 0,
                                NULL, CREATE_NEW, 0, NULL);
      ASSERT_NE(file, INVALID_HANDLE_VALUE) << f << " " << i;
      CloseHandle(file);
    }
  }
  make_an_hour_ago(leftover);

  // An application that runs for a moment, far less than the leftover takes.
  SetEnvironmentVariableW(L"PROBE_ACTION", L"sleep:300");
  ProcessResult quick = run(fixture_exe("probe"));
  EXPECT_EQ(quick.exit_code, 0u) << quick.err;
  size_t left = files_in(leftover);
  EXPECT_GT(left, 0u) << "the sweep finished the leftover before the exit code was passed on";
  EXPECT_LT(left, (size_t)(folders * files_per_folder)) << "the sweep did not begin";

  // A later start goes on with it. (Wine reports a folder's last change as
  // its creation, so the leftover is made old again first.)
  make_an_hour_ago(leftover);
  EXPECT_EQ(run(fixture_exe("probe")).exit_code, 0u);
  SetEnvironmentVariableW(L"PROBE_ACTION", NULL);
  EXPECT_LT(files_in(leftover), left);
}

TEST_F(LauncherRun, StartsAtOnceWithLeftoversAroundKeepTheirOwnFolders) {
  std::wstring out = temp_ + L"\\..\\e2e_crowd_" + std::to_wstring(GetCurrentProcessId());
  std::wstring leftover = folder_of_a_killed_launcher(out + L"_killed");
  // Eight applications that outlive the margin, so that the next eight
  // starts find their folders old enough to sweep, were they not held.
  std::vector<std::unique_ptr<RunningProbe>> early, late;
  for (int i = 0; i < 8; ++i) {
    early.emplace_back(new RunningProbe(fixture_exe("probe"),
                                        out + L"_early_" + std::to_wstring(i), 14000));
  }
  Sleep(past_the_margin_ms);
  for (int i = 0; i < 8; ++i) {
    late.emplace_back(new RunningProbe(fixture_exe("probe"),
                                       out + L"_late_" + std::to_wstring(i), 1000));
  }
  for (auto* group : {&early, &late}) {
    for (auto& probe : *group) {
      ASSERT_TRUE(probe->running());
      WaitForSingleObject(probe->launcher(), INFINITE);
      DWORD code = 99;
      GetExitCodeProcess(probe->launcher(), &code);
      EXPECT_EQ(code, 0u) << "a start did not run to its end";
    }
  }
  EXPECT_EQ(GetFileAttributesW(leftover.c_str()), INVALID_FILE_ATTRIBUTES);
  early.clear();
  late.clear();
  expect_nothing_left();
}

// --- A kept folder (--cache) ---------------------------------------------------

// The kept folder a report's dll_path lies in.
std::wstring folder_of(const ProcessResult& result) {
  std::wstring dll_path = Report(result.out).get("dll_path");
  return dll_path.substr(0, dll_path.rfind(L'\\'));
}

// What names a file whatever it is called, and its size.
struct FileFacts {
  uint64_t index = 0;
  uint64_t size = 0;
  bool exists = false;
};

FileFacts facts_of(const std::wstring& path) {
  FileFacts facts;
  HANDLE entry = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
  if (entry == INVALID_HANDLE_VALUE) return facts;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(entry, &info)) {
    facts.exists = true;
    facts.index = ((uint64_t)info.nFileIndexHigh << 32) | info.nFileIndexLow;
    facts.size = ((uint64_t)info.nFileSizeHigh << 32) | info.nFileSizeLow;
  }
  CloseHandle(entry);
  return facts;
}

// The application's files, as the probe fixture packs them.
const wchar_t* const probe_files[] = {L"probe_app.dll", L"probe_dep.dll", L"probe_plug.dll",
                                      L"data\\sub\\info.txt"};

class KeptFolder : public LauncherRun {
 protected:
  // The first start: makes the kept folder and leaves nothing else.
  void first_start() {
    ProcessResult first = run(fixture_exe("probe_kept"), L"a \"b c\"");
    ASSERT_EQ(first.exit_code, 0u) << first.err;
    kept_ = folder_of(first);
    const std::wstring name = kept_.substr(kept_.rfind(L'\\') + 1);
    ASSERT_EQ(kept_.substr(0, kept_.rfind(L'\\')), temp_) << narrow(kept_);
    ASSERT_EQ(name.compare(0, 11, L"probe_kept~"), 0) << narrow(name);
    for (const wchar_t* file : probe_files) sizes_.push_back(facts_of(kept_ + L"\\" + file).size);
    EXPECT_EQ(list_dir(temp_), std::vector<std::wstring>{name}) << "more than the kept folder";
    EXPECT_TRUE(facts_of(kept_ + L"\\.veldor-onefile-seal").exists);
  }

  // Every file of the application there at its size.
  void expect_intact() {
    for (size_t i = 0; i < sizes_.size(); ++i) {
      FileFacts facts = facts_of(kept_ + L"\\" + probe_files[i]);
      EXPECT_TRUE(facts.exists && facts.size == sizes_[i]) << narrow(probe_files[i]);
    }
  }

  std::wstring kept_;
  std::vector<uint64_t> sizes_;
};

TEST_F(KeptFolder, IsMadeOnceAndUsedAgainAsItIs) {
  first_start();
  const FileFacts library = facts_of(kept_ + L"\\probe_app.dll");
  SetEnvironmentVariableW(L"PROBE_ACTION", L"exit:7");
  ProcessResult again = run(fixture_exe("probe_kept"), L"x");
  SetEnvironmentVariableW(L"PROBE_ACTION", NULL);
  EXPECT_EQ(again.exit_code, 7u) << again.err;
  Report report(again.out);
  EXPECT_EQ(folder_of(again), kept_);
  EXPECT_EQ(report.get("argc"), L"2");
  EXPECT_EQ(report.get("argv", 1), L"x");
  EXPECT_EQ(report.get("dep"), L"payload");
  EXPECT_EQ(facts_of(kept_ + L"\\probe_app.dll").index, library.index) << "unpacked again";
  EXPECT_EQ(list_dir(temp_).size(), 1u);
}

// Anything missing or changed in size, or a seal of another payload, and
// the next start unpacks afresh and swaps its folder in (nobody holds the
// old one), before the application runs.
TEST_F(KeptFolder, DamageIsRepairedBeforeTheApplicationRuns) {
  const struct {
    const char* what;
    std::function<void(const std::wstring& kept)> damage;
  } damages[] = {
      {"a library deleted", [](const std::wstring& kept) {
         EXPECT_TRUE(DeleteFileW((kept + L"\\probe_dep.dll").c_str()));
       }},
      {"a library cut short", [](const std::wstring& kept) {
         write_file(kept + L"\\probe_plug.dll", "MZ");
       }},
      {"a data file deleted", [](const std::wstring& kept) {
         EXPECT_TRUE(DeleteFileW((kept + L"\\data\\sub\\info.txt").c_str()));
       }},
      {"the seal of another payload", [](const std::wstring& kept) {
         std::string seal = read_binary(kept + L"\\.veldor-onefile-seal");
         seal[8] ^= 1;
         write_file(kept + L"\\.veldor-onefile-seal", seal);
       }},
      {"no seal", [](const std::wstring& kept) {
         EXPECT_TRUE(DeleteFileW((kept + L"\\.veldor-onefile-seal").c_str()));
       }},
  };
  first_start();
  for (const auto& damage : damages) {
    const uint64_t folder_before = facts_of(kept_).index;
    damage.damage(kept_);
    ProcessResult repaired = run(fixture_exe("probe_kept"));
    EXPECT_EQ(repaired.exit_code, 0u) << damage.what << ": " << repaired.err;
    EXPECT_EQ(folder_of(repaired), kept_) << damage.what;
    EXPECT_EQ(Report(repaired.out).get("dep"), L"payload") << damage.what;
    EXPECT_NE(facts_of(kept_).index, folder_before) << damage.what << ": not swapped";
    expect_intact();
    EXPECT_EQ(list_dir(temp_).size(), 1u) << damage.what;
  }
}

// A file or a plain folder of the user's at the kept folder's name is not
// the program's: it stays as it is, and the run unpacks into a folder of its
// own, which goes at the end. (Wine makes up the same owner and access list
// for every folder, so there a plain folder passes for the program's own:
// that case runs on Windows, and on the fake file system.)
TEST_F(KeptFolder, WhatIsNotItsOwnAtItsNameStaysAndTheRunUsesAFolderOfItsOwn) {
  first_start();
  for (bool folder : {false, true}) {
    if (folder && running_under_wine()) continue;
    remove_tree(kept_);
    const std::wstring marker = folder ? kept_ + L"\\probe_app.dll" : kept_;
    if (folder) ASSERT_TRUE(CreateDirectoryW(kept_.c_str(), NULL));
    write_file(marker, "the user's");
    ProcessResult result = run(fixture_exe("probe_kept"));
    EXPECT_EQ(result.exit_code, 0u) << result.err;
    EXPECT_EQ(folder_of(result).compare(temp_.size() + 1, 8, L"onefile_"), 0)
        << narrow(folder_of(result));
    EXPECT_EQ(read_binary(marker), "the user's") << (folder ? "a folder" : "a file");
    EXPECT_EQ(list_dir(temp_).size(), 1u);
    DeleteFileW(marker.c_str());
  }
}

// The first starts race to put their folders in place: one wins, the others
// run from their own folders and remove them, and the next start uses the
// winner's.
TEST_F(KeptFolder, EightFirstStartsAtOnceLeaveOneFolderAndEveryRunWorks) {
  const std::wstring probe = fixture_exe("probe_kept");
  for (const Report& report : start_at_once(probe, 8, 50, temp_ + L"\\..\\e2e_kept")) {
    EXPECT_EQ(report.get("dep"), L"payload");
  }
  std::vector<std::wstring> left = list_dir(temp_);
  ASSERT_EQ(left.size(), 1u) << "more than one folder is left";
  ProcessResult next = run(probe);
  EXPECT_EQ(next.exit_code, 0u) << next.err;
  EXPECT_EQ(folder_of(next), temp_ + L"\\" + left[0]);
}

// A folder as a launcher keeps it, sealed by the seal of `seal_from`'s
// kept folder (which names that folder's program), made an hour ago.
void make_kept_folder(const std::wstring& dir, const std::wstring& seal_from) {
  uint32_t error = fs_error_none;
  fs_entry made = make_private_dir(dir, &error);
  ASSERT_NE(made, nullptr) << error;
  fs_close_entry(made);
  write_file(dir + L"\\probe_app.dll", "an older version");
  write_file(dir + L"\\.veldor-onefile-seal", read_binary(seal_from + L"\\.veldor-onefile-seal"));
  make_an_hour_ago(dir);
}

// Folders kept for another payload of the same program (an older version,
// its seal naming this executable) go with the sweep once nobody holds
// them; one held open stays.
TEST_F(KeptFolder, AnotherPayloadsFolderGoesOnceNobodyHoldsIt) {
  first_start();
  const std::wstring prefix = kept_.substr(0, kept_.size() - 32);
  const std::wstring older = prefix + std::wstring(32, L'e');
  const std::wstring held = prefix + std::wstring(32, L'f');
  for (const std::wstring& dir : {older, held}) make_kept_folder(dir, kept_);
  HANDLE holding = CreateFileW(held.c_str(), FILE_LIST_DIRECTORY,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, NULL);
  ASSERT_NE(holding, INVALID_HANDLE_VALUE);
  // Time for the sweep, which runs while the application does.
  SetEnvironmentVariableW(L"PROBE_ACTION", L"sleep:500");
  ProcessResult result = run(fixture_exe("probe_kept"));
  SetEnvironmentVariableW(L"PROBE_ACTION", NULL);
  EXPECT_EQ(result.exit_code, 0u) << result.err;
  EXPECT_EQ(GetFileAttributesW(older.c_str()), INVALID_FILE_ATTRIBUTES) << "the older one stays";
  EXPECT_EQ(read_binary(held + L"\\probe_app.dll"), "an older version");
  expect_intact();
  CloseHandle(holding);
  make_an_hour_ago(held);
  EXPECT_EQ(run(fixture_exe("probe_kept"), L"").exit_code, 0u);
  EXPECT_EQ(GetFileAttributesW(held.c_str()), INVALID_FILE_ATTRIBUTES) << "let go of, it stays";
}

// Two programs packed under one name, a small one and one of a few hundred
// files, started in turn: each keeps its own folder and starts warm from
// it, however often the other's sweep runs beside it.
TEST_F(KeptFolder, TwoProgramsOfOneNameKeepTheirOwnFoldersStartedInTurn) {
  first_start();
  const std::wstring many = fixture_exe("probe_kept_many");
  ProcessResult first = run(many);
  ASSERT_EQ(first.exit_code, 0u) << first.err;
  const std::wstring many_kept = folder_of(first);
  ASSERT_NE(many_kept, kept_);
  const uint64_t small_library = facts_of(kept_ + L"\\probe_app.dll").index;
  const uint64_t many_library = facts_of(many_kept + L"\\probe_app.dll").index;
  // Time for each start's sweep, which runs while its application does.
  SetEnvironmentVariableW(L"PROBE_ACTION", L"sleep:300");
  for (int round = 0; round < 10; ++round) {
    for (const auto& program : {std::make_pair(fixture_exe("probe_kept"), kept_),
                                std::make_pair(many, many_kept)}) {
      // Past the sweep's margin, which a warm start's mark of use renews
      // under Wine (its creation time is its last change).
      make_an_hour_ago(program.second == kept_ ? many_kept : kept_);
      ProcessResult result = run(program.first);
      ASSERT_EQ(result.exit_code, 0u) << "round " << round << ": " << result.err;
      EXPECT_EQ(folder_of(result), program.second) << "round " << round;
    }
  }
  SetEnvironmentVariableW(L"PROBE_ACTION", NULL);
  EXPECT_EQ(facts_of(kept_ + L"\\probe_app.dll").index, small_library) << "unpacked again";
  EXPECT_EQ(facts_of(many_kept + L"\\probe_app.dll").index, many_library) << "unpacked again";
  expect_intact();
  EXPECT_EQ(list_dir(many_kept + L"\\many").size(), 300u);
  EXPECT_EQ(list_dir(temp_).size(), 2u);
}

// A folder last written to `days` ago.
void make_days_ago(const std::wstring& path, uint64_t days) {
  set_times_back(path, days * 24 * 3600, false);
}

// Another program's kept folder goes at any start's sweep once its program
// is deleted, or once no start has used it for 30 days, unless someone
// holds it; a warm start marks its folder used.
TEST_F(KeptFolder, AFolderWhoseProgramIsGoneOrThatIsLongUnusedGoesUnlessHeld) {
  first_start();
  const std::wstring copy_folder = temp_ + L"_programs";
  ASSERT_TRUE(CreateDirectoryW(copy_folder.c_str(), NULL));
  const std::wstring copy = copy_folder + L"\\many.exe";
  ASSERT_TRUE(CopyFileW(fixture_exe("probe_kept_many").c_str(), copy.c_str(), TRUE));
  ProcessResult by_copy = run(copy);
  ASSERT_EQ(by_copy.exit_code, 0u) << by_copy.err;
  const std::wstring copy_kept = folder_of(by_copy);
  make_an_hour_ago(copy_kept);
  SetEnvironmentVariableW(L"PROBE_ACTION", L"sleep:300");
  EXPECT_EQ(run(fixture_exe("probe_kept")).exit_code, 0u);
  EXPECT_TRUE(facts_of(copy_kept).exists) << "its program is still there";
  ASSERT_TRUE(DeleteFileW(copy.c_str()));
  RemoveDirectoryW(copy_folder.c_str());
  EXPECT_EQ(run(fixture_exe("probe_kept")).exit_code, 0u);
  EXPECT_FALSE(facts_of(copy_kept).exists) << "its program is gone";

  // The same program where it stays, its folder unused for a month.
  ProcessResult unused = run(fixture_exe("probe_kept_many"));
  ASSERT_EQ(unused.exit_code, 0u) << unused.err;
  const std::wstring unused_kept = folder_of(unused);
  make_days_ago(unused_kept, 29);
  EXPECT_EQ(run(fixture_exe("probe_kept")).exit_code, 0u);
  EXPECT_TRUE(facts_of(unused_kept).exists) << "unused for 29 days";
  make_days_ago(unused_kept, 31);
  HANDLE holding = CreateFileW(unused_kept.c_str(), FILE_LIST_DIRECTORY,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, NULL);
  ASSERT_NE(holding, INVALID_HANDLE_VALUE);
  EXPECT_EQ(run(fixture_exe("probe_kept")).exit_code, 0u);
  EXPECT_TRUE(facts_of(unused_kept).exists) << "held";
  CloseHandle(holding);
  // A warm start of its own program marks it used: it stays.
  EXPECT_EQ(run(fixture_exe("probe_kept_many")).exit_code, 0u);
  EXPECT_EQ(run(fixture_exe("probe_kept")).exit_code, 0u);
  EXPECT_TRUE(facts_of(unused_kept).exists) << "used just now";
  make_days_ago(unused_kept, 31);
  EXPECT_EQ(run(fixture_exe("probe_kept")).exit_code, 0u);
  SetEnvironmentVariableW(L"PROBE_ACTION", NULL);
  EXPECT_FALSE(facts_of(unused_kept).exists) << "unused for 31 days";
  expect_intact();
  EXPECT_EQ(list_dir(temp_).size(), 1u);
}

// A start that finds a running parent of the same file takes the child's
// role only with this payload's own key: another key, or one in another
// form, could lead it to another payload's folder.
TEST_F(KeptFolder, OnlyThisPayloadsOwnCarriedKeyMakesAChild) {
  first_start();
  const std::wstring exe = fixture_exe("probe_kept");
  RunningProbe running(exe, temp_ + L"\\..\\e2e_kept_parent_" + std::to_wstring(GetCurrentProcessId()),
                       60000);
  ASSERT_TRUE(running.running());
  const std::wstring id = std::to_wstring(running.launcher_id());
  const std::wstring own_key = kept_.substr(kept_.size() - 32);
  std::wstring other_key = own_key, upper_key = own_key;
  other_key[0] = other_key[0] == L'0' ? L'1' : L'0';
  for (wchar_t& c : upper_key) c = (wchar_t)towupper(c);
  for (const std::wstring& key : {other_key, own_key.substr(0, 31), own_key + L"0", upper_key,
                                  std::wstring(L"..\\..\\evil")}) {
    if (key == own_key) continue;  // a key of digits only has no capitals
    SetEnvironmentVariableW(L"VELDOR_ONEFILE_CACHE", key.c_str());
    ProcessResult result = run_with_carried_values(exe, {id, L"123456", L"AbCdEfGhIjK"});
    EXPECT_EQ(result.exit_code, 0u) << narrow(key) << ": " << result.err;
    EXPECT_EQ(Report(result.out).get("VELDOR_ONEFILE_PARENT"), std::to_wstring(result.process_id))
        << narrow(key) << " made a child";
  }
  SetEnvironmentVariableW(L"VELDOR_ONEFILE_CACHE", own_key.c_str());
  ProcessResult child = run_with_carried_values(exe, {id, L"123456", L"AbCdEfGhIjK"});
  SetEnvironmentVariableW(L"VELDOR_ONEFILE_CACHE", NULL);
  EXPECT_EQ(child.exit_code, 0u) << child.err;
  EXPECT_EQ(Report(child.out).get("VELDOR_ONEFILE_PARENT"), id);
  EXPECT_EQ(folder_of(child), kept_);
  running.stop();
}

// --- Console events ------------------------------------------------------------

BOOL WINAPI keep_running(DWORD) { return TRUE; }

// What a harness reports instead of the target's exit code.
const uint32_t harness_target_not_ready = 0xEEEE0001;
const uint32_t harness_event_failed = 0xEEEE0002;
const uint32_t harness_target_still_running = 0xEEEE0003;

// Started with a hidden console of its own (so the event reaches nothing
// else): runs the command line in CTRL_C_TARGET with its output in the file
// the argument names, sends Ctrl-C once the output says "sleeping", and
// ends with the target's exit code.
CHILD_CASE(ctrl_c_harness) {
  SetConsoleCtrlHandler(keep_running, TRUE);
  std::wstring output = widen(argument);
  wchar_t line[32768];
  if (GetEnvironmentVariableW(L"CTRL_C_TARGET", line, 32768) == 0) {
    return (int)harness_target_not_ready;
  }
  PROCESS_INFORMATION target = {};
  if (!start_into_files(L"", line, 0, output, &target)) return (int)harness_target_not_ready;
  CloseHandle(target.hThread);
  uint32_t result = harness_target_not_ready;
  for (int i = 0; i < 300; ++i) {
    if (read_binary(output).find("sleeping") != std::string::npos) {
      result = 0;
      break;
    }
    Sleep(100);
  }
  if (result == 0 && !GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) result = harness_event_failed;
  if (result == 0) {
    if (WaitForSingleObject(target.hProcess, 60000) == WAIT_OBJECT_0) {
      DWORD code = 0;
      GetExitCodeProcess(target.hProcess, &code);
      result = code;
    } else {
      result = harness_target_still_running;
    }
  }
  TerminateProcess(target.hProcess, 1);  // only if it is still there
  DeleteFileW(output.c_str());
  ExitProcess(result);
}

// Sleeps without a console handler, as a program that never thought of
// Ctrl-C does.
CHILD_CASE(sleep_without_handler) {
  printf("sleeping\n");
  fflush(stdout);
  Sleep(60000);
  return 98;
}

// The exit code of `command_line` after a Ctrl-C, through the harness.
uint32_t exit_code_after_ctrl_c(const std::wstring& output, const std::wstring& command_line) {
  SetEnvironmentVariableW(L"CTRL_C_TARGET", command_line.c_str());
  std::wstring harness_line =
      in_quotes(own_program_path()) + L" --child-case ctrl_c_harness " + in_quotes(output);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION harness = {};
  if (!CreateProcessW(own_program_path().c_str(), &harness_line[0], NULL, NULL, FALSE,
                      CREATE_NO_WINDOW, NULL, NULL, &startup, &harness)) {
    return harness_target_not_ready;
  }
  const DWORD code = wait_and_close(harness);
  SetEnvironmentVariableW(L"CTRL_C_TARGET", NULL);
  return code;
}

TEST_F(LauncherRun, CtrlCHandledByTheApplicationLetsItFinishWithItsOwnCode) {
  SetEnvironmentVariableW(L"PROBE_ACTION", L"ctrl_c:33:7000");
  std::wstring output = temp_ + L"\\..\\e2e_ctrl_c_" + std::to_wstring(GetCurrentProcessId());
  EXPECT_EQ(exit_code_after_ctrl_c(output, in_quotes(fixture_exe("probe"))), 33u);
  expect_nothing_left();
}

TEST_F(LauncherRun, CtrlCEndsAnApplicationWithoutAHandlerAsIfStartedDirectly) {
  std::wstring output = temp_ + L"\\..\\e2e_ctrl_c_" + std::to_wstring(GetCurrentProcessId());
  uint32_t direct = exit_code_after_ctrl_c(
      output, in_quotes(own_program_path()) + L" --child-case sleep_without_handler");
  ASSERT_LT(direct, harness_target_not_ready);
  SetEnvironmentVariableW(L"PROBE_ACTION", L"sleep:60000");
  EXPECT_EQ(exit_code_after_ctrl_c(output, in_quotes(fixture_exe("probe"))), direct);
  expect_nothing_left();
}

}  // namespace
