// Creating the unpack directory so that only this user's elevated token and
// the system can touch it. An elevated launcher loads DLLs from it, and the
// user's temporary folder is writable by every process of the user: a
// directory anyone could prepare or change would let them run code with
// administrator rights.
#ifndef VELDOR_SYSTEM_PRIVATE_DIR_H
#define VELDOR_SYSTEM_PRIVATE_DIR_H

#include <wchar.h>

// The unpack directory's descriptor (made once, kept): make_private_descriptor
// for the folder owner (system/owner.h), named as the owner when it is not
// the token's own, with a protected list, so that nothing is inherited from
// the temporary folder.
void* private_dir_descriptor();

#endif  // VELDOR_SYSTEM_PRIVATE_DIR_H
