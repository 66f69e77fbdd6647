#include "system/private_dir.h"

#include <stdlib.h>

#include "base/bounded_string.h"
#include "system/scoped_handle.h"
#include "win32.h"

#include <sddl.h>

const void* token_owner_sid() {
  static bool looked_up = false;
  static union {
    TOKEN_OWNER owner;
    unsigned char bytes[256];
  } owner_info;
  if (!looked_up) {
    looked_up = true;
    ScopedHandle token;
    DWORD size = 0;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.receive()) ||
        !GetTokenInformation(token.get(), TokenOwner, &owner_info, sizeof owner_info, &size)) {
      owner_info.owner.Owner = NULL;
    }
  }
  return owner_info.owner.Owner;
}

bool token_is_elevated() {
  static int elevated = -1;
  if (elevated < 0) {
    ScopedHandle token;
    TOKEN_ELEVATION elevation = {};
    DWORD size = 0;
    elevated = OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.receive()) &&
                       GetTokenInformation(token.get(), TokenElevation, &elevation,
                                           sizeof elevation, &size) &&
                       elevation.TokenIsElevated != 0
                   ? 1
                   : 0;
  }
  return elevated == 1;
}

// "D:P(A;OICI;FA;;;<owner>)(A;OICI;FA;;;SY)": a protected list, so nothing
// is inherited from the temporary folder.
void* private_dir_descriptor() {
  static PSECURITY_DESCRIPTOR descriptor = NULL;
  if (descriptor != NULL) return descriptor;

  const void* owner = token_owner_sid();
  wchar_t* owner_sid = NULL;
  if (owner == NULL || !ConvertSidToStringSidW((PSID)owner, &owner_sid)) abort();

  wchar_t sddl[512] = L"D:P(A;OICI;FA;;;";
  append_wide_bounded(sddl, owner_sid, 512);
  append_wide_bounded(sddl, L")(A;OICI;FA;;;SY)", 512);
  LocalFree(owner_sid);
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor,
                                                            NULL)) {
    abort();
  }
  return descriptor;
}
