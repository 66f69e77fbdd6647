/*
 * Checks how path specs expand into fixed-size buffers, how eight bytes become random text, and
 * which carried values count as well formed. In-process tests mostly go through expand, which puts
 * guard characters behind the buffer; a case that needs a fresh process or expects an abort runs
 * in a copy of this program, which takes its input as an argument and reports through its output
 * and exit code. The process environment and launcher_argc and launcher_argv are shared state, so
 * the fixture clears or restores them around a test. Order within a test matters: the first
 * expansion of {RANDOM}, {TIME} or {TIME_US} stores its value, and later expansions and children
 * then reuse it.
 */
#include "paths/expand_spec.h"
#include "paths/spec_placeholders.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "child_process.h"
#include "state/launcher_state.h"
#include "test_files.h"
#include "win32.h"

// After win32.h, so that <windows.h> comes with the launcher's settings.
#include <shlobj.h>

namespace {

// The fixture clears these before and after a test, because a value stored by one expansion would
// be picked up by the next.
const wchar_t* const carried_variables[] = {L"VELDOR_ONEFILE_PARENT", L"VELDOR_ONEFILE_START",
                                            L"VELDOR_ONEFILE_TIME_US", L"VELDOR_ONEFILE_RANDOM"};

// A character's position is the six-bit value it stands for: A is 0, 8 is 60, - is 62 and _ is 63.
// reference_base64url indexes it that way.
const std::wstring base64url_alphabet =
    L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The variable's value as the system holds it; `set` tells unset from empty.
std::wstring variable(const wchar_t* name, bool* set = NULL) {
  // Without a buffer the call returns the size with the terminator, so a variable set to empty
  // text gives 1 and an unset one gives 0.
  DWORD needed = GetEnvironmentVariableW(name, NULL, 0);
  // The error code has to be read before another system call can replace it.
  if (set != NULL) *set = needed != 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
  if (needed == 0) return L"";
  std::wstring value(needed, L'\0');
  // This time the length comes back without the terminator, so the resize drops the spare slot:
  // "7" needs 2 and returns 1.
  DWORD length = GetEnvironmentVariableW(name, &value[0], needed);
  value.resize(length);
  return value;
}

// Takes a copy, so the caller's string stays as it is. "C:\" becomes "C:", and text made of
// backslashes alone becomes empty.
std::wstring without_trailing_backslashes(std::wstring path) {
  while (!path.empty() && path.back() == L'\\') path.pop_back();
  return path;
}

std::wstring system_temp_dir() {
  wchar_t buffer[MAX_PATH + 1];
  // The returned length leaves out the terminator. The system ends this path with a backslash,
  // which has to go before the path can equal what {TEMP} gives.
  DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  return without_trailing_backslashes(std::wstring(buffer, length));
}

std::wstring system_folder(int folder_id) {
  wchar_t buffer[MAX_PATH];
  // "?" cannot occur in a Windows folder path, so callers can tell a failed lookup from a real
  // folder.
  if (SHGetFolderPathW(NULL, folder_id, NULL, SHGFP_TYPE_CURRENT, buffer) != S_OK) return L"?";
  return without_trailing_backslashes(buffer);
}

// Empty text passes as well, so callers check the length or emptiness separately.
bool all_of(const std::wstring& text, const std::wstring& allowed) {
  return text.find_first_not_of(allowed) == std::wstring::npos;
}

const std::wstring digits = L"0123456789";

// The text counts even when ok is false, since a failed expansion leaves what it had written up to
// that point.
struct Expansion {
  bool ok;
  std::wstring text;
};

// Guard characters after the capacity show a write past it.
const size_t guard_size = 8;

Expansion expand(const std::wstring& spec, size_t capacity = 4096) {
  // Filling with '#' rather than zeros means that a terminator found within the capacity was put
  // there by expand_spec.
  std::vector<wchar_t> output(capacity + guard_size, L'#');
  Expansion result;
  // Only `capacity` is passed on, not the real size of the buffer, so an overrun of up to eight
  // characters lands in the guard and is reported instead of damaging other memory.
  result.ok = expand_spec(output.data(), spec.c_str(), capacity);
  EXPECT_EQ(std::wstring(output.data() + capacity, guard_size), std::wstring(guard_size, L'#'))
      << "wrote past the capacity for " << utf8(spec);
  EXPECT_TRUE(std::find(output.begin(), output.begin() + capacity, L'\0') !=
              output.begin() + capacity)
      << "no terminator for " << utf8(spec);
  result.text = output.data();
  return result;
}

// A copy of this program expands the argument "<capacity> <spec>" with the
// environment it inherited and prints "<result>|<output>" in UTF-8.
int expand_and_print(const std::string& argument) {
  // The first space ends the capacity; later ones belong to the spec, so "64 a b" expands "a b" in
  // 64 characters.
  size_t space = argument.find(' ');
  size_t capacity = strtoul(argument.substr(0, space).c_str(), NULL, 10);
  std::wstring spec = from_utf8(argument.substr(space + 1));
  std::vector<wchar_t> output(capacity);
  bool ok = expand_spec(output.data(), spec.c_str(), capacity);
  std::string printed = std::string(ok ? "1|" : "0|") + utf8(output.data());
  fwrite(printed.data(), 1, printed.size(), stdout);
  // A false result also exits with 0 and shows in the "0|" prefix. Another exit code therefore
  // means that the process did not get this far.
  return 0;
}

CHILD_CASE(expand_spec_in_child) { return expand_and_print(argument); }

// The same with a 16-character first argument of the program.
CHILD_CASE(expand_spec_with_program) {
  // A writable array, because argv holds pointers to non-const characters. Its 16 characters need
  // a capacity of 17.
  static wchar_t first[] = L"C:\\Tools\\app.exe";
  static wchar_t* argv[] = {first, NULL};
  launcher_argc = 1;
  launcher_argv = argv;
  return expand_and_print(argument);
}

// The child inherits the environment as it is at this call, so variables meant for it must be set
// before.
Expansion expand_in_child(const std::wstring& spec, size_t capacity = 4096) {
  ProcessResult result =
      run_child_case("expand_spec_in_child", std::to_string(capacity) + " " + utf8(spec));
  EXPECT_EQ(result.exit_code, 0u) << utf8(spec);
  Expansion expansion = {false, L""};
  // The size is tested first, so that the index is valid even when the child printed nothing.
  if (result.out.size() < 2 || result.out[1] != '|') {
    ADD_FAILURE() << "unexpected output for " << utf8(spec) << ": " << result.out.substr(0, 200);
    return expansion;
  }
  expansion.ok = result.out[0] == '1';
  // Cuts the two-character prefix by position, so a "|" within the expanded text does no harm.
  expansion.text = from_utf8(result.out.substr(2));
  return expansion;
}

// Runs the expansion in a fresh process that is expected to abort.
void expect_abort(const std::wstring& spec, size_t capacity) {
  ProcessResult result =
      run_child_case("expand_spec_in_child", std::to_string(capacity) + " " + utf8(spec));
  EXPECT_EQ(result.exit_code, abort_exit_code) << utf8(spec) << " in " << capacity;
  // Empty output shows that the process ended before expand_and_print reached its output, not
  // after a finished expansion.
  EXPECT_EQ(result.out, "") << utf8(spec) << " in " << capacity;
}

// Gives a test an environment without carried values and puts the program's arguments and TMP back
// afterwards.
class ExpandSpec : public testing::Test {
 protected:
  void SetUp() override {
    saved_argc_ = launcher_argc;
    saved_argv_ = launcher_argv;
    // Unset and empty are kept apart here, so that TearDown can restore either state.
    saved_tmp_ = variable(L"TMP", &tmp_was_set_);
    for (const wchar_t* name : carried_variables) SetEnvironmentVariableW(name, NULL);
  }

