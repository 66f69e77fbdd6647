#include "cleanup/cleanup.h"

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "cleanup/sweep.h"
#include "deletion/remove_tree.h"
#include "launch/launch.h"
#include "made_target_dir.h"
#include "parent_steps.h"
#include "paths/carried_values.h"
#include "state/launcher_state.h"
#include "system/file_system.h"
#include "test_files.h"
#include "win32.h"

#include <winioctl.h>

namespace {

std::wstring held_file(const std::wstring& dir) {
  return dir + L"\\sub\\data.bin";
}

bool exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool dir_exists(const std::wstring& dir) {
  DWORD attributes = GetFileAttributesW(dir.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void set_target(const std::wstring& dir) { ASSERT_TRUE(take_as_made_target_dir(dir)); }

// Opened for reading without FILE_SHARE_DELETE: nobody can delete it.
HANDLE hold_open(const std::wstring& path) {
  return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                     OPEN_EXISTING, 0, NULL);
}

std::wstring widen(const std::string& text) {
  return std::wstring(text.begin(), text.end());
}

std::vector<std::string> split_fields(const std::string& text) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t end; (end = text.find('|', start)) != std::string::npos; start = end + 1)
    fields.push_back(text.substr(start, end - start));
  fields.push_back(text.substr(start));
  return fields;
}

std::string unique_name(const char* what) {
  static int counter = 0;
  return std::string("veldor_") + what + "_" + std::to_string(GetCurrentProcessId()) + "_" +
         std::to_string(++counter);
}

// Starts a case of this program in a process of its own and returns at once.
PROCESS_INFORMATION start_child_case(const std::string& name, const std::string& argument,
                                     DWORD flags = 0) {
  std::wstring self = own_program_path();
  std::wstring line = L"\"" + self + L"\" --child-case " + widen(name) + L" \"" +
                      widen(argument) + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(self.c_str(), &line[0], NULL, NULL, FALSE, flags, NULL, NULL, &startup,
                      &process))
    abort();
  CloseHandle(process.hThread);
  return process;
}

struct ControlCase {
  DWORD type;
  bool child_launched;
  BOOL handled;
  bool removes;
};

TEST(CtrlHandler, CtrlCIsTheApplicationsOnceItRunsOtherEventsEndTheLauncher) {
  const ControlCase cases[] = {
      {CTRL_C_EVENT, false, FALSE, true},        {CTRL_BREAK_EVENT, false, FALSE, true},
      {CTRL_C_EVENT, true, TRUE, false},         {CTRL_BREAK_EVENT, true, TRUE, false},
      {CTRL_CLOSE_EVENT, false, FALSE, true},    {CTRL_CLOSE_EVENT, true, FALSE, true},
      {CTRL_LOGOFF_EVENT, true, FALSE, true},    {CTRL_SHUTDOWN_EVENT, true, FALSE, true},
      {3, true, FALSE, false},                   {4, false, FALSE, false},
      {7, true, FALSE, false},                   {100, false, FALSE, false},
      {0xFFFFFFFF, true, FALSE, false},
  };
  cleanup_armed = true;
  for (const ControlCase& c : cases) {
    std::wstring dir = fresh_unpacked_dir(L"handler");
    set_target(dir);
    child_launched = c.child_launched;
    EXPECT_EQ(console_ctrl_handler(c.type), c.handled) << c.type << " " << c.child_launched;
    EXPECT_EQ(dir_exists(dir), !c.removes) << c.type << " " << c.child_launched;
    remove_target_dir();
  }
  child_launched = false;
}

TEST(Cleanup, DeletesNothingUntilArmed) {
  std::wstring dir = fresh_unpacked_dir(L"unarmed");
  set_target(dir);
  cleanup_armed = false;
  cleanup();
  EXPECT_EQ(console_ctrl_handler(CTRL_C_EVENT), FALSE);
  EXPECT_TRUE(exists(held_file(dir)));

  cleanup_armed = true;
  cleanup();
  EXPECT_FALSE(exists(dir));
}

// Holds a file of the target open until the go event (or for ever when
// there is none); argument "ready event|go event|file".
CHILD_CASE(hold_file) {
  std::vector<std::string> fields = split_fields(argument);
  if (fields.size() != 3) return 90;
  HANDLE file = hold_open(widen(fields[2]));
  if (file == INVALID_HANDLE_VALUE) return 91;
  HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, fields[0].c_str());
  HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, fields[1].c_str());
  if (ready == NULL || go == NULL) return 92;
  SetEvent(ready);
  WaitForSingleObject(go, INFINITE);
  return 5;
}

