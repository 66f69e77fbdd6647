#include "payload/unpack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/bounded_string.h"
#include "child_process.h"
#include "fixture_files.h"
#include "payload/stream.h"
#include "payload/unpack_dir.h"
#include "test_files.h"
#include "win32.h"

namespace {

std::wstring widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::wstring fresh_dir(const char* name) {
  wchar_t base[MAX_PATH];
  GetTempPathW(MAX_PATH, base);
  std::wstring dir = std::wstring(base) + L"unpack_" + widen(name) + L"_" +
                     std::to_wstring(GetCurrentProcessId());
  remove_tree(dir);
  return dir;
}

std::vector<unsigned char> read_file(const std::wstring& path) {
  std::vector<unsigned char> bytes;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL,
                            OPEN_EXISTING, 0, NULL);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  unsigned char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, NULL) && got > 0)
    bytes.insert(bytes.end(), buffer, buffer + got);
  CloseHandle(file);
  return bytes;
}

bool exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Unpacks a fixture as the parent does, into `dir`.
void unpack_fixture(const std::string& id, const std::wstring& dir, Role role) {
  static std::vector<unsigned char> bytes;
  bytes = read_stream_fixture(id);
  copy_wide_bounded(target_dir, dir.c_str(), path_capacity);
  main_library_path[0] = L'\0';
  open_payload_bytes(bytes.data(), bytes.size());
  if (role == Role::parent) {
    make_unpack_dir(false);
    unpack_files();
    close_payload();
    end_unpacking();
    release_target_dir();
  } else {
    read_main_library_name();
  }
}

TEST(Unpack, WritesEveryRecordWithItsExactContent) {
  for (const char* id : {"chunk_sizes", "nested", "zero_size_then_name", "non_ascii_name"}) {
    std::wstring dir = fresh_dir(id);
    unpack_fixture(id, dir, Role::parent);
    const StreamFixture& fixture = stream_fixture(id);
    for (size_t i = 0; i < fixture.records.size(); ++i) {
      const FixtureRecord& record = fixture.records[i];
      std::wstring path = dir + L"\\" + std::wstring(record.name.begin(), record.name.end());
      ASSERT_TRUE(exists(path)) << id << " record " << i;
      std::vector<unsigned char> content = read_file(path);
      ASSERT_EQ(content.size(), record.size) << id << " record " << i;
      for (uint64_t offset = 0; offset < record.size; ++offset) {
        if (content[offset] != fixture_byte(i, offset)) {
          FAIL() << id << " record " << i << " differs at " << offset;
        }
      }
    }
    EXPECT_EQ(std::wstring(main_library_path),
              dir + L"\\" + std::wstring(fixture.records[0].name.begin(),
                                         fixture.records[0].name.end()));
    fresh_dir(id);
  }
}

TEST(Unpack, ChildRoleOnlyNamesTheFirstFile) {
  std::wstring dir = fresh_dir("child");
  unpack_fixture("nested", dir, Role::child);
  EXPECT_EQ(std::wstring(main_library_path), dir + L"\\main.dll");
  EXPECT_FALSE(exists(dir));
  close_payload();
}

TEST(Unpack, EmptyPayloadWritesNothing) {
  std::wstring dir = fresh_dir("empty");
  unpack_fixture("first_is_end", dir, Role::parent);
  EXPECT_EQ(main_library_path[0], L'\0');
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((dir + L"\\*").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  std::vector<std::wstring> names;
  do {
    names.push_back(found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  EXPECT_EQ(names.size(), 2u);  // "." and ".."
  fresh_dir("empty");
}

// Unpacks the fixture with a name twice into the folder in the argument.
CHILD_CASE(unpack_same_name_twice) {
  unpack_fixture("same_name_twice", from_utf8(argument), Role::parent);
  return 0;
}

// The packer never writes a name twice; a payload that does is refused at
// the second, which would otherwise replace the first.
TEST(Unpack, ARecordNamedLikeAnEarlierOneIsNotWritten) {
  std::wstring dir = fresh_dir("same_name_twice");
  ProcessResult result = run_child_case("unpack_same_name_twice", utf8(dir));
  EXPECT_EQ(result.exit_code, 2u);
  EXPECT_EQ(result.err, "Error, failed to open '" + utf8(dir) + "\\main.dll' for writing.\r\n");
  std::vector<unsigned char> content = read_file(dir + L"\\main.dll");
  EXPECT_EQ(content.size(), 5000u);
  fresh_dir("same_name_twice");
}

// Every level of the deepest name a record can have is made, each relative
// to the one above it; the records after it reuse the levels they share.
TEST(Unpack, MakesEveryLevelOfTheDeepestName) {
  std::wstring dir = fresh_dir("deepest");
  unpack_fixture("deepest_name", dir, Role::parent);
  const StreamFixture& fixture = stream_fixture("deepest_name");
  for (const FixtureRecord& record : fixture.records) {
    // Past 260 characters: the extended form.
    std::wstring path =
        L"\\\\?\\" + dir + L"\\" + std::wstring(record.name.begin(), record.name.end());
    EXPECT_EQ(read_file(path).size(), record.size) << utf8(path.substr(path.size() - 20));
  }
  fresh_dir("deepest");
}

// Unpacks the fixture with the longest name into a target directory of a
// length given in the argument, so that the joined path has a chosen size.
CHILD_CASE(unpack_with_target_length) {
  size_t length = strtoul(argument.c_str(), NULL, 10);
  std::wstring dir = L"C:\\";
  while (dir.size() < length) dir += dir.size() % 100 == 99 ? L'\\' : L't';
  dir.resize(length);
  if (dir.back() == L'\\') dir.back() = L'u';
  copy_wide_bounded(target_dir, dir.c_str(), path_capacity);
  std::vector<unsigned char> bytes = read_stream_fixture("max_name");
  open_payload_bytes(bytes.data(), bytes.size());
  read_main_library_name();
  return main_library_path[0] != L'\0' ? 0 : 1;
}

TEST(Unpack, JoinedPathMayTakeAllButTheTerminatorsSlot) {
  // target_dir, a backslash and the 1023-unit name: 4095 fits, 4096 not.
  ProcessResult fits = run_child_case("unpack_with_target_length", "3071");
  EXPECT_EQ(fits.exit_code, 0u) << fits.out << fits.err;
  ProcessResult too_long = run_child_case("unpack_with_target_length", "3072");
  EXPECT_EQ(too_long.exit_code, abort_exit_code);
  EXPECT_EQ(too_long.out, "");
}

}  // namespace
