#include "payload/record_name.h"

#include <gtest/gtest.h>

#include <string>

#include "test_files.h"

namespace {

struct NameCase {
  const wchar_t* name;
  bool plain;
};

TEST(RecordName, OnlyPlainRelativeNamesReachTheFileSystem) {
  const NameCase cases[] = {
      {L"main.dll", true},
      {L"sub\\deeper\\data.bin", true},
      {L".hidden", true},
      {L"a..b", true},
      {L"console.txt", true},
      {L"COM10", true},
      {L"LPT0.txt", true},
      {L"d\u00e9j\u00e0\\\U0001F600.txt", true},
      {L"..\\escape.dll", false},
      {L"sub\\..\\..\\escape.txt", false},
      {L".\\main.dll", false},
      {L"\\main.dll", false},
      {L"sub\\\\x", false},
      {L"sub\\", false},
      {L"trailing.", false},
      {L"trailing ", false},
      {L"a/b", false},
      {L"C:x", false},
      {L"what?", false},
      {L"tab\there", false},
      {L"sub\\con.txt", false},
      {L"Com1", false},
      {L"lpt9.log", false},
      {L"NUL", false},
      {L"aux.tar.gz", false},
      {L"COM\u00b9", false},
  };
  for (const NameCase& c : cases)
    EXPECT_EQ(record_name_is_plain(c.name), c.plain) << utf8(c.name);
}

}  // namespace
