/*
 * Checks what the console event handler does with the child and the folder, how the folder's
 * removal retries or gives up, the tree walk beneath it and the folder names the sweep accepts.
 * Cases running in this process write the launcher's globals (target_dir, cleanup_armed,
 * child_launched, child_process) themselves, so a flag left set reaches the next test. Where
 * another process is needed, start_child_case runs this program again with --child-case; the two
 * sides meet through named events, and the exit code tells how the child case ended. The real
 * Ctrl-C test stacks three processes: harness, launcher and child.
 */
#include "child/cleanup.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "child/launch.h"
#include "child/remove_tree.h"
#include "child/sweep.h"
#include "child_process.h"
#include "state/launcher_state.h"
#include "test_files.h"
#include "win32.h"

namespace {

// Relies on fresh_unpacked_dir having made this file: the tests open it without creating it.
std::wstring held_file(const std::wstring& dir) {
  return dir + L"\\sub\\data.bin";
}

// True for files and directories alike; a path whose attributes cannot be read counts as missing.
bool exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool dir_exists(const std::wstring& dir) {
  DWORD attributes = GetFileAttributesW(dir.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The path must fit target_dir with its terminator, since wcscpy checks no length.
void set_target(const std::wstring& dir) {
  wcscpy(target_dir, dir.c_str());
}

// Opened for reading without FILE_SHARE_DELETE: nobody can delete it.
HANDLE hold_open(const std::wstring& path) {
  return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                     OPEN_EXISTING, 0, NULL);
}

// Widens unit by unit, which is right for ASCII alone, so names and paths handed to a child case
// must be ASCII.
std::wstring widen(const std::string& text) {
  return std::wstring(text.begin(), text.end());
}

// N bars give N + 1 fields, empty ones included: "a|b|c" gives three and "" gives one empty field,
// so a child case can check the count. A bar cannot occur in a Windows file name, so paths pass
// whole.
std::vector<std::string> split_fields(const std::string& text) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t end; (end = text.find('|', start)) != std::string::npos; start = end + 1)
    fields.push_back(text.substr(start, end - start));
  fields.push_back(text.substr(start));
  return fields;
}

// The process id keeps parallel runs apart and the counter keeps names within one run apart: in
// process 4312 the first two calls could give veldor_ready_4312_1 and veldor_go_4312_2.
std::string unique_name(const char* what) {
  static int counter = 0;
  return std::string("veldor_") + what + "_" + std::to_string(GetCurrentProcessId()) + "_" +
         std::to_string(++counter);
}

// Starts a case of this program in a process of its own and returns at once.
PROCESS_INFORMATION start_child_case(const std::string& name, const std::string& argument,
                                     DWORD flags = 0) {
  std::wstring self = own_program_path();
  // The quotes keep a path with spaces in one piece and let an empty argument arrive as an
  // argument. The argument itself must hold no quote and not end in a backslash, which would
  // escape the closing one.
  std::wstring line = L"\"" + self + L"\" --child-case " + widen(name) + L" \"" +
                      widen(argument) + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  // CreateProcessW may write into the command line, so it gets the string's own buffer. Handles
  // are not inherited, which is why the child cases open their events by name.
  if (!CreateProcessW(self.c_str(), &line[0], NULL, NULL, FALSE, flags, NULL, NULL, &startup,
                      &process))
    abort();
  // The process handle stays open and belongs to the caller.
  CloseHandle(process.hThread);
  return process;
}

// One event with the state it arrives in; `handled` is the handler's expected return value,
// `removes` whether the folder must be gone afterwards.
struct ControlCase {
  DWORD type;
  bool child_launched;
  BOOL handled;
  bool removes;
};

// Ctrl-C and Ctrl-Break depend on child_launched; close, logoff and shutdown remove the folder
// either way. The last five rows are values the handler's switch does not name: they return FALSE
// and leave the folder. No child_process is set here, so the handler's waiting for a child is left
// to a later test.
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
    // Clears the folder in the cases where the handler left it; one already gone counts as removed
    // at once.
    remove_target_dir();
  }
  // Left true, it would make the handler return TRUE for Ctrl-C in the next test, which expects
  // FALSE.
  child_launched = false;
}

