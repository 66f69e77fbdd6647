// Who this process's token is, and which owners and access lists it
// trusts. An elevated launcher loads code from its unpack directory, whose
// name is known to every process of the user, who may delete and make
// entries in %TEMP%: only a directory owned by this elevated token (on
// Windows, the Administrators group, which the user's own processes cannot
// name as owner) is one this launcher made.
#ifndef VELDOR_SYSTEM_OWNER_H
#define VELDOR_SYSTEM_OWNER_H

#include <stddef.h>

// The length in bytes of the SID at `sid`, or 0 when it is malformed.
size_t sid_length(const void* sid);

bool same_sid(const void* a, const void* b);

// The directory's owner is the token's owner, or the owner the system gave
// a file this process has just made (the same on Windows, where new objects
// are owned by the token's owner; Wine makes owners up from the Unix user).
bool owner_is_trusted(const void* dir_owner, const void* token_owner, const void* new_file_owner);

// The well-known SIDs of the system account (S-1-5-18) and of the
// Administrators group (S-1-5-32-544).
extern const unsigned char system_sid[12];
extern const unsigned char administrators_sid[16];

// The owner the launcher gives its folders and trusts in its checks: the
// token's owner, except where an elevated token's owner is its user (a
// policy may make administrators own what they make): the user's own
// processes could then take the folder's access list over, so the
// Administrators group, which they cannot name, owns it instead.
const void* folder_owner_for(const void* token_owner, const void* token_user, bool elevated);

// Whether the access list `acl` (the system's binary form, `acl_size`
// bytes available at it) grants access to nobody but the token's owner,
// the system, and the owner the system gives a new file (where it makes
// owners up): every allowing entry names one of them, including those only
// inherited below. Denying entries take nothing away from that; an entry of
// any other kind, or a malformed list, is refused. A null list grants
// everyone everything.
bool access_list_is_private(const void* acl, size_t acl_size, const void* token_owner,
                            const void* new_file_owner);

// The owner of the self-relative descriptor `descriptor` (`size` bytes),
// or null when it has none or is malformed.
const void* descriptor_owner(const void* descriptor, size_t size);

// The access list of the self-relative descriptor, with the bytes
// available from it in `*acl_size`; null when it has none (which grants
// everyone everything), or is malformed.
const void* descriptor_access_list(const void* descriptor, size_t size, size_t* acl_size);

// Room for make_private_descriptor's descriptor with the longest SID.
const size_t private_descriptor_capacity = 20 + 68 + 8 + 2 * (8 + 68);

// Writes the self-relative descriptor of a protected access list that grants
// full access to `owner` and to SYSTEM, inherited by everything below; with
// `names_owner` it makes `owner` the owner, otherwise it has no owner of its
// own (what it is given to is owned as the token says). Returns its length,
// or 0 for a malformed SID or too small a `capacity`.
size_t make_private_descriptor(const void* owner, bool names_owner, unsigned char* out,
                               size_t capacity);

// The SID that owns what this process's token makes (its TokenOwner),
// looked up once; null when the token cannot be read.
const void* token_owner_sid();

// Whether this process runs with an elevated token (looked up once).
bool token_is_elevated();

// folder_owner_for this process's token (looked up once).
const void* folder_owner_sid();

// The two checks above against this process's folder owner:
// `new_file_owner` gives the owner the system gives a new file, asked for
// only when the folder owner alone does not pass (where the system makes
// owners up, which Windows never does).
bool owner_is_this_tokens(const void* owner, const void* (*new_file_owner)());
bool access_list_is_this_tokens_alone(const void* acl, size_t acl_size,
                                      const void* (*new_file_owner)());

#endif  // VELDOR_SYSTEM_OWNER_H