  void TearDown() override {
    // Restoring the pointer matters because set_program leaves it aimed at argv_, which goes away
    // with this fixture object.
    launcher_argc = saved_argc_;
    launcher_argv = saved_argv_;
    // NULL removes the variable, while an empty string would leave it set.
    SetEnvironmentVariableW(L"TMP", tmp_was_set_ ? saved_tmp_.c_str() : NULL);
    for (const wchar_t* name : carried_variables) SetEnvironmentVariableW(name, NULL);
  }

  // Makes `first` the program's first argument, as wmain would have it.
  void set_program(const std::wstring& first) {
    // The fixture owns the characters launcher_argv points to. Assigning may move them, so the
    // pointer is taken again after each assignment. An empty string works too: &program_[0] is
    // then its terminator.
    program_ = first;
    argv_[0] = &program_[0];
    argv_[1] = NULL;
    launcher_argc = 1;
    launcher_argv = argv_;
  }

 private:
  int saved_argc_;
  wchar_t** saved_argv_;
  std::wstring saved_tmp_;
  bool tmp_was_set_;
  std::wstring program_;
  wchar_t* argv_[2];
};

struct ScanCase {
  std::wstring spec;
  bool ok;
  std::wstring text;
};

// The cases fix three rules. A new "{" drops the name opened before it, so "{x{TEMP}" gives just
// the folder. A name still open at the end is dropped without failure, so "abc{TEMP" gives "abc"
// and true. An unknown name stops the scan, so "abc{FOO}def" gives "abc" and false.
TEST_F(ExpandSpec, ScansLiteralsAndPlaceholders) {
  const std::wstring temp = system_temp_dir();
  // With an empty folder the cases below could not tell a working {TEMP} from one that adds
  // nothing.
  ASSERT_FALSE(temp.empty());
  const ScanCase cases[] = {
      {L"", true, L""},
      {L"plain\\path with blanks.txt", true, L"plain\\path with blanks.txt"},
      {L"{TEMP}", true, temp},
      {L"{temp}", true, temp},
      {L"{tEmP}", true, temp},
      {L"{TEMP}\\x", true, temp + L"\\x"},
      {L"<{TEMP}>", true, L"<" + temp + L">"},
      {L"{TEMP}{TEMP}", true, temp + temp},
      {L"{}", false, L""},
      {L"{FOO}", false, L""},
      {L"{ TEMP}", false, L""},
      {L"{TEMPX}", false, L""},
      {L"abc{FOO}def", false, L"abc"},
      {L"{TEMP}\\{FOO}\\x", false, temp + L"\\"},
      {L"abc{TEMP", true, L"abc"},
      {L"abc{", true, L"abc"},
      {L"{x{TEMP}", true, temp},
      {L"{FOO{}", false, L""},
      // A "}" that closes no placeholder is a literal.
      {L"a}b", true, L"a}b"},
      {L"{TEMP}}", true, temp + L"}"},
      {L"}{TEMP}", true, L"}" + temp},
  };
  for (const ScanCase& c : cases) {
    Expansion result = expand(c.spec);
    EXPECT_EQ(result.ok, c.ok) << utf8(c.spec);
    EXPECT_EQ(result.text, c.text) << utf8(c.spec);
  }
}

// A null text stands for a value not known beforehand; the literal test then checks just that the
// output fills the capacity up to the terminator.
struct CapacityCase {
  const wchar_t* spec;
  size_t capacity;
  bool ok;
  const wchar_t* text;
};

// A capacity of 4 holds three characters and the terminator: "abc" fits, while "abcd" fails at the
// "d" and leaves "abc".
TEST_F(ExpandSpec, LiteralThatWouldTakeTheTerminatorSlotGivesFalse) {
  const CapacityCase cases[] = {
      {L"abc", 4, true, L"abc"},
      {L"abcd", 4, false, L"abc"},
      {L"abcdefgh", 4, false, L"abc"},
      {L"a", 1, false, L""},
      {L"", 1, true, L""},
      {L"{RANDOM}x", 12, false, nullptr},  // the value fits exactly, the literal does not
  };
  for (const CapacityCase& c : cases) {
    Expansion result = expand(c.spec, c.capacity);
    EXPECT_EQ(result.ok, c.ok) << utf8(c.spec) << " in " << c.capacity;
    if (c.text != nullptr) {
      EXPECT_EQ(result.text, c.text) << utf8(c.spec) << " in " << c.capacity;
    } else {
      // {RANDOM} gives 11 characters, which with the terminator fill all 12 slots. The "x" then
      // finds no room, and 11 characters remain.
      EXPECT_EQ(result.text.size(), c.capacity - 1) << utf8(c.spec) << " in " << c.capacity;
    }
  }
}

TEST_F(ExpandSpec, NamesTooLongForTheNameBufferAreUnknown) {
  const std::wstring temp = system_temp_dir();
  // 1027 and 1028: the characters beyond the buffer (all of them, or all
  // but the first) spell a known name, which must not match as if the name
  // had started again.
  for (size_t length : {1022u, 1023u, 1024u, 1027u, 1028u, 5000u}) {
    // The length counts the whole name: 1024 gives 1020 times "A" followed by "TEMP".
    std::wstring name = std::wstring(length - 4, L'A') + L"TEMP";
    Expansion result = expand(L"pre{" + name + L"}post");
    EXPECT_FALSE(result.ok) << length;
    EXPECT_EQ(result.text, L"pre") << length;

    // A new "{" starts a fresh name; an open one at the end is dropped.
    result = expand(L"pre{" + name + L"{TEMP}{" + name);
    // Succeeds because neither long name is ever closed: the first is cut off by the next "{", the
    // second by the end of the spec.
    EXPECT_TRUE(result.ok) << length;
    EXPECT_EQ(result.text, L"pre" + temp) << length;
  }
}

TEST_F(ExpandSpec, TempIsWhatTheSystemReportsWithoutTrailingBackslashes) {
  // The system takes the temporary folder from TMP.
  ASSERT_TRUE(SetEnvironmentVariableW(L"TMP", L"C:\\veldor spec test\\tmp"));
  const std::wstring temp = system_temp_dir();
  // Makes sure the system took the folder from TMP before the cases rely on it. The folder need
  // not exist, since GetTempPathW does not check.
  ASSERT_EQ(temp, L"C:\\veldor spec test\\tmp");

  const ScanCase cases[] = {
      {L"{TEMP}", true, temp},
      {L"{TEMP}\\onefile", true, temp + L"\\onefile"},
      // The removal reaches back into the text before the placeholder only
      // when the value itself is empty (below); here it ends at the value.
      {L"x\\\\{TEMP}", true, L"x\\\\" + temp},
  };
  for (const ScanCase& c : cases) {
    Expansion result = expand(c.spec);
    EXPECT_EQ(result.ok, c.ok) << utf8(c.spec);
    EXPECT_EQ(result.text, c.text) << utf8(c.spec);
  }
}

// In the first case the literal part is "abc" and two backslashes, five characters, so a capacity
// of 6 leaves room for the terminator alone. The folder adds nothing, the two backslashes go, and
// "abc" remains with a true result. In the last case scanning goes on and still adds the "x".
TEST_F(ExpandSpec, TempInTooLittleRoomContributesNothingAndStillRemovesBackslashes) {
  // The system writes nothing into room too small for the folder; the
  // backslashes before the placeholder then end the text and are removed.
  const CapacityCase cases[] = {
      {L"abc\\\\{TEMP}", 6, true, L"abc"},
      {L"abc\\\\{TEMP}", 8, true, L"abc"},
      {L"\\\\{TEMP}", 3, true, L""},
      {L"{TEMP}x", 4, true, L"x"},
  };
  for (const CapacityCase& c : cases) {
    Expansion result = expand(c.spec, c.capacity);
    EXPECT_EQ(result.ok, c.ok) << utf8(c.spec) << " in " << c.capacity;
    EXPECT_EQ(result.text, c.text) << utf8(c.spec) << " in " << c.capacity;
  }
}

TEST_F(ExpandSpec, HomeAndCacheDirAreTheShellFoldersWithoutTrailingBackslashes) {
  const std::wstring home = system_folder(CSIDL_PROFILE);
  const std::wstring cache = system_folder(CSIDL_LOCAL_APPDATA);
  ASSERT_NE(home, L"?");
  ASSERT_NE(cache, L"?");
  // If both folders were the same, a mix-up of the two placeholders would go unnoticed.
  ASSERT_NE(home, cache);
  const ScanCase cases[] = {
      {L"{HOME}", true, home},
      {L"{home}", true, home},
      {L"{CACHE_DIR}", true, cache},
      {L"{Cache_Dir}\\app", true, cache + L"\\app"},
      // A literal backslash after the placeholder stays.
      {L"{HOME}\\", true, home + L"\\"},
  };
  for (const ScanCase& c : cases) {
    Expansion result = expand(c.spec);
    EXPECT_EQ(result.ok, c.ok) << utf8(c.spec);
    EXPECT_EQ(result.text, c.text) << utf8(c.spec);
  }
}

// {CACHE_DIR} is read from LOCALAPPDATA, which the system sets from the same
// folder, when it holds an absolute path; anything else asks the shell.
TEST_F(ExpandSpec, CacheDirComesFromLocalAppDataWhenItIsAnAbsolutePath) {
  const std::wstring shell = system_folder(CSIDL_LOCAL_APPDATA);
  // "D:Local" names a drive but is relative to the current directory on it, so it counts as not
  // absolute. "\\server\share\local" has no drive letter and is still absolute. A null value
  // removes the variable.
  const struct {
    const wchar_t* value;
    std::wstring expanded;
  } cases[] = {
      {L"D:\\Data\\Local", L"D:\\Data\\Local"},
      {L"D:\\Data\\Local\\\\", L"D:\\Data\\Local"},
      {L"\\\\server\\share\\local", L"\\\\server\\share\\local"},
      {L"Data\\Local", shell},
      {L"D:Local", shell},
      {L"", shell},
      {nullptr, shell},
  };
  DWORD size = GetEnvironmentVariableW(L"LOCALAPPDATA", NULL, 0);
  std::wstring saved(size, L'\0');
  // The first size included the terminator; resizing to the second result drops it.
  if (size > 0) saved.resize(GetEnvironmentVariableW(L"LOCALAPPDATA", &saved[0], size));
  for (const auto& c : cases) {
    SetEnvironmentVariableW(L"LOCALAPPDATA", c.value);
    Expansion result = expand(L"{CACHE_DIR}\\app");
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.text, c.expanded + L"\\app") << (c.value == nullptr ? "unset" : utf8(c.value));
  }
  // Restored by hand, since the fixture does not look after this variable. A size of 0 means it
  // was unset before.
  SetEnvironmentVariableW(L"LOCALAPPDATA", size > 0 ? saved.c_str() : NULL);
}