struct ChildCase {
  DWORD event;
  bool ends_in_time;
  uint32_t exit_code;
};

// Wine raises none of these events, so the handler is called directly.
TEST(CtrlHandler, CloseLogoffAndShutdownEndTheChildWithinTwoSecondsThenRemoveTheDirectory) {
  // The child holds a file of the target, so the directory can only go once
  // the child has ended.
  const ChildCase cases[] = {{CTRL_CLOSE_EVENT, true, 5},
                             {CTRL_CLOSE_EVENT, false, 0xC000013A},
                             {CTRL_LOGOFF_EVENT, false, 0xC000013A},
                             {CTRL_SHUTDOWN_EVENT, true, 5}};
  child_launched = true;
  for (const ChildCase& c : cases) {
    std::wstring dir = fresh_unpacked_dir(L"child");
    std::string ready_name = unique_name("ready"), go_name = unique_name("go");
    HANDLE ready = CreateEventA(NULL, TRUE, FALSE, ready_name.c_str());
    HANDLE go = CreateEventA(NULL, TRUE, FALSE, go_name.c_str());
    std::wstring path = held_file(dir);
    std::string file(path.begin(), path.end());
    PROCESS_INFORMATION child =
        start_child_case("hold_file", ready_name + "|" + go_name + "|" + file);
    HANDLE watch = NULL;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), child.hProcess, GetCurrentProcess(), &watch,
                                0, FALSE, DUPLICATE_SAME_ACCESS));
    ASSERT_EQ(WaitForSingleObject(ready, 10000), WAIT_OBJECT_0) << c.ends_in_time;

    set_target(dir);
    cleanup_armed = true;
    child_process = child.hProcess;
    if (c.ends_in_time) SetEvent(go);
    ULONGLONG start = GetTickCount64();
    EXPECT_EQ(console_ctrl_handler(c.event), FALSE);
    // Shown, not asserted: Windows allows about 5 s for the whole handler.
    printf("event %lu, child %s: handler took %llu ms\n", c.event,
           c.ends_in_time ? "ends" : "stays", GetTickCount64() - start);

    EXPECT_EQ(child_process.load(), (HANDLE)NULL) << c.ends_in_time;
    EXPECT_EQ(WaitForSingleObject(watch, 0), WAIT_OBJECT_0) << c.ends_in_time;
    DWORD exit_code = 99;
    GetExitCodeProcess(watch, &exit_code);
    EXPECT_EQ(exit_code, c.exit_code) << c.ends_in_time;
    EXPECT_FALSE(exists(dir)) << c.ends_in_time;

    TerminateProcess(watch, 1);  // only if it is still there
    CloseHandle(watch);
    CloseHandle(ready);
    CloseHandle(go);
  }
  child_launched = false;
}

TEST(Cleanup, GivesUpOnAHeldFileAndALaterRunRemovesTheDirectory) {
  std::wstring dir = fresh_unpacked_dir(L"held");
  HANDLE file = hold_open(held_file(dir));
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  set_target(dir);
  cleanup_armed = true;
  cleanup();
  EXPECT_TRUE(exists(held_file(dir)));

  CloseHandle(file);
  remove_target_dir();
  EXPECT_FALSE(exists(dir));
}

DWORD WINAPI close_later(void* file) {
  Sleep(500);
  CloseHandle((HANDLE)file);
  return 0;
}

TEST(Cleanup, RetriesWhileAFileIsHeldAndTheFolderGoesOnceItIsLetGo) {
  std::wstring dir = fresh_unpacked_dir(L"retry");
  HANDLE file = hold_open(held_file(dir));
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  HANDLE closer = CreateThread(NULL, 0, close_later, file, 0, NULL);
  set_target(dir);
  cleanup_armed = true;
  remove_target_dir();
  EXPECT_FALSE(exists(dir));
  WaitForSingleObject(closer, INFINITE);
  CloseHandle(closer);
}

// The user may rename the folder in %TEMP% the moment the parent lets go of
// it and put a folder of their own at its name: cleanup walks neither.
TEST(Cleanup, AFolderPutInPlaceOfTheMadeOneIsLeftAlone) {
  std::wstring dir = fresh_unpacked_dir(L"swapped");
  set_target(dir);
  cleanup_armed = true;
  std::wstring moved = dir + L"_moved";
  ASSERT_TRUE(MoveFileW(dir.c_str(), moved.c_str())) << GetLastError();
  ASSERT_TRUE(CreateDirectoryW(dir.c_str(), NULL));
  std::wstring planted = dir + L"\\planted.txt";
  HANDLE file = CreateFileW(planted.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);

  remove_target_dir();
  EXPECT_TRUE(exists(planted));
  EXPECT_TRUE(exists(held_file(moved)));

  // The genuine folder, wherever it went, is still the one recorded.
  set_target(moved);
  remove_target_dir();
  EXPECT_FALSE(exists(moved));
  DeleteFileW(planted.c_str());
  RemoveDirectoryW(dir.c_str());
}

