#include "system/private_dir.h"

#include <stdlib.h>

#include "system/owner.h"

// Made from its parts rather than from its text form: the call that reads
// that form lives in advapi32, which the launcher does not import.
void* private_dir_descriptor() {
  alignas(8) static unsigned char descriptor[private_descriptor_capacity];
  // Made once: a made descriptor's first byte is its revision, 1.
  if (descriptor[0] == 0 &&
      make_private_descriptor(folder_owner_sid(), !same_sid(folder_owner_sid(), token_owner_sid()),
                              descriptor, sizeof descriptor) == 0) {
    abort();
  }
  return descriptor;
}
