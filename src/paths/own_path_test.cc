/*
 * Checks the own-path functions against real files and child processes. Helpers copy a path into a
 * writable buffer, run one function on it and hand back the text, which is then compared as text
 * or, where spellings may differ, by the file it names. A fixture builds a small tree with blanks
 * in its names under the temp directory and removes it again. Cases that mark the process-wide
 * cache or end in abort run in a child process, whose exit code or output the parent judges. The
 * symbolic link test makes its links with Linux programs and is skipped where none can be started.
 */
#include "paths/own_path.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "child_process.h"
#include "test_files.h"
#include "win32.h"

namespace {

// Splits at the last backslash as shorten_dir_part does: a path without one is wholly the last
// component, and a trailing one gives an empty component.
std::wstring last_component(const std::wstring& path) {
  size_t backslash = path.rfind(L'\\');
  return backslash == std::wstring::npos ? path : path.substr(backslash + 1);
}

std::wstring directory_part(const std::wstring& path) {
  size_t backslash = path.rfind(L'\\');
  return backslash == std::wstring::npos ? L"" : path.substr(0, backslash);
}

bool has_long_path_prefix(const std::wstring& path) { return path.compare(0, 4, L"\\\\?\\") == 0; }

// Which file a path names: the volume and the file's index on it. Short
// names are hashed under Wine, so paths are compared by what they name.
struct FileIdentity {
  // The index identifies a file only within its volume, so the volume's serial number has to be
  // compared too.
  DWORD volume;
  DWORD index_high;
  DWORD index_low;
  bool operator==(const FileIdentity& other) const {
    return volume == other.volume && index_high == other.index_high && index_low == other.index_low;
  }
};

// Access 0 asks for neither reading nor writing, and full sharing lets the open succeed beside
// other handles. On failure `identity` is left unset, so callers must check the result first.
bool identify(const std::wstring& path, FileIdentity* identity) {
  // Backup semantics open directories as well.
  HANDLE handle =
      CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  if (!ok) return false;
  *identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

::testing::AssertionResult same_file(const std::wstring& a, const std::wstring& b) {
  // Left uninitialised here; the two early returns keep them from being compared before identify
  // has filled them.
  FileIdentity first, second;
  if (!identify(a, &first)) return ::testing::AssertionFailure() << "cannot open " << utf8(a);
  if (!identify(b, &second)) return ::testing::AssertionFailure() << "cannot open " << utf8(b);
  if (!(first == second))
    return ::testing::AssertionFailure() << utf8(a) << " and " << utf8(b) << " differ";
  return ::testing::AssertionSuccess();
}

// The final path as the system gives it, for comparing the long file name.
std::wstring system_final_path(const std::wstring& path) {
  HANDLE handle =
      CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
  if (handle == INVALID_HANDLE_VALUE) return L"";
  wchar_t buffer[4096];
  DWORD length = GetFinalPathNameByHandleW(handle, buffer, 4096, 0);
  CloseHandle(handle);
  // A length that reaches the buffer size is the size needed, not a path, so it gives an empty
  // string just as the failure value 0 does.
  return length > 0 && length < 4096 ? std::wstring(buffer, length) : L"";
}

// Shortens the file name as well, unlike shorten_dir_part, and gives an empty string for a path
// that does not exist.
std::wstring system_short_path(const std::wstring& path) {
  wchar_t buffer[4096];
  DWORD length = GetShortPathNameW(path.c_str(), buffer, 4096);
  return length > 0 && length < 4096 ? std::wstring(buffer, length) : L"";
}

// The system's answer ends in a backslash, which is dropped because SetUp puts its own in front of
// the name it appends.
std::wstring temp_dir() {
  wchar_t buffer[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  std::wstring path(buffer, length);
  while (!path.empty() && path.back() == L'\\') path.pop_back();
  return path;
}

// The path and its terminator must fit `capacity`: the copy into the buffer is not checked.
std::wstring shortened(const std::wstring& path, size_t capacity = own_path_capacity) {
  std::vector<wchar_t> buffer(capacity);
  std::copy(path.begin(), path.end(), buffer.begin());
  buffer[path.size()] = L'\0';
  shorten_dir_part(buffer.data(), capacity);
  return buffer.data();
}

// An abort inside resolve_final_path would end the whole test program, so the texts that do not
// fit are tried in child cases instead of through this helper.
std::wstring resolved(const std::wstring& path, size_t capacity = own_path_capacity) {
  std::vector<wchar_t> buffer(capacity);
  std::copy(path.begin(), path.end(), buffer.begin());
  buffer[path.size()] = L'\0';
  resolve_final_path(buffer.data(), capacity);
  return buffer.data();
}

// The process's own executable, for comparisons.
std::wstring module_path() {
  // Asks the system directly rather than through own_exe_path, so the expected value does not
  // depend on the code under test.
  wchar_t buffer[own_path_capacity];
  DWORD length = GetModuleFileNameW(NULL, buffer, (DWORD)own_path_capacity);
  return std::wstring(buffer, length);
}

// A directory with long names and blanks in %TEMP%, removed afterwards:
// <temp>\veldor own path <pid>\Long Directory Name\file name.txt
class OwnPathTree : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's tree.
    root_ = temp_dir() + L"\\veldor own path " + std::to_wstring(GetCurrentProcessId());
    long_dir_ = root_ + L"\\Long Directory Name";
    file_ = long_dir_ + L"\\file name.txt";
    // Clears what an earlier run with the same process id may have left, since CreateDirectoryW
    // fails on a directory that exists.
    remove_tree();
    ASSERT_TRUE(CreateDirectoryW(root_.c_str(), NULL)) << GetLastError();
    ASSERT_TRUE(CreateDirectoryW(long_dir_.c_str(), NULL)) << GetLastError();
    HANDLE file = CreateFileW(file_.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(file);
  }

  void TearDown() override { remove_tree(); }

  // Files the tests add, removed with the tree.
  std::wstring add_name(const std::wstring& path) {
    // Recorded before the caller creates the file, so a test that stops halfway is still cleaned
    // up.
    extra_.push_back(path);
    return path;
  }

  std::wstring root_;
  std::wstring long_dir_;
  std::wstring file_;

 private:
  // Works from the inside out, because RemoveDirectoryW takes only empty directories. Failures are
  // ignored, as some of the names may not exist.
  void remove_tree() {
    for (const std::wstring& path : extra_) {
      // An added name may be a file or a directory; the call that does not suit it fails without
      // harm.
      DeleteFileW(path.c_str());
      RemoveDirectoryW(path.c_str());
    }
    DeleteFileW(file_.c_str());
    RemoveDirectoryW(long_dir_.c_str());
    RemoveDirectoryW(root_.c_str());
  }

  // Removed in the order added, so a directory's contents have to be added before the directory.
  std::vector<std::wstring> extra_;
};

// --- own_exe_path ---

TEST(OwnPath, RepeatedRequestsReturnTheSameCache) {
  for (bool resolve : {false, true}) {
    const wchar_t* first = own_exe_path(resolve);
    ASSERT_NE(first, nullptr);
    // A copy of the text, since `first` points into the cache and would show a later change on
    // both sides of the comparison.
    std::wstring text = first;
    EXPECT_FALSE(text.empty()) << resolve;
    const wchar_t* second = own_exe_path(resolve);
    EXPECT_EQ(second, first) << resolve;
    EXPECT_EQ(std::wstring(second), text) << resolve;
  }
  EXPECT_NE(own_exe_path(false), own_exe_path(true)) << "one cache per form";
}

// Marks the cache of one form and asks again: a cache that is filled once
// and then only read still holds the mark.
CHILD_CASE(own_path_filled_once) {
  bool resolve = argument == "resolved";
  wchar_t* cache = const_cast<wchar_t*>(own_exe_path(resolve));
  // An empty resolved cache is filled again by the next request, so a mark in it would prove
  // nothing.
  if (cache[0] == L'\0') return 1;
  // The mark spoils the path for the rest of the process, which is why this runs in a child.
  cache[0] = L'#';
  return own_exe_path(resolve)[0] == L'#' ? 0 : 2;
}

TEST(OwnPath, EachFormIsComputedOnlyOnce) {
  for (const char* form : {"plain", "resolved"}) {
    EXPECT_EQ(run_child_case("own_path_filled_once", form).exit_code, 0u) << form;
  }
}

TEST(OwnPath, PlainFormIsTheModuleFileName) {
  EXPECT_EQ(std::wstring(own_exe_path(false)), module_path());
}

TEST(OwnPath, ResolvedFormNamesTheOwnFileInCanonicalShape) {
  const std::wstring module = module_path();
  const std::wstring own = own_exe_path(true);
  EXPECT_FALSE(has_long_path_prefix(own)) << utf8(own);
  EXPECT_TRUE(same_file(own, module));
  // The file name in its long form, the directory the same one.
  EXPECT_EQ(last_component(own), last_component(system_final_path(module)));
  EXPECT_TRUE(same_file(directory_part(own), directory_part(module)));
  // The role check resolves another process's image path the same way.
  EXPECT_EQ(own, resolved(module));
}

// Prints both forms of the own path, separated by "|", in UTF-8.
CHILD_CASE(print_own_paths) {
  // Windows does not allow "|" in file names, so the parent can split at the first one.
  std::string printed = utf8(own_exe_path(false)) + "|" + utf8(own_exe_path(true));
  fwrite(printed.data(), 1, printed.size(), stdout);
  return 0;
}

TEST_F(OwnPathTree, OwnPathOfACopyInADirectoryWithBlanks) {
  // A copy of the test program itself, so it knows the same child cases and can report its own
  // paths.
  const std::wstring copy = add_name(long_dir_ + L"\\launcher tests copy.exe");
  ASSERT_TRUE(CopyFileW(module_path().c_str(), copy.c_str(), FALSE)) << GetLastError();
  const std::wstring short_copy = system_short_path(copy);
  ASSERT_FALSE(short_copy.empty());
  std::wstring upper_copy = copy;
  std::transform(upper_copy.begin(), upper_copy.end(), upper_copy.begin(), towupper);

  // However the copy is started, its resolved form is the same text.
  std::wstring first_resolved;
  for (const std::wstring& started_as : {copy, short_copy, upper_copy}) {
    ProcessResult result =
        run_process(started_as, L"\"" + started_as + L"\" --child-case print_own_paths");
    ASSERT_EQ(result.exit_code, 0u) << utf8(started_as);
    size_t separator = result.out.find('|');
    ASSERT_NE(separator, std::string::npos) << result.out;
    std::wstring plain = from_utf8(result.out.substr(0, separator));
    std::wstring resolved_form = from_utf8(result.out.substr(separator + 1));

    EXPECT_TRUE(same_file(plain, copy));
    EXPECT_TRUE(same_file(resolved_form, copy));
    EXPECT_FALSE(has_long_path_prefix(resolved_form)) << utf8(resolved_form);
    EXPECT_EQ(last_component(resolved_form), L"launcher tests copy.exe");
    // The tree's long directory names contain blanks, so a directory part without a blank shows
    // that the short form was used.
    EXPECT_EQ(directory_part(resolved_form).find(L' '), std::wstring::npos) << utf8(resolved_form);
    EXPECT_TRUE(same_file(directory_part(resolved_form), long_dir_));
    // The first start sets the text that the later ones must repeat.
    if (first_resolved.empty()) first_resolved = resolved_form;
    EXPECT_EQ(resolved_form, first_resolved) << "started as " << utf8(started_as);
  }
  EXPECT_NE(first_resolved, std::wstring(own_exe_path(true))) << "another file";
}

// --- shorten_dir_part ---

TEST_F(OwnPathTree, ShortenDirPartShortensTheDirectoryAndKeepsTheLastComponent) {
  struct Case {
    std::wstring path;
    std::wstring last;
  };
  // The second case has no such file but still shortens, because only the directory part is passed
  // to GetShortPathNameW.
  const Case cases[] = {
      {file_, L"file name.txt"},
      {long_dir_ + L"\\missing file.txt", L"missing file.txt"},
      // An empty last component: the trailing backslash stays.
      {long_dir_ + L"\\", L""},
  };
  for (const Case& c : cases) {
    std::wstring result = shortened(c.path);
    // Without a backslash directory_part would be empty and the checks below would not look at the
    // directory.
    ASSERT_NE(result.rfind(L'\\'), std::wstring::npos) << utf8(result);
    EXPECT_EQ(last_component(result), c.last) << utf8(c.path);
    EXPECT_EQ(directory_part(result).find(L' '), std::wstring::npos) << utf8(result);
    EXPECT_TRUE(same_file(directory_part(result), long_dir_)) << utf8(c.path);
  }
}

TEST_F(OwnPathTree, ShortenDirPartLeavesPathsWithoutAShortFormAlone) {
  // GetShortPathNameW returns 0 for these, yet the function has already cut the path at its last
  // backslash, so the cases also check that both pieces are joined again unchanged.
  const std::wstring cases[] = {
      root_ + L"\\missing directory\\x y.txt",
      root_ + L"\\missing directory\\",
      root_ + L"\\missing directory\\deeper dir\\x",
      L"no such name in the current directory",
      L"",
  };
  for (const std::wstring& path : cases) {
    EXPECT_EQ(shortened(path), path);
  }
}

TEST_F(OwnPathTree, ShortenDirPartWithoutABackslashShortensTheWholePath) {
  wchar_t saved[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, saved), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(root_.c_str()));
  std::wstring result = shortened(L"Long Directory Name");
  // Restored before the checks: the current directory belongs to the whole process, and Windows
  // would refuse to remove the root while it is current. The relative result is therefore joined
  // to the root below.
  SetCurrentDirectoryW(saved);
  EXPECT_NE(result, L"Long Directory Name");
  EXPECT_EQ(result.find(L' '), std::wstring::npos) << utf8(result);
  EXPECT_TRUE(same_file(root_ + L"\\" + result, long_dir_)) << utf8(result);
}

// --- resolve_final_path ---

TEST_F(OwnPathTree, ResolveFinalPathGivesOneTextForEverySpellingOfAFile) {
  const std::wstring canonical = resolved(file_);
  EXPECT_FALSE(has_long_path_prefix(canonical)) << utf8(canonical);
  EXPECT_EQ(last_component(canonical), L"file name.txt");
  EXPECT_EQ(directory_part(canonical).find(L' '), std::wstring::npos) << utf8(canonical);
  EXPECT_TRUE(same_file(canonical, file_));

  std::wstring upper = file_;
  std::transform(upper.begin(), upper.end(), upper.begin(), towupper);
  std::wstring slashes = file_;
  // Skips the first three characters, so "C:\Users\x" becomes "C:\Users/x" and the drive's root
  // keeps its backslash.
  std::replace(slashes.begin() + 3, slashes.end(), L'\\', L'/');
  const std::wstring spellings[] = {
      system_short_path(file_),
      upper,
      L"\\\\?\\" + file_,
      long_dir_ + L"\\..\\Long Directory Name\\.\\file name.txt",
      slashes,
      canonical,
  };
  for (const std::wstring& spelling : spellings) {
    EXPECT_EQ(resolved(spelling), canonical) << utf8(spelling);
  }
}

TEST_F(OwnPathTree, ResolveFinalPathOfAMissingFileOnlyShortensItsDirectory) {
  const std::wstring missing = long_dir_ + L"\\missing file.txt";
  // The file cannot be opened, so resolving goes straight to shorten_dir_part. The next check
  // makes sure that this changed something, and the last one covers a directory that is missing
  // too.
  EXPECT_EQ(resolved(missing), shortened(missing));
  EXPECT_NE(resolved(missing), missing);
  const std::wstring nowhere = root_ + L"\\missing directory\\missing file.txt";
  EXPECT_EQ(resolved(nowhere), nowhere);
}

// Starts a Linux program: under Wine, CreateProcessW runs one, but hands
// back no process to wait for.
bool start_unix_program(const std::wstring& command_line, const std::wstring& directory) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  // CreateProcessW may write into its command line, so it gets a copy of its own.
  std::wstring writable = command_line;
  // The first word names the program: "ln -s ..." gives "Z:\bin\ln". For "true" no blank is found
  // and the whole text is taken.
  std::wstring program = L"Z:\\bin\\" + command_line.substr(0, command_line.find(L' '));
  if (!CreateProcessW(program.c_str(), &writable[0], NULL, NULL, FALSE, 0, NULL, directory.c_str(),
                      &startup, &process))
    return false;
  if (process.hProcess != NULL) {
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  return true;
}

// Waits for what such a program does, as it cannot be waited for.
bool eventually_exists(const std::wstring& path, bool exists) {
  // Looks up to 3000 times, 10 ms apart, so it gives up after about 30 seconds. `exists` says
  // whether to wait for the path to appear or to vanish.
  for (int i = 0; i < 3000; ++i) {
    if ((GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) == exists) return true;
    Sleep(10);
  }
  return false;
}

// Symbolic links in the tree's root, made and removed by the Linux "ln"
// and "rm": Wine's CreateSymbolicLinkW reports success without making a
// link, and its DeleteFileW on a link deletes the link's target.
struct UnixLinks {
  std::wstring directory;
  std::vector<std::wstring> names;
  bool make(const std::wstring& target, const std::wstring& name) {
    if (!start_unix_program(L"ln -s \"" + target + L"\" \"" + name + L"\"", directory))
      return false;
    // Recorded before waiting, so a link that appears too late is still removed by the destructor.
    names.push_back(name);
    return eventually_exists(directory + L"\\" + name, true);
  }
  // Runs when the test body ends, before TearDown, whose RemoveDirectoryW would fail on a root
  // that still holds links.
  ~UnixLinks() {
    if (names.empty()) return;
    std::wstring command = L"rm -f";
    for (const std::wstring& name : names) command += L" \"" + name + L"\"";
    if (!start_unix_program(command, directory)) return;
    // Each link still names an existing target until it is gone.
    for (const std::wstring& name : names) eventually_exists(directory + L"\\" + name, false);
  }
};

TEST_F(OwnPathTree, ResolveFinalPathFollowsSymbolicLinks) {
  UnixLinks links = {root_, {}};
  // "true" does nothing, so starting it only tells whether Linux programs can be run here.
  if (!start_unix_program(L"true", root_)) GTEST_SKIP() << "no Linux programs to make links with";
  // The target is relative to the link's own directory and uses forward slashes, as Linux reads
  // it.
  ASSERT_TRUE(links.make(L"Long Directory Name/file name.txt", L"file link.txt"));
  ASSERT_TRUE(links.make(L"Long Directory Name", L"dir link"));

  const std::wstring canonical = resolved(file_);
  for (const std::wstring& link :
       {root_ + L"\\file link.txt", root_ + L"\\dir link\\file name.txt"}) {
    EXPECT_EQ(resolved(link), canonical) << utf8(link);
  }
  // Shortening alone does not look through the link.
  EXPECT_NE(shortened(root_ + L"\\dir link\\file name.txt"), canonical);
}

CHILD_CASE(resolve_unterminated) {
  wchar_t path[8];
  // Fills the buffer to its end without a terminator, so the check at the start of
  // resolve_final_path aborts before a file is opened.
  wmemset(path, L'a', 8);
  resolve_final_path(path, 8);
  return 0;
}

// Resolves "file name.txt" from inside the directory given, in a buffer
// that holds that relative name but not the final path.
CHILD_CASE(resolve_too_long) {
  if (!SetCurrentDirectoryW(from_utf8(argument).c_str())) return 98;
  // The name has 13 characters and fills 14 with its terminator, so it passes the first check. The
  // final path has the directory in front and needs more, and the returned length above 13 leads
  // to the abort.
  wchar_t path[14] = L"file name.txt";
  resolve_final_path(path, 14);
  return 0;
}

TEST_F(OwnPathTree, ResolveFinalPathAbortsOnTextsThatDoNotFit) {
  ProcessResult unterminated = run_child_case("resolve_unterminated");
  EXPECT_EQ(unterminated.exit_code, abort_exit_code);
  ProcessResult too_long = run_child_case("resolve_too_long", utf8(long_dir_));
  EXPECT_EQ(too_long.exit_code, abort_exit_code);
  EXPECT_EQ(too_long.out, "");
}

// --- strip_long_path_prefix ---

TEST(LongPathPrefix, RemovesOnlyTheDriveAndUncPrefixes) {
  struct Case {
    const wchar_t* path;
    const wchar_t* stripped;
  };
  // The short texts test the limits of the prefix checks: "\\?\" ends where the drive letter would
  // be, "\\?\C" lacks the colon, and "\\?\UNC" lacks the closing backslash, so the three stay as
  // they are.
  const Case cases[] = {
      {L"\\\\?\\C:\\Tools\\app.exe", L"C:\\Tools\\app.exe"},
      {L"\\\\?\\z:", L"z:"},
      // The drive letter itself is not examined.
      {L"\\\\?\\1:\\x", L"1:\\x"},
      {L"\\\\?\\UNC\\server\\share\\app.exe", L"\\\\server\\share\\app.exe"},
      {L"\\\\?\\UNC\\", L"\\\\"},
      {L"\\\\?\\Volume{0b1c2d3e-0000-0000-0000-100000000000}\\x",
       L"\\\\?\\Volume{0b1c2d3e-0000-0000-0000-100000000000}\\x"},
      {L"\\\\?\\unc\\server\\share\\app.exe", L"\\\\?\\unc\\server\\share\\app.exe"},
      {L"\\\\?\\UNC", L"\\\\?\\UNC"},
      {L"\\\\?\\C", L"\\\\?\\C"},
      {L"\\\\?\\", L"\\\\?\\"},
      {L"\\\\.\\C:\\x", L"\\\\.\\C:\\x"},
      {L"//?/C:/x", L"//?/C:/x"},
      {L"\\\\server\\share\\app.exe", L"\\\\server\\share\\app.exe"},
      {L"C:\\Tools\\app.exe", L"C:\\Tools\\app.exe"},
      {L"", L""},
  };
  for (const Case& c : cases) {
    std::wstring buffer = c.path;
    buffer.push_back(L'\0');
    strip_long_path_prefix(&buffer[0]);
    // The text is shortened in place while `buffer` keeps its old size, so it is read through
    // c_str(), up to the first terminator.
    EXPECT_EQ(std::wstring(buffer.c_str()), c.stripped) << utf8(c.path);
  }
}

}  // namespace