TEST(Cleanup, DeletesNothingUntilArmed) {
  std::wstring dir = fresh_unpacked_dir(L"unarmed");
  set_target(dir);
  cleanup_armed = false;
  cleanup();
  // Unarmed, the handler still lets the launcher end; it just leaves the folder alone.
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
  // Exit codes from 90 on mark a failed setup, apart from the 5 of a normal end.
  if (fields.size() != 3) return 90;
  HANDLE file = hold_open(widen(fields[2]));
  if (file == INVALID_HANDLE_VALUE) return 91;
  HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, fields[0].c_str());
  HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, fields[1].c_str());
  if (ready == NULL || go == NULL) return 92;
  // Signalled after the file is held: were it earlier, the handler could remove the folder with
  // nothing in its way and the test would prove nothing.
  SetEvent(ready);
  WaitForSingleObject(go, INFINITE);
  // The file is not closed by hand; the end of the process lets go of it.
  return 5;
}

// With `ends_in_time` the go event is set before the handler runs, so the child leaves by itself
// with 5. Otherwise it waits for ever, the 2 s of grace run out and end_child terminates it with
// 0xC000013A.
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
    // Both events must exist before the child starts, as it opens them by name and gives up with
    // 92 if one is missing.
    HANDLE ready = CreateEventA(NULL, TRUE, FALSE, ready_name.c_str());
    HANDLE go = CreateEventA(NULL, TRUE, FALSE, go_name.c_str());
    std::wstring path = held_file(dir);
    std::string file(path.begin(), path.end());
    PROCESS_INFORMATION child =
        start_child_case("hold_file", ready_name + "|" + go_name + "|" + file);
    HANDLE watch = NULL;
    // end_child closes the handle it takes from child_process, so a second one is needed to ask
    // for the exit code afterwards.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), child.hProcess, GetCurrentProcess(), &watch,
                                0, FALSE, DUPLICATE_SAME_ACCESS));
    ASSERT_EQ(WaitForSingleObject(ready, 10000), WAIT_OBJECT_0) << c.ends_in_time;

    set_target(dir);
    cleanup_armed = true;
    // Ownership passes to end_child here; child.hProcess must not be closed by the test.
    child_process = child.hProcess;
    // Set beforehand because the handler blocks this thread until the child has ended or been
    // terminated.
    if (c.ends_in_time) SetEvent(go);
    ULONGLONG start = GetTickCount64();
    EXPECT_EQ(console_ctrl_handler(c.event), FALSE);
    // Shown, not asserted: Windows allows about 5 s for the whole handler.
    printf("event %lu, child %s: handler took %llu ms\n", c.event,
           c.ends_in_time ? "ends" : "stays", GetTickCount64() - start);

    EXPECT_EQ(child_process.load(), (HANDLE)NULL) << c.ends_in_time;
    // A wait of 0 merely asks: the child must have ended by the time the handler returns.
    EXPECT_EQ(WaitForSingleObject(watch, 0), WAIT_OBJECT_0) << c.ends_in_time;
    // No case expects 99, so a failed query cannot pass for a result.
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

// The file stays held through all 20 retries, so cleanup() gives up after about 2 s (20 times 100
// ms) and returns with the file still there. Once the handle is closed, the same removal succeeds.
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

// `remains` tells whether the target must still exist right after remove_target_dir returns.
struct ReleaseCase {
  const wchar_t* what;
  bool target_is_file;
  bool remains;
};

// Takes over the handle and closes it after 500 ms: later than the first attempt, but well inside
// the 2000 ms the retries last.
DWORD WINAPI close_later(void* file) {
  Sleep(500);
  CloseHandle((HANDLE)file);
  return 0;
}

TEST(Cleanup, RetriesOnlyWhileTheTargetIsADirectory) {
  // The held file is let go of while the retries still run: a directory is
  // asked for again and goes, a target that is a file is asked for once.
  const ReleaseCase cases[] = {
      {L"directory", false, false},
      {L"file", true, true},
  };
  cleanup_armed = true;
  for (const ReleaseCase& c : cases) {
    std::wstring dir = fresh_unpacked_dir(L"retry");
    // For the file case the target is the held file itself. target_dir_exists is false for it, so
    // the retry loop ends before its first round and the file outlives the call.
    std::wstring target = c.target_is_file ? held_file(dir) : dir;
    HANDLE file = hold_open(held_file(dir));
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE closer = CreateThread(NULL, 0, close_later, file, 0, NULL);
    set_target(target);
    remove_target_dir();
    EXPECT_EQ(exists(target), c.remains) << c.what;
    // In the file case the handle may still be open here; after this wait the removal below meets
    // no held file.
    WaitForSingleObject(closer, INFINITE);
    CloseHandle(closer);

    set_target(dir);
    remove_target_dir();
  }
}