struct ProgramCase {
  std::wstring first;
  std::wstring program;
  std::wstring base;
  std::wstring dir;
};

// The base loses one ending ".exe" in either case, so "app.exe.exe" keeps its first one. The
// directory is the text before the last backslash: "\app.exe" gives empty text, and "app.exe",
// which has no backslash, stays whole.
TEST_F(ExpandSpec, ProgramAndItsBaseAndDirectory) {
  const ProgramCase cases[] = {
      {L"app.exe", L"app.exe", L"app", L"app.exe"},
      {L"app", L"app", L"app", L"app"},
      {L".exe", L".exe", L"", L".exe"},
      {L"exe", L"exe", L"exe", L"exe"},
      {L"C:\\Tools\\app.EXE", L"C:\\Tools\\app.EXE", L"C:\\Tools\\app", L"C:\\Tools"},
      {L"C:\\Tools\\app.exe.exe", L"C:\\Tools\\app.exe.exe", L"C:\\Tools\\app.exe", L"C:\\Tools"},
      {L".\\app.exe", L".\\app.exe", L".\\app", L"."},
      {L"\\app.exe", L"\\app.exe", L"\\app", L""},
      {L"C:\\My Tools.exe\\app", L"C:\\My Tools.exe\\app", L"C:\\My Tools.exe\\app",
       L"C:\\My Tools.exe"},
      // Only folder placeholders remove trailing backslashes.
      {L"C:\\Tools\\", L"C:\\Tools\\", L"C:\\Tools\\", L"C:\\Tools"},
      {L"", L"", L"", L""},
  };
  for (const ProgramCase& c : cases) {
    set_program(c.first);
    // The last two specs put a backslash and an ".exe" before the placeholder. With "app.exe" as
    // the program, "p\q{PROGRAM_DIR}" must give "p\qapp.exe"; a cut that searched the whole output
    // would stop at "p".
    const ScanCase expansions[] = {
        {L"{PROGRAM}", true, c.program},
        {L"{program_base}", true, c.base},
        {L"{PROGRAM_DIR}", true, c.dir},
        // The cuts apply to the program's text only, never to what precedes it.
        {L"p\\q.exe{PROGRAM_BASE}", true, L"p\\q.exe" + c.base},
        {L"p\\q{PROGRAM_DIR}", true, L"p\\q" + c.dir},
    };
    for (const ScanCase& e : expansions) {
      Expansion result = expand(e.spec);
      EXPECT_EQ(result.ok, e.ok) << utf8(e.spec) << " with " << utf8(c.first);
      EXPECT_EQ(result.text, e.text) << utf8(e.spec) << " with " << utf8(c.first);
    }
  }

  set_program(L"C:\\Tools\\app.exe");
  Expansion log = expand(L"{program_base}.log");
  EXPECT_TRUE(log.ok);
  EXPECT_EQ(log.text, L"C:\\Tools\\app.log");
}

