/*
 * Reads and builds security descriptors byte by byte, to tell whether an object belongs to this
 * process's token and grants access to nobody else. SIDs and lists pulled out of a descriptor are
 * bounds-checked before they are compared with the token's owner, the system SID and, where
 * needed, an owner supplied by the caller's callback. The token's answers are looked up once and
 * kept in function statics. make_private_descriptor writes the kind of access list that
 * access_list_is_private accepts, so the two must change together.
 */
#include "system/owner.h"

#include <stdint.h>
#include <string.h>

#include "system/native.h"
#include "system/scoped_handle.h"
#include "win32.h"

// A SID: revision 1, a count of sub-authorities (at most 15), a 6-byte
// authority and 4 bytes for each sub-authority.
static const size_t sid_header_size = 8;
static const unsigned sid_max_sub_authorities = 15;

// Returns 0 for null or anything that is not a well-formed SID header, which callers use as the
// failure value. It sees no buffer size, so the caller must have the header's bytes in range and
// then compare the result with the room left. Two sub-authorities give 8 + 4 * 2 = 16 bytes.
size_t sid_length(const void* sid) {
  const unsigned char* bytes = (const unsigned char*)sid;
  if (sid == NULL || bytes[0] != 1 || bytes[1] > sid_max_sub_authorities) return 0;
  return sid_header_size + 4 * (size_t)bytes[1];
}

// The length test keeps two null or malformed SIDs from counting as equal.
bool same_sid(const void* a, const void* b) {
  size_t length = sid_length(a);
  return length != 0 && length == sid_length(b) && memcmp(a, b, length) == 0;
}

// A null on either side matches nothing, so passing null for `new_file_owner` leaves the token's
// owner as the only match.
bool owner_is_trusted(const void* dir_owner, const void* token_owner, const void* new_file_owner) {
  return same_sid(dir_owner, token_owner) || same_sid(dir_owner, new_file_owner);
}

// A self-relative descriptor: revision, padding, u16 control, then u32
// offsets of the owner, the group, the system list and the access list
// (0: none).
static const size_t descriptor_header_size = 20;
static const size_t control_self_relative = 0x8000;
static const size_t control_dacl_present = 0x0004;
static const size_t control_dacl_protected = 0x1000;

static uint32_t load_le32_at(const unsigned char* at) {
  return (uint32_t)at[0] | ((uint32_t)at[1] << 8) | ((uint32_t)at[2] << 16) |
         ((uint32_t)at[3] << 24);
}

static size_t control_of(const unsigned char* descriptor) {
  return (size_t)descriptor[2] | ((size_t)descriptor[3] << 8);
}

// The result points into `descriptor` and lives only as long as that buffer. A size of 0, as after
// a failed read, returns null before any byte is looked at.
const void* descriptor_owner(const void* descriptor, size_t size) {
  const unsigned char* bytes = (const unsigned char*)descriptor;
  if (size < descriptor_header_size || bytes[0] != 1 ||
      (control_of(bytes) & control_self_relative) == 0) {
    return NULL;
  }
  uint32_t offset = load_le32_at(bytes + 4);
  // `offset > size` must come before the subtraction, which would wrap otherwise. The last test
  // leaves room for the header that sid_length reads.
  if (offset < descriptor_header_size || offset > size || size - offset < sid_header_size) {
    return NULL;
  }
  size_t length = sid_length(bytes + offset);
  return length != 0 && length <= size - offset ? bytes + offset : NULL;
}

// `*acl_size` is the room from the list to the end of the descriptor, not the list's own size,
// which access_list_is_private checks against it. A list marked present but with offset 0 (a null
// list, which grants everyone everything) gives null, and so is refused.
const void* descriptor_access_list(const void* descriptor, size_t size, size_t* acl_size) {
  *acl_size = 0;
  const unsigned char* bytes = (const unsigned char*)descriptor;
  if (size < descriptor_header_size || bytes[0] != 1 ||
      (control_of(bytes) & (control_self_relative | control_dacl_present)) !=
          (control_self_relative | control_dacl_present)) {
    return NULL;
  }
  uint32_t offset = load_le32_at(bytes + 16);
  if (offset < descriptor_header_size || offset >= size) return NULL;
  *acl_size = size - offset;
  return bytes + offset;
}

