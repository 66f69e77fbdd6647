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

uint32_t make_dir(const std::wstring& path) {
  return CreateDirectoryW(path.c_str(), NULL) ? fs_error_none : GetLastError();
}

// The unpacker tells "exists already" from every other failure by the code.
TEST(FileSystem, PrivateFolderIsNewAndHeldAsMade) {
  std::wstring dir = fresh_dir(L"dirs");
  ASSERT_EQ(make_dir(dir), fs_error_none);
  uint32_t error = fs_error_none;
  EXPECT_EQ(make_private_dir(dir, &error), nullptr);
  EXPECT_EQ(error, fs_error_already_exists);

  // What is made is what is held: nobody renames it meanwhile.
  std::wstring made = dir + L"\\private";
  fs_entry held = make_private_dir(made, &error);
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
  ASSERT_EQ(make_dir(dir), fs_error_none);
  ASSERT_EQ(make_dir(dir + L"\\sub"), fs_error_none);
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
  ASSERT_EQ(make_dir(dir), fs_error_none);
  ASSERT_EQ(make_dir(dir + L"\\a"), fs_error_none);
  ASSERT_EQ(make_dir(dir + L"\\b"), fs_error_none);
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
  ASSERT_EQ(make_dir(dir), fs_error_none);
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

// Files and folders are made relative to the folder's handle: where the
// folder went, they go, and nothing appears at the name it had.
TEST(FileSystem, MadeRelativeToTheHeldFolderWhereverItWasMoved) {
  std::wstring dir = fresh_dir(L"made");
  std::wstring moved = fresh_dir(L"made_moved");
  ASSERT_EQ(make_dir(dir), fs_error_none);
  uint32_t error = 1;
  fs_entry held = fs_open(dir.c_str(), FsOpen::look, &error);
  ASSERT_NE(held, nullptr) << error;
  ASSERT_TRUE(MoveFileW(dir.c_str(), moved.c_str())) << GetLastError();
  ASSERT_EQ(make_dir(dir), fs_error_none);

  bool made = false;
  fs_entry sub = fs_make_dir_relative(held, L"sub", &made, &error);
  ASSERT_NE(sub, nullptr) << error;
  EXPECT_TRUE(made);
  fs_file file = fs_create_file_relative(sub, L"data.bin", &error);
  ASSERT_NE(file, nullptr) << error;
  EXPECT_EQ(error, fs_error_none);
  EXPECT_EQ(fs_write(file, "content", 7), fs_error_none);
  EXPECT_EQ(fs_write(file, "!", 1), fs_error_none);
  // Nobody reads a file that is still being written.
  std::wstring path = moved + L"\\sub\\data.bin";
  HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_EXISTING, 0, NULL);
  EXPECT_EQ(reader, INVALID_HANDLE_VALUE);
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
  fs_close(file);
  fs_close_entry(sub);
  fs_close_entry(held);

  EXPECT_EQ(content_of(path), "content!");
  EXPECT_EQ(GetFileAttributesW((dir + L"\\sub").c_str()), INVALID_FILE_ATTRIBUTES);
  remove_tree(dir);
  remove_tree(moved);
}

// A file is only ever new; a folder is made or found, but only a real one.
TEST(FileSystem, RelativeCreationMakesOnlyNewFilesAndOpensOnlyRealFolders) {
  std::wstring dir = fresh_dir(L"names");
  ASSERT_EQ(make_dir(dir), fs_error_none);
  uint32_t error = 1;
  fs_entry held = fs_open(dir.c_str(), FsOpen::keep, &error);
  ASSERT_NE(held, nullptr) << error;

  fs_file first = fs_create_file_relative(held, L"a.txt", &error);
  ASSERT_NE(first, nullptr) << error;
  fs_close(first);
  EXPECT_EQ(fs_create_file_relative(held, L"A.TXT", &error), nullptr);
  EXPECT_EQ(error, fs_error_already_exists);
  // A folder's level is found again, and said to be found; a file's is no
  // folder.
  bool made = false;
  for (int turn = 0; turn < 2; ++turn) {
    fs_entry sub = fs_make_dir_relative(held, L"sub", &made, &error);
    ASSERT_NE(sub, nullptr) << error;
    EXPECT_EQ(made, turn == 0);
    fs_close_entry(sub);
  }
  EXPECT_EQ(fs_make_dir_relative(held, L"a.txt", &made, &error), nullptr);
  EXPECT_EQ(error, fs_error_not_a_directory);
  EXPECT_EQ(fs_create_file_relative(held, L"sub", &error), nullptr);
  EXPECT_EQ(error, fs_error_already_exists);
  // One name only: nothing reaches past the folder.
  for (const wchar_t* name : {L"sub\\x.txt", L"sub/x.txt", L""}) {
    EXPECT_EQ(fs_create_file_relative(held, name, &error), nullptr);
    EXPECT_EQ(fs_make_dir_relative(held, name, &made, &error), nullptr);
  }
  fs_close_entry(held);
  remove_tree(dir);
}

// Neither a file nor a folder is made through a junction at its name.
TEST(FileSystem, RelativeCreationNeverGoesThroughAJunction) {
  if (running_under_wine()) GTEST_SKIP() << "Wine makes no junctions";
  std::wstring dir = fresh_dir(L"junction");
  std::wstring outside = fresh_dir(L"junction_outside");
  ASSERT_EQ(make_dir(dir), fs_error_none);
  ASSERT_EQ(make_dir(outside), fs_error_none);
  ASSERT_TRUE(make_junction(dir + L"\\sub", outside)) << GetLastError();
  uint32_t error = 1;
  fs_entry held = fs_open(dir.c_str(), FsOpen::keep, &error);
  ASSERT_NE(held, nullptr) << error;
  bool made = false;
  EXPECT_EQ(fs_make_dir_relative(held, L"sub", &made, &error), nullptr);
  EXPECT_EQ(error, fs_error_not_a_directory);
  EXPECT_EQ(fs_create_file_relative(held, L"sub", &error), nullptr);
  EXPECT_EQ(error, fs_error_already_exists);
  fs_close_entry(held);
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((outside + L"\\*").c_str(), &found);
  int entries = 0;
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0) ++entries;
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  EXPECT_EQ(entries, 0);
  RemoveDirectoryW((dir + L"\\sub").c_str());
  remove_tree(dir);
  remove_tree(outside);
}

}  // namespace