TEST(Cleanup, NothingIsRemovedWithoutAFolderMadeByThisProcess) {
  std::wstring dir = fresh_unpacked_dir(L"not_made");
  wcscpy(target_dir, dir.c_str());
  target_dir_made = false;
  cleanup_armed = true;
  remove_target_dir();
  EXPECT_TRUE(exists(held_file(dir)));
  set_target(dir);
  remove_target_dir();
  EXPECT_FALSE(exists(dir));
}

// A real Ctrl-C: a harness with a console of its own runs a launcher (with
// its handler) whose child holds a file of the target until the event.

BOOL WINAPI ignore_event(DWORD) {
  return TRUE;
}

HANDLE ctrl_c_seen;

BOOL WINAPI note_event(DWORD) {
  SetEvent(ctrl_c_seen);
  return TRUE;
}

// Argument "ready event|file".
CHILD_CASE(ctrl_c_child) {
  std::vector<std::string> fields = split_fields(argument);
  if (fields.size() != 2) return 90;
  ctrl_c_seen = CreateEventA(NULL, TRUE, FALSE, NULL);
  SetConsoleCtrlHandler(note_event, TRUE);
  HANDLE file = hold_open(widen(fields[1]));
  HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, fields[0].c_str());
  if (file == INVALID_HANDLE_VALUE || ready == NULL) return 91;
  SetEvent(ready);
  if (WaitForSingleObject(ctrl_c_seen, 30000) != WAIT_OBJECT_0) return 92;
  CloseHandle(file);
  return 6;
}

// Argument "ready event|target dir".
CHILD_CASE(ctrl_c_launcher) {
  std::vector<std::string> fields = split_fields(argument);
  if (fields.size() != 2) return 90;
  std::wstring dir = widen(fields[1]);
  set_target(dir);
  SetConsoleCtrlHandler(console_ctrl_handler, TRUE);
  cleanup_armed = true;
  std::string child_argument = fields[0] + "|" + fields[1] + "\\sub\\data.bin";
  std::vector<std::wstring> args = {L"x", L"--child-case", L"ctrl_c_child", widen(child_argument)};
  std::vector<wchar_t*> argv;
  for (std::wstring& arg : args) argv.push_back(&arg[0]);
  uint32_t result = run_child_as_the_parent_does((int)argv.size(), argv.data());
  ExitProcess(result);  // any 32-bit code, also one main would take as negative
}

enum HarnessResult {
  harness_ok = 0,
  harness_not_ready = 60,
  harness_event_failed,
  harness_launcher_still_running,
  harness_dir_left,
  harness_other_exit_code,
};

// Argument "c" or "break": the event the harness sends.
CHILD_CASE(ctrl_event_harness) {
  const DWORD event = argument == "break" ? CTRL_BREAK_EVENT : CTRL_C_EVENT;
  SetConsoleCtrlHandler(ignore_event, TRUE);
  std::wstring dir = fresh_unpacked_dir(L"ctrl_c");
  std::string ready_name = unique_name("ready");
  HANDLE ready = CreateEventA(NULL, TRUE, FALSE, ready_name.c_str());
  PROCESS_INFORMATION launcher = start_child_case(
      "ctrl_c_launcher", ready_name + "|" + std::string(dir.begin(), dir.end()));
  int result = harness_ok;
  if (WaitForSingleObject(ready, 10000) != WAIT_OBJECT_0) {
    result = harness_not_ready;
  } else if (!GenerateConsoleCtrlEvent(event, 0)) {
    result = harness_event_failed;
  } else if (WaitForSingleObject(launcher.hProcess, 20000) != WAIT_OBJECT_0) {
    result = harness_launcher_still_running;
  } else if (exists(dir)) {
    result = harness_dir_left;
  } else {
    DWORD code = 0;
    GetExitCodeProcess(launcher.hProcess, &code);
    // The child handled the event and ended with 6; the launcher passes
    // that on instead of ending on the event itself.
    if (code != 6) result = harness_other_exit_code;
  }
  TerminateProcess(launcher.hProcess, 1);  // only if it is still there
  CloseHandle(launcher.hProcess);
  return result;
}

