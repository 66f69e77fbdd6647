// The seal of a kept folder (kept/kept_dir.h): written last into it, it
// says which payload filled the folder and which files, at which sizes, it
// must hold (payload/format.h has its layout). No system calls but the file
// system's plain ones.
#ifndef VELDOR_PAYLOAD_SEAL_H
#define VELDOR_PAYLOAD_SEAL_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#include "payload/format.h"
#include "system/file_system.h"

// Notes one unpacked file (its name below the folder, its size) for the
// seal; the unpacker calls it for every file it writes.
void note_sealed_file(const wchar_t* name, uint64_t size);

// The seal's bytes for the files noted so far, `hash` and `program` (the
// executable's final path), in memory the caller frees; null without
// memory or for a program path beyond the seal's room.
unsigned char* encode_seal(const unsigned char hash[payload_hash_size], const wchar_t* program,
                           size_t* size);

// Writes the seal of the files noted so far into target_dir, through the
// handle the unpacker writes every file there with; false when it cannot.
bool write_seal(const unsigned char hash[payload_hash_size], const wchar_t* program);

// The executable the seal of the open directory `dir` names, into `program`
// (`capacity` characters with the terminator), reading only the seal's
// head; false without a seal of this form or a program that fits.
bool read_sealed_program(fs_entry dir, wchar_t* program, size_t capacity);

// Whether the open directory `dir` holds a seal of `hash` and every file it
// lists, at its size. It reads the seal and lists folders: no file's content
// is read. Folders on the way are opened relative to their parents and
// entered only as plain directories, never through a link.
bool folder_matches_seal(fs_entry dir, const unsigned char hash[payload_hash_size]);

#endif  // VELDOR_PAYLOAD_SEAL_H