TEST_F(ExpandSpec, ProgramValueMustFitTheRemainingRoom) {
  set_program(L"C:\\Tools\\app.exe");  // 16 characters
  // Room is needed for the full program text before it is cut. "ab{PROGRAM_BASE}" ends up with 14
  // characters but needs 2 + 16 + 1 = 19 slots; ProgramThatDoesNotFitAborts shows that 18 are too
  // few.
  const CapacityCase cases[] = {
      {L"{PROGRAM}", 17, true, L"C:\\Tools\\app.exe"},
      {L"ab{PROGRAM_BASE}", 19, true, L"abC:\\Tools\\app"},
      {L"ab{PROGRAM_DIR}", 19, true, L"abC:\\Tools"},
  };
  for (const CapacityCase& c : cases) {
    Expansion result = expand(c.spec, c.capacity);
    EXPECT_EQ(result.ok, c.ok) << utf8(c.spec) << " in " << c.capacity;
    EXPECT_EQ(result.text, c.text) << utf8(c.spec) << " in " << c.capacity;
  }
}

CHILD_CASE(program_without_arguments) {
  // "null" pairs a count of 1 with no array, and "zero" pairs a valid array with a count of 0, so
  // the two conditions are tested apart.
  launcher_argc = argument == "null" ? 1 : 0;
  static wchar_t first[] = L"app.exe";
  static wchar_t* argv[] = {first, NULL};
  launcher_argv = argument == "null" ? NULL : argv;
  wchar_t output[64];
  expand_spec(output, L"{PROGRAM}", 64);
  // Reached only if the expansion did not abort; the exit code 0 then fails the test.
  return 0;
}

