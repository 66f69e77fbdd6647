/*
 * Checks that the unpack directory is made with a private access list and that one already there
 * is refused. The expected SIDs are asked from Windows here, and descriptors are flattened into
 * plain structures, so that the descriptor in memory and the one read back from disk go through
 * the same check. The refusal is tested twice: on make_private_dir directly, and on the whole
 * unpacking in a child process, whose exit code and messages the parent examines.
 */
#include "system/private_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/bounded_string.h"
#include "child_process.h"
#include "fixture_files.h"
#include "payload/stream.h"
#include "payload/unpack.h"
#include "system/file_system.h"
#include "system/owner.h"
#include "test_files.h"
#include "win32.h"

#include <aclapi.h>
#include <sddl.h>

namespace {

// The process id keeps test runs going on at the same time out of each other's directories.
// GetTempPathW ends its path with a backslash, so the name follows directly.
std::wstring temp_path(const wchar_t* name) {
  wchar_t base[MAX_PATH];
  GetTempPathW(MAX_PATH, base);
  return std::wstring(base) + name + L"_" + std::to_wstring(GetCurrentProcessId());
}

// Inside this namespace the name hides the function of system/owner.h, so the expected SID comes
// from a fresh query of the token and not from the code under test. The same holds for system_sid
// below.
std::vector<unsigned char> token_owner_sid() {
  HANDLE token;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  unsigned char buffer[256];
  DWORD size = 0;
  EXPECT_TRUE(GetTokenInformation(token, TokenOwner, buffer, sizeof buffer, &size));
  CloseHandle(token);
  PSID sid = reinterpret_cast<TOKEN_OWNER*>(buffer)->Owner;
  const unsigned char* bytes = static_cast<const unsigned char*>(sid);
  return std::vector<unsigned char>(bytes, bytes + GetLengthSid(sid));
}

std::vector<unsigned char> system_sid() {
  unsigned char buffer[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof buffer;
  EXPECT_TRUE(CreateWellKnownSid(WinLocalSystemSid, NULL, buffer, &size));
  return std::vector<unsigned char>(buffer, buffer + size);
}

struct Ace {
  BYTE type;
  BYTE flags;
  ACCESS_MASK mask;
  // A copy, because read_descriptor frees the descriptor the entry came from.
  std::vector<unsigned char> sid;
};

struct Descriptor {
  // Set when the list takes no entries from the parent folder.
  bool protected_dacl = false;
  std::vector<Ace> aces;
};

// `dacl` points into `descriptor`, so both must be alive during the call. A null list gives no
// entries, which expect_private then refuses by their count.
Descriptor describe(PSECURITY_DESCRIPTOR descriptor, PACL dacl) {
  Descriptor result;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  result.protected_dacl = (control & SE_DACL_PROTECTED) != 0;
  for (DWORD i = 0; dacl != NULL && i < dacl->AceCount; ++i) {
    void* raw = NULL;
    GetAce(dacl, i, &raw);
    ACCESS_ALLOWED_ACE* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
    PSID sid = &ace->SidStart;
    const unsigned char* bytes = static_cast<const unsigned char*>(sid);
    result.aces.push_back({ace->Header.AceType, ace->Header.AceFlags, ace->Mask,
                           std::vector<unsigned char>(bytes, bytes + GetLengthSid(sid))});
  }
  return result;
}

Descriptor read_descriptor(const std::wstring& path) {
  PACL dacl = NULL;
  PSECURITY_DESCRIPTOR descriptor = NULL;
  DWORD status = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                       NULL, NULL, &dacl, NULL, &descriptor);
  EXPECT_EQ(status, (DWORD)ERROR_SUCCESS);
  // The empty result is neither protected nor holds entries, so it cannot pass for a private
  // directory.
  if (status != ERROR_SUCCESS) return Descriptor();
  // The list lies inside the block that LocalFree releases, so it has to be described first.
  Descriptor result = describe(descriptor, dacl);
  LocalFree(descriptor);
  return result;
}

void expect_private(const Descriptor& descriptor) {
  EXPECT_TRUE(descriptor.protected_dacl);
  // Ends the function on a wrong count, since the loop below indexes two entries. Their order is
  // checked too: the owner first, then the system.
  ASSERT_EQ(descriptor.aces.size(), 2u);
  const std::vector<unsigned char> expected_sids[] = {token_owner_sid(), system_sid()};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(descriptor.aces[i].type, ACCESS_ALLOWED_ACE_TYPE) << i;
    // Both flags are needed for files and for folders made inside to get the same entry.
    EXPECT_EQ(descriptor.aces[i].flags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) << i;
    EXPECT_EQ(descriptor.aces[i].mask, (ACCESS_MASK)FILE_ALL_ACCESS) << i;
    EXPECT_TRUE(descriptor.aces[i].sid == expected_sids[i]) << "ACE " << i << " names another SID";
  }
}