// The walk finds no directory at the root and deletes it as a file. The folder above must stay,
// since nothing outside the target may go.
TEST(Cleanup, RemovesATargetThatIsAFile) {
  std::wstring dir = fresh_unpacked_dir(L"file");
  set_target(held_file(dir));
  cleanup_armed = true;
  cleanup();
  EXPECT_FALSE(exists(held_file(dir)));
  EXPECT_TRUE(dir_exists(dir));
  set_target(dir);
  remove_target_dir();
}

// A real Ctrl-C: a harness with a console of its own runs a launcher (with
// its handler) whose child holds a file of the target until the event.

BOOL WINAPI ignore_event(DWORD) {
  // TRUE ends the chain of handlers before the default one, which would end the process. A handler
  // function is not inherited by new processes, unlike the ignoring set with a NULL handler, so
  // launcher and child still react to the event.
  return TRUE;
}

// Global because a console handler gets nothing but the event type; it must be created before
// note_event is registered.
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
  // From here on the harness may raise Ctrl-C, so the handler and the held file must both be in
  // place.
  SetEvent(ready);
  // The limit ends a child whose event never comes, with a code of its own.
  if (WaitForSingleObject(ctrl_c_seen, 30000) != WAIT_OBJECT_0) return 92;
  CloseHandle(file);
  // The launcher must hand this 6 on, and the harness looks for it.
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
  // The pointers lead into the strings of `args`, which must stay unchanged until launch_child is
  // done with them.
  for (std::wstring& arg : args) argv.push_back(&arg[0]);
  // The harness expects the child's exit code and a removed folder; this case does no removing
  // after the call, so both must be settled by the time it returns.
  uint32_t result = launch_child((int)argv.size(), argv.data());
  ExitProcess(result);  // any 32-bit code, also one main would take as negative
}

// The harness's exit codes, 60 to 64 for the failures, clear of the codes from 90 on that the
// other cases use.
enum HarnessResult {
  harness_ok = 0,
  harness_not_ready = 60,
  harness_event_failed,
  harness_launcher_still_running,
  harness_dir_left,
  harness_other_exit_code,
};

// Goes step by step, and the first step that fails decides the result; later checks are then
// skipped.
CHILD_CASE(ctrl_c_harness) {
  // Needed before the event is raised: process group 0 means every process on this console, the
  // harness included.
  SetConsoleCtrlHandler(ignore_event, TRUE);
  std::wstring dir = fresh_unpacked_dir(L"ctrl_c");
  std::string ready_name = unique_name("ready");
  HANDLE ready = CreateEventA(NULL, TRUE, FALSE, ready_name.c_str());
  // Started without flags, the launcher shares the harness's console, and so the event reaches it.
  PROCESS_INFORMATION launcher = start_child_case(
      "ctrl_c_launcher", ready_name + "|" + std::string(dir.begin(), dir.end()));
  int result = harness_ok;
  if (WaitForSingleObject(ready, 10000) != WAIT_OBJECT_0) {
    result = harness_not_ready;
  } else if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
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

TEST(CtrlHandler, CtrlCIsLeftToTheChildAndTheDirectoryGoesWhenItEnds) {
  // The harness restarts this program with a hidden console of its own, so
  // the event reaches nothing but it, the launcher and the child.
  PROCESS_INFORMATION harness = start_child_case("ctrl_c_harness", "", CREATE_NO_WINDOW);
  // Longer than the harness's own waits of 10 s and 20 s together, so it can report which step
  // failed before the test gives up.
  ASSERT_EQ(WaitForSingleObject(harness.hProcess, 60000), WAIT_OBJECT_0);
  DWORD result = 99;
  GetExitCodeProcess(harness.hProcess, &result);
  CloseHandle(harness.hProcess);
  // Stays empty for a code that is not the harness's own, such as that of a crash; the number then
  // has to speak for itself.
  const char* meaning = result == harness_not_ready ? "the child did not get ready"
                        : result == harness_event_failed ? "GenerateConsoleCtrlEvent failed"
                        : result == harness_launcher_still_running ? "the launcher kept running"
                        : result == harness_dir_left ? "the target directory is left"
                        : result == harness_other_exit_code ? "the child's exit code was lost"
                                                            : "";
  EXPECT_EQ(result, (DWORD)harness_ok) << meaning;
}

}  // namespace