TEST_F(ExpandSpec, ProgramWithoutAFirstArgumentAborts) {
  for (const char* how : {"null", "zero"}) {
    ProcessResult result = run_child_case("program_without_arguments", how);
    EXPECT_EQ(result.exit_code, abort_exit_code) << how;
  }
}

// veldor-pack checks the specs it stores against this list: each of its
// names is one the launcher expands.
TEST_F(ExpandSpec, EveryPlaceholderThePackerKnowsExpands) {
  // The program placeholders need a first argument. Without one the expansion aborts, which would
  // end the whole test run rather than fail one check.
  set_program(L"C:\\Tools\\app.exe");
  for (const SpecPlaceholder& placeholder : spec_placeholders) {
    const std::string name = placeholder.name;
    // Widening one char at a time is right for ASCII names.
    const std::wstring spec = L"{" + std::wstring(name.begin(), name.end()) + L"}";
    Expansion result = expand(spec);
    EXPECT_TRUE(result.ok) << name;
    EXPECT_FALSE(result.text.empty()) << name;
  }
}

TEST_F(ExpandSpec, PidIsTheCarriedParentOrTheOwnProcessId) {
  Expansion own = expand(L"{PID}");
  EXPECT_TRUE(own.ok);
  EXPECT_EQ(own.text, std::to_wstring(GetCurrentProcessId()));
  // Starts as true, so the check below passes only if variable() really found nothing.
  bool set = true;
  variable(L"VELDOR_ONEFILE_PARENT", &set);
  EXPECT_FALSE(set) << "{PID} stores nothing";

  // "0042" keeps its zeros, which shows that the carried text is copied and not turned into a
  // number and back.
  for (const wchar_t* parent : {L"4312", L"0042", L"7"}) {
    SetEnvironmentVariableW(L"VELDOR_ONEFILE_PARENT", parent);
    Expansion carried = expand(L"x{pid}y");
    EXPECT_TRUE(carried.ok) << utf8(parent);
    EXPECT_EQ(carried.text, std::wstring(L"x") + parent + L"y");
  }
  // A child started by this process sees the same value.
  Expansion in_child = expand_in_child(L"{PID}");
  EXPECT_TRUE(in_child.ok);
  // "7" is the last value the loop set, and it is still in the environment the child inherits.
  EXPECT_EQ(in_child.text, L"7");
}

