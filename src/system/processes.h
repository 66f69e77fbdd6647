// The little the sweep of leftovers asks of processes and the clock, beside
// the file system and, like it, without Windows types, so that the sweep
// runs on the fuzzer's in-memory system too.
#ifndef VELDOR_SYSTEM_PROCESSES_H
#define VELDOR_SYSTEM_PROCESSES_H

#include <stdint.h>

// Whether the process that runs under `process_id` now already ran at
// `moment` (as system_time_100ns gives it): a process started later took
// over the id of one that ended, and owns nothing of that moment. One that
// runs but whose start this process may not read counts as having run.
bool process_id_ran_at(uint32_t process_id, uint64_t moment);

// Whether the process behind `process` (a process handle) has ended.
bool process_handle_has_ended(void* process);

// The system time in 100-nanosecond intervals since 1601 (UTC), as file
// creation times are kept.
uint64_t system_time_100ns();

// Milliseconds since the system started.
uint64_t tick_count_ms();

// Waits `ms` milliseconds.
void pause_ms(uint32_t ms);

#endif  // VELDOR_SYSTEM_PROCESSES_H
