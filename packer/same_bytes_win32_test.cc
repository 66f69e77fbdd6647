// The Windows packer on Windows itself writes the bytes the Linux packer
// wrote when the tests were staged: fixtures\same-bytes\expected.exe, packed
// from app\ there (names from all over Unicode, an icon, version
// information) with the arguments of arguments.txt; it lists that
// executable into the Linux packer's bytes (expected-list.json) and
// extracts app\ back from it. Run through run-tests.cmd, under Wine or on
// a Windows machine.
#include <windows.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "win32.h"

namespace fs = std::filesystem;

namespace veldor {
namespace {

// The staged folder: VELDOR_TEST_DATA, or the folder above this program's.
fs::path test_data_folder() {
  wchar_t value[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"VELDOR_TEST_DATA", value, MAX_PATH);
  if (length > 0 && length < MAX_PATH) return fs::path(value);
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(self).parent_path().parent_path();
}

// One argument as the runtime's split gives it back: quoted, with the
// backslashes before a quote (and at the end) doubled.
std::wstring quoted(const std::wstring& argument) {
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

// Runs the Windows packer with `arguments` (each quoted) in `folder`, its
// standard output into the file `output` when given; its exit code.
DWORD run_packer(const std::vector<std::wstring>& arguments, const fs::path& folder,
                 const fs::path* output = nullptr) {
  std::wstring command = quoted((test_data_folder() / "bin" / "veldor-pack.exe").wstring());
  for (const std::wstring& a : arguments) command += L" " + quoted(a);
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  const HANDLE out =
      output ? CreateFileW(output->c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)
             : INVALID_HANDLE_VALUE;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (output) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  }
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, output != nullptr,
                                      0, nullptr, folder.c_str(), &startup, &process);
  const DWORD error = GetLastError();
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  if (!started) {
    ADD_FAILURE() << "cannot start " << win32::narrow(command) << ": " << error;
    return 1;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

TEST(SameBytesTest, WindowsPackerWritesTheLinuxPackersBytes) {
  const fs::path fixture = test_data_folder() / "fixtures" / "same-bytes";
  ASSERT_TRUE(fs::is_regular_file(fixture / "expected.exe")) << fixture;
  test::TempDir out;

  std::vector<std::wstring> arguments;
  std::istringstream lines(test::read_file(fixture / "arguments.txt"));
  for (std::string line; std::getline(lines, line);) arguments.push_back(win32::wide(line));
  arguments.insert(arguments.end(), {L"-o", (out / "same.exe").wstring()});
  ASSERT_EQ(run_packer(arguments, fixture), 0u);

  const std::string expected = test::read_file(fixture / "expected.exe");
  const std::string written = test::read_file(out / "same.exe");
  EXPECT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected) << "the Windows packer's bytes differ from the Linux packer's";
}

TEST(SameBytesTest, WindowsPackerListsAsTheLinuxPackerDoes) {
  const fs::path fixture = test_data_folder() / "fixtures" / "same-bytes";
  test::TempDir out;
  const fs::path listing = out / "list.json";
  ASSERT_EQ(run_packer({L"--list", L"expected.exe", L"--json"}, fixture, &listing), 0u);
  const std::string expected = test::read_file(fixture / "expected-list.json");
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(test::read_file(listing), expected);
}

// Every file back under its Unicode name, byte for byte, and the folder
// compared with the packed program by the packer itself.
TEST(SameBytesTest, WindowsPackerExtractsTheFolder) {
  const fs::path fixture = test_data_folder() / "fixtures" / "same-bytes";
  test::TempDir out;
  const fs::path extracted = out / "extracted";
  ASSERT_EQ(run_packer({L"--extract", L"expected.exe", L"-o", extracted.wstring(), L"-q"}, fixture),
            0u);
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(fixture / "app")) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const fs::path relative = fs::relative(entry.path(), fixture / "app");
    EXPECT_EQ(test::read_file(extracted / relative), test::read_file(entry.path()))
        << relative.string();
  }
  EXPECT_EQ(files, 9u);
  EXPECT_EQ(run_packer({L"--verify", L"expected.exe", L"--against", extracted.wstring()}, fixture),
            0u);
  // Not into a folder that holds something.
  EXPECT_EQ(run_packer({L"--extract", L"expected.exe", L"-o", extracted.wstring(), L"-q"}, fixture),
            1u);
}

}  // namespace
}  // namespace veldor
