// What the fuzz target sees of the fake file system calls.
#ifndef VELDOR_FUZZ_SEAM_FAKE_FILE_SYSTEM_H
#define VELDOR_FUZZ_SEAM_FAKE_FILE_SYSTEM_H

#include <stdint.h>

#include "fake_fs.h"

namespace fuzz {

// The file system the calls work on, and the most the run may write. With
// none set, any file or directory call is a violation (the header check and
// the child role touch no files).
void attach_file_system(FakeFs* fs, uint64_t write_budget);
void detach_file_system();

// Files fs_create_file gave out that were not closed.
int open_file_handles();

// Directories fs_open_dir gave out that were not closed.
int open_dir_handles();

}  // namespace fuzz

#endif  // VELDOR_FUZZ_SEAM_FAKE_FILE_SYSTEM_H
