#include "payload/unpack_dir.h"

#include <gtest/gtest.h>

#include <string>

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
