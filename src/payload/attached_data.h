// The payload veldor-pack attached to this executable: a section of its own
// in read-only data, found through the place record the packer writes into
// the launcher's `.payinfo` section (payload/format.h).
#ifndef VELDOR_PAYLOAD_ATTACHED_DATA_H
#define VELDOR_PAYLOAD_ATTACHED_DATA_H

#include <stdint.h>

// Opens the payload attached to this executable. It lives apart from the
// stream so that tests can link the stream without a payload.
// `whole_payload`: all of it will be decoded (the parent), so it is read from
// the executable's file in pieces; otherwise (the child, which needs the
// first record only) straight from the mapped image.
void open_payload(bool whole_payload);

#endif  // VELDOR_PAYLOAD_ATTACHED_DATA_H
