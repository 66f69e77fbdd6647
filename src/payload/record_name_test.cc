#include "payload/record_name.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "name_cases.h"
#include "payload/windows_names.h"
#include "test_files.h"

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "the launcher's wchar_t holds UTF-16 units");

std::wstring wide(const char16_t* units) {
  return std::wstring(units, units + std::char_traits<char16_t>::length(units));
}

// Names whose separators matter; single components are in name_cases.h.
TEST(RecordName, OnlyPlainRelativeNamesReachTheFileSystem) {
  const struct {
    const wchar_t* name;
    bool plain;
  } cases[] = {
      {L"sub\\deeper\\data.bin", true},
      {L"d\u00e9j\u00e0\\\U0001F600.txt", true},
      {L"", false},
      {L"..\\escape.dll", false},
      {L"sub\\..\\..\\escape.txt", false},
      {L".\\main.dll", false},
      {L"\\main.dll", false},
      {L"sub\\\\x", false},
      {L"sub\\", false},
      {L"a/b", false},
      {L"C:x", false},
      {L"sub\\con.txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(record_name_is_plain(c.name), c.plain) << utf8(c.name);
}

// The launcher holds every segment, wherever it stands, to the rule the
// packer and the fuzzer's model follow.
TEST(RecordName, EverySegmentFollowsTheSharedNameCases) {
  for (const NameCase& c : name_cases) {
    const std::wstring name = wide(c.name);
    EXPECT_EQ(windows_device_name(name.c_str(), name.size()), c.device) << utf8(name);
    for (const std::wstring& placed :
         {name, L"sub\\" + name, name + L"\\tail.txt", L"a\\" + name + L"\\b"}) {
      EXPECT_EQ(record_name_is_plain(placed.c_str()), c.plain) << utf8(placed);
    }
  }
}

// The system's own path resolution turns a device name into \\.\NAME. Not
// every version reads every spelling so (Wine lacks the superscripts), and
// the rule refuses what any of them does; so only this direction is checked.
TEST(RecordName, EveryNameTheSystemReadsAsADeviceIsOneInTheCases) {
  for (const NameCase& c : name_cases) {
    const std::wstring path = L"C:\\dir\\" + wide(c.name);
    wchar_t full[MAX_PATH];
    const DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH, full, NULL);
    ASSERT_GT(length, 0u) << utf8(path);
    ASSERT_LT(length, (DWORD)MAX_PATH) << utf8(path);
    if (wcsncmp(full, L"\\\\.\\", 4) == 0) {
      EXPECT_TRUE(c.device) << utf8(path) << " -> " << utf8(full);
    }
  }
}

}  // namespace
