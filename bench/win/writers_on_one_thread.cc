// Linked into a copy of the launcher whose unpacking thread writes out and
// closes every file itself, as the launcher did before its file writer
// threads: bench/run.py points main.cc's call of start_file_writers here,
// so the benchmark can show what the threads gain, round by round.
#include <stdint.h>

#include "payload/file_writers.h"

extern "C" void bench_start_no_file_writers(uint32_t) { start_file_writers(0); }