const unsigned char system_sid[12] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
const unsigned char administrators_sid[16] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 32, 2, 0, 0};

const void* folder_owner_for(const void* token_owner, const void* token_user, bool elevated) {
  if (elevated && token_owner != NULL && token_user != NULL && same_sid(token_owner, token_user)) {
    return administrators_sid;
  }
  return token_owner;
}

// ACL: revision, padding, u16 LE size, u16 LE entry count, padding.
// Entry: type, flags, u16 LE size, then for the allow and deny kinds a
// 4-byte access mask and the SID.
static const size_t acl_header_size = 8;
static const size_t ace_header_size = 4;
static const size_t ace_mask_size = 4;
static const unsigned char ace_type_allowed = 0;
static const unsigned char ace_type_denied = 1;
static const unsigned char acl_revision = 2;
static const unsigned char inherited_by_files_and_folders = 0x1 | 0x2;
static const uint32_t full_file_access = 0x1F01FF;

static size_t load_le16_at(const unsigned char* at) { return (size_t)at[0] | ((size_t)at[1] << 8); }

// Walks the entries, failing on the first that allows another SID, is malformed or is of an
// unknown kind. Denying entries pass whatever their SID, since they grant nothing. A list with no
// entries passes too: it lets nobody in.
bool access_list_is_private(const void* acl, size_t acl_size, const void* token_owner,
                            const void* new_file_owner) {
  const unsigned char* bytes = (const unsigned char*)acl;
  if (bytes == NULL || acl_size < acl_header_size) return false;
  size_t size = load_le16_at(bytes + 2);
  size_t count = load_le16_at(bytes + 4);
  if (size > acl_size || size < acl_header_size) return false;
  size_t at = acl_header_size;
  for (size_t i = 0; i < count; ++i) {
    // `at` never exceeds `size`, so the subtraction cannot wrap.
    if (size - at < ace_header_size) return false;
    unsigned char type = bytes[at];
    size_t ace_size = load_le16_at(bytes + at + 2);
    // At least 4 + 4 + 8 = 16 bytes, so the SID's header lies inside the entry before sid_length
    // reads it.
    if (ace_size < ace_header_size + ace_mask_size + sid_header_size || ace_size > size - at) {
      return false;
    }
    const unsigned char* sid = bytes + at + ace_header_size + ace_mask_size;
    size_t sid_room = ace_size - ace_header_size - ace_mask_size;
    size_t length = sid_length(sid);
    if (length == 0 || length > sid_room) return false;
    if (type == ace_type_allowed) {
      if (!same_sid(sid, system_sid) && !owner_is_trusted(sid, token_owner, new_file_owner)) {
        return false;
      }
    } else if (type != ace_type_denied) {
      return false;
    }
    // Steps by the entry's stated size, as an entry may be longer than its SID needs.
    at += ace_size;
  }
  return true;
}

// TOKEN_QUERY on this process's token, through ntdll (see native.h).
static bool query_own_token(TOKEN_INFORMATION_CLASS which, void* information, ULONG length) {
  ScopedHandle token;
  ULONG returned = 0;
  return NtOpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.receive()) >= 0 &&
         NtQueryInformationToken(token.get(), which, information, length, &returned) >= 0;
}

// TokenOwner and TokenUser both begin with the SID they name.
struct TokenSid {
  bool looked_up;
  // The system writes the pointer first and the SID it points to further on in the same buffer, so
  // a filled TokenSid must not be copied or moved.
  union {
    void* sid;
    unsigned char bytes[256];
  } info;
};

static const void* token_sid(TOKEN_INFORMATION_CLASS which, TokenSid* read) {
  if (!read->looked_up) {
    // Set before the query, so a failure is remembered as null and not tried again.
    read->looked_up = true;
    if (!query_own_token(which, &read->info, sizeof read->info)) read->info.sid = NULL;
  }
  return read->info.sid;
}