// Sends the event to a launcher whose child handles it; the harness
// restarts this program with a hidden console of its own, so the event
// reaches nothing but it, the launcher and the child.
void expect_event_left_to_the_child(const char* event) {
  PROCESS_INFORMATION harness = start_child_case("ctrl_event_harness", event, CREATE_NO_WINDOW);
  ASSERT_EQ(WaitForSingleObject(harness.hProcess, 60000), WAIT_OBJECT_0);
  DWORD result = 99;
  GetExitCodeProcess(harness.hProcess, &result);
  CloseHandle(harness.hProcess);
  const char* meaning = result == harness_not_ready ? "the child did not get ready"
                        : result == harness_event_failed ? "GenerateConsoleCtrlEvent failed"
                        : result == harness_launcher_still_running ? "the launcher kept running"
                        : result == harness_dir_left ? "the target directory is left"
                        : result == harness_other_exit_code ? "the child's exit code was lost"
                                                            : "";
  EXPECT_EQ(result, (DWORD)harness_ok) << meaning;
}

TEST(CtrlHandler, CtrlCIsLeftToTheChildAndTheDirectoryGoesWhenItEnds) {
  expect_event_left_to_the_child("c");
}

TEST(CtrlHandler, CtrlBreakIsLeftToTheChildAsCtrlCIs) {
  if (running_under_wine()) GTEST_SKIP() << "Wine cannot deliver Ctrl-Break; Windows runs this";
  expect_event_left_to_the_child("break");
}

}  // namespace