TEST_F(ExpandSpec, PidWithAnythingButDigitsAborts) {
  // Several of these, such as "+12" and " 12", would pass a number parser like wcstol, so the
  // check has to look at each character.
  for (const wchar_t* parent : {L"12a4", L"+12", L" 12", L"12 ", L"-1", L"1.5"}) {
    SetEnvironmentVariableW(L"VELDOR_ONEFILE_PARENT", parent);
    expect_abort(L"{PID}", 4096);
  }
}

TEST_F(ExpandSpec, RandomIsElevenBase64UrlCharactersStoredForReuse) {
  Expansion first = expand(L"{RANDOM}");
  EXPECT_TRUE(first.ok);
  // Eight bytes are 64 bits; at six bits a character that takes 11 characters, the last one
  // carrying four bits.
  EXPECT_EQ(first.text.size(), random_text_length);
  EXPECT_TRUE(all_of(first.text, base64url_alphabet)) << utf8(first.text);
  EXPECT_EQ(variable(L"VELDOR_ONEFILE_RANDOM"), first.text);

  Expansion again = expand(L"{random}");
  EXPECT_TRUE(again.ok);
  // Equal text shows that the second expansion read the stored variable, since a newly made value
  // would differ.
  EXPECT_EQ(again.text, first.text);
  Expansion in_child = expand_in_child(L"{RANDOM}");
  EXPECT_EQ(in_child.text, first.text);
}

TEST_F(ExpandSpec, RandomDiffersBetweenFreshProcesses) {
  // Each copy starts without the variable and makes its own value.
  Expansion one = expand_in_child(L"{RANDOM}");
  // This process must not expand {RANDOM} before these two calls, or both children would inherit
  // the same value.
  Expansion two = expand_in_child(L"{RANDOM}");
  EXPECT_EQ(one.text.size(), random_text_length);
  EXPECT_EQ(two.text.size(), random_text_length);
  EXPECT_NE(one.text, two.text);
  bool set = true;
  variable(L"VELDOR_ONEFILE_RANDOM", &set);
  EXPECT_FALSE(set) << "a child's value does not reach its parent";
}

TEST_F(ExpandSpec, CarriedValuesAreUsedUncheckedAndLeftAlone) {
  struct Carried {
    const wchar_t* variable;
    const wchar_t* spec;
    const wchar_t* value;
  };
  // The values break the forms a parent writes, yet come out as they are, backslash included.
  // {PID} is missing because it aborts on anything but digits.
  const Carried cases[] = {
      {L"VELDOR_ONEFILE_RANDOM", L"{RANDOM}", L"abc"},
      {L"VELDOR_ONEFILE_TIME_US", L"{TIME_US}", L"not a time"},
      {L"VELDOR_ONEFILE_START", L"{TIME}", L"x\\y"},
  };
  for (const Carried& c : cases) {
    SetEnvironmentVariableW(c.variable, c.value);
    Expansion result = expand(std::wstring(L"<") + c.spec + L">");
    EXPECT_TRUE(result.ok) << utf8(c.spec);
    EXPECT_EQ(result.text, std::wstring(L"<") + c.value + L">") << utf8(c.spec);
    EXPECT_EQ(variable(c.variable), c.value) << utf8(c.spec);
  }
}

int64_t file_time_now() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  // The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
  // The result counts steps of 100 nanoseconds.
  return (int64_t)(((uint64_t)now.dwHighDateTime << 32) | now.dwLowDateTime);
}

TEST_F(ExpandSpec, TimeUsIsTheMicrosecondWithinTheSecondInSixDigits) {
  // Ten steps of 100 nanoseconds make a microsecond.
  int64_t before = file_time_now() / 10;
  Expansion first = expand(L"{TIME_US}");
  int64_t after = file_time_now() / 10;
  EXPECT_TRUE(first.ok);
  ASSERT_EQ(first.text.size(), 6u) << utf8(first.text);
  // Must hold before std::stoll, which throws on text that does not start with a number.
  ASSERT_TRUE(all_of(first.text, digits)) << utf8(first.text);
  // Some microsecond between the two readings has this remainder.
  int64_t value = std::stoll(first.text);
  // The distance from `before` to the value, wrapped at a full second. If `before` ends in 999990
  // and the value is 000005, it is (5 - 999990 + 1000000) % 1000000 = 15, so a second that turns
  // over between the readings does no harm.
  int64_t offset = ((value - before % 1000000) + 1000000) % 1000000;
  EXPECT_LE(offset, after - before) << utf8(first.text);

  EXPECT_EQ(variable(L"VELDOR_ONEFILE_TIME_US"), first.text);
  EXPECT_EQ(expand(L"{time_us}").text, first.text);
  EXPECT_EQ(expand_in_child(L"{TIME_US}").text, first.text);
}

