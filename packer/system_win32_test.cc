// The Windows side of the system layer: how paths reach the system calls,
// paths beyond MAX_PATH, the system's error texts and the console.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <io.h>
#include <string>
#include <vector>

#include "error.h"
#include "file_io.h"
#include "file_list.h"
#include "system.h"
#include "test_support.h"
#include "win32.h"

namespace fs = std::filesystem;

namespace veldor {
namespace {

using test::TempDir;

// The current folder for one test, restored afterwards.
class InFolder {
 public:
  explicit InFolder(const fs::path& dir) : before_(fs::current_path()) {
    fs::current_path(dir);
  }
  ~InFolder() { fs::current_path(before_); }

 private:
  fs::path before_;
};

TEST(LongPathTest, AbsoluteResolvedAndPrefixed) {
  TempDir dir;
  const std::wstring here = fs::canonical(dir.path()).native();
  ASSERT_EQ(here.substr(1, 2), L":\\");
  const std::wstring drive = here.substr(0, 2);
  const std::wstring parent = here.substr(0, here.rfind(L'\\'));
  InFolder in(dir.path());
  const struct {
    std::wstring given;
    std::wstring expected;
  } cases[] = {
      {L"C:\\a\\b", L"\\\\?\\C:\\a\\b"},
      {L"C:/a/b/", L"\\\\?\\C:\\a\\b"},
      {L"C:\\a\\.\\b\\..\\c", L"\\\\?\\C:\\a\\c"},
      {L"C:\\..\\..\\a", L"\\\\?\\C:\\a"},
      {L"C:\\", L"\\\\?\\C:\\"},
      // Names keep what the system would strip, as listed.
      {L"C:\\dots.\\blank ", L"\\\\?\\C:\\dots.\\blank "},
      {L"\\\\server\\share\\x\\..\\y", L"\\\\?\\UNC\\server\\share\\y"},
      {L"//server/share/..", L"\\\\?\\UNC\\server\\share\\"},
      {L"\\\\?\\C:\\as is\\.", L"\\\\?\\C:\\as is\\."},
      {L"x\\y", L"\\\\?\\" + here + L"\\x\\y"},
      {L"./x/y", L"\\\\?\\" + here + L"\\x\\y"},
      {L"..\\x", L"\\\\?\\" + parent + L"\\x"},
      {L"\\x", L"\\\\?\\" + drive + L"\\x"},
      {L"\u00E9\U0001F600", L"\\\\?\\" + here + L"\\\u00E9\U0001F600"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(win32::long_path(c.given), c.expected) << win32::narrow(c.given);
  }
}

// Windows refuses ordinary paths of MAX_PATH (260) characters or more; the
// packer reads, lists and writes below such folders all the same. Wine takes
// long paths without the "\\?\" prefix too, so there only the test above
// shows that the prefix is put on.
TEST(LongPathTest, FilesBelowAFolderBeyondMaxPath) {
  TempDir dir;
  fs::path deep = dir.path();
  for (int i = 0; i < 3; ++i) {
    deep /= std::wstring(100, static_cast<wchar_t>(L'a' + i));
    ASSERT_TRUE(CreateDirectoryW(win32::long_path(deep).c_str(), nullptr)) << GetLastError();
  }
  ASSERT_GT(deep.native().size(), 300u);
  {
    FileSink sink(deep / "main.dll");
    sink.write("main", 4);
    sink.close();
  }
  {
    AtomicOutput out(deep / "out.exe");
    out.sink().write("packed", 6);
    out.commit(0777);
  }
  EXPECT_EQ(path_type(deep), PathType::folder);
  EXPECT_EQ(path_type(deep / "out.exe"), PathType::file);

  const std::vector<PackEntry> entries = collect_files(dir.path(), std::string(100, 'a') + "/" +
                                                                     std::string(100, 'b') + "/" +
                                                                     std::string(100, 'c') + "/main.dll");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].name.substr(entries[1].name.size() - 8), u"\\out.exe");
  InputFile input(entries[0].source);
  EXPECT_EQ(input.size(), 4u);
  char buffer[4];
  input.read_at(0, buffer, 4);
  EXPECT_EQ(std::string(buffer, 4), "main");

