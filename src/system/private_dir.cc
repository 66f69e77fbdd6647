#include "system/private_dir.h"

#include <stdlib.h>
#include <string.h>

#include "system/owner.h"
#include "win32.h"

// A self-relative descriptor: revision, padding, u16 control, then the
// offsets of owner, group, system list and access list (0: none).
static const size_t descriptor_header_size = 20;
static const uint16_t dacl_present_protected_self_relative = 0x0004 | 0x1000 | 0x8000;
static const unsigned char acl_revision = 2;
static const unsigned char inherited_by_files_and_folders = 0x1 | 0x2;
static const uint32_t full_file_access = 0x1F01FF;

static void store_le16(unsigned char* at, size_t value) {
  at[0] = (unsigned char)value;
  at[1] = (unsigned char)(value >> 8);
}

static void store_le32(unsigned char* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = (unsigned char)(value >> (8 * i));
}

// One allowing entry for `sid` at `at`; returns its size.
static size_t store_allowing_entry(unsigned char* at, const void* sid, size_t length) {
  size_t size = 8 + length;
  at[0] = 0;
  at[1] = inherited_by_files_and_folders;
  store_le16(at + 2, size);
  store_le32(at + 4, full_file_access);
  memcpy(at + 8, sid, length);
  return size;
}

size_t make_private_descriptor(const void* owner, unsigned char* out, size_t capacity) {
  size_t owner_length = sid_length(owner);
  size_t acl_size = 8 + (8 + owner_length) + (8 + sizeof system_sid);
  size_t size = descriptor_header_size + acl_size;
  if (owner_length == 0 || size > capacity) return 0;
  memset(out, 0, size);
  out[0] = 1;
  store_le16(out + 2, dacl_present_protected_self_relative);
  store_le32(out + 16, (uint32_t)descriptor_header_size);
  unsigned char* acl = out + descriptor_header_size;
  acl[0] = acl_revision;
  store_le16(acl + 2, acl_size);
  store_le16(acl + 4, 2);
  size_t at = 8;
  at += store_allowing_entry(acl + at, owner, owner_length);
  store_allowing_entry(acl + at, system_sid, sizeof system_sid);
  return size;
}

// Made by hand from its parts rather than from its text form: the call that
// reads that form lives in advapi32, which the launcher does not import.
void* private_dir_descriptor() {
  alignas(8) static unsigned char descriptor[private_descriptor_capacity];
  static bool made = false;
  if (!made) {
    if (make_private_descriptor(token_owner_sid(), descriptor, sizeof descriptor) == 0) abort();
    made = true;
  }
  return descriptor;
}