namespace {

std::wstring long_form(const std::wstring& path) { return L"\\\\?\\" + path; }

void write_small_file(const std::wstring& path, DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
  HANDLE file = CreateFileW(long_form(path).c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                            attributes, NULL);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD written = 0;
  WriteFile(file, "x", 1, &written, NULL);
  CloseHandle(file);
}

// The walk from a handle, as cleanup and the sweep run it.
Removal remove_dir(const std::wstring& dir, const WalkStop* stop = NULL) {
  uint32_t error = fs_error_none;
  fs_entry root = fs_open(long_form(dir).c_str(), FsOpen::walk, &error);
  if (root == NULL) return error == fs_error_file_not_found ? Removal::removed : Removal::left_behind;
  Removal removal = remove_tree_through(root, stop);
  fs_close_entry(root);
  return removal;
}

TEST(RemoveTree, RemovesLongPathsReadOnlyAndHiddenEntriesAndDeepTrees) {
  std::wstring dir = fresh_unpacked_dir(L"walk");
  // Past 260 characters, in components of 200.
  std::wstring deep = dir;
  for (int i = 0; i < 3; ++i) {
    deep += L"\\" + std::wstring(200, L'd');
    ASSERT_TRUE(CreateDirectoryW(long_form(deep).c_str(), NULL)) << GetLastError();
  }
  write_small_file(deep + L"\\far.bin");
  write_small_file(dir + L"\\read_only.txt", FILE_ATTRIBUTE_READONLY);
  write_small_file(dir + L"\\hidden.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  std::wstring locked = dir + L"\\locked";
  ASSERT_TRUE(CreateDirectoryW(locked.c_str(), NULL));
  write_small_file(locked + L"\\inner.txt", FILE_ATTRIBUTE_READONLY);
  SetFileAttributesW(locked.c_str(), FILE_ATTRIBUTE_READONLY);
  // More entries than one read of the directory gives.
  std::wstring many = dir + L"\\many";
  ASSERT_TRUE(CreateDirectoryW(many.c_str(), NULL));
  for (int i = 0; i < 600; ++i) write_small_file(many + L"\\" + std::to_wstring(i));

  EXPECT_EQ(remove_dir(dir), Removal::removed);
  EXPECT_FALSE(exists(dir));
}

TEST(RemoveTree, StopsAtAHeldFileAndALaterWalkFinishes) {
  std::wstring dir = fresh_unpacked_dir(L"walk_held");
  HANDLE file = hold_open(held_file(dir));
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(remove_dir(dir), Removal::left_behind);
  EXPECT_TRUE(exists(held_file(dir)));
  CloseHandle(file);
  EXPECT_EQ(remove_dir(dir), Removal::removed);
  EXPECT_FALSE(exists(dir));
}

// A hard link to a file outside (the application may make one) goes as a
// name; the file it shares keeps its attributes, read-only included.
TEST(RemoveTree, AHardLinkGoesAndTheFileOutsideKeepsItsAttributes) {
  std::wstring dir = fresh_unpacked_dir(L"walk_link");
  std::wstring outside = dir + L"_outside.txt";
  const DWORD attributes =
      FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
  write_small_file(outside, attributes);
  ASSERT_EQ(GetFileAttributesW(outside.c_str()), attributes);
  ASSERT_TRUE(CreateHardLinkW((dir + L"\\sub\\link.txt").c_str(), outside.c_str(), NULL))
      << GetLastError();

  EXPECT_EQ(remove_dir(dir), Removal::removed);
  EXPECT_FALSE(exists(dir));
  EXPECT_EQ(GetFileAttributesW(outside.c_str()), attributes);
  SetFileAttributesW(outside.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(outside.c_str());
}

// A junction to `target` (a full path), with the reparse data Windows' own
// tools write: the target in its NT form, then as shown.
bool is_reparse_point(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// A junction and symbolic links to a folder and to a file, all leading out
// of the folder, go as themselves: what they lead to stays whole. Wine makes
// no junctions, and its CreateSymbolicLinkW makes nothing; Windows runs this
// (symbolic links need an elevated process or developer mode there).
TEST(RemoveTree, LinksAndJunctionsGoAsThemselvesAndWhatTheyLeadToStays) {
  if (running_under_wine()) GTEST_SKIP() << "Wine makes no junctions or symbolic links";
  const DWORD allow_unprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  std::wstring dir = fresh_unpacked_dir(L"walk_links");
  std::wstring outside = fresh_unpacked_dir(L"walk_links_target");
  const std::wstring links[] = {dir + L"\\junction", dir + L"\\folder_link",
                                dir + L"\\sub\\file_link"};
  ASSERT_TRUE(make_junction(links[0], outside)) << GetLastError();
  ASSERT_TRUE(CreateSymbolicLinkW(links[1].c_str(), outside.c_str(),
                                  SYMBOLIC_LINK_FLAG_DIRECTORY | allow_unprivileged))
      << GetLastError();
  ASSERT_TRUE(CreateSymbolicLinkW(links[2].c_str(), held_file(outside).c_str(),
                                  allow_unprivileged))
      << GetLastError();
  for (const std::wstring& link : links) ASSERT_TRUE(is_reparse_point(link)) << utf8(link);

  EXPECT_EQ(remove_dir(dir), Removal::removed);
  EXPECT_FALSE(exists(dir));
  EXPECT_TRUE(exists(held_file(outside)));
  remove_tree(outside);
}

// Every level is opened from the one above it, never by its whole path, so
// depth has no limit. (Under Wine each open still costs in proportion to
// the depth, from Wine's own path conversions, so the levels here are few;
// the fuzzer's file system counts the walk's calls for 2,000 levels.)
// Times are shown, not asserted.
TEST(RemoveTree, DeepLevelsGoAsFilesSideBySideDo) {
  const int count = 300;
  std::wstring deep_root = fresh_unpacked_dir(L"walk_deep");
  std::wstring level = deep_root;
  for (int i = 0; i < count; ++i) {
    level += L"\\d";
    ASSERT_TRUE(CreateDirectoryW(long_form(level).c_str(), NULL)) << i << ": " << GetLastError();
  }
  write_small_file(level + L"\\bottom.txt");
  std::wstring flat_root = fresh_unpacked_dir(L"walk_flat");
  for (int i = 0; i < count; ++i) write_small_file(flat_root + L"\\" + std::to_wstring(i));

  ULONGLONG start = GetTickCount64();
  EXPECT_EQ(remove_dir(deep_root), Removal::removed);
  ULONGLONG deep_ms = GetTickCount64() - start;
  start = GetTickCount64();
  EXPECT_EQ(remove_dir(flat_root), Removal::removed);
  ULONGLONG flat_ms = GetTickCount64() - start;
  printf("%d levels: %llu ms; %d files side by side: %llu ms\n", count, deep_ms, count, flat_ms);
  EXPECT_FALSE(exists(deep_root));
  EXPECT_FALSE(exists(flat_root));
}

struct StopAfter {
  int checks_left;
  int asked;
};

bool stop_after(void* context) {
  StopAfter* limit = static_cast<StopAfter*>(context);
  ++limit->asked;
  return limit->checks_left-- <= 0;
}

TEST(RemoveTree, GivesUpBetweenBatchesWhenAskedAndALaterWalkFinishes) {
  std::wstring dir = fresh_unpacked_dir(L"walk_stop");
  for (int i = 0; i < 1000; ++i) write_small_file(dir + L"\\" + std::to_wstring(i));
  StopAfter limit = {2, 0};
  WalkStop stop = {stop_after, &limit};
  EXPECT_EQ(remove_dir(dir, &stop), Removal::stopped);
  EXPECT_EQ(limit.asked, 3);
  EXPECT_TRUE(exists(dir + L"\\999") || exists(dir + L"\\0"));
  EXPECT_EQ(remove_dir(dir), Removal::removed);
  EXPECT_FALSE(exists(dir));
}

}  // namespace

namespace {

TEST(Sweep, OnlyUnpackFolderNamesAreCandidates) {
  struct NameCase {
    const wchar_t* name;
    bool matches;
    uint32_t process_id;
    uint32_t time_us;
  };
  const NameCase cases[] = {
      {L"onefile_4312_042137_AbCdEfGhIjK", true, 4312, 42137},
      {L"onefile_0_000000_a-_09ZzYy12", true, 0, 0},
      {L"onefile_4294967295_999999_AbCdEfGhIjK", true, 4294967295u, 999999},
      {L"onefile_4294967296_999999_AbCdEfGhIjK", false, 0},
      {L"onefile_4312_42137_AbCdEfGhIjK", false, 0},
      {L"onefile_4312_042137_AbCdEfGhIj", false, 0},
      {L"onefile_4312_042137_AbCdEfGhIjKx", false, 0},
      {L"onefile_4312_042137_AbCdEfGhIj.", false, 0},
      {L"onefile_43a2_042137_AbCdEfGhIjK", false, 0},
      {L"onefile__042137_AbCdEfGhIjK", false, 0},
      {L"onefile_4312_042137", false, 0},
      {L"Onefile_4312_042137_AbCdEfGhIjK", false, 0},
      {L"onefile_owner_4312.tmp", false, 0},
      {L"other_4312_042137_AbCdEfGhIjK", false, 0},
  };
  for (const NameCase& c : cases) {
    RunFolderName parts = {};
    EXPECT_EQ(is_unpack_dir_name(c.name, &parts), c.matches) << utf8(c.name);
    if (!c.matches) continue;
    EXPECT_EQ(parts.process_id, c.process_id) << utf8(c.name);
    EXPECT_EQ(parts.time_us, c.time_us) << utf8(c.name);
  }
}

}  // namespace

namespace {

// A scratch folder standing in for %TEMP%.
std::wstring fresh_sweep_folder(const wchar_t* tag) {
  std::wstring folder = fresh_unpacked_dir(tag);
  remove_tree(folder + L"\\sub");
  return folder;
}

uint64_t now_100ns() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return ((uint64_t)now.dwHighDateTime << 32) | now.dwLowDateTime;
}

// Sets every time of the entry at `path` to `time`; Wine keeps one time for
// all three.
void set_times(const std::wstring& path, uint64_t time) {
  HANDLE entry = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
  ASSERT_NE(entry, INVALID_HANDLE_VALUE) << GetLastError();
  FILETIME made = {(DWORD)time, (DWORD)(time >> 32)};
  ASSERT_TRUE(SetFileTime(entry, &made, &made, &made)) << GetLastError();
  CloseHandle(entry);
}

// A leftover: a folder with the launcher's access list and a file, made an
// hour ago when `aged`; with `other_access_list`, one that inherits its
// folder's instead.
void make_leftover(const std::wstring& path, bool aged, bool as_file = false,
                   bool other_access_list = false) {
  if (as_file) {
    write_small_file(path);
  } else if (other_access_list) {
    ASSERT_TRUE(CreateDirectoryW(path.c_str(), NULL)) << GetLastError();
    write_small_file(path + L"\\data.bin");
  } else {
    uint32_t error = fs_error_none;
    fs_entry made = make_private_dir(path, &error);
    ASSERT_NE(made, nullptr) << error;
    fs_close_entry(made);
    write_small_file(path + L"\\data.bin");
  }
  if (aged) set_times(path, now_100ns() - 3600ull * 10000000);
}

void sweep_folder(const std::wstring& folder, const wchar_t* own_name, const WalkStop* stop = NULL) {
  uint32_t error = fs_error_none;
  fs_entry parent = fs_open(folder.c_str(), FsOpen::look, &error);
  ASSERT_NE(parent, nullptr) << error;
  Sweeper sweeper = {own_name, NULL, L"C:\\Apps\\sweeper.exe", false};
  sweep_dir(parent, sweeper, stop);
  fs_close_entry(parent);
}

// Process ids Windows never gives out (they are multiples of four below
// 2^32 - 4): their processes are gone.
std::wstring gone_name(int which) {
  return L"onefile_" + std::to_wstring(4000000001u + (unsigned)which) + L"_123456_AbCdEfGhIjK";
}

TEST(Sweep, EachConditionOnItsOwnKeepsARealLeftover) {
  std::wstring folder = fresh_sweep_folder(L"sweep_conditions");
  const wchar_t* own_name = L"onefile_4000000099_000000_OwnOwnOwnOw";
  struct LeftoverCase {
    const char* what;
    std::wstring name;
    bool aged;
    bool held;
    bool as_file;
    bool goes;
    bool other_access_list;
  };
  const LeftoverCase cases[] = {
      {"every condition holds", gone_name(0), true, false, false, true, false},
      {"a second one", gone_name(1), true, false, false, true, false},
      {"not named like an unpack folder", L"onefile_4000000005_123456_AbCdEfGhIj", true, false, false, false, false},
      {"the run's own folder", own_name, true, false, false, false, false},
      {"its id names a process started after it",
       L"onefile_" + std::to_wstring(GetCurrentProcessId()) + L"_123456_AbCdEfGhIjK", true, false,
       false, true, false},
      {"made just now", gone_name(2), false, false, false, false, false},
      {"held open by someone", gone_name(3), true, true, false, false, false},
      {"a file", gone_name(4), true, false, true, false, false},
      {"another access list", gone_name(5), true, false, false, false, true},
  };
  std::vector<HANDLE> holders;
  for (const LeftoverCase& c : cases) {
    std::wstring path = folder + L"\\" + c.name;
    make_leftover(path, c.aged, c.as_file, c.other_access_list);
    if (c.held) {
      holders.push_back(CreateFileW(path.c_str(), FILE_LIST_DIRECTORY,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL));
      ASSERT_NE(holders.back(), INVALID_HANDLE_VALUE);
    }
  }
  sweep_folder(folder, own_name);
  // What a leftover holds tells whether it was walked: a folder someone
  // holds open outlives its deletion until they let go.
  for (const LeftoverCase& c : cases) {
    std::wstring path = folder + L"\\" + c.name;
    EXPECT_EQ(exists(c.as_file ? path : path + L"\\data.bin"), !c.goes) << c.what;
  }
  for (HANDLE holder : holders) CloseHandle(holder);
  remove_tree(folder);
}

// The id in a leftover's name, now this very process's: the folder is its
// own only when this process started before the folder was named, which
// its creation time and the name's microseconds tell. Windows and Wine
// hand ids out again (a fresh Wine server gives its first process 32).
TEST(Sweep, ALeftoverOfARunningIdGoesOnlyWhenThatProcessStartedAfterItWasNamed) {
  FILETIME created, exited, kernel, user;
  ASSERT_TRUE(GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user));
  const uint64_t started = ((uint64_t)created.dwHighDateTime << 32) | created.dwLowDateTime;
  const uint64_t second = 10000000;
  // Old enough for the sweep's margin, made after this process started.
  const uint64_t margin_passed = started + sweep_margin_100ns + 2 * second;
  if (now_100ns() < margin_passed) Sleep((DWORD)((margin_passed - now_100ns()) / 10000));
  auto name_at = [](uint64_t time, const wchar_t* random) {
    std::wstring micro = std::to_wstring(1000000 + (time / 10) % 1000000).substr(1);
    return L"onefile_" + std::to_wstring(GetCurrentProcessId()) + L"_" + micro + L"_" + random;
  };
  const struct {
    const char* what;
    std::wstring name;
    uint64_t made;
    bool goes;
  } cases[] = {
      {"made and named after the process started", name_at(started + second, L"AAAAAAAAAAA"),
       started + second, false},
      {"made an hour before the process started", name_at(started, L"BBBBBBBBBBB"),
       started - 3600 * second, true},
      {"made after the process started, named before it",
       name_at(started - second / 5, L"CCCCCCCCCCC"), started + second / 2, true},
  };
  std::wstring folder = fresh_sweep_folder(L"sweep_reused_id");
  for (const auto& c : cases) {
    make_leftover(folder + L"\\" + c.name, false);
    set_times(folder + L"\\" + c.name, c.made);
  }
  sweep_folder(folder, L"onefile_4000000099_000000_OwnOwnOwnOw");
  for (const auto& c : cases) EXPECT_EQ(exists(folder + L"\\" + c.name), !c.goes) << c.what;
  remove_tree(folder);
}

// Makes `sid` the owner of `path`; any owner but oneself takes the restore
// privilege, which only an elevated process may turn on.
bool give_owner(const std::wstring& path, PSID sid) {
  HANDLE token = NULL;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return false;
  TOKEN_PRIVILEGES privileges = {};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  const bool enabled = LookupPrivilegeValueW(NULL, L"SeRestorePrivilege",
                                             &privileges.Privileges[0].Luid) &&
                       AdjustTokenPrivileges(token, FALSE, &privileges, 0, NULL, NULL) &&
                       GetLastError() == ERROR_SUCCESS;
  CloseHandle(token);
  return enabled && SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                                          OWNER_SECURITY_INFORMATION, sid, NULL, NULL,
                                          NULL) == ERROR_SUCCESS;
}

// A leftover owned by another account (here SYSTEM), named and aged like
// this launcher's own: the sweep neither walks nor deletes it, since
// another account may have put links in it. Wine reports the user as the
// owner whatever was set; Windows runs this.
TEST(Sweep, ALeftoverOwnedByAnotherAccountStays) {
  if (running_under_wine()) GTEST_SKIP() << "Wine keeps no owner but the user's (measured)";
  std::wstring folder = fresh_sweep_folder(L"sweep_owner");
  std::wstring leftover = folder + L"\\" + gone_name(0);
  make_leftover(leftover, true);
  PSID system = NULL;
  ASSERT_TRUE(ConvertStringSidToSidW(L"S-1-5-18", &system));
  const bool given = give_owner(leftover, system);
  LocalFree(system);
  ASSERT_TRUE(given) << "needs an elevated test process (the Windows runner is one)";

  sweep_folder(folder, L"onefile_4000000099_000000_OwnOwnOwnOw");
  EXPECT_TRUE(exists(leftover + L"\\data.bin"));

  // Taken back, it goes.
  HANDLE token = NULL;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  std::vector<unsigned char> user(256);
  DWORD length = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user.data(), (DWORD)user.size(), &length));
  CloseHandle(token);
  ASSERT_TRUE(give_owner(leftover, ((TOKEN_USER*)user.data())->User.Sid));
  remove_tree(folder);
}

