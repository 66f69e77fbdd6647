// Writing out and closing unpacked files on a few threads of their own.
// Where a scanner reads every new file as it is closed, the close is where
// unpacking waits; on other threads those waits overlap each other and the
// decoding. The unpacking thread still creates every file, in record order,
// so the first failure in that order is the one reported, with the same
// message as when it writes them itself.
//
// Memory stays bounded: a fixed number of buffers is in flight, and the
// unpacking thread waits for one to be written out before it fills another.
//
// Without start_file_writers (the fuzzer, the child) every write and close
// is made on the calling thread, in the order of the calls.
#ifndef VELDOR_PAYLOAD_FILE_WRITERS_H
#define VELDOR_PAYLOAD_FILE_WRITERS_H

#include <stdint.h>

#include "system/file_system.h"

// How many writer threads to start on a machine with `processors`: the
// unpacking and the decoding ahead take one each, the writers what is left,
// at least one and at most three. A scanner's wait on a close takes no
// processor, but more writers than processors slow a run that does the
// writes' work itself (as under Wine, whose server makes every file call).
uint32_t file_writers_for(uint32_t processors);

// Starts `threads` writer threads; with 0, or when no thread can be made,
// the calling thread writes. From now until every writer is ended, a
// failure report first reports a failed write of an earlier file.
void start_file_writers(uint32_t threads);

// The file just created, next in record order: the following buffers are
// its content, and it is closed after the last.
void hand_over_file(fs_file file);

// Room for the next piece of the handed-over file's content, `*capacity`
// bytes; waits for a buffer to be written out. A write that failed on a
// writer thread is reported here.
unsigned char* next_write_buffer(uint32_t* capacity);

// The buffer from next_write_buffer holds the next `size` bytes (at least
// one) of the file's content.
void write_buffer(uint32_t size);

// The handed-over file has all its content.
void end_handed_over_file();

// Waits until every handed-over file is written and closed and ends the
// writer threads; reports the first failed write in record order.
void finish_file_writers();

// After a failure: closes every handed-over file once what is queued for it
// is written, ends the writer threads, reports nothing. Before the run's
// folder is removed: an open file would keep it.
void stop_file_writers();

#endif  // VELDOR_PAYLOAD_FILE_WRITERS_H