TEST(PrivateDir, AsksForFullAccessForTheTokenOwnerAndSystemOnly) {
  PSECURITY_DESCRIPTOR descriptor = private_dir_descriptor();
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = NULL;
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
  ASSERT_TRUE(present);
  expect_private(describe(descriptor, dacl));
}

// Whether this file system keeps the descriptors it is given: Wine keeps
// them only where it can store extended attributes.
bool file_system_keeps_descriptors(const std::wstring& probe) {
  // A protected list with a single entry is easy to tell from what a directory would inherit from
  // the temporary folder. If the file system dropped it, the flag or the count would differ when
  // read back.
  PSECURITY_DESCRIPTOR only_system = NULL;
  ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;SY)", SDDL_REVISION_1,
                                                       &only_system, NULL);
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, only_system, FALSE};
  RemoveDirectoryW(probe.c_str());
  CreateDirectoryW(probe.c_str(), &attributes);
  LocalFree(only_system);
  Descriptor read = read_descriptor(probe);
  RemoveDirectoryW(probe.c_str());
  return read.protected_dacl && read.aces.size() == 1;
}

TEST(PrivateDir, DirectoryCarriesTheDescriptor) {
  if (!file_system_keeps_descriptors(temp_path(L"descriptor_probe")))
    GTEST_SKIP() << "this file system keeps no security descriptors";
  std::wstring dir = temp_path(L"private");
  // Clears what an earlier run with the same process id may have left, since make_private_dir
  // refuses a directory that exists.
  RemoveDirectoryW(dir.c_str());
  uint32_t error = fs_error_none;
  fs_entry made = make_private_dir(dir, &error);
  ASSERT_NE(made, nullptr) << error;
  fs_close_entry(made);
  expect_private(read_descriptor(dir));
  RemoveDirectoryW(dir.c_str());
}

TEST(PrivateDir, NeverTakesADirectoryThatExists) {
  std::wstring dir = temp_path(L"private_exists");
  RemoveDirectoryW(dir.c_str());
  ASSERT_TRUE(CreateDirectoryW(dir.c_str(), NULL));
  uint32_t error = fs_error_none;
  EXPECT_EQ(make_private_dir(dir, &error), nullptr);
  EXPECT_EQ(error, fs_error_already_exists);
  RemoveDirectoryW(dir.c_str());
}

// Unpacks a fixture ("fixture|dir") into a target directory that someone
// created beforehand, as the parent does.
CHILD_CASE(unpack_into_existing_dir) {
  // The argument is split at its first bar, so the fixture's name must not contain one, while the
  // rest is taken whole as the path.
  std::string fixture = argument.substr(0, argument.find('|'));
  std::string path = argument.substr(argument.find('|') + 1);
  std::wstring dir(path.begin(), path.end());
  // The target has to be set before make_unpack_dir runs, as this is the directory it must find
  // already there.
  copy_wide_bounded(target_dir, dir.c_str(), path_capacity);
  std::vector<unsigned char> bytes = read_stream_fixture(fixture);
  open_payload_bytes(bytes.data(), bytes.size());
  make_unpack_dir(false);
  unpack_files();
  // Reached only if the prepared directory was accepted; the parent expects exit code 2, so this 0
  // fails its test.
  return 0;
}

// Whatever the first record's name: the main library at the top, or in a
// folder of its own, which would otherwise be made inside the prepared one.
class PreparedTargetDirectory : public testing::TestWithParam<const char*> {};

TEST_P(PreparedTargetDirectory, IsRefusedBeforeAnythingIsWritten) {
  std::wstring dir = temp_path(L"prepared");
  RemoveDirectoryW(dir.c_str());
  ASSERT_TRUE(CreateDirectoryW(dir.c_str(), NULL));
  ProcessResult result = run_child_case("unpack_into_existing_dir",
                                        std::string(GetParam()) + "|" + std::string(dir.begin(), dir.end()));
  EXPECT_EQ(result.exit_code, 2u);
  EXPECT_EQ(result.out, "");
  // Finding the text at position 0 means that the message starts with it. The end is looked for
  // separately because the path stands between the two.
  EXPECT_EQ(result.err.rfind("Error, unpack directory '", 0), 0u) << result.err;
  EXPECT_NE(result.err.find("' exists already and is not reused.\r\n"), std::string::npos)
      << result.err;
  // Nothing was written into it.
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((dir + L"\\*.*").c_str(), &found);
  int entries = 0;
  if (search != INVALID_HANDLE_VALUE) {
    // FindFirstFileW has already delivered the first entry, so it is counted before the next is
    // asked for.
    do ++entries; while (FindNextFileW(search, &found));
    FindClose(search);
  }
  // An exact count also shows that the directory is still there: had it been removed, the search
  // would fail and leave 0.
  EXPECT_EQ(entries, 2);  // "." and ".."
  remove_tree(dir);
}

INSTANTIATE_TEST_SUITE_P(UnpackDir, PreparedTargetDirectory,
                         testing::Values("nested", "non_ascii_name"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           // The fixture's name becomes part of the test's name, where googletest
                           // takes only letters, digits and underscores.
                           return std::string(info.param);
                         });

}  // namespace
