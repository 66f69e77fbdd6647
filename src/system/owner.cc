#include "system/owner.h"

#include <stdint.h>
#include <string.h>

// A SID: revision 1, a count of sub-authorities (at most 15), a 6-byte
// authority and 4 bytes for each sub-authority.
static const size_t sid_header_size = 8;
static const unsigned sid_max_sub_authorities = 15;

size_t sid_length(const void* sid) {
  const unsigned char* bytes = (const unsigned char*)sid;
  if (sid == NULL || bytes[0] != 1 || bytes[1] > sid_max_sub_authorities) return 0;
  return sid_header_size + 4 * (size_t)bytes[1];
}

bool same_sid(const void* a, const void* b) {
  size_t length = sid_length(a);
  return length != 0 && length == sid_length(b) && memcmp(a, b, length) == 0;
}

bool owner_is_trusted(const void* dir_owner, const void* token_owner, const void* new_file_owner) {
  return same_sid(dir_owner, token_owner) || same_sid(dir_owner, new_file_owner);
}
