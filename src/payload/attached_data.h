// The payload that veldor-pack links into each executable, in read-only
// data, with its length fixed at build time.
#ifndef VELDOR_PAYLOAD_ATTACHED_DATA_H
#define VELDOR_PAYLOAD_ATTACHED_DATA_H

#include <stdint.h>

extern "C" const unsigned char attached_data[];
extern "C" const uint64_t attached_data_length;

// Opens the payload linked into this executable. It lives apart from the
// stream so that tests can link the stream without a payload.
// `whole_payload`: all of it will be decoded (the parent), so it is read from
// the executable's file in pieces; otherwise (the child, which needs the
// first record only) straight from the mapped image.
void open_payload(bool whole_payload);

#endif  // VELDOR_PAYLOAD_ATTACHED_DATA_H
