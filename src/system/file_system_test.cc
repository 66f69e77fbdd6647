#include "system/file_system.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "test_files.h"
#include "win32.h"

namespace {

std::wstring fresh_dir(const wchar_t* name) {
  wchar_t base[MAX_PATH];
  GetTempPathW(MAX_PATH, base);
  std::wstring dir =
      std::wstring(base) + L"fs_" + name + L"_" + std::to_wstring(GetCurrentProcessId());
  remove_tree(dir);
  return dir;
}

std::string content_of(const std::wstring& path) {
  std::string bytes;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0,
                            NULL);
  if (file == INVALID_HANDLE_VALUE) return "<missing>";
  char buffer[256];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, NULL) && got > 0) bytes.append(buffer, got);
  CloseHandle(file);
  return bytes;
}

// The unpacker tells "exists already" from every other failure by the code.
TEST(FileSystem, DirectoryCreationReportsTheSystemsCode) {
  std::wstring dir = fresh_dir(L"dirs");
  EXPECT_EQ(fs_create_dir(dir.c_str()), fs_error_none);
  EXPECT_EQ(fs_create_dir(dir.c_str()), fs_error_already_exists);
  EXPECT_EQ(fs_create_private_dir(dir.c_str()), fs_error_already_exists);
  EXPECT_EQ(fs_create_dir((dir + L"\\missing\\sub").c_str()), (uint32_t)ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(fs_create_private_dir((dir + L"\\private").c_str()), fs_error_none);
  EXPECT_EQ(GetFileAttributesW((dir + L"\\private").c_str()) & FILE_ATTRIBUTE_DIRECTORY,
            (DWORD)FILE_ATTRIBUTE_DIRECTORY);
  remove_tree(dir);
}

TEST(FileSystem, CreatedFileReplacesAnOldOneAndTakesEveryWrite) {
  std::wstring dir = fresh_dir(L"files");
  ASSERT_EQ(fs_create_dir(dir.c_str()), fs_error_none);
  std::wstring path = dir + L"\\data.bin";
  for (const char* text : {"a longer first content", "short"}) {
    uint32_t error = 1;
    fs_file file = fs_create_file(path.c_str(), &error);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(error, fs_error_none);
    EXPECT_EQ(fs_write(file, text, (uint32_t)strlen(text)), fs_error_none);
    EXPECT_EQ(fs_write(file, "!", 1), fs_error_none);
    // Nobody reads a file that is still being written.
    HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                NULL, OPEN_EXISTING, 0, NULL);
    EXPECT_EQ(reader, INVALID_HANDLE_VALUE);
    if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
    fs_close(file);
    EXPECT_EQ(content_of(path), std::string(text) + "!");
  }
  remove_tree(dir);
}

TEST(FileSystem, FileInAMissingDirectoryIsNotCreated) {
  std::wstring dir = fresh_dir(L"nodir");
  uint32_t error = fs_error_none;
  EXPECT_EQ(fs_create_file((dir + L"\\x.bin").c_str(), &error), nullptr);
  EXPECT_EQ(error, (uint32_t)ERROR_PATH_NOT_FOUND);
}

}  // namespace
