#include "payload/attached_data.h"

#include <stddef.h>

#include "base/bounded_string.h"
#include "base/fail.h"
#include "base/failure_box.h"
#include "base/progress_line.h"
#include "base/progress_window.h"
#include "paths/own_image.h"
#include "paths/own_path.h"
#include "payload/format.h"
#include "payload/image_offset.h"
#include "payload/stream.h"
#include "win32.h"

struct AttachedDataPlace {
  unsigned char tag[8];
  uint32_t rva;
  uint32_t flags;
  uint64_t length;
  wchar_t unpack_base[attached_unpack_base_units];
  unsigned char payload_hash[payload_hash_size];
  wchar_t cache_label[attached_cache_label_units];
  uint64_t stream_size;
  wchar_t window_title[attached_window_title_units];
  wchar_t unpack_dir_variable[attached_unpack_dir_variable_units];
};
static_assert(offsetof(AttachedDataPlace, rva) == attached_place_rva_offset, "place layout");
static_assert(offsetof(AttachedDataPlace, flags) == attached_place_flags_offset, "place layout");
static_assert(offsetof(AttachedDataPlace, length) == attached_place_length_offset,
              "place layout");
static_assert(offsetof(AttachedDataPlace, unpack_base) == attached_unpack_base_offset,
              "place layout");
static_assert(offsetof(AttachedDataPlace, payload_hash) == attached_payload_hash_offset,
              "place layout");
static_assert(offsetof(AttachedDataPlace, cache_label) == attached_cache_label_offset,
              "place layout");
static_assert(offsetof(AttachedDataPlace, stream_size) == attached_stream_size_offset,
              "place layout");
static_assert(offsetof(AttachedDataPlace, window_title) == attached_window_title_offset,
              "place layout");
static_assert(offsetof(AttachedDataPlace, unpack_dir_variable) ==
                  attached_unpack_dir_variable_offset,
              "place layout");
static_assert(sizeof(AttachedDataPlace) == attached_info_size, "place layout");

// Zero in the launcher as built; veldor-pack writes the payload's place here
// when it packs. Defined in assembly: a section of its own with read-only
// flags (the compiler would make it writable), and contents the compiler
// cannot see, so it reads the packed values instead of folding the zeros.
__asm__(
    "\t.section .payinfo,\"dr\"\n"
    "\t.balign 8\n"
    "\t.globl attached_data_place\n"
    "attached_data_place:\n"
    "\t.ascii \"VLDRPLC1\"\n"
    "\t.long 0, 0\n"
    "\t.quad 0\n"
    "\t.fill 520, 1, 0\n"  // the unpack base: 2 * attached_unpack_base_units
    "\t.fill 32, 1, 0\n"   // the payload's hash: payload_hash_size
    "\t.fill 128, 1, 0\n"  // the kept folder's label: 2 * attached_cache_label_units
    "\t.quad 0\n"          // the record stream's length
    "\t.fill 128, 1, 0\n"  // the progress window's title: 2 * attached_window_title_units
    "\t.fill 80, 1, 0\n"   // the unpack base's variable: 2 * attached_unpack_dir_variable_units
    "\t.text\n");
extern "C" const AttachedDataPlace attached_data_place;

static const unsigned char* attached_data = NULL;
static uint64_t attached_data_length = 0;
// Where the payload lies in the executable's file.
static uint64_t attached_data_file_offset = 0;

// The payload's bytes in the mapped image and in the file. A place outside
// the image's file-backed sections (a launcher nothing was packed into, or
// a damaged one) is no payload.
static void find_attached_data(void) {
  const unsigned char* image = (const unsigned char*)GetModuleHandleW(NULL);
  const volatile AttachedDataPlace* place = &attached_data_place;
  uint32_t rva = place->rva;
  uint64_t length = place->length;
  if (rva == 0 || length < payload_magic_size ||
      !image_file_offset(image, image + rva, length, &attached_data_file_offset)) {
    fail(Failure::attached_data_header);
  }
  attached_data = image + rva;
  attached_data_length = length;
}

// Read through the mapped image, every page of the compressed payload would
// stay in the process's working set until it exits. Read from the file, the
// compressed bytes pass through this one buffer.
static unsigned char file_piece[1 << 18];
// Bytes of the frame still to read from the held own image
// (paths/own_image.h), which stays open after the read.
static uint64_t payload_file_left = 0;

// Decoding ahead on a thread of its own pays from this size on. A thread
// costs about 2 MiB of memory under Wine; a payload below this decodes in a
// few milliseconds, which is all the overlap could save.
static const uint64_t read_ahead_min_length = 4u << 20;

// A line that counts the payload read, for a program packed before the
// packer recorded the unpacked bytes.
static bool counting_payload_read = false;

static bool read_next_piece(ZSTD_inBuffer* input, uint32_t* read_error) {
  if (payload_file_left == 0) return false;
  DWORD wanted = payload_file_left < sizeof file_piece ? (DWORD)payload_file_left
                                                       : (DWORD)sizeof file_piece;
  DWORD got = 0;
  if (!ReadFile((HANDLE)own_image_file(), file_piece, wanted, &got, NULL)) {
    *read_error = GetLastError();
    return false;
  }
  // The file ends before the payload the image says it holds.
  if (got == 0) {
    *read_error = input_ended_early;
    return false;
  }
  payload_file_left -= got;
  if (counting_payload_read) {
    progress_update(attached_data_length - payload_magic_size - payload_file_left, GetTickCount64());
  }
  input->src = file_piece;
  input->size = got;
  input->pos = 0;
  return true;
}

