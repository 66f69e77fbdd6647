// Which record names the launcher writes to disk. The packer writes only
// plain relative names; anything else (a ".." that leaves the unpack
// directory, a "." that names it by another spelling, a device such as CON)
// is damaged data and must not reach the file system.
#ifndef VELDOR_PAYLOAD_RECORD_NAME_H
#define VELDOR_PAYLOAD_RECORD_NAME_H

#include <wchar.h>

bool record_name_is_plain(const wchar_t* name);

#endif  // VELDOR_PAYLOAD_RECORD_NAME_H