TEST(Sweep, GivesUpInsideALeftoverWhenAskedAndLooksAtNoMoreThanItsLimit) {
  std::wstring folder = fresh_sweep_folder(L"sweep_limits");
  std::wstring big = folder + L"\\" + gone_name(0);
  make_leftover(big, true);
  for (int i = 0; i < 1000; ++i) write_small_file(big + L"\\" + std::to_wstring(i));
  StopAfter limit = {3, 0};
  WalkStop stop = {stop_after, &limit};
  sweep_folder(folder, L"onefile_1_000000_OwnOwnOwnOw", &stop);
  EXPECT_TRUE(exists(big)) << "the sweep finished a leftover it was told to give up";
  remove_tree(folder);

  folder = fresh_sweep_folder(L"sweep_count");
  for (int i = 0; i < sweep_max_folders + 8; ++i) make_leftover(folder + L"\\" + gone_name(i), true);
  sweep_folder(folder, L"onefile_1_000000_OwnOwnOwnOw");
  int left = 0;
  for (int i = 0; i < sweep_max_folders + 8; ++i) left += exists(folder + L"\\" + gone_name(i));
  EXPECT_EQ(left, 8);
  remove_tree(folder);
}

// Argument: "<event>|<folder>": a console event (or "none", or "ended" for
// a child that has ended), then a sweep of the folder, in which this
// process's target_dir lies.
CHILD_CASE(sweep_after_event) {
  std::string event = argument.substr(0, argument.find('|'));
  std::wstring folder = from_utf8(argument.substr(argument.find('|') + 1));
  wcscpy(target_dir, (folder + L"\\onefile_1_000000_OwnOwnOwnOw").c_str());
  HANDLE child = GetCurrentProcess();
  if (event == "ended") {
    PROCESS_INFORMATION ended = start_child_case("hold_file", "");
    WaitForSingleObject(ended.hProcess, INFINITE);
    child = ended.hProcess;
  } else if (event != "none") {
    console_ctrl_handler((DWORD)atoi(event.c_str()));
  }
  sweep_leftovers(child, own_exe_path(true), token_is_elevated());
  return 0;
}

TEST(Sweep, StopsForCloseLogoffShutdownAndTheChildsEnd) {
  struct EventCase {
    const char* event;
    bool goes;
  };
  const EventCase cases[] = {{"none", true},
                             {"2", false},
                             {"5", false},
                             {"6", false},
                             {"ended", false}};
  for (const EventCase& c : cases) {
    std::wstring folder = fresh_sweep_folder(L"sweep_event");
    make_leftover(folder + L"\\" + gone_name(0), true);
    ProcessResult result = run_child_case("sweep_after_event", std::string(c.event) + "|" + utf8(folder));
    EXPECT_EQ(result.exit_code, 0u) << c.event;
    EXPECT_EQ(exists(folder + L"\\" + gone_name(0)), !c.goes) << c.event;
    remove_tree(folder);
  }
}

}  // namespace