static void progress_of_stream(uint64_t handed_out) { progress_update(handed_out, GetTickCount64()); }

// A text field of the place record (`units` units, ending in a zero unit
// unless it fills them) into `out`; its length.
static size_t copy_place_text(const volatile wchar_t* field, size_t units, wchar_t* out,
                              size_t capacity) {
  size_t length = 0;
  while (length + 1 < capacity && length + 1 < units && field[length] != L'\0') {
    out[length] = field[length];
    ++length;
  }
  out[length] = L'\0';
  return length;
}

// The window a program with windows packed with --progress shows, titled
// with the name the packer wrote, or else the executable's file name; null
// for any other program.
static const ProgressWindow* program_window(bool packed_with_progress) {
  if (!progress_window_wanted(packed_with_progress, image_is_windowed(GetModuleHandleW(NULL)))) {
    return NULL;
  }
  static wchar_t title[attached_window_title_units];
  const volatile AttachedDataPlace* place = &attached_data_place;
  if (copy_place_text(place->window_title, attached_window_title_units, title,
                      attached_window_title_units) == 0) {
    program_name_of(own_exe_path(false), title, attached_window_title_units);
  }
  static const ProgressWindow window = {title, progress_window_show, progress_window_set,
                                        progress_window_close};
  return &window;
}

// Opens the own executable at the payload's frame; false when the file is
// not held, which leaves reading the payload through the image.
static bool open_frame_in_own_file() {
  // The file held since the start, which is the image.
  HANDLE file = (HANDLE)own_image_file();
  if (file == NULL) return false;
  LARGE_INTEGER frame_start;
  frame_start.QuadPart = (LONGLONG)(attached_data_file_offset + payload_magic_size);
  if (!SetFilePointerEx(file, frame_start, NULL, FILE_BEGIN)) return false;
  payload_file_left = attached_data_length - payload_magic_size;
  // The unpacked bytes where the packer said how many there are, which is
  // what the packer's summary counts too; the payload read otherwise.
  // Nothing is counted where no line is drawn.
  const uint64_t stream_size = attached_stream_size();
  const bool packed_with_progress = (attached_launcher_flags() & launcher_flag_progress) != 0;
  ProgressWriter writer = console_progress_writer(packed_with_progress);
  const ProgressWindow* window = writer == NULL ? program_window(packed_with_progress) : NULL;
  progress_begin(stream_size != 0 ? stream_size : payload_file_left, GetTickCount64(), writer,
                 window);
  const bool shown = writer != NULL || window != NULL;
  counting_payload_read = shown && stream_size == 0;
  if (shown && stream_size != 0) stream_progress = progress_of_stream;
  return true;
}

void open_attached_payload(Role role) {
  find_attached_data();
  if (role == Role::parent && open_frame_in_own_file()) {
    open_payload_pieces(attached_data, attached_data_length, read_next_piece,
                        attached_data_length >= read_ahead_min_length);
  } else {
    open_payload_bytes(attached_data, attached_data_length);
  }
}

void attached_unpack_base(wchar_t* base, size_t capacity) {
  const volatile AttachedDataPlace* place = &attached_data_place;
  if (copy_place_text(place->unpack_base, attached_unpack_base_units, base, capacity) != 0) return;
  // Kept folders outlive the run, so by default they live with the user's
  // other caches rather than in a folder cleaners empty.
  copy_wide_bounded(base,
                    (place->flags & launcher_flag_cache) != 0 ? L"{CACHE_DIR}\\veldor-onefile"
                                                              : L"{TEMP}",
                    capacity);
}

void attached_payload_hash(unsigned char hash[payload_hash_size]) {
  const volatile AttachedDataPlace* place = &attached_data_place;
  for (size_t i = 0; i < payload_hash_size; ++i) hash[i] = place->payload_hash[i];
}

void attached_cache_label(wchar_t* label, size_t capacity) {
  const volatile AttachedDataPlace* place = &attached_data_place;
  copy_place_text(place->cache_label, attached_cache_label_units, label, capacity);
}

bool attached_unpack_dir_variable(char* name, size_t capacity) {
  const volatile AttachedDataPlace* place = &attached_data_place;
  // Narrowed unit by unit: a name is ASCII, and anything else in the field
  // is no name.
  for (size_t length = 0; length < attached_unpack_dir_variable_units && length < capacity;
       ++length) {
    wchar_t unit = place->unpack_dir_variable[length];
    if (unit > 0x7F) return false;
    name[length] = (char)unit;
    if (unit == L'\0') return is_unpack_dir_variable_name(name);
  }
  return false;
}

uint64_t attached_stream_size() {
  const volatile AttachedDataPlace* place = &attached_data_place;
  return place->stream_size;
}

uint32_t attached_launcher_flags() {
  const volatile AttachedDataPlace* place = &attached_data_place;
  return place->flags;
}