TEST_F(ExpandSpec, TimeIsTheFileTimeInDecimalStoredForReuse) {
  int64_t before = file_time_now();
  Expansion first = expand(L"{TIME}");
  int64_t after = file_time_now();
  EXPECT_TRUE(first.ok);
  ASSERT_FALSE(first.text.empty());
  ASSERT_TRUE(all_of(first.text, digits)) << utf8(first.text);
  int64_t value = std::stoll(first.text);
  // Both bounds include equality, because the system clock moves in steps and neighbouring
  // readings can be the same.
  EXPECT_GE(value, before);
  EXPECT_LE(value, after);
  // Going through a number would lose leading zeros, so the texts match only if there were none.
  EXPECT_EQ(first.text, std::to_wstring(value)) << "no leading zeros";

  EXPECT_EQ(variable(L"VELDOR_ONEFILE_START"), first.text);
  EXPECT_EQ(expand(L"{Time}").text, first.text);
  bool set = true;
  variable(L"VELDOR_ONEFILE_TIME_US", &set);
  EXPECT_FALSE(set) << "{TIME} stores only its own variable";
}

TEST_F(ExpandSpec, TargetDirectorySpecGivesTheSameDirectoryInParentAndChild) {
  const std::wstring spec = L"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}";
  // Without this the child would put its own process ID in the path and get another directory.
  SetEnvironmentVariableW(L"VELDOR_ONEFILE_PARENT", L"4312");
  Expansion first = expand(spec);
  Expansion second = expand(spec);
  ASSERT_TRUE(first.ok);
  ASSERT_TRUE(second.ok);
  EXPECT_EQ(first.text, second.text);

  const std::wstring prefix = system_temp_dir() + L"\\onefile_4312_";
  // After the prefix come six digits, an underscore and 11 random characters, 18 in all. The
  // length is asserted first, so the positions used below exist.
  ASSERT_EQ(first.text.size(), prefix.size() + 6 + 1 + random_text_length) << utf8(first.text);
  EXPECT_EQ(first.text.substr(0, prefix.size()), prefix);
  std::wstring time_us = first.text.substr(prefix.size(), 6);
  EXPECT_TRUE(all_of(time_us, digits)) << utf8(first.text);
  EXPECT_EQ(first.text[prefix.size() + 6], L'_');
  // Taken by position, not by searching for "_", because the random text may contain that
  // character itself.
  std::wstring random = first.text.substr(prefix.size() + 7);
  EXPECT_TRUE(all_of(random, base64url_alphabet)) << utf8(first.text);
  EXPECT_EQ(variable(L"VELDOR_ONEFILE_TIME_US"), time_us);
  EXPECT_EQ(variable(L"VELDOR_ONEFILE_RANDOM"), random);

  Expansion in_child = expand_in_child(spec);
  EXPECT_TRUE(in_child.ok);
  EXPECT_EQ(in_child.text, first.text);
}

TEST_F(ExpandSpec, ValueThatDoesNotFitAborts) {
  // Each value fits exactly in one character less than the capacity given,
  // and in the capacity one above it (checked in this process).
  SetEnvironmentVariableW(L"VELDOR_ONEFILE_PARENT", L"4312");
  SetEnvironmentVariableW(L"VELDOR_ONEFILE_RANDOM", L"abcdefghijk");
  SetEnvironmentVariableW(L"VELDOR_ONEFILE_TIME_US", L"042137");
  struct FitCase {
    const wchar_t* spec;
    size_t fitting_capacity;
  };
  // The capacity is the literal text, the value and the terminator: "ab{RANDOM}" needs 2 + 11 + 1
  // = 14. The size for {HOME} is worked out here because the folder depends on the user.
  const FitCase cases[] = {
      {L"{PID}", 5},
      {L"ab{RANDOM}", 14},
      {L"{TIME_US}", 7},
      {L"{HOME}", system_folder(CSIDL_PROFILE).size() + 1},
  };
  for (const FitCase& c : cases) {
    Expansion fits = expand(c.spec, c.fitting_capacity);
    EXPECT_TRUE(fits.ok) << utf8(c.spec);
    EXPECT_EQ(fits.text.size(), c.fitting_capacity - 1) << utf8(c.spec);
    // One slot less has to abort. It runs in a child, which inherits the three values set above.
    expect_abort(c.spec, c.fitting_capacity - 1);
  }
}

TEST_F(ExpandSpec, ProgramThatDoesNotFitAborts) {
  // The capacities are one below those that fit in ProgramValueMustFitTheRemainingRoom. The result
  // fields go unread, because an aborted process reports neither.
  const CapacityCase cases[] = {
      {L"{PROGRAM}", 16, false, nullptr},
      {L"ab{PROGRAM_BASE}", 18, false, nullptr},
      {L"ab{PROGRAM_DIR}", 18, false, nullptr},
  };
  for (const CapacityCase& c : cases) {
    ProcessResult result =
        run_child_case("expand_spec_with_program", std::to_string(c.capacity) + " " + utf8(c.spec));
    EXPECT_EQ(result.exit_code, abort_exit_code) << utf8(c.spec) << " in " << c.capacity;
    EXPECT_EQ(result.out, "") << utf8(c.spec) << " in " << c.capacity;
  }
}

// --- random_text_from_bytes ---