const void* token_owner_sid() {
  static TokenSid owner;
  return token_sid(TokenOwner, &owner);
}

static const void* token_user_sid() {
  static TokenSid user;
  return token_sid(TokenUser, &user);
}

const void* folder_owner_sid() {
  return folder_owner_for(token_owner_sid(), token_user_sid(), token_is_elevated());
}

bool token_is_elevated() {
  // -1 means not asked yet; a failed query is kept as 0, not elevated.
  static int elevated = -1;
  if (elevated < 0) {
    TOKEN_ELEVATION elevation = {};
    elevated = query_own_token(TokenElevation, &elevation, sizeof elevation) &&
                       elevation.TokenIsElevated != 0
                   ? 1
                   : 0;
  }
  return elevated == 1;
}

// The first comparison leaves the callback out, so `new_file_owner`, which may have to open a
// folder, is called only when the token's owner does not match.
bool owner_is_this_tokens(const void* owner, const void* (*new_file_owner)()) {
  return owner != NULL && (owner_is_trusted(owner, folder_owner_sid(), NULL) ||
                           owner_is_trusted(owner, folder_owner_sid(), new_file_owner()));
}

bool access_list_is_this_tokens_alone(const void* acl, size_t acl_size,
                                      const void* (*new_file_owner)()) {
  return acl != NULL && (access_list_is_private(acl, acl_size, folder_owner_sid(), NULL) ||
                         access_list_is_private(acl, acl_size, folder_owner_sid(), new_file_owner()));
}

static void store_le16(unsigned char* at, size_t value) {
  at[0] = (unsigned char)value;
  at[1] = (unsigned char)(value >> 8);
}

static void store_le32(unsigned char* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = (unsigned char)(value >> (8 * i));
}

// One allowing entry with full access for `sid` at `at`, inherited by
// everything below; returns its size.
static size_t store_allowing_entry(unsigned char* at, const void* sid, size_t length) {
  size_t size = ace_header_size + ace_mask_size + length;
  at[0] = ace_type_allowed;
  at[1] = inherited_by_files_and_folders;
  store_le16(at + 2, size);
  store_le32(at + ace_header_size, full_file_access);
  memcpy(at + ace_header_size + ace_mask_size, sid, length);
  return size;
}

// Returns the bytes used, or 0 with `out` untouched when `owner` is no valid SID or `capacity` is
// too small. With a 16-byte owner the list takes 8 + 24 + 20 = 52 bytes; naming the owner puts it
// at offset 36, 88 bytes in all, otherwise 20 and 72. The owner gets its entry either way.
size_t make_private_descriptor(const void* owner, bool names_owner, unsigned char* out,
                               size_t capacity) {
  size_t owner_length = sid_length(owner);
  size_t acl_size = acl_header_size + (ace_header_size + ace_mask_size + owner_length) +
                    (ace_header_size + ace_mask_size + sizeof system_sid);
  size_t acl_offset = descriptor_header_size + (names_owner ? owner_length : 0);
  size_t size = acl_offset + acl_size;
  if (owner_length == 0 || size > capacity) return 0;
  // Zeroes leave the group and system list offsets at 0, meaning none.
  memset(out, 0, size);
  out[0] = 1;
  // Protected, so that the parent folder's inheritable entries are not added to these two.
  store_le16(out + 2, control_dacl_present | control_dacl_protected | control_self_relative);
  if (names_owner) {
    store_le32(out + 4, (uint32_t)descriptor_header_size);
    memcpy(out + descriptor_header_size, owner, owner_length);
  }
  store_le32(out + 16, (uint32_t)acl_offset);
  unsigned char* acl = out + acl_offset;
  acl[0] = acl_revision;
  store_le16(acl + 2, acl_size);
  store_le16(acl + 4, 2);
  size_t at = acl_header_size;
  at += store_allowing_entry(acl + at, owner, owner_length);
  store_allowing_entry(acl + at, system_sid, sizeof system_sid);
  return size;
}
