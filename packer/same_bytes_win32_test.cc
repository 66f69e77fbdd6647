// The Windows packer on Windows itself writes the bytes the Linux packer
// wrote when the tests were staged: fixtures\same-bytes\expected.exe, packed
// from app\ there (names from all over Unicode, an icon, version
// information) with the arguments of arguments.txt. Run through
// run-tests.cmd, under Wine or on a Windows machine.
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

TEST(SameBytesTest, WindowsPackerWritesTheLinuxPackersBytes) {
  const fs::path fixture = test_data_folder() / "fixtures" / "same-bytes";
  const fs::path packer = test_data_folder() / "bin" / "veldor-pack.exe";
  ASSERT_TRUE(fs::is_regular_file(fixture / "expected.exe")) << fixture;
  test::TempDir out;

  std::wstring command = quoted(packer.wstring());
  std::istringstream lines(test::read_file(fixture / "arguments.txt"));
  for (std::string line; std::getline(lines, line);) command += L" " + quoted(win32::wide(line));
  command += L" -o " + quoted((out / "same.exe").wstring());

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             fixture.c_str(), &startup, &process))
      << GetLastError();
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  ASSERT_EQ(code, 0u) << win32::narrow(command);

  const std::string expected = test::read_file(fixture / "expected.exe");
  const std::string written = test::read_file(out / "same.exe");
  EXPECT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected) << "the Windows packer's bytes differ from the Linux packer's";
}

}  // namespace
}  // namespace veldor