namespace {

// The prefix lifts the 260 character limit but also turns off path clean-up, so the path must be
// absolute and use backslashes.
std::wstring long_form(const std::wstring& path) { return L"\\\\?\\" + path; }

// Closes the file before returning, so that nothing is held when the walk starts. A failed ASSERT
// leaves this function, not the test that called it.
void write_small_file(const std::wstring& path, DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
  HANDLE file = CreateFileW(long_form(path).c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                            attributes, NULL);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD written = 0;
  WriteFile(file, "x", 1, &written, NULL);
  CloseHandle(file);
}

TEST(RemoveTree, RemovesLongPathsReadOnlyAndHiddenEntriesAndDeepTrees) {
  std::wstring dir = fresh_unpacked_dir(L"walk");
  // Past 260 characters, in components of 200.
  std::wstring deep = dir;
  // Three levels of 201 characters, backslash included, add 603 to the path.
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
  // The walk clears this attribute when its first try at removing the emptied folder fails.
  SetFileAttributesW(locked.c_str(), FILE_ATTRIBUTE_READONLY);
  // More entries than one read of the directory gives.
  std::wstring many = dir + L"\\many";
  ASSERT_TRUE(CreateDirectoryW(many.c_str(), NULL));
  for (int i = 0; i < 600; ++i) write_small_file(many + L"\\" + std::to_wstring(i));

  EXPECT_TRUE(remove_tree(dir.c_str()));
  EXPECT_FALSE(exists(dir));
}

// remove_tree makes a single pass without retries, so it returns false at once; the retrying
// belongs to remove_target_dir.
TEST(RemoveTree, StopsAtAHeldFileAndALaterCallFinishes) {
  std::wstring dir = fresh_unpacked_dir(L"walk_held");
  HANDLE file = hold_open(held_file(dir));
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(remove_tree(dir.c_str()));
  EXPECT_TRUE(exists(held_file(dir)));
  CloseHandle(file);
  EXPECT_TRUE(remove_tree(dir.c_str()));
  EXPECT_FALSE(exists(dir));
}

TEST(RemoveTree, ARootThatIsAFileGoesAndAMissingOneIsDone) {
  std::wstring dir = fresh_unpacked_dir(L"walk_file");
  EXPECT_TRUE(remove_tree(held_file(dir).c_str()));
  EXPECT_FALSE(exists(held_file(dir)));
  // Opening the root fails as not found, which counts as done.
  EXPECT_TRUE(remove_tree((dir + L"\\missing").c_str()));
  EXPECT_TRUE(remove_tree(dir.c_str()));
  EXPECT_FALSE(exists(dir));
}

}  // namespace

namespace {

// Pins the form by its edges: 4294967295 is the largest process id taken and one more is refused,
// the time needs six digits and the last part eleven characters. That part may hold underscores
// itself, as in a-_09ZzYy12, because the first two after the prefix do the separating.
TEST(Sweep, OnlyUnpackFolderNamesAreCandidates) {
  struct NameCase {
    const wchar_t* name;
    bool matches;
    uint32_t process_id;
  };
  const NameCase cases[] = {
      {L"onefile_4312_042137_AbCdEfGhIjK", true, 4312},
      {L"onefile_0_000000_a-_09ZzYy12", true, 0},
      {L"onefile_4294967295_999999_AbCdEfGhIjK", true, 4294967295u},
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
    uint32_t process_id = 0;
    EXPECT_EQ(is_unpack_dir_name(c.name, &process_id), c.matches) << utf8(c.name);
    // Compared for accepted names alone, as a refused one leaves the number unwritten.
    if (c.matches) EXPECT_EQ(process_id, c.process_id) << utf8(c.name);
  }
}

}  // namespace
