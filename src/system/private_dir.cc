#include "system/private_dir.h"

#include <stdlib.h>

#include "driver/bounded_string.h"
#include "system/scoped_handle.h"
#include "win32.h"

#include <sddl.h>

// "D:P(A;OICI;FA;;;<owner>)(A;OICI;FA;;;SY)": a protected list, so nothing
// is inherited from the temporary folder.
void* private_dir_descriptor() {
  static PSECURITY_DESCRIPTOR descriptor = NULL;
  if (descriptor != NULL) return descriptor;

  ScopedHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.receive())) abort();
  union {
    TOKEN_OWNER owner;
    unsigned char bytes[256];
  } owner_info;
  DWORD size = 0;
  if (!GetTokenInformation(token.get(), TokenOwner, &owner_info, sizeof owner_info, &size)) {
    abort();
  }
  token.reset();
  wchar_t* owner_sid = NULL;
  if (!ConvertSidToStringSidW(owner_info.owner.Owner, &owner_sid)) abort();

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

bool create_private_dir(const wchar_t* path) {
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, private_dir_descriptor(), FALSE};
  return CreateDirectoryW(path, &attributes) != 0;
}
