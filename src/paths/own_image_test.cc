#include "paths/own_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "test_files.h"
#include "win32.h"

namespace {

struct MappedNameCase {
  const wchar_t* mapped;
  bool matches;
};

TEST(OwnImage, MappedNameMustNameTheHeldFile) {
  const wchar_t* final_nt = L"\\Device\\HarddiskVolume2\\Users\\u\\Downloads\\App.exe";
  const wchar_t* final_dos = L"\\\\?\\C:\\Users\\u\\Downloads\\App.exe";
  const MappedNameCase cases[] = {
      // Windows: the NT name, in whatever case the file system keeps.
      {L"\\Device\\HarddiskVolume2\\Users\\u\\Downloads\\App.exe", true},
      {L"\\Device\\HarddiskVolume2\\USERS\\u\\downloads\\app.EXE", true},
      // Wine: "\??\" and the DOS path.
      {L"\\??\\C:\\Users\\u\\Downloads\\App.exe", true},
      {L"\\??\\c:\\users\\u\\downloads\\app.exe", true},
      // The image was renamed away and another file put at its name.
      {L"\\Device\\HarddiskVolume2\\Users\\u\\Downloads\\App.exe.old", false},
      {L"\\Device\\HarddiskVolume3\\Users\\u\\Downloads\\App.exe", false},
      {L"\\??\\C:\\Users\\u\\Downloads\\Other.exe", false},
      {L"C:\\Users\\u\\Downloads\\App.exe", false},
      {L"\\??\\", false},
      {L"", false},
  };
  for (const MappedNameCase& c : cases) {
    EXPECT_EQ(mapped_name_matches(c.mapped, final_nt, final_dos), c.matches) << utf8(c.mapped);
  }
}

std::vector<unsigned char> file_headers(const std::wstring& path) {
  std::vector<unsigned char> bytes(4096);
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0,
                            NULL);
  DWORD got = 0;
  if (file != INVALID_HANDLE_VALUE) {
    ReadFile(file, bytes.data(), (DWORD)bytes.size(), &got, NULL);
    CloseHandle(file);
  }
  bytes.resize(got);
  return bytes;
}

TEST(OwnImage, HeadersMatchTheirOwnImageOnly) {
  const unsigned char* image = (const unsigned char*)GetModuleHandleW(NULL);
  std::vector<unsigned char> own = file_headers(own_program_path());
  ASSERT_EQ(own.size(), 4096u);
  EXPECT_TRUE(image_headers_match(image, own.data(), own.size()));

  const IMAGE_NT_HEADERS64* nt =
      (const IMAGE_NT_HEADERS64*)(own.data() + ((const IMAGE_DOS_HEADER*)own.data())->e_lfanew);
  size_t nt_offset = (const unsigned char*)nt - own.data();
  struct Change {
    const char* what;
    size_t offset;
    bool still_matches;
  };
  const Change changes[] = {
      // The loader may move the image and say so in its headers.
      {"image base", nt_offset + offsetof(IMAGE_NT_HEADERS64, OptionalHeader.ImageBase), true},
      {"time stamp", nt_offset + offsetof(IMAGE_NT_HEADERS64, FileHeader.TimeDateStamp), false},
      {"entry point", nt_offset + offsetof(IMAGE_NT_HEADERS64, OptionalHeader.AddressOfEntryPoint),
       false},
      {"checksum", nt_offset + offsetof(IMAGE_NT_HEADERS64, OptionalHeader.CheckSum), false},
      {"a section's size", (size_t)((const unsigned char*)IMAGE_FIRST_SECTION(nt) - own.data()) +
                               offsetof(IMAGE_SECTION_HEADER, SizeOfRawData),
       false},
      {"the DOS signature", 0, false},
  };
  for (const Change& change : changes) {
    std::vector<unsigned char> changed = own;
    changed[change.offset] ^= 0x10;
    EXPECT_EQ(image_headers_match(image, changed.data(), changed.size()), change.still_matches)
        << change.what;
  }
}

// The child is started by the held file's final path: plain where the
// plain form is the same file, with its prefix where dropping it would
// change the file named.
TEST(OwnImage, StartPathDropsThePrefixOnlyWhereThePlainPathIsTheSameFile) {
  std::wstring long_folder(MAX_PATH, L'a');
  struct Case {
    std::wstring final_dos;
    std::wstring start;
  };
  const Case cases[] = {
      {L"\\\\?\\C:\\Users\\u\\Downloads\\app.exe", L"C:\\Users\\u\\Downloads\\app.exe"},
      {L"\\\\?\\UNC\\server\\share\\app.exe", L"\\\\server\\share\\app.exe"},
      // Windows drops a trailing dot or blank from a plain path's component.
      {L"\\\\?\\C:\\dir.\\app.exe", L"\\\\?\\C:\\dir.\\app.exe"},
      {L"\\\\?\\C:\\dir \\app.exe", L"\\\\?\\C:\\dir \\app.exe"},
      {L"\\\\?\\C:\\dir\\app.exe.", L"\\\\?\\C:\\dir\\app.exe."},
      {L"\\\\?\\C:\\d.ir\\a pp.exe", L"C:\\d.ir\\a pp.exe"},
      // Too long for a plain path.
      {L"\\\\?\\C:\\" + long_folder + L"\\app.exe", L"\\\\?\\C:\\" + long_folder + L"\\app.exe"},
      // A volume name has no plain form.
      {L"\\\\?\\Volume{0b1c}\\app.exe", L"\\\\?\\Volume{0b1c}\\app.exe"},
  };
  for (const Case& c : cases) {
    wchar_t start[MAX_PATH + 300];
    start_path_of(c.final_dos.c_str(), start, sizeof start / sizeof start[0]);
    EXPECT_EQ(std::wstring(start), c.start) << std::string(c.final_dos.begin(), c.final_dos.end());
  }
}

// Starts `path` suspended and says whether the check takes it for the held
// file; the process is ended unstarted.
bool started_suspended_runs_own_image(const std::wstring& path) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  std::wstring line = L"\"" + path + L"\"";
  if (!CreateProcessW(path.c_str(), &line[0], NULL, NULL, FALSE, CREATE_SUSPENDED, NULL, NULL,
                      &startup, &process)) {
    printf("CreateProcessW %lu\n", GetLastError());
    return false;
  }
  bool runs = process_runs_own_image(process.hProcess);
  TerminateProcess(process.hProcess, 1);
  wait_and_close(process);
  return runs;
}

CHILD_CASE(suspended_child_check) {
  wchar_t system_dir[MAX_PATH];
  GetSystemDirectoryW(system_dir, MAX_PATH);
  std::wstring other = std::wstring(system_dir) + L"\\cmd.exe";
  printf("before holding: %d\n", started_suspended_runs_own_image(own_program_path()));
  hold_own_image();
  printf("own: %d\n", started_suspended_runs_own_image(own_image_start_path()));
  printf("own by its plain path: %d\n", started_suspended_runs_own_image(own_program_path()));
  printf("other: %d\n", started_suspended_runs_own_image(other));
  return 0;
}

// Before ResumeThread the parent asks whether its suspended child runs the
// file it holds: another program does not, and nothing does while no file
// is held.
TEST(OwnImage, OnlyASuspendedChildOfTheHeldFileCountsAsIt) {
  ProcessResult result = run_child_case("suspended_child_check");
  EXPECT_EQ(result.exit_code, 0u);
  EXPECT_EQ(result.out,
            "before holding: 0\r\nown: 1\r\nown by its plain path: 1\r\nother: 0\r\n");
}

}  // namespace
