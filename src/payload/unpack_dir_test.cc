#include "payload/unpack_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "child_process.h"
#include "state/launcher_state.h"
#include "test_files.h"
#include "win32.h"

namespace {

struct ChildPathCase {
  const wchar_t* dir_final;
  const wchar_t* parent_final;
  bool is_child;
};

TEST(UnpackDir, FinalPathMustBeTheFoldersOwnFinalPathAndTheName) {
  const wchar_t* name = L"onefile_4312_042137_AbCdEfGhIjK";
  const ChildPathCase cases[] = {
      {L"C:\\Users\\u\\AppData\\Local\\Temp\\onefile_4312_042137_AbCdEfGhIjK",
       L"C:\\Users\\u\\AppData\\Local\\Temp", true},
      {L"C:\\onefile_4312_042137_AbCdEfGhIjK", L"C:\\", true},
      {L"\\\\server\\share\\t\\onefile_4312_042137_AbCdEfGhIjK", L"\\\\server\\share\\t", true},
      // Reached through a link: its final path lies elsewhere.
      {L"C:\\Windows\\System32\\onefile_4312_042137_AbCdEfGhIjK",
       L"C:\\Users\\u\\AppData\\Local\\Temp", false},
      {L"C:\\Users\\u\\AppData\\Local\\Temp\\other", L"C:\\Users\\u\\AppData\\Local\\Temp", false},
      {L"C:\\Users\\u\\AppData\\Local\\Temp\\sub\\onefile_4312_042137_AbCdEfGhIjK",
       L"C:\\Users\\u\\AppData\\Local\\Temp", false},
      {L"C:\\Users\\u\\AppData\\Local\\Temponefile_4312_042137_AbCdEfGhIjK",
       L"C:\\Users\\u\\AppData\\Local\\Temp", false},
      {L"C:\\Users\\u\\AppData\\Local\\Temp\\onefile_4312_042137_AbCdEfGhIjK", L"", false},
  };
  for (const ChildPathCase& c : cases) {
    EXPECT_EQ(final_path_is_child(c.dir_final, c.parent_final, name), c.is_child)
        << utf8(c.dir_final) << " in " << utf8(c.parent_final);
  }
}

struct VolumeCase {
  FsVolume volume;
  bool local_disk;
  bool keeps_access_lists;
};

// Elevated, the launcher trusts a folder on a local disk only, and uses one
// for a run only where its file system keeps access lists.
TEST(UnpackDir, OnlyALocalDiskWhoseFileSystemKeepsAccessListsIsTrusted) {
  const uint32_t remote = 0x10, mounted = 0x20, persistent_acls = 0x8, case_sensitive = 0x1;
  const VolumeCase cases[] = {
      {{0x7, mounted, persistent_acls | case_sensitive}, true, true},  // NTFS on a disk
      {{0x8, mounted, persistent_acls | 0x2}, true, true},             // as Wine reports its own
      {{0x7, 0, 0x2}, true, false},                                    // FAT: no access lists
      {{0x7, remote, persistent_acls}, false, true},                   // a disk that is remote
      {{0x14, 0, persistent_acls}, false, true},                       // a network file system
      {{0x6, 0, persistent_acls}, false, true},                        // DFS
      {{0x24, 0, persistent_acls}, false, true},                       // a virtual disk device
      {{0x2, 0, 0}, false, false},                                     // a CD's file system
  };
  for (const VolumeCase& c : cases) {
    EXPECT_EQ(volume_is_local_disk(c.volume), c.local_disk) << c.volume.device_type;
    EXPECT_EQ(volume_keeps_access_lists(c.volume), c.keeps_access_lists) << c.volume.device_type;
  }
}

TEST(UnpackDir, OnlyADrivePathReachesATrustedFolder) {
  const std::pair<const wchar_t*, bool> cases[] = {
      {L"C:\\Users\\u\\AppData\\Local\\Temp\\onefile_1", true},
      {L"\\\\?\\C:\\Temp\\onefile_1", true},
      {L"\\\\server\\share\\onefile_1", false},
      {L"\\\\?\\UNC\\server\\share\\onefile_1", false},
      {L"\\\\.\\C:\\Temp\\onefile_1", false},
      {L"\\\\localhost\\C$\\Temp\\onefile_1", false},
      {L"C:onefile_1", false},
      {L"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_is_on_a_drive(c.first), c.second) << utf8(c.first);
}

// The local volume the tests run on passes both checks.
TEST(UnpackDir, TheTemporaryFoldersVolumeIsALocalDiskWithAccessLists) {
  wchar_t base[MAX_PATH];
  GetTempPathW(MAX_PATH, base);
  uint32_t error = 1;
  fs_entry dir = fs_open(base, FsOpen::look, &error);
  ASSERT_NE(dir, nullptr) << error;
  FsVolume volume = {};
  EXPECT_EQ(fs_volume_of(dir, &volume, true), fs_error_none);
  EXPECT_TRUE(volume_is_local_disk(volume)) << volume.device_type << " " << volume.device_characteristics;
  EXPECT_TRUE(volume_keeps_access_lists(volume)) << volume.file_system_flags;
  FsVolume device_only = {};
  EXPECT_EQ(fs_volume_of(dir, &device_only, false), fs_error_none);
  EXPECT_EQ(device_only.device_type, volume.device_type);
  EXPECT_EQ(device_only.file_system_flags, 0u);
  fs_close_entry(dir);
}

bool exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Folders above the run's folder that were missing are made for the run
// and go again at its end, deepest first, as long as they are empty; one
// that was there before stays, and so does one that holds something else.
TEST(UnpackDir, FoldersMadeAboveTheRunsFolderGoAtItsEndWhenEmpty) {
  wchar_t base[MAX_PATH];
  GetTempPathW(MAX_PATH, base);
  std::wstring top = std::wstring(base) + L"levels_" + std::to_wstring(GetCurrentProcessId());
  remove_tree(top);
  ASSERT_TRUE(CreateDirectoryW(top.c_str(), NULL));
  for (bool user_file : {false, true}) {
    const std::wstring run = top + L"\\a\\b\\c\\onefile_1_000001_AbCdEfGhIjK";
    wcscpy(target_dir, run.c_str());
    target_dir_made = false;
    ASSERT_TRUE(make_target_dir(false)) << user_file;
    EXPECT_TRUE(exists(run)) << user_file;
    if (user_file) CloseHandle(CreateFileW((top + L"\\a\\b\\note.txt").c_str(), GENERIC_WRITE, 0,
                                           NULL, CREATE_NEW, 0, NULL));
    release_target_dir();
    ASSERT_TRUE(RemoveDirectoryW(run.c_str())) << GetLastError();
    target_dir_made = false;
    let_go_of_base_levels();
    EXPECT_FALSE(exists(top + L"\\a\\b\\c")) << user_file;
    EXPECT_EQ(exists(top + L"\\a\\b"), user_file);
    EXPECT_EQ(exists(top + L"\\a"), user_file);
    EXPECT_TRUE(exists(top));
  }
  remove_tree(top);
}

std::wstring temp_entry(const std::string& kind) {
  wchar_t base[MAX_PATH];
  GetTempPathW(MAX_PATH, base);
  return std::wstring(base) + L"onefile_check_" + std::wstring(kind.begin(), kind.end()) + L"_" +
         std::to_wstring(GetCurrentProcessId());
}

// Argument: a temporary entry's path and what it is ("dir", "file",
// "missing"), as "kind|path". Reports whether the held directory could be
// renamed meanwhile.
CHILD_CASE(hold_target) {
  std::string kind = argument.substr(0, argument.find('|'));
  std::string path = argument.substr(argument.find('|') + 1);
  std::wstring target(path.begin(), path.end());
  if (kind == "dir") CreateDirectoryW(target.c_str(), NULL);
  if (kind == "file") CloseHandle(CreateFileW(target.c_str(), GENERIC_WRITE, 0, NULL,
                                              CREATE_ALWAYS, 0, NULL));
  wcscpy(target_dir, target.c_str());
  hold_checked_target_dir();
  std::wstring moved = target + L".moved";
  BOOL renamed = MoveFileW(target.c_str(), moved.c_str());
  printf("renamed %d\n", renamed);
  release_target_dir();
  RemoveDirectoryW(renamed ? moved.c_str() : target.c_str());
  return 0;
}

TEST(UnpackDir, OnlyADirectoryIsHeldAndHeldItCannotBeRenamed) {
  ProcessResult held = run_child_case("hold_target", "dir|" + utf8(temp_entry("dir")));
  EXPECT_EQ(held.exit_code, 0u) << held.err;
  EXPECT_EQ(held.out, "renamed 0\r\n");
  for (const char* kind : {"file", "missing"}) {
    ProcessResult refused =
        run_child_case("hold_target", std::string(kind) + "|" + utf8(temp_entry(kind)));
    EXPECT_EQ(refused.exit_code, 2u) << kind;
    EXPECT_EQ(refused.out, "") << kind;
    std::wstring target = temp_entry(kind);
    EXPECT_EQ(refused.err, "Error, unpack directory '" + utf8(target) +
                               "' failed its safety check.\r\n")
        << kind;
    DeleteFileW(target.c_str());
  }
}

}  // namespace
