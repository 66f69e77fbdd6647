// The launcher's entry.
#include <stdint.h>
#include <wchar.h>

#include "payload/attached_data.h"
#include "payload/stream.h"
#include "win32.h"

// Have msvcrt's start-up expand wildcards in unquoted arguments, as a
// program built with the usual runtime settings would see them.
extern "C" {
int _dowildcard = -1;
}

static bool cleanup_armed = false;

int wmain(int argc, wchar_t** argv, wchar_t** envp) {
  (void)argc;
  (void)argv;
  (void)envp;
  // Libraries are never looked for in the current directory.
  SetDllDirectoryW(L"");

  open_payload();
  cleanup_armed = true;

  // Until the record loop exists, the payload is only read through, which
  // checks that it decodes; the unpacker replaces this.
  static unsigned char discard[32768];
  for (;;) {
    read_file_name();
    if (record_name[0] == L'\0') break;
    unsigned char size_bytes[record_size_field_size];
    read_exact(size_bytes, sizeof size_bytes);
    for (uint64_t left = load_le64(size_bytes); left > 0;) {
      uint64_t chunk = left < sizeof discard ? left : sizeof discard;
      read_exact(discard, chunk);
      left -= chunk;
    }
  }
  close_payload();
  (void)cleanup_armed;
  return 0;
}
