// Creating the unpack directory so that only this user's elevated token and
// the system can touch it. An elevated launcher loads DLLs from it, and the
// user's temporary folder is writable by every process of the user: a
// directory anyone could prepare or change would let them run code with
// administrator rights.
#ifndef VELDOR_SYSTEM_PRIVATE_DIR_H
#define VELDOR_SYSTEM_PRIVATE_DIR_H

#include <wchar.h>

// The unpack directory's descriptor (made once, kept): a protected access
// list that grants full access to the token's owner (the Administrators
// group when elevated) and to SYSTEM, inherited by everything below.
void* private_dir_descriptor();

#endif  // VELDOR_SYSTEM_PRIVATE_DIR_H
