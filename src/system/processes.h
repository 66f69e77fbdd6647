// The little the sweep of leftovers asks of processes and the clock, beside
// the file system and, like it, without Windows types, so that the sweep
// runs on the fuzzer's in-memory system too.
#ifndef VELDOR_SYSTEM_PROCESSES_H
#define VELDOR_SYSTEM_PROCESSES_H

#include <stdint.h>

// No process runs under `process_id`: it cannot be opened for a reason
// other than access, or it has ended.
bool process_id_has_ended(uint32_t process_id);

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
