/*
 * Checks the SID, access list and security descriptor code of system/owner.h against what Windows
 * itself builds and reports. The helpers fetch SIDs from the system or the process token, build
 * access lists through the system's calls and turn text descriptors into bytes, each handed back
 * as a byte vector that owns its copy. The tests feed those bytes to the function under test,
 * often as rows of a table whose text names the row in a failure. They then damage copies by hand,
 * since sizes, counts and offsets that lie must give a refusal. Two tests share a callback and its
 * two globals, which they set again before every row.
 */
#include "system/owner.h"

#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "win32.h"

#include <sddl.h>

namespace {

// The buffer starts at the longest size a SID can have, and the call writes the real length back
// into `size`. Trimming to it matters because one test compares whole vectors: the system
// account's SID must come back as 12 bytes, not as 12 followed by padding.
std::vector<unsigned char> well_known(WELL_KNOWN_SID_TYPE type) {
  std::vector<unsigned char> sid(SECURITY_MAX_SID_SIZE);
  DWORD size = (DWORD)sid.size();
  EXPECT_TRUE(CreateWellKnownSid(type, NULL, sid.data(), &size));
  sid.resize(size);
  return sid;
}

// The system fills the buffer with a structure whose pointer leads to a SID further on in the same
// buffer, so the bytes are copied out before the buffer goes away. Anything but TokenUser is read
// as a TOKEN_OWNER, so only TokenUser and TokenOwner may be passed.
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
  // The system account's SID in all but its first byte: the count of 1 and the length of 8 + 1 * 4
  // = 12 are right, so only the revision, 2 instead of 1, can cause the refusal.
  unsigned char wrong_revision[] = {2, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  // A SID holds at most 15 sub-authorities. The array ends after the 8 fixed bytes, and sid_length
  // is given no size, so it has to refuse the count of 16 without reading on.
  unsigned char too_many[] = {1, 16, 0, 0, 0, 0, 0, 5};
  EXPECT_EQ(sid_length(wrong_revision), 0u);
  EXPECT_EQ(sid_length(too_many), 0u);
  EXPECT_EQ(sid_length(nullptr), 0u);
  // Two SIDs that could not be read are not equal. If they were, an owner that failed to read
  // would match a token owner that failed to read, and be trusted.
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
  // The rows only borrow their pointers, so the SID vectors above have to outlive the table.
  struct Case {
    const char* what;
    const unsigned char* dir_owner;
    const unsigned char* token_owner;
    const unsigned char* new_file_owner;
    bool trusted;
  };
  // The directory's owner has to equal either of the other two. The row for owners made up passes
  // through the third column, where the user is also what a new file gets; the row without a new
  // file shows that a null there matches nothing.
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

// What a new file's owner would be, as the file system asks for it: counted,
// so that a test sees whether it was asked for at all.
const void* new_file_owner_given = nullptr;
// Set to zero before each row, so that the count belongs to one call of the function under test.
int new_file_owner_asked = 0;
const void* count_new_file_owner() {
  ++new_file_owner_asked;
  return new_file_owner_given;
}

// This process's token against what the file system reads: its owner
// passes at once; another passes only as the owner the system gives new
// files (where it makes owners up), which is asked for only then.
TEST(Owner, ThisTokensOwnerPassesAndAnotherOnlyAsWhatNewFilesGet) {
  std::vector<unsigned char> owner = token_sid(TokenOwner);
  std::vector<unsigned char> users = well_known(WinBuiltinUsersSid);
  // The rows use Users as an owner that is not the token's. Were the two the same, those rows
  // would pass at the first comparison and the callback would not be asked.
  ASSERT_FALSE(same_sid(owner.data(), users.data()));
  // `asked` pins down when the callback runs: not for an owner that passes by itself, once for one
  // that does not, and not for a null owner, which no answer could make trusted.
  const struct {
    const char* what;
    const unsigned char* dir_owner;
    const unsigned char* new_file_owner;
    bool trusted;
    int asked;
  } cases[] = {
      {"the token's owner", owner.data(), users.data(), true, 0},
      {"another, not what new files get", users.data(), nullptr, false, 1},
      {"another, what new files get", users.data(), users.data(), true, 1},
      {"no owner read", nullptr, users.data(), false, 0},
  };
  for (const auto& c : cases) {
    new_file_owner_given = c.new_file_owner;
    new_file_owner_asked = 0;
    EXPECT_EQ(owner_is_this_tokens(c.dir_owner, count_new_file_owner), c.trusted) << c.what;
    EXPECT_EQ(new_file_owner_asked, c.asked) << c.what;
  }
}

// An access list built by the system's own calls from `entries`.
struct AclEntry {
  // `allow_inherited_only` grants nothing on the folder itself, only on files made in it. `audit`
  // stands for the kinds that neither allow nor deny.
  enum Kind { allow, deny, allow_inherited_only, audit } kind;
  const std::vector<unsigned char>* sid;
};

// The entries are appended in the order given. The list's own size field says 1024, the whole
// buffer, so free space follows the last entry; a test that needs a tight list has to shrink it
// first. With no entries the result is an empty list, which lets nobody in, unlike a null list,
// which lets everybody in.
std::vector<unsigned char> access_list(const std::vector<AclEntry>& entries) {
  std::vector<unsigned char> acl(1024);
  EXPECT_TRUE(InitializeAcl((PACL)acl.data(), (DWORD)acl.size(), ACL_REVISION));
  for (const AclEntry& e : entries) {
    PSID sid = (PSID)e.sid->data();
    switch (e.kind) {
      case AclEntry::allow:
        EXPECT_TRUE(AddAccessAllowedAceEx((PACL)acl.data(), ACL_REVISION,
                                          OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                                          FILE_ALL_ACCESS, sid));
        break;
      case AclEntry::allow_inherited_only:
        // INHERIT_ONLY_ACE keeps the entry from applying to the folder, so a check that looked
        // only at the folder's present access would miss it, though files made inside would be
        // open to writing.
        EXPECT_TRUE(AddAccessAllowedAceEx((PACL)acl.data(), ACL_REVISION,
                                          OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE, GENERIC_WRITE,
                                          sid));
        break;
      case AclEntry::deny:
        EXPECT_TRUE(AddAccessDeniedAce((PACL)acl.data(), ACL_REVISION, FILE_WRITE_DATA, sid));
        break;
      case AclEntry::audit:
        EXPECT_TRUE(AddAuditAccessAce((PACL)acl.data(), ACL_REVISION, FILE_ALL_ACCESS, sid, TRUE,
                                      TRUE));
        break;
    }
  }
  return acl;
}

// Whether a kept folder's access list keeps every other program of the
// user out: only the token's owner, the system and (where the system makes
// owners up) the owner of new files are let in.
TEST(Owner, OnlyAnAccessListLettingInNobodyButTheOwnerAndTheSystemIsPrivate) {
  // Administrators plays the token's owner in each row, whatever the real token's owner is, so the
  // results do not depend on how the tests are run.
  std::vector<unsigned char> administrators = well_known(WinBuiltinAdministratorsSid);
  std::vector<unsigned char> system = well_known(WinLocalSystemSid);
  std::vector<unsigned char> everyone = well_known(WinWorldSid);
  std::vector<unsigned char> user = token_sid(TokenUser);
  // Comparing whole vectors checks the length as well as the bytes of the constant.
  EXPECT_EQ(std::vector<unsigned char>(system_sid, system_sid + sizeof system_sid), system);
  typedef AclEntry E;
  // The user is refused in one row and accepted in the last, where the only difference that counts
  // is `new_file_owner`. The last row also shows that the owner itself need not be on the list:
  // what matters is that no stranger is.
  const struct {
    const char* what;
    std::vector<AclEntry> entries;
    const std::vector<unsigned char>* new_file_owner;
    bool is_private;
  } cases[] = {
      {"the owner and the system", {{E::allow, &administrators}, {E::allow, &system}}, nullptr, true},
      {"the owner alone", {{E::allow, &administrators}}, nullptr, true},
      {"nobody at all", {}, nullptr, true},
      {"the user too", {{E::allow, &administrators}, {E::allow, &user}}, nullptr, false},
      {"everyone too", {{E::allow, &system}, {E::allow, &everyone}}, nullptr, false},
      {"everyone denied", {{E::deny, &everyone}, {E::allow, &administrators}}, nullptr, true},
      {"everyone, for what is made inside",
       {{E::allow, &administrators}, {E::allow_inherited_only, &everyone}}, nullptr, false},
      {"an entry of another kind", {{E::allow, &administrators}, {E::audit, &system}}, nullptr,
       false},
      {"the owner made up for new files", {{E::allow, &system}, {E::allow, &user}}, &user, true},
  };
  for (const auto& c : cases) {
    std::vector<unsigned char> acl = access_list(c.entries);
    EXPECT_EQ(access_list_is_private(acl.data(), acl.size(), administrators.data(),
                                     c.new_file_owner == nullptr ? nullptr : c.new_file_owner->data()),
              c.is_private)
        << c.what;
  }
  // Lists that do not hold what they say.
  std::vector<unsigned char> two = access_list({{E::allow, &administrators}, {E::allow, &system}});
  ACL_SIZE_INFORMATION size_information = {};
  ASSERT_TRUE(GetAclInformation((PACL)two.data(), &size_information, sizeof size_information,
                                AclSizeInformation));
  // The bytes really taken: 8 for the list's header, 8 + 16 for the Administrators entry and 8 +
  // 12 for the system's, 52 in all. Writing this into the size field drops the free space, so that
  // the copies below are wrong in one respect only.
  const size_t used = size_information.AclBytesInUse;
  ((ACL*)two.data())->AclSize = (WORD)used;
  // All 52 bytes are there, but the list claims 48, so its second entry, at 32 to 52, runs over
  // the claimed end. The list's own size has to bind, not just the bytes available.
  std::vector<unsigned char> cut(two.begin(), two.begin() + used);
  ((ACL*)cut.data())->AclSize = (WORD)(used - 4);
  EXPECT_FALSE(access_list_is_private(cut.data(), cut.size(), administrators.data(), nullptr))
      << "an entry beyond the list's size";
  // The size of 52 is right here, but the third entry would have to start at 52, exactly where the
  // list ends.
  std::vector<unsigned char> counted(two.begin(), two.begin() + used);
  ((ACL*)counted.data())->AceCount = 3;
  EXPECT_FALSE(access_list_is_private(counted.data(), counted.size(), administrators.data(), nullptr))
      << "more entries counted than it holds";
  // The same list passes as the table's first row when its full size is given; 4 bytes do not even
  // hold the 8-byte header, so its size and count must not be read.
  EXPECT_FALSE(access_list_is_private(two.data(), 4, administrators.data(), nullptr))
      << "a header cut short";
  EXPECT_FALSE(access_list_is_private(nullptr, 0, administrators.data(), nullptr)) << "no list";
}

// The same for this process's token: a list naming its owner and the
// system is private at once; one naming another only when that other is
// the owner the system gives new files.
TEST(Owner, ThisTokensListLetsInItsOwnerAndTheSystemOrWhatNewFilesGet) {
  std::vector<unsigned char> owner = token_sid(TokenOwner);
  std::vector<unsigned char> system = well_known(WinLocalSystemSid);
  std::vector<unsigned char> users = well_known(WinBuiltinUsersSid);
  typedef AclEntry E;
  std::vector<unsigned char> own = access_list({{E::allow, &owner}, {E::allow, &system}});
  std::vector<unsigned char> shared = access_list({{E::allow, &users}, {E::allow, &system}});
  // As in the owner test, `asked` shows when the callback is needed. A null list is refused
  // without asking, because it lets everyone in whoever owns new files.
  const struct {
    const char* what;
    const std::vector<unsigned char>* acl;
    const unsigned char* new_file_owner;
    bool is_private;
    int asked;
  } cases[] = {
      {"the token's owner and the system", &own, users.data(), true, 0},
      {"Users, not what new files get", &shared, nullptr, false, 1},
      {"Users, what new files get", &shared, users.data(), true, 1},
      {"no list", nullptr, users.data(), false, 0},
  };
  for (const auto& c : cases) {
    new_file_owner_given = c.new_file_owner;
    new_file_owner_asked = 0;
    EXPECT_EQ(access_list_is_this_tokens_alone(c.acl == nullptr ? nullptr : c.acl->data(),
                                               c.acl == nullptr ? 0 : c.acl->size(),
                                               count_new_file_owner),
              c.is_private)
        << c.what;
    EXPECT_EQ(new_file_owner_asked, c.asked) << c.what;
  }
}

}  // namespace

namespace {

// The call allocates a self-relative descriptor, one block whose parts are found by offsets from
// its start. That is why a plain copy of the bytes stays valid after LocalFree, and why the tests
// can cut it and edit its offsets.
std::vector<unsigned char> descriptor_from(const wchar_t* text) {
  PSECURITY_DESCRIPTOR made = NULL;
  ULONG size = 0;
  EXPECT_TRUE(
      ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &made, &size))
      << text;
  const unsigned char* bytes = static_cast<const unsigned char*>(made);
  std::vector<unsigned char> descriptor(bytes, bytes + size);
  LocalFree(made);
  return descriptor;
}

// This call reports no size, so the length is taken from the SID itself, and before the block is
// freed.
std::vector<unsigned char> descriptor_sid(const wchar_t* text) {
  PSID sid = NULL;
  EXPECT_TRUE(ConvertStringSidToSidW(text, &sid)) << text;
  const unsigned char* bytes = static_cast<const unsigned char*>(sid);
  std::vector<unsigned char> copy(bytes, bytes + GetLengthSid(sid));
  LocalFree(sid);
  return copy;
}

}  // namespace

