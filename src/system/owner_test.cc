#include "system/owner.h"

#include <gtest/gtest.h>

#include <vector>

#include "win32.h"

namespace {

std::vector<unsigned char> well_known(WELL_KNOWN_SID_TYPE type) {
  std::vector<unsigned char> sid(SECURITY_MAX_SID_SIZE);
  DWORD size = (DWORD)sid.size();
  EXPECT_TRUE(CreateWellKnownSid(type, NULL, sid.data(), &size));
  sid.resize(size);
  return sid;
}

std::vector<unsigned char> token_sid(TOKEN_INFORMATION_CLASS which) {
  HANDLE token = NULL;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  unsigned char buffer[512];
  DWORD size = 0;
  EXPECT_TRUE(GetTokenInformation(token, which, buffer, sizeof buffer, &size));
  CloseHandle(token);
  PSID sid = which == TokenUser ? ((TOKEN_USER*)buffer)->User.Sid : ((TOKEN_OWNER*)buffer)->Owner;
  const unsigned char* bytes = (const unsigned char*)sid;
  return std::vector<unsigned char>(bytes, bytes + GetLengthSid(sid));
}

TEST(Owner, SidLengthAgreesWithTheSystemAndRefusesMalformedSids) {
  for (WELL_KNOWN_SID_TYPE type : {WinLocalSystemSid, WinBuiltinAdministratorsSid, WinWorldSid}) {
    std::vector<unsigned char> sid = well_known(type);
    EXPECT_EQ(sid_length(sid.data()), (size_t)GetLengthSid(sid.data())) << type;
  }
  std::vector<unsigned char> user = token_sid(TokenUser);
  EXPECT_EQ(sid_length(user.data()), user.size());
  unsigned char wrong_revision[] = {2, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  unsigned char too_many[] = {1, 16, 0, 0, 0, 0, 0, 5};
  EXPECT_EQ(sid_length(wrong_revision), 0u);
  EXPECT_EQ(sid_length(too_many), 0u);
  EXPECT_EQ(sid_length(nullptr), 0u);
  EXPECT_FALSE(same_sid(nullptr, nullptr));
}

// On Windows an elevated token's owner is the Administrators group, and a
// folder the user's own processes make is owned by the user.
TEST(Owner, OnlyTheTokensOwnerOrWhatItsNewFilesGetIsTrusted) {
  std::vector<unsigned char> administrators = well_known(WinBuiltinAdministratorsSid);
  std::vector<unsigned char> system = well_known(WinLocalSystemSid);
  std::vector<unsigned char> users = well_known(WinBuiltinUsersSid);
  std::vector<unsigned char> user = token_sid(TokenUser);
  std::vector<unsigned char> owner = token_sid(TokenOwner);
  struct Case {
    const char* what;
    const unsigned char* dir_owner;
    const unsigned char* token_owner;
    const unsigned char* new_file_owner;
    bool trusted;
  };
  const Case cases[] = {
      {"elevated, made by the launcher", administrators.data(), administrators.data(),
       administrators.data(), true},
      {"elevated, made by the user", user.data(), administrators.data(), administrators.data(),
       false},
      {"elevated, made by the system", system.data(), administrators.data(),
       administrators.data(), false},
      {"elevated, owned by Users", users.data(), administrators.data(), administrators.data(),
       false},
      {"elevated, no new file to compare", user.data(), administrators.data(), nullptr, false},
      {"not elevated", user.data(), user.data(), user.data(), true},
      {"owners made up from the Unix user", user.data(), owner.data(), user.data(), true},
      {"no owner read", nullptr, administrators.data(), administrators.data(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(owner_is_trusted(c.dir_owner, c.token_owner, c.new_file_owner), c.trusted) << c.what;
  }
}

}  // namespace