  // What TempDir cannot remove with the runtime's short paths.
  for (const PackEntry& e : entries) DeleteFileW(win32::long_path(e.source).c_str());
  for (fs::path p = deep; p != dir.path(); p = p.parent_path()) {
    RemoveDirectoryW(win32::long_path(p).c_str());
  }
}

// A drive's root is a folder like any other, though its long form already
// ends in a backslash. (Wine also takes "\\?\C:\\*", Windows does not.)
TEST(LongPathTest, ListsADrivesRoot) {
  const std::vector<FolderEntry> entries = list_folder(L"C:\\");
  const bool has_windows = std::any_of(entries.begin(), entries.end(), [](const FolderEntry& e) {
    return e.type == EntryType::folder && (e.name == "windows" || e.name == "Windows");
  });
  EXPECT_TRUE(has_windows);
  EXPECT_EQ(path_type(L"C:\\"), PathType::folder);
  EXPECT_EQ(path_type(L"C:/"), PathType::folder);
}

TEST(ErrorTextTest, OneLineWithTheNumber) {
  const std::string known = win32::error_text(ERROR_FILE_NOT_FOUND);
  EXPECT_GT(known.size(), std::string(" (error 2)").size()) << known;
  EXPECT_EQ(known.substr(known.size() - 10), " (error 2)") << known;
  EXPECT_EQ(known.find_first_of("\r\n"), std::string::npos) << known;
  EXPECT_NE(known[known.size() - 11], '.') << known;
  EXPECT_EQ(win32::error_text(0x2BADBEEF), "error 732806895");
}

// Names as the listing takes them: Windows stores any UTF-16 units, but a
// lone surrogate has no UTF-8 form, so such a name is refused.
TEST(StrictNarrowTest, LoneSurrogatesHaveNoUtf8Form) {
  const struct {
    std::wstring name;
    std::optional<std::string> utf8;
  } cases[] = {
      {L"plain.txt", "plain.txt"},
      {L"\u00E9\uE000\U0001F600", "\xC3\xA9\xEE\x80\x80\xF0\x9F\x98\x80"},
      {L"", ""},
      {std::wstring(L"bad") + wchar_t(0xD800) + L".txt", std::nullopt},
      {std::wstring(1, wchar_t(0xDE00)) + L"x", std::nullopt},
      {std::wstring(L"x") + wchar_t(0xD83D), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(win32::strict_narrow(c.name), c.utf8) << win32::narrow(c.name);
}

// Text to a console goes as UTF-16, so every character shows as it is;
// anything else gets the UTF-8 bytes.
TEST(ConsoleTest, FilesGetTheBytes) {
  const std::string text = "caf\xC3\xA9 \xF0\x9F\x98\x80 \xEE\x80\x80";
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(is_terminal(file));
  write_text(file, text);
  std::rewind(file);
  std::string bytes(64, '\0');
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
  std::fclose(file);
  EXPECT_EQ(bytes, text);
}

// veldor-pack.exe on a console of its own, as a person runs it: its error
// names a folder with characters from all over Unicode, and the console
// holds exactly those characters. The test runs itself again with a hidden
// console (CREATE_NO_WINDOW; Wine makes no other console without a
// display), and that copy runs the packer and reads the console back.
constexpr wchar_t console_child_variable[] = L"VELDOR_CONSOLE_CHILD";
const std::wstring missing_folder = L"caf\u00E9\U0001F600\uE000\u20AC";

// The console's cursor row, and its text from `first_row` to that row.
SHORT console_text(SHORT first_row, std::wstring& text) {
  const HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                 nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (out == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(out, &info)) {
    text = L"no console";
    return 0;
  }
  for (SHORT row = first_row; row <= info.dwCursorPosition.Y; ++row) {
    std::wstring line(info.dwSize.X, L' ');
    DWORD read = 0;
    ReadConsoleOutputCharacterW(out, line.data(), info.dwSize.X, COORD{0, row}, &read);
    line.resize(line.find_last_not_of(L' ') + 1);
    text += line + L"\n";
  }
  CloseHandle(out);
  return info.dwCursorPosition.Y;
}

// veldor-pack.exe lies beside this test program, in the build and in the
// staged test folder alike.
std::wstring packer_beside_this_program() {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, length);
  return path.substr(0, path.rfind(L'\\') + 1) + L"veldor-pack.exe";
}

TEST(ConsoleTest, ErrorShowsEveryCharacterOnTheConsole) {
  wchar_t report[MAX_PATH];
  if (GetEnvironmentVariableW(console_child_variable, report, MAX_PATH) > 0) {
    // The copy on the hidden console, below what the test itself printed.
    std::wstring before;
    const SHORT first_row = console_text(0, before);
    std::wstring command = L"\"" + packer_beside_this_program() + L"\" --payload-only \"" +
                           missing_folder + L"\" --main m.dll -o out.bin";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &process))
        << GetLastError();
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    std::wstring text;
    console_text(first_row, text);
    const std::string shown = win32::narrow(text);
    FileSink sink{fs::path(report)};
    sink.write(shown.data(), shown.size());
    sink.close();
    return;
  }

  TempDir dir;
  const fs::path report_file = dir / "console.txt";
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(self) +
                         L"\" --gtest_filter=ConsoleTest.ErrorShowsEveryCharacterOnTheConsole";
  SetEnvironmentVariableW(console_child_variable, report_file.c_str());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
  SetEnvironmentVariableW(console_child_variable, nullptr);
  ASSERT_TRUE(started) << GetLastError();
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  EXPECT_EQ(code, 0u);
  ASSERT_EQ(path_type(report_file), PathType::file);
  EXPECT_EQ(test::read_file(report_file),
            "veldor-pack: error: APP_DIR '" + win32::narrow(missing_folder) +
                "' does not exist\n\n");
}

}  // namespace
}  // namespace veldor
