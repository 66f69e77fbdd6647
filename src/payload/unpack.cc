#include "payload/unpack.h"

#include <stdint.h>
#include <string.h>

#include "base/bounded_string.h"
#include "base/fail.h"
#include "payload/file_writers.h"
#include "payload/record_name.h"
#include "payload/seal.h"
#include "payload/stream.h"
#include "payload/unpack_dir.h"
#include "system/file_system.h"
#include "system/wait_lock.h"

static wchar_t file_path[path_capacity];

// A console event's cleanup runs on a thread of its own while this one
// may be making files in target_dir. The cleanup lets go of the folder
// before it removes it, after which the user may put a link at its name;
// so the two take turns: the event's thread asks the unpacking to stop and
// waits until it has closed everything it had open in the folder, and from
// then on the unpacking makes nothing more.
static WaitLock turn = WAIT_LOCK_INIT;
// Between make_unpack_dir and end_unpacking, on the unpacking thread.
static bool unpacking = false;
static bool stop_asked = false;

// The folders of the last record's name, open from target_dir's first
// level down: a record is made relative to the deepest, and a record in
// the folder of the one before opens nothing. A name of at most
// record_name_max_units units has fewer levels than half as many.
static const size_t open_dirs_capacity = record_name_capacity / 2;
static fs_entry open_dirs[open_dirs_capacity];
// Where each level's name ends in open_dirs_name, the record name they
// were opened for.
static size_t open_dir_ends[open_dirs_capacity];
static size_t open_dir_count = 0;
static wchar_t open_dirs_name[record_name_capacity];

static void close_open_dirs_from(size_t level) {
  while (open_dir_count > level) fs_close_entry(open_dirs[--open_dir_count]);
}

void abandon_unpacking() {
  stop_file_writers();
  close_open_dirs_from(0);
  wait_lock_enter(&turn);
  unpacking = false;
  wait_lock_wake_all(&turn);
  wait_lock_leave(&turn);
}

// Once a stop is asked, this thread closes what it has open in the folder
// and waits for the process to end.
[[noreturn]] static void stop_for_good() {
  abandon_unpacking();
  wait_for_process_end();
}

// Between two acts in the folder.
static void stop_here_if_asked() {
  wait_lock_enter(&turn);
  bool stop = stop_asked;
  wait_lock_leave(&turn);
  if (stop) stop_for_good();
}

void stop_unpacking() {
  wait_lock_enter(&turn);
  stop_asked = true;
  while (unpacking) wait_lock_wait(&turn);
  wait_lock_leave(&turn);
}

void end_unpacking() {
  // Asked and answered under one hold of the lock: a stop asked in between
  // would otherwise find the unpacking ended while this thread went on.
  wait_lock_enter(&turn);
  bool stop = stop_asked;
  if (!stop) {
    unpacking = false;
    wait_lock_wake_all(&turn);
  }
  wait_lock_leave(&turn);
  if (stop) stop_for_good();
}

void make_unpack_dir(bool to_keep) {
  wait_lock_enter(&turn);
  unpacking = true;
  wait_lock_leave(&turn);
  stop_here_if_asked();
  // Held with delete access from its making to its rename into place,
  // where what else opens it can share that.
  make_target_dir(to_keep && fs_listing_shares_delete());
}

// The open folder that holds record_name's file, every level made or
// opened relative to the one above it, from target_dir's handle down;
// `*file_name` gets the file's own name. Null when a level cannot be had.
static fs_entry folder_of_record(const wchar_t** file_name) {
  fs_entry folder = target_dir_handle.load();
  size_t level = 0;
  size_t start = 0;
  for (size_t end = 0; folder != NULL && record_name[end] != L'\0'; ++end) {
    if (record_name[end] != L'\\') continue;
    // Earlier levels match, so the level matches when its own name does.
    bool open = level < open_dir_count && open_dir_ends[level] == end &&
                wcsncmp(open_dirs_name + start, record_name + start, end - start) == 0;
    if (!open) {
      close_open_dirs_from(level);
      wchar_t segment[record_name_capacity];
      wmemcpy(segment, record_name + start, end - start);
      segment[end - start] = L'\0';
      uint32_t error = fs_error_none;
      bool made = false;
      fs_entry level_dir = fs_make_dir_relative(folder, segment, &made, &error);
      if (level_dir == NULL) return NULL;
      open_dirs[open_dir_count] = level_dir;
      open_dir_ends[open_dir_count] = end;
      ++open_dir_count;
    }
    folder = open_dirs[level++];
    start = end + 1;
  }
  close_open_dirs_from(level);
  copy_wide_bounded(open_dirs_name, record_name, record_name_capacity);
  *file_name = record_name + start;
  return folder;
}

static void write_file_content(uint64_t size) {
  stop_here_if_asked();
  const wchar_t* file_name = NULL;
  fs_entry folder = folder_of_record(&file_name);
  uint32_t error = fs_error_none;
  fs_file file = folder == NULL ? NULL : fs_create_file_relative(folder, file_name, &error);
  // The open failure carries the path, not the system's text.
  if (file == NULL) fail_path(Failure::open_for_writing, file_path);
  hand_over_file(file);
  while (size > 0) {
    stop_here_if_asked();
    uint32_t capacity = 0;
    unsigned char* buffer = next_write_buffer(&capacity);
    uint32_t piece = size < capacity ? (uint32_t)size : capacity;
    read_exact(buffer, piece);
    write_buffer(piece);
    size -= piece;
  }
  end_handed_over_file();
}

static bool noting_for_seal = false;

void note_files_for_seal() { noting_for_seal = true; }

// Reads the next record's name into file_path (target_dir, a backslash and
// the name); false at the end record. A name that is not plain is damage.
static bool read_record_path() {
  read_file_name();
  if (record_name[0] == L'\0') return false;
  if (!record_name_is_plain(record_name)) fail(Failure::damaged_attached_data);
  file_path[0] = L'\0';
  copy_wide_bounded(file_path, target_dir, path_capacity);
  append_wide_char_bounded(file_path, L'\\', path_capacity);
  append_wide_bounded(file_path, record_name, path_capacity);
  return true;
}

void unpack_files() {
  main_library_path[0] = L'\0';
  for (bool first = true; read_record_path(); first = false) {
    if (first) copy_wide_bounded(main_library_path, file_path, path_capacity);
    unsigned char size_bytes[record_size_field_size];
    read_exact(size_bytes, sizeof size_bytes);
    uint64_t size = load_le64(size_bytes);
    write_file_content(size);
    if (noting_for_seal) note_sealed_file(record_name, size);
  }
  finish_file_writers();
  close_open_dirs_from(0);
}

void read_main_library_name() {
  main_library_path[0] = L'\0';
  if (read_record_path()) copy_wide_bounded(main_library_path, file_path, path_capacity);
}