// Written apart from the launcher's code: the encoding as a bit stream read
// six bits at a time.
std::wstring reference_base64url(const std::vector<uint8_t>& bytes) {
  std::wstring text;
  uint32_t bits = 0;
  int pending = 0;
  for (uint8_t byte : bytes) {
    // Bits already used move up and finally out of the 32-bit value; the mask of 63 hides those
    // still there, so nothing needs clearing.
    bits = (bits << 8) | byte;
    pending += 8;
    while (pending >= 6) {
      pending -= 6;
      text += base64url_alphabet[(bits >> pending) & 63];
    }
  }
  // The bits left over become the high bits of a last character. After eight bytes ten characters
  // have used 60 bits and four remain; if those are ones, 15 << 2 = 60 gives "8".
  if (pending > 0) text += base64url_alphabet[(bits << (6 - pending)) & 63];
  return text;
}

// The launcher's text, checking that it writes exactly 11 characters and a
// terminator.
std::wstring random_text(const std::vector<uint8_t>& bytes) {
  wchar_t buffer[random_text_length + 1 + guard_size];
  std::fill(buffer, buffer + random_text_length + 1 + guard_size, L'#');
  random_text_from_bytes(bytes.data(), buffer);
  // The guard starts after 11 characters and the terminator, so a twelfth character or padding
  // would show.
  EXPECT_EQ(std::wstring(buffer + random_text_length + 1, guard_size),
            std::wstring(guard_size, L'#'));
  EXPECT_EQ(buffer[random_text_length], L'\0');
  // The explicit length keeps a terminator written too early inside the text, where a comparison
  // would find it.
  return std::wstring(buffer, random_text_length);
}

// Traced for the first text: 0x21 is 00100001, whose first six bits are 8, "I". Its last two bits
// and the top four of 0x01 make 010000, which is 16, "Q".
TEST(RandomText, KnownBytesGiveTheKnownText) {
  EXPECT_EQ(random_text({0x21, 0x01, 0xC5, 0x4F, 0xD1, 0xD0, 0x1A, 0xB2}), L"IQHFT9HQGrI");
  EXPECT_EQ(random_text({0, 0, 0, 0, 0, 0, 0, 0}), L"AAAAAAAAAAA");
  EXPECT_EQ(random_text({255, 255, 255, 255, 255, 255, 255, 255}), L"__________8");
}

TEST(RandomText, MatchesAnIndependentEncodingAndUsesOnlyTheAlphabet) {
  // A fixed seed gives the same 2000 inputs on each run, so the index in a failure message is
  // enough to repeat it.
  uint32_t lcg = 12345;
  for (int i = 0; i < 2000; ++i) {
    std::vector<uint8_t> bytes;
    for (int k = 0; k < 8; ++k) {
      lcg = lcg * 1664525u + 1013904223u;
      // Takes the top byte, because the low bits of such a generator repeat after short periods.
      bytes.push_back((uint8_t)(lcg >> 24));
    }
    std::wstring text = random_text(bytes);
    EXPECT_EQ(text, reference_base64url(bytes)) << i;
    EXPECT_TRUE(all_of(text, base64url_alphabet)) << i;
  }
}

}  // namespace

namespace {

// The three flags are the expected answers of the three checks, which may overlap for one value.
struct CarriedCase {
  const wchar_t* value;
  bool process_id;
  bool time_us;
  bool random;
};

// What a parent writes passes; anything a user could plant instead fails.
TEST(CarriedValues, OnlyTheFormsAParentWritesAreAccepted) {
  // "042137" is digits alone, so it passes as a process ID, and its six digits make it a time as
  // well. "12345678901" is a process ID and, with 11 characters from the alphabet, also random
  // text. Values of 10 and 12 characters mark the edges of that length.
  const CarriedCase cases[] = {
      {L"4312", true, false, false},
      {L"042137", true, true, false},
      {L"AbCdEfGhIjK", false, false, true},
      {L"a-_09ZzYy12", false, false, true},
      {L"12345678901", true, false, true},
      {L"", false, false, false},
      {L" 4312", false, false, false},
      {L"+4312", false, false, false},
      {L"4312 ", false, false, false},
      {L"\u0664\u0663", false, false, false},  // Arabic-Indic digits
      {L"1", true, false, false},
      {L"1234567", true, false, false},
      {L"12345a", false, false, false},
      {L"x\\..\\..\\..\\..\\evil", false, false, false},
      {L"AbCdEfGhIj", false, false, false},
      {L"AbCdEfGhIjKl", false, false, false},
      {L"AbCdEfGhIj.", false, false, false},
      {L"AbCdEfGhI\\K", false, false, false},
      {L"AbCdEfGhIj\u00e9", false, false, false},
  };
  for (const CarriedCase& c : cases) {
    // Each value goes through all three checks, so one that accepts another's form shows up too.
    EXPECT_EQ(is_carried_process_id(c.value), c.process_id) << utf8(c.value);
    EXPECT_EQ(is_carried_time_us(c.value), c.time_us) << utf8(c.value);
    EXPECT_EQ(is_carried_random(c.value), c.random) << utf8(c.value);
  }
}

}  // namespace