// The checks read descriptors as the system hands them over, self-relative;
// one cut short or of another form names no owner and no list.
struct FolderOwnerCase {
  const char* what;
  const void* token_owner;
  const void* token_user;
  bool elevated;
  // Compared by address, not by content: folder_owner_for has to hand back the very pointer it was
  // given, or administrators_sid itself.
  const void* folder_owner;
};

// An elevated token that owns what it makes as its user would hand the
// user's own processes every private folder; the Administrators group owns
// them instead.
TEST(Owner, AnElevatedTokenOwnedByItsUserGivesItsFoldersToAdministrators) {
  std::vector<unsigned char> user = descriptor_sid(L"S-1-5-21-1-2-3-1001");
  // The same SID at another address, so that the rows pass only if the token's owner and user are
  // compared by their bytes.
  std::vector<unsigned char> same_user = descriptor_sid(L"S-1-5-21-1-2-3-1001");
  std::vector<unsigned char> administrators = well_known(WinBuiltinAdministratorsSid);
  // The table expects the constant's address, which proves something only if the constant is what
  // the system calls Administrators.
  ASSERT_TRUE(same_sid(administrators.data(), administrators_sid));
  // The replacement needs an elevated token and an owner known to be the user. With the user
  // unread the token's owner stays, and with the owner unread there is nothing to give, so the
  // result is null.
  const FolderOwnerCase cases[] = {
      {"elevated, owned by its user", user.data(), same_user.data(), true, administrators_sid},
      {"elevated, owned by Administrators", administrators.data(), user.data(), true,
       administrators.data()},
      {"not elevated, owned by its user", user.data(), same_user.data(), false, user.data()},
      {"token unread", nullptr, user.data(), true, nullptr},
      {"user unread", user.data(), nullptr, true, user.data()},
  };
  for (const FolderOwnerCase& c : cases) {
    EXPECT_EQ(folder_owner_for(c.token_owner, c.token_user, c.elevated), c.folder_owner) << c.what;
  }
}

