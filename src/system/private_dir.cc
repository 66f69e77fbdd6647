#include "system/private_dir.h"

#include <stdlib.h>

#include "base/bounded_string.h"
#include "system/owner.h"
#include "win32.h"

#include <sddl.h>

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
