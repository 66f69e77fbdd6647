#include "launch/launch.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <regex>
#include <string>
#include <vector>

#include "child_process.h"
#include "cleanup/cleanup.h"
#include "launch/library_entry.h"
#include "made_target_dir.h"
#include "parent_steps.h"
#include "payload/unpack.h"
#include "state/launcher_state.h"
#include "system/runtime_arguments.h"
#include "test_files.h"
#include "win32.h"

#include <shellapi.h>


namespace {

// UTF-16 units as hex, so that what a child prints passes any code page.
std::string hex16(const std::wstring& text) {
  std::string hex;
  char unit[5];
  for (wchar_t c : text) {
    snprintf(unit, sizeof unit, "%04x", (unsigned)c);
    hex += unit;
  }
  return hex;
}

std::vector<wchar_t*> pointers(std::vector<std::wstring>& args) {
  std::vector<wchar_t*> vector;
  for (std::wstring& arg : args) vector.push_back(&arg[0]);
  return vector;
}

std::wstring built_line(std::vector<std::wstring> args) {
  std::vector<wchar_t*> vector = pointers(args);
  build_command_line((int)vector.size(), vector.data());
  return child_command_line;
}

std::vector<std::wstring> system_split(const wchar_t* line) {
  int count = 0;
  wchar_t** split = CommandLineToArgvW(line, &count);
  std::vector<std::wstring> args;
  if (split == NULL) return args;
  for (int i = 0; i < count; ++i) args.push_back(split[i]);
  LocalFree(split);
  return args;
}

// Ends a child case with any 32-bit code: main takes a negative result for
// "no child case" and would go on to run the tests.
[[noreturn]] void end_with(uint32_t exit_code) {
  fflush(stdout);
  fflush(stderr);
  ExitProcess(exit_code);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

struct LineCase {
  std::vector<std::wstring> args;
  std::wstring line;
};

TEST(CommandLine, QuotesOnlyWhatTheSplitWouldChange) {
  const LineCase cases[] = {
      {{L"C:\\Apps\\demo.exe"}, L"C:\\Apps\\demo.exe"},
      {{L"C:\\My Apps\\demo.exe", L"-v"}, L"\"C:\\My Apps\\demo.exe\" -v"},
      {{L"C:\\Apps\\demo.exe", L"a b", L"c"}, L"C:\\Apps\\demo.exe \"a b\" c"},
      {{L"C:\\Apps\\demo.exe", L"say \"hi\""}, L"C:\\Apps\\demo.exe \"say \\\"hi\\\"\""},
      {{L"C:\\Apps\\demo.exe", L"C:\\Temp dir\\"}, L"C:\\Apps\\demo.exe \"C:\\Temp dir\\\\\""},
      {{L"C:\\Apps\\demo.exe", L"a\\\\\"b"}, L"C:\\Apps\\demo.exe \"a\\\\\\\\\\\"b\""},
      {{L"C:\\Apps\\demo.exe", L"a\\b\\"}, L"C:\\Apps\\demo.exe a\\b\\"},
      {{L"C:\\Apps\\demo.exe", L"x\\ y"}, L"C:\\Apps\\demo.exe \"x\\ y\""},
      // Empty arguments survive as a pair of quotes, wherever they stand.
      {{L"d.exe", L""}, L"d.exe \"\""},
      {{L"d.exe", L"", L"", L"x"}, L"d.exe \"\" \"\" x"},
      // Wildcards are quoted so the child's runtime does not expand them.
      {{L"d.exe", L"*.txt", L"a?b", L"*"}, L"d.exe \"*.txt\" \"a?b\" \"*\""},
      {{L"d.exe", L"\"*\"", L"x\"?"}, L"d.exe \"\\\"*\\\"\" \"x\\\"?\""},
      // Tab, line feed and vertical tab alone are enough, and stay as they are.
      {{L"d.exe", L"a\tb", L"c\nd", L"e\vf"}, L"d.exe \"a\tb\" \"c\nd\" \"e\vf\""},
      // Trailing backslashes are doubled only before a closing quote.
      {{L"d.exe", L"dir\\\\", L"a b\\\\"}, L"d.exe dir\\\\ \"a b\\\\\\\\\""},
      {{L"d.exe", L"\\\\server\\share x\\f"}, L"d.exe \"\\\\server\\share x\\f\""},
      {{L"d.exe", L"\"", L"\\\""}, L"d.exe \"\\\"\" \"\\\\\\\"\""},
      {{L"d.exe", L"\u00e9 \U0001F600"}, L"d.exe \"\u00e9 \U0001F600\""},
      {{L"d.exe", L"plain-\u00e9\U0001F600"}, L"d.exe plain-\u00e9\U0001F600"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    EXPECT_EQ(built_line(cases[i].args), cases[i].line) << "case " << i;
}

TEST(CommandLine, AppendArgumentAddsToTheLineAsItStands) {
  built_line({L"d.exe"});
  append_argument(L"x");
  append_argument(L"a b");
  append_argument(L"");
  EXPECT_EQ(std::wstring(child_command_line), L"d.exex\"a b\"\"\"");
}

TEST(CommandLine, SystemSplitGivesTheVectorBack) {
  std::vector<std::vector<std::wstring>> vectors = {
      {L"C:\\My Apps\\demo.exe"},
      {L"C:\\Apps\\demo.exe", L"", L"a b", L"", L"say \"hi\" \\\"", L"C:\\Temp dir\\"},
      {L"C:\\Apps\\demo.exe", L"a\\\\\"b", L"\\\\\\", L"\"\"", L"\" \"", L"x\\ y\\\\"},
      {L"C:\\Apps\\demo.exe", L"*.txt", L"\"*\"", L"a?b\\", L"tab\there", L"\u00e9\U0001F600 z"},
  };
  // Every short argument over the characters that matter to the split,
  // followed by a plain one that must stay separate.
  const wchar_t alphabet[] = {L'a', L' ', L'\t', L'\\', L'"'};
  std::vector<std::wstring> words = {L""};
  for (size_t begin = 0, length = 0; length < 4; ++length) {
    size_t end = words.size();
    for (size_t i = begin; i < end; ++i)
      for (wchar_t c : alphabet) words.push_back(words[i] + c);
    begin = end;
  }
  for (const std::wstring& word : words) vectors.push_back({L"C:\\Apps\\demo.exe", word, L"z"});

  for (const std::vector<std::wstring>& args : vectors) {
    std::wstring line = built_line(args);
    std::vector<std::wstring> split = system_split(line.c_str());
    EXPECT_EQ(split, args) << "line " << hex16(line);
  }
}

struct OverlongCase {
  const char* argument;  // kind:length of the one argument after "a"
  bool fits;
  size_t line_length;
};

CHILD_CASE(build_long_line) {
  size_t length = strtoul(argument.c_str() + 2, NULL, 10);
  std::wstring arg(length, L'x');
  // q: quoted; b: quoted, with a trailing backslash that is doubled.
  if (argument[0] == 'q' || argument[0] == 'b') arg[0] = L' ';
  if (argument[0] == 'b') arg += L'\\';
  std::vector<std::wstring> args = {L"a", arg};
  std::vector<wchar_t*> vector = pointers(args);
  build_command_line(2, vector.data());
  printf("%u\n", (unsigned)wcslen(child_command_line));
  return 0;
}

TEST(CommandLine, LineThatOutgrowsItsBufferAborts) {
  // "a", a blank and the argument; 32766 characters fit beside the terminator.
  const OverlongCase cases[] = {
      {"v:32764", true, 32766},  {"v:32765", false, 0},
      {"q:32762", true, 32766},  {"q:32763", false, 0},
      {"b:32760", true, 32766},  {"b:32761", false, 0},
  };
  for (const OverlongCase& c : cases) {
    ProcessResult result = run_child_case("build_long_line", c.argument);
    if (c.fits) {
      EXPECT_EQ(result.exit_code, 0u) << c.argument;
      EXPECT_EQ(result.out, std::to_string(c.line_length) + "\r\n") << c.argument;
    } else {
      EXPECT_EQ(result.exit_code, abort_exit_code) << c.argument;
      EXPECT_EQ(result.out, "") << c.argument;
    }
  }
}

// The copy that start_child starts: it reports what it received and ends
// with the exit code given as its first argument after the case name.
CHILD_CASE(report_args) {
  int argc = 0;
  wchar_t** argv = NULL;
  split_arguments_unexpanded(&argc, &argv);
  printf("line %s\n", hex16(GetCommandLineW()).c_str());
  for (int i = 0; i < argc; ++i) printf("arg %s\n", hex16(argv[i]).c_str());
  for (const wchar_t* name : {L"VELDOR_ORIGINAL_ARGV0", L"VELDOR_ONEFILE_DIRECTORY"}) {
    static wchar_t value[32768];
    DWORD length = GetEnvironmentVariableW(name, value, 32768);
    printf("env %s\n", length == 0 ? "unset" : hex16(value).c_str());
  }
  fflush(stdout);
  fprintf(stderr, "child error stream\n");
  end_with((uint32_t)strtoul(argument.c_str(), NULL, 0));
}

// Waits for the named event, then ends with exit code 9.
CHILD_CASE(exit_on_event) {
  HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, argument.c_str());
  if (event == NULL) return 98;
  WaitForSingleObject(event, INFINITE);
  return 9;
}

bool dir_exists(const std::wstring& dir) {
  DWORD attributes = GetFileAttributesW(dir.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring widen(const std::string& text) {
  return std::wstring(text.begin(), text.end());
}

const wchar_t* const launched_argv0 = L"relative dir\\demo \u00e9.exe";

// Arguments after the child case's own; the first vector is the plain one.
const std::vector<std::vector<std::wstring>> launched_vectors = {
    {},
    {L"a b", L"", L"*.veldor-nomatch", L"a?b", L"say \"hi\"", L"C:\\Temp dir\\", L"a\\\\\"b",
     L"a\\b\\", L"x\\ y", L"tab\there", L"line\nfeed", L"v\vt", L"\u00e9 \U0001F600", L""},
};

std::vector<std::wstring> launched_args(size_t vector, const std::string& exit_code) {
  std::vector<std::wstring> args = {launched_argv0, L"--child-case", L"report_args",
                                    widen(exit_code)};
  for (const std::wstring& arg : launched_vectors[vector]) args.push_back(arg);
  return args;
}

// A parent run: target_dir armed, the parent's last steps with one of the vectors, then
// a line on what it left behind. Argument: "vector:exit code".
CHILD_CASE(launch) {
  size_t vector = strtoul(argument.c_str(), NULL, 10);
  std::string exit_code = argument.substr(argument.find(':') + 1);
  std::wstring dir = fresh_unpacked_dir(L"launch");
  take_as_made_target_dir(dir);
  cleanup_armed = true;

  std::vector<std::wstring> args = launched_args(vector, exit_code);
  std::vector<wchar_t*> argv = pointers(args);
  wchar_t* first = argv[0];
  uint32_t result = run_child_as_the_parent_does((int)argv.size(), argv.data());
  printf("after dir=%s child_process=%s argv0=%s\n", dir_exists(dir) ? "present" : "gone",
         child_process.load() == NULL ? "null" : "set", argv[0] == first ? "kept" : "changed");
  end_with(result);
}

struct ReportedRun {
  std::string line;
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::string after;
};

ReportedRun parse_report(const std::string& out) {
  ReportedRun run;
  for (const std::string& line : lines_of(out)) {
    std::string rest = line.substr(line.find(' ') + 1);
    if (line.rfind("line ", 0) == 0) run.line = rest;
    if (line.rfind("arg ", 0) == 0) run.args.push_back(rest);
    if (line.rfind("env ", 0) == 0) run.env.push_back(rest);
    if (line.rfind("after ", 0) == 0) run.after = rest;
  }
  return run;
}

// The child is started by this program's final path (the held file's
// name, no link on it), asked of the system here on its own.
std::wstring own_final_path() {
  HANDLE file = CreateFileW(own_program_path().c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                            OPEN_EXISTING, 0, NULL);
  wchar_t path[MAX_PATH + 8] = L"";
  DWORD length = GetFinalPathNameByHandleW(file, path, MAX_PATH + 8, 0);
  CloseHandle(file);
  EXPECT_TRUE(length > 4 && length < MAX_PATH) << "this test needs a short path";
  return wcsncmp(path, L"\\\\?\\", 4) == 0 ? std::wstring(path + 4) : std::wstring(path);
}

std::wstring directory_of(const std::wstring& path) {
  return path.substr(0, path.rfind(L'\\'));
}

TEST(LaunchChild, PassesTheFullExitCodeThrough) {
  const char* codes[] = {"0", "1", "255", "256", "0x7FFFFFFF", "0x80000000", "0xC0000005"};
  for (const char* code : codes) {
    ProcessResult result = run_child_case("launch", std::string("0:") + code);
    EXPECT_EQ(result.exit_code, (uint32_t)strtoul(code, NULL, 0)) << code;
    EXPECT_EQ(parse_report(result.out).after, "dir=gone child_process=null argv0=kept") << code;
  }
}

TEST(LaunchChild, ChildSeesTheArgumentsAndEnvironmentOfItsParent) {
  for (size_t vector = 0; vector < launched_vectors.size(); ++vector) {
    ProcessResult result = run_child_case("launch", std::to_string(vector) + ":7");
    EXPECT_EQ(result.exit_code, 7u) << vector;
    // Standard error is the parent's: only the child writes there.
    EXPECT_EQ(result.err, "child error stream\r\n") << vector;

    ReportedRun run = parse_report(result.out);
    std::vector<std::wstring> expected = launched_args(vector, "7");
    expected[0] = own_final_path();
    ASSERT_EQ(run.args.size(), expected.size()) << vector;
    for (size_t i = 0; i < expected.size(); ++i)
      EXPECT_EQ(run.args[i], hex16(expected[i])) << "vector " << vector << " argument " << i;
    EXPECT_EQ(run.line, hex16(built_line(expected))) << vector;
    ASSERT_EQ(run.env.size(), 2u) << vector;
    EXPECT_EQ(run.env[0], hex16(launched_argv0)) << vector;
    EXPECT_EQ(run.env[1], hex16(directory_of(own_program_path()))) << vector;
    EXPECT_EQ(run.after, "dir=gone child_process=null argv0=kept") << vector;
  }
}

TEST(LaunchChild, LauncherInADriveRootPassesTheBareDrive) {
  std::wstring copy = L"C:\\veldor_root_" + std::to_wstring(GetCurrentProcessId()) + L".exe";
  ASSERT_TRUE(CopyFileW(own_program_path().c_str(), copy.c_str(), FALSE));
  ProcessResult result = run_process(copy, L"\"" + copy + L"\" --child-case launch 0:12");
  DeleteFileW(copy.c_str());
  EXPECT_EQ(result.exit_code, 12u);
  ReportedRun run = parse_report(result.out);
  ASSERT_EQ(run.env.size(), 2u);
  EXPECT_EQ(run.env[1], hex16(L"C:"));
  ASSERT_FALSE(run.args.empty());
  EXPECT_EQ(run.args[0], hex16(copy));
}

// A console close event takes the child's handle while the parent waits:
// wait_for_child still reports the child's own exit code.
CHILD_CASE(launch_while_handler_takes_child) {
  std::wstring dir = fresh_unpacked_dir(L"race");
  take_as_made_target_dir(dir);
  cleanup_armed = true;
  std::string event_name = "veldor_exit_" + std::to_string(GetCurrentProcessId());
  HANDLE exit_event = CreateEventA(NULL, TRUE, FALSE, event_name.c_str());

  HANDLE watcher = CreateThread(
      NULL, 0,
      [](void* event) -> DWORD {
        while (child_process.load() == NULL) Sleep(1);
        HANDLE handler = CreateThread(
            NULL, 0, [](void*) -> DWORD { return console_ctrl_handler(CTRL_CLOSE_EVENT); }, NULL,
            0, NULL);
        while (child_process.load() != NULL) Sleep(1);
        SetEvent((HANDLE)event);
        WaitForSingleObject(handler, INFINITE);
        CloseHandle(handler);
        return 0;
      },
      exit_event, 0, NULL);

  std::vector<std::wstring> args = {L"x", L"--child-case", L"exit_on_event", widen(event_name)};
  std::vector<wchar_t*> argv = pointers(args);
  uint32_t result = run_child_as_the_parent_does((int)argv.size(), argv.data());
  if (WaitForSingleObject(watcher, 10000) != WAIT_OBJECT_0) return 97;
  printf("after dir=%s child_process=%s\n", dir_exists(dir) ? "present" : "gone",
         child_process.load() == NULL ? "null" : "set");
  end_with(result);
}

TEST(LaunchChild, ReportsTheChildsExitCodeWhenAConsoleEventTookTheHandle) {
  ProcessResult result = run_child_case("launch_while_handler_takes_child");
  EXPECT_EQ(result.exit_code, 9u);
  EXPECT_EQ(parse_report(result.out).after, "dir=gone child_process=null");
  EXPECT_EQ(result.err, "");
}

CHILD_CASE(launch_without_arguments) {
  start_child(0, NULL);
  return 0;
}

TEST(LaunchChild, AbortsWithoutAFirstArgument) {
  ProcessResult result = run_child_case("launch_without_arguments");
  EXPECT_EQ(result.exit_code, abort_exit_code);
  EXPECT_EQ(result.out, "");
}

// Loads the library named in the argument as the payload's first file.
CHILD_CASE(run_library) {
  wchar_t system_dir[MAX_PATH];
  GetSystemDirectoryW(system_dir, MAX_PATH);
  std::wstring name = widen(argument);
  std::wstring path = name.find(L'\\') == std::wstring::npos
                          ? std::wstring(system_dir) + L"\\" + name
                          : name;
  wcscpy(main_library_path, path.c_str());
  // A directory the child accepts; the library is loaded by its full path.
  wcscpy(target_dir, fresh_unpacked_dir(L"entry").c_str());
  wchar_t arg0[] = L"x";
  wchar_t* argv[] = {arg0, NULL};
  return run_library(1, argv);
}

struct LibraryCase {
  std::string library;
  std::string out;
  std::string err_pattern;
};

TEST(LibraryEntry, ReportsLibrariesThatCannotRun) {
  const LibraryCase cases[] = {
      // Loads, but has no entry of the application's.
      {"kernel32.dll", "Error, DLL entry point not found.\r\n", ""},
      {"veldor-no-such-library.dll", "", "Error, load DLL\\. \\(\\[Error 126\\] [^\\r\\n]*\\)\\r\\n"},
      // Not a library at all.
      {"C:\\windows\\win.ini", "", "Error, load DLL\\. \\(\\[Error 193\\] [^\\r\\n]*\\)\\r\\n"},
  };
  for (const LibraryCase& c : cases) {
    ProcessResult result = run_child_case("run_library", c.library);
    EXPECT_EQ(result.exit_code, 2u) << c.library;
    EXPECT_EQ(result.out, c.out) << c.library;
    if (c.err_pattern.empty())
      EXPECT_EQ(result.err, "") << c.library;
    else
      EXPECT_TRUE(std::regex_match(result.err, std::regex(c.err_pattern)))
          << c.library << ": " << result.err;
  }
}

}  // namespace
