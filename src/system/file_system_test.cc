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
  uint32_t error = fs_error_none;
  EXPECT_EQ(fs_create_private_dir(dir.c_str(), &error), nullptr);
  EXPECT_EQ(error, fs_error_already_exists);
  EXPECT_EQ(fs_create_dir((dir + L"\\missing\\sub").c_str()), (uint32_t)ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(fs_create_private_dir((dir + L"\\missing\\sub").c_str(), &error), nullptr);
  EXPECT_EQ(error, fs_error_path_not_found);

  // What is made is what is held: nobody renames it meanwhile.
  std::wstring made = dir + L"\\private";
  fs_entry held = fs_create_private_dir(made.c_str(), &error);
  ASSERT_NE(held, nullptr) << error;
  EXPECT_EQ(GetFileAttributesW(made.c_str()) & FILE_ATTRIBUTE_DIRECTORY,
            (DWORD)FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_FALSE(MoveFileW(made.c_str(), (made + L"_moved").c_str()));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
  fs_close_entry(held);
  remove_tree(dir);
}

void write_file(const std::wstring& path, DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, attributes, NULL);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
}

bool exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// How each way of opening an entry below a held directory answers, as the
// walk relies on it.
TEST(FileSystem, RelativeOpensAnswerByWhatTheEntryIs) {
  std::wstring dir = fresh_dir(L"relative");
  ASSERT_EQ(fs_create_dir(dir.c_str()), fs_error_none);
  ASSERT_EQ(fs_create_dir((dir + L"\\sub").c_str()), fs_error_none);
  write_file(dir + L"\\plain.txt");
  write_file(dir + L"\\read_only.txt", FILE_ATTRIBUTE_READONLY);
  uint32_t error = fs_error_none;
  fs_entry parent = fs_open(dir.c_str(), FsOpen::walk, &error);
  ASSERT_NE(parent, nullptr) << error;

  struct OpenCase {
    const wchar_t* name;
    FsOpen how;
    uint32_t error;  // fs_error_none: opens
  };
  const OpenCase cases[] = {
      {L"sub", FsOpen::delete_on_close, fs_error_is_a_directory},
      {L"plain.txt", FsOpen::walk, fs_error_not_a_directory},
      {L"missing", FsOpen::walk, fs_error_file_not_found},
      {L"sub\\..\\plain.txt", FsOpen::change, (uint32_t)ERROR_INVALID_NAME},
      {L"sub", FsOpen::walk, fs_error_none},
      {L"read_only.txt", FsOpen::change, fs_error_none},
  };
  for (const OpenCase& c : cases) {
    fs_entry entry = fs_open_relative(parent, c.name, c.how, &error);
    EXPECT_EQ(error, c.error) << utf8(c.name);
    EXPECT_EQ(entry != nullptr, c.error == fs_error_none) << utf8(c.name);
    if (entry != nullptr) fs_close_entry(entry);
  }
  // A read-only file refuses to be deleted on close and stays.
  EXPECT_EQ(fs_open_relative(parent, L"read_only.txt", FsOpen::delete_on_close, &error), nullptr);
  EXPECT_NE(error, fs_error_none);
  EXPECT_TRUE(exists(dir + L"\\read_only.txt"));
  // A plain one goes when the handle closes.
  fs_entry doomed = fs_open_relative(parent, L"plain.txt", FsOpen::delete_on_close, &error);
  ASSERT_NE(doomed, nullptr) << error;
  fs_close_entry(doomed);
  EXPECT_FALSE(exists(dir + L"\\plain.txt"));

  // Held by a walk, the directory cannot be renamed; alone, it cannot be had
  // while anyone else has it open.
  EXPECT_FALSE(MoveFileW(dir.c_str(), (dir + L"_moved").c_str()));
  EXPECT_EQ(fs_open(dir.c_str(), FsOpen::walk_alone, &error), nullptr);
  EXPECT_EQ(error, fs_error_sharing_violation);
  fs_close_entry(parent);
  fs_entry alone = fs_open(dir.c_str(), FsOpen::walk_alone, &error);
  EXPECT_NE(alone, nullptr) << error;
  if (alone != nullptr) fs_close_entry(alone);
  SetFileAttributesW((dir + L"\\read_only.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
  remove_tree(dir);
}

// Identity survives a rename: what cleanup compares to know its folder.
TEST(FileSystem, IdentityStaysAcrossARenameAndDiffersBetweenFolders) {
  std::wstring dir = fresh_dir(L"identity");
  ASSERT_EQ(fs_create_dir(dir.c_str()), fs_error_none);
  ASSERT_EQ(fs_create_dir((dir + L"\\a").c_str()), fs_error_none);
  ASSERT_EQ(fs_create_dir((dir + L"\\b").c_str()), fs_error_none);
  auto identity_of = [](const std::wstring& path) {
    uint32_t error = fs_error_none;
    FsIdentity identity = {};
    fs_entry entry = fs_open(path.c_str(), FsOpen::look, &error);
    EXPECT_NE(entry, nullptr) << utf8(path);
    if (entry != nullptr) {
      EXPECT_EQ(fs_entry_identity(entry, &identity), fs_error_none);
      fs_close_entry(entry);
    }
    return identity;
  };
  FsIdentity before = identity_of(dir + L"\\a");
  ASSERT_TRUE(MoveFileW((dir + L"\\a").c_str(), (dir + L"\\c").c_str()));
  EXPECT_TRUE(same_identity(identity_of(dir + L"\\c"), before));
  EXPECT_FALSE(same_identity(identity_of(dir + L"\\b"), before));
  remove_tree(dir);
}

// The newer disposition either works or is refused in one of the two ways
// the walk falls back on; the older one always works.
TEST(FileSystem, DeletingThroughAHandleFallsBackByTheErrorItGets) {
  std::wstring dir = fresh_dir(L"disposition");
  ASSERT_EQ(fs_create_dir(dir.c_str()), fs_error_none);
  write_file(dir + L"\\x.txt");
  uint32_t error = fs_error_none;
  fs_entry parent = fs_open(dir.c_str(), FsOpen::walk, &error);
  ASSERT_NE(parent, nullptr);
  fs_entry file = fs_open_relative(parent, L"x.txt", FsOpen::change, &error);
  ASSERT_NE(file, nullptr);
  uint32_t posix = fs_mark_deleted(file, true);
  EXPECT_TRUE(posix == fs_error_none || posix == fs_error_invalid_parameter ||
              posix == fs_error_not_supported)
      << posix;
  EXPECT_EQ(fs_mark_deleted(file, false), fs_error_none);
  fs_close_entry(file);
  EXPECT_FALSE(exists(dir + L"\\x.txt"));
  EXPECT_EQ(fs_mark_deleted(parent, false), fs_error_none);
  fs_close_entry(parent);
  EXPECT_FALSE(exists(dir));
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
