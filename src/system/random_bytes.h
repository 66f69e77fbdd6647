// Bytes from the system's cryptographic generator, for names another
// program of the user must not be able to guess.
#ifndef VELDOR_SYSTEM_RANDOM_BYTES_H
#define VELDOR_SYSTEM_RANDOM_BYTES_H

#include <stddef.h>

// Fills `buffer` with `size` random bytes; false when the system has no
// generator to give them. Only after wmain has restricted the library
// search to System32: the generator's libraries are loaded on first use.
bool random_bytes(void* buffer, size_t size);

#endif  // VELDOR_SYSTEM_RANDOM_BYTES_H
