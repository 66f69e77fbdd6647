// The payload veldor-pack attached to this executable: a section of its own
// in read-only data, found through the place record the packer writes into
// the launcher's `.payinfo` section (payload/format.h).
#ifndef VELDOR_PAYLOAD_ATTACHED_DATA_H
#define VELDOR_PAYLOAD_ATTACHED_DATA_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#include "state/launcher_state.h"

// Opens the payload attached to this executable for reading through the
// stream (payload/stream.h). It lives apart from the stream so that tests
// can link the stream without a payload. The parent decodes all of it, so it
// reads it from the executable's file in pieces; the child needs the first
// record only and reads straight from the mapped image.
void open_attached_payload(Role role);

// The unpack base veldor-pack wrote behind the payload's place (a path
// spec, payload/format.h), or "{TEMP}" when it wrote none, in `base`
// (capacity in wide characters, terminator included).
void attached_unpack_base(wchar_t* base, size_t capacity);

// The launcher flags veldor-pack wrote beside the payload's place
// (payload/format.h); zero in a launcher nothing was packed into.
uint32_t attached_launcher_flags();

#endif  // VELDOR_PAYLOAD_ATTACHED_DATA_H