// A descriptor that names Administrators as its owner reads back as the
// system reads it; one that names none leaves the owner to the token.
TEST(Owner, PrivateDescriptorNamesItsOwnerOnlyWhenAsked) {
  std::vector<unsigned char> user = descriptor_sid(L"S-1-5-21-1-2-3-1001");
  for (bool names_owner : {false, true}) {
    const void* owner = names_owner ? (const void*)administrators_sid : (const void*)user.data();
    // The capacity comes to 20 + 68 + 8 + 2 * 76 = 248 bytes. The descriptor naming Administrators
    // needs far less: 20 for the header, 16 for the owner, 8 for the list's header and 24 + 20 for
    // its entries, 88 in all. The alignment lets the system's calls read its fields in place.
    alignas(8) unsigned char descriptor[private_descriptor_capacity];
    size_t size = make_private_descriptor(owner, names_owner, descriptor, sizeof descriptor);
    ASSERT_GT(size, 0u) << names_owner;
    ASSERT_TRUE(IsValidSecurityDescriptor(descriptor)) << names_owner;
    EXPECT_EQ(GetSecurityDescriptorLength(descriptor), size) << names_owner;
    PSID read_owner = NULL;
    BOOL defaulted = FALSE;
    ASSERT_TRUE(GetSecurityDescriptorOwner(descriptor, &read_owner, &defaulted));
    if (names_owner) {
      EXPECT_TRUE(read_owner != NULL && EqualSid(read_owner, (PSID)administrators_sid));
    } else {
      // A descriptor without an owner is still valid: the call succeeds and gives a null pointer.
      EXPECT_EQ(read_owner, nullptr);
    }
    size_t acl_size = 0;
    // Read back through this module's own reader, so that what it writes is also shown to pass its
    // own check for the same owner.
    const void* acl = descriptor_access_list(descriptor, size, &acl_size);
    ASSERT_NE(acl, nullptr) << names_owner;
    EXPECT_TRUE(access_list_is_private(acl, acl_size, owner, nullptr)) << names_owner;
  }
}

