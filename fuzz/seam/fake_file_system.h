// What the fuzz target and the tests see of the fake file system calls and
// the fake process calls.
#ifndef VELDOR_FUZZ_SEAM_FAKE_FILE_SYSTEM_H
#define VELDOR_FUZZ_SEAM_FAKE_FILE_SYSTEM_H

#include <stdint.h>

#include <map>
#include <set>

#include "fake_fs.h"

namespace fuzz {

// The file system the calls work on, and the most the run may write. With
// none set, any file or directory call is a violation (the header check and
// the child role touch no files).
void attach_file_system(FakeFs* fs, uint64_t write_budget);
void detach_file_system();

// Files fs_create_file gave out that were not closed.
int open_file_handles();

// Entries the launcher opened and did not close.
int open_entry_handles();

// The handle the seam gives for one of the model's, and back.
fs_entry entry_of(HandleId handle);
HandleId handle_of(fs_entry entry);

// What src/system/processes.h answers.
struct FakeProcesses {
  // The running processes' ids, each with when it started.
  std::map<uint32_t, uint64_t> running;
  uint64_t system_time = 0;
  uint64_t tick_ms = 0;
  bool child_ended = false;
  // pause_ms waits nowhere: it counts, and moves the clocks on.
  uint64_t paused_ms = 0;
};
FakeProcesses& processes();

}  // namespace fuzz

#endif  // VELDOR_FUZZ_SEAM_FAKE_FILE_SYSTEM_H
