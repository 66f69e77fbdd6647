// Access to the unpacker's state that only the fuzz build has.
#ifndef VELDOR_FUZZ_UNPACK_UNDER_TEST_H
#define VELDOR_FUZZ_UNPACK_UNDER_TEST_H

// Frees the list of known directories and empties first_file_path.
void reset_unpacker();

#endif  // VELDOR_FUZZ_UNPACK_UNDER_TEST_H
