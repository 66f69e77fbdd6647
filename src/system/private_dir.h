// Creating the unpack directory so that only this user's elevated token and
// the system can touch it. An elevated launcher loads DLLs from it, and the
// user's temporary folder is writable by every process of the user: a
// directory anyone could prepare or change would let them run code with
// administrator rights.
#ifndef VELDOR_SYSTEM_PRIVATE_DIR_H
#define VELDOR_SYSTEM_PRIVATE_DIR_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

// Room for the descriptor below with the longest SID.
const size_t private_descriptor_capacity = 20 + 8 + 2 * (8 + 68);

// Writes the self-relative descriptor of a protected access list that grants
// full access to `owner` and to SYSTEM, inherited by everything below, with
// no owner of its own (what it is given to is owned as the token says).
// Returns its length, or 0 for a malformed SID or too small a `capacity`.
size_t make_private_descriptor(const void* owner, unsigned char* out, size_t capacity);

// The unpack directory's descriptor (made once, kept): make_private_descriptor
// for the token's owner (the Administrators group when elevated).
void* private_dir_descriptor();

#endif  // VELDOR_SYSTEM_PRIVATE_DIR_H
