#include "payload/file_writers.h"

#include <pthread.h>

#include "base/fail.h"
#include "system/wait_lock.h"

// Eight 32 KiB buffers in flight: a small file is one buffer, written and
// closed in one job. Untouched until used, like the rest of the image's
// zeroed data.
static const uint32_t buffer_count = 8;
static const uint32_t buffer_size = 32 * 1024;
static unsigned char buffer_bytes[buffer_count][buffer_size];

static const uint32_t max_threads = 3;
// Handed-over files not yet closed, empty ones included: a file needs no
// buffer, so this bounds them too.
static const uint32_t file_slot_count = 16;
static const int32_t no_buffer = -1;

struct QueuedBuffer {
  uint32_t size;
  int32_t next;  // the next buffer of the same file
};

struct HandedFile {
  fs_file file;
  int32_t first_buffer;  // queued, not yet written
  int32_t last_buffer;
  bool complete;  // every buffer of its content is queued
  bool failed;
  bool open;  // handed over and not yet closed: the slot is taken
};

// Threads made and joined as POSIX threads, as for decoding ahead
// (payload/stream.cc).
static WaitLock writers = WAIT_LOCK_INIT;
static pthread_t writer_threads[max_threads];
static uint32_t thread_count = 0;

static QueuedBuffer queued[buffer_count];
static int32_t free_buffers[buffer_count];
static uint32_t free_buffer_count = 0;
static int32_t filling_buffer = no_buffer;

// File n (counted from 0 in record order) is in slot n % file_slot_count.
static HandedFile handed[file_slot_count];
static uint64_t files_handed = 0;
static uint64_t files_taken = 0;  // by a writer thread, in the same order
static bool no_more_files = false;

static const uint64_t no_failure = UINT64_MAX;
static uint64_t first_failed_file = no_failure;
static uint32_t first_failure_error = fs_error_none;

// Without writer threads: the file being written on the calling thread.
static fs_file file_written_here = NULL;

static HandedFile* slot_of(uint64_t file_number) {
  return &handed[file_number % file_slot_count];
}

// Writes out every buffer of the file as it comes, in order, then closes
// it. After a failed write the rest of its content is dropped.
static void write_out(HandedFile* file, uint64_t file_number) {
  for (;;) {
    while (file->first_buffer == no_buffer && !file->complete) {
      wait_lock_wait(&writers);
    }
    int32_t buffer = file->first_buffer;
    if (buffer == no_buffer) break;
    file->first_buffer = queued[buffer].next;
    wait_lock_leave(&writers);
    uint32_t error = fs_error_none;
    if (!file->failed) error = fs_write(file->file, buffer_bytes[buffer], queued[buffer].size);
    wait_lock_enter(&writers);
    if (error != fs_error_none) {
      file->failed = true;
      if (file_number < first_failed_file) {
        first_failed_file = file_number;
        first_failure_error = error;
      }
    }
    free_buffers[free_buffer_count++] = buffer;
    wait_lock_wake_all(&writers);
  }
  wait_lock_leave(&writers);
  fs_close(file->file);
  wait_lock_enter(&writers);
  file->open = false;
  wait_lock_wake_all(&writers);
}

static void* write_files(void*) {
  wait_lock_enter(&writers);
  for (;;) {
    while (files_taken == files_handed && !no_more_files) {
      wait_lock_wait(&writers);
    }
    if (files_taken == files_handed) break;
    uint64_t file_number = files_taken++;
    write_out(slot_of(file_number), file_number);
  }
  wait_lock_leave(&writers);
  return NULL;
}

// Ends the writer threads once every handed-over file is closed; a file
// still being handed over ends with what it has.
static void join_writers() {
  wait_lock_enter(&writers);
  no_more_files = true;
  if (files_handed > 0) slot_of(files_handed - 1)->complete = true;
  wait_lock_wake_all(&writers);
  wait_lock_leave(&writers);
  for (uint32_t i = 0; i < thread_count; ++i) pthread_join(writer_threads[i], NULL);
  thread_count = 0;
}

