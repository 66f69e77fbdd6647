// What the fuzz target sees of the fake system calls.
#ifndef VELDOR_FUZZ_SEAM_FAKE_WIN32_H
#define VELDOR_FUZZ_SEAM_FAKE_WIN32_H

#include <stdint.h>

#include "fake_fs.h"

namespace fuzz {

// The file system the calls work on, and the most the run may write. With
// none set, any file or directory call is a violation (the header check and
// the child role touch no files).
void attach_file_system(FakeFs* fs, uint64_t write_budget);
void detach_file_system();

// The fuzz build's create_private_dir: CreateDirectoryW with the unpack
// directory's access list, for target_dir only.
bool create_private_directory(const wchar_t* path);

// Handles CreateFileW gave out that were not closed.
int open_file_handles();

}  // namespace fuzz

#endif  // VELDOR_FUZZ_SEAM_FAKE_WIN32_H
