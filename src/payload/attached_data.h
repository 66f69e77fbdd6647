// The payload veldor-pack attached to this executable: a section of its own
// in read-only data, found through the place record the packer writes into
// the launcher's `.payinfo` section (payload/format.h).
#ifndef VELDOR_PAYLOAD_ATTACHED_DATA_H
#define VELDOR_PAYLOAD_ATTACHED_DATA_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#include "payload/format.h"
#include "state/launcher_state.h"

// Opens the payload attached to this executable for reading through the
// stream (payload/stream.h). It lives apart from the stream so that tests
// can link the stream without a payload. The parent decodes all of it, so it
// reads it from the executable's file in pieces; the child needs the first
// record only and reads straight from the mapped image.
void open_attached_payload(Role role);

// The unpack base veldor-pack wrote behind the payload's place (a path
// spec, payload/format.h), or when it wrote none "{TEMP}", and for a
// program that keeps its folder "{CACHE_DIR}\veldor-onefile", in `base`
// (capacity in wide characters, terminator included).
void attached_unpack_base(wchar_t* base, size_t capacity);

// The payload's SHA-256, as veldor-pack worked it out for a program that
// keeps its folder (launcher_flag_cache); zeros otherwise.
void attached_payload_hash(unsigned char hash[payload_hash_size]);

// The kept folder's label (the program's name), empty without one.
void attached_cache_label(wchar_t* label, size_t capacity);

// The name of the variable that may name another unpack base
// (payload/format.h) in `name` (capacity in bytes, terminator included);
// false when veldor-pack wrote none, or the field holds no valid name.
bool attached_unpack_dir_variable(char* name, size_t capacity);

// The record stream's length veldor-pack wrote, or 0 (payload/format.h).
uint64_t attached_stream_size();

// The launcher flags veldor-pack wrote beside the payload's place
// (payload/format.h); zero in a launcher nothing was packed into.
uint32_t attached_launcher_flags();

#endif  // VELDOR_PAYLOAD_ATTACHED_DATA_H