TEST(Owner, DescriptorPartsAreReadAsTheSystemWritesThemAndNeverPastTheirEnd) {
  std::vector<unsigned char> system = well_known(WinLocalSystemSid);
  std::vector<unsigned char> administrators = well_known(WinBuiltinAdministratorsSid);
  // The text reads as owner BA (Administrators), then a protected list with one entry giving SY
  // (the system) full access.
  std::vector<unsigned char> with_both = descriptor_from(L"O:BAD:P(A;;FA;;;SY)");
  ASSERT_TRUE(same_sid(descriptor_owner(with_both.data(), with_both.size()), administrators.data()));
  size_t acl_size = 0;
  const void* acl = descriptor_access_list(with_both.data(), with_both.size(), &acl_size);
  ASSERT_NE(acl, nullptr);
  EXPECT_TRUE(access_list_is_private(acl, acl_size, administrators.data(), nullptr));

  std::vector<unsigned char> owner_only = descriptor_from(L"O:SY");
  EXPECT_TRUE(same_sid(descriptor_owner(owner_only.data(), owner_only.size()), system.data()));
  EXPECT_EQ(descriptor_access_list(owner_only.data(), owner_only.size(), &acl_size), nullptr);
  // A list present without an offset is the null list (everyone may do
  // anything): no list. An owner without an offset is none.
  std::vector<unsigned char> null_list = with_both;
  // In a self-relative descriptor the owner's offset lies at bytes 4 to 7 and the access list's at
  // 16 to 19. The control bits stay as they were, so the list is still marked present.
  memset(&null_list[4], 0, 4);
  memset(&null_list[16], 0, 4);
  EXPECT_EQ(descriptor_access_list(null_list.data(), null_list.size(), &acl_size), nullptr);
  EXPECT_EQ(descriptor_owner(null_list.data(), null_list.size()), nullptr);

  // Each shorter length is tried, 0 included. A part may still be found if it lies wholly before
  // the cut, but its end, offset plus length, must not pass it.
  for (size_t cut = 0; cut < with_both.size(); ++cut) {
    const void* owner = descriptor_owner(with_both.data(), cut);
    if (owner != nullptr) {
      EXPECT_LE((const unsigned char*)owner - with_both.data() + sid_length(owner), cut) << cut;
    }
    const void* list = descriptor_access_list(with_both.data(), cut, &acl_size);
    if (list != nullptr) {
      EXPECT_LE((const unsigned char*)list - with_both.data() + acl_size, cut) << cut;
    }
  }
  // An owner said to lie past the descriptor's end is none.
  std::vector<unsigned char> owner_past_the_end = with_both;
  // The added bytes are real memory holding a well-formed SID 32 bytes past the end. A reader that
  // ignored the size would find it and return it, so a null result can only come from the bounds
  // check.
  owner_past_the_end.resize(with_both.size() + 64);
  memcpy(&owner_past_the_end[with_both.size() + 32], system.data(), system.size());
  // Only the offset's low byte is set and the three above it are cleared, which works while the
  // sum is below 256.
  owner_past_the_end[4] = (unsigned char)(with_both.size() + 32);
  memset(&owner_past_the_end[5], 0, 3);
  EXPECT_EQ(descriptor_owner(owner_past_the_end.data(), with_both.size()), nullptr);
  std::vector<unsigned char> absolute = with_both;
  absolute[3] &= 0x7F;  // no longer self-relative: offsets would be pointers
  EXPECT_EQ(descriptor_owner(absolute.data(), absolute.size()), nullptr);
  EXPECT_EQ(descriptor_access_list(absolute.data(), absolute.size(), &acl_size), nullptr);
}