uint32_t file_writers_for(uint32_t processors) {
  if (processors <= 2) return 1;
  return processors - 2 < max_threads ? processors - 2 : max_threads;
}

void start_file_writers(uint32_t threads) {
  if (threads > max_threads) threads = max_threads;
  files_handed = 0;
  files_taken = 0;
  no_more_files = false;
  first_failed_file = no_failure;
  filling_buffer = no_buffer;
  free_buffer_count = 0;
  for (uint32_t i = 0; i < buffer_count; ++i) free_buffers[free_buffer_count++] = (int32_t)i;
  for (uint32_t i = 0; i < file_slot_count; ++i) handed[i].open = false;
  thread_count = 0;
  while (thread_count < threads &&
         pthread_create(&writer_threads[thread_count], NULL, write_files, NULL) == 0) {
    ++thread_count;
  }
  if (thread_count > 0) set_earlier_failure_check(finish_file_writers);
}

// A failed write on a writer thread ends the run: the writers are let
// finish what is queued, so that an earlier file's failure, if any, is the
// one reported.
static void report_writer_failure() {
  wait_lock_leave(&writers);
  finish_file_writers();
}

void hand_over_file(fs_file file) {
  if (thread_count == 0) {
    file_written_here = file;
    return;
  }
  wait_lock_enter(&writers);
  HandedFile* slot = slot_of(files_handed);
  while (slot->open && first_failed_file == no_failure) {
    wait_lock_wait(&writers);
  }
  if (first_failed_file != no_failure) {
    // Not handed over, so closed here before the report.
    fs_close(file);
    report_writer_failure();
  }
  slot->file = file;
  slot->first_buffer = no_buffer;
  slot->last_buffer = no_buffer;
  slot->complete = false;
  slot->failed = false;
  slot->open = true;
  ++files_handed;
  wait_lock_wake_all(&writers);
  wait_lock_leave(&writers);
}

unsigned char* next_write_buffer(uint32_t* capacity) {
  *capacity = buffer_size;
  if (thread_count == 0) return buffer_bytes[0];
  wait_lock_enter(&writers);
  while (free_buffer_count == 0 && first_failed_file == no_failure) {
    wait_lock_wait(&writers);
  }
  if (first_failed_file != no_failure) report_writer_failure();
  filling_buffer = free_buffers[--free_buffer_count];
  wait_lock_leave(&writers);
  return buffer_bytes[filling_buffer];
}

void write_buffer(uint32_t size) {
  if (thread_count == 0) {
    uint32_t error = fs_write(file_written_here, buffer_bytes[0], size);
    if (error != fs_error_none) fail_os_error(Failure::write_unpacked_file, error);
    return;
  }
  wait_lock_enter(&writers);
  HandedFile* file = slot_of(files_handed - 1);
  QueuedBuffer* buffer = &queued[filling_buffer];
  buffer->size = size;
  buffer->next = no_buffer;
  if (file->first_buffer == no_buffer) {
    file->first_buffer = filling_buffer;
  } else {
    queued[file->last_buffer].next = filling_buffer;
  }
  file->last_buffer = filling_buffer;
  filling_buffer = no_buffer;
  wait_lock_wake_all(&writers);
  wait_lock_leave(&writers);
}

void end_handed_over_file() {
  if (thread_count == 0) {
    fs_close(file_written_here);
    file_written_here = NULL;
    return;
  }
  wait_lock_enter(&writers);
  slot_of(files_handed - 1)->complete = true;
  wait_lock_wake_all(&writers);
  wait_lock_leave(&writers);
}

void finish_file_writers() {
  if (thread_count == 0) return;
  // Reported from here, a failure needs no further check.
  set_earlier_failure_check(NULL);
  join_writers();
  if (first_failed_file != no_failure) {
    fail_os_error(Failure::write_unpacked_file, first_failure_error);
  }
}

void stop_file_writers() {
  if (thread_count == 0) {
    if (file_written_here != NULL) fs_close(file_written_here);
    file_written_here = NULL;
    return;
  }
  set_earlier_failure_check(NULL);
  join_writers();
}
