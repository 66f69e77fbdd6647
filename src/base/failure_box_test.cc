/*
 * Tests the three steps of the box separately: recognising a GUI image, finding MessageBoxW, and
 * showing the report. No real box opens, since it would wait for a click: show_failure_box() is
 * given record_box(), which stores its arguments in `shown` for the test to compare.
 */
#include "base/failure_box.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(FailureBox, OnlyAGuiImageAsksForIt) {
  const unsigned char* image = (const unsigned char*)GetModuleHandleW(NULL);
  EXPECT_FALSE(image_is_windowed(image)) << "the test program is a console program";
  // The same headers with the subsystem an executable packed for windows has.
  const IMAGE_DOS_HEADER* dos = (const IMAGE_DOS_HEADER*)image;
  const size_t headers = dos->e_lfanew + sizeof(IMAGE_NT_HEADERS);
  // A copy up to the end of the NT headers is enough, as nothing beyond them is read, and the
  // running image stays unchanged.
  std::vector<unsigned char> copy(image, image + headers);
  IMAGE_NT_HEADERS* nt = (IMAGE_NT_HEADERS*)(copy.data() + dos->e_lfanew);
  nt->OptionalHeader.Subsystem = IMAGE_SUBSYSTEM_WINDOWS_GUI;
  EXPECT_TRUE(image_is_windowed(copy.data()));
}

TEST(FailureBox, MessageBoxComesFromSystem32) {
  // A user32.dll beside the program or in the current directory would be an
  // attacker's; the loader must take System32's.
  MessageBoxFunction show = load_message_box();
  ASSERT_NE(show, nullptr);
  HMODULE module = NULL;
  // Finds the module that contains the function's address. The reference count is left alone, so
  // there is nothing to release afterwards.
  ASSERT_TRUE(GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      (LPCWSTR)(void*)show, &module));
  wchar_t loaded[MAX_PATH], system[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(module, loaded, MAX_PATH), 0u);
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
  // Compared without regard to case, since the two calls may spell the same path differently.
  EXPECT_EQ(_wcsicmp(loaded, (std::wstring(system) + L"\\user32.dll").c_str()), 0)
      << "loaded from " << std::wstring(loaded).size() << " characters: "
      << std::string(loaded, loaded + wcslen(loaded));
}

struct ShownBox {
  std::wstring title, text;
  UINT flags = 0;
  int calls = 0;
};
// Global because a plain function pointer like MessageBoxFunction cannot carry a test's own data.
ShownBox shown;

int WINAPI record_box(HWND owner, LPCWSTR text, LPCWSTR title, UINT flags) {
  EXPECT_EQ(owner, (HWND)NULL);
  shown.text = text;
  shown.title = title;
  shown.flags = flags;
  ++shown.calls;
  return IDOK;
}

TEST(FailureBox, ShowsTheReportAsAnErrorWithOnlyAnOkButton) {
  shown = ShownBox();
  show_failure_box(record_box, L"app.exe", L"Error, load DLL. ([Error 126] x)");
  EXPECT_EQ(shown.calls, 1);
  EXPECT_EQ(shown.title, L"app.exe");
  EXPECT_EQ(shown.text, L"Error, load DLL. ([Error 126] x)");
  // MB_OK is zero and cannot be tested as a bit, so the whole button field is masked out and
  // compared.
  EXPECT_EQ(shown.flags & MB_TYPEMASK, (UINT)MB_OK);
  EXPECT_EQ(shown.flags & MB_ICONMASK, (UINT)MB_ICONERROR);
  // Without user32 the report still reaches its stream; nothing to show.
  show_failure_box(NULL, L"app.exe", L"text");
  EXPECT_EQ(shown.calls, 1);
}

}  // namespace
