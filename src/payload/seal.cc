#include "payload/seal.h"

#include <stdlib.h>
#include <string.h>

#include "base/bounded_string.h"
#include "state/launcher_state.h"

namespace {

// One file of a seal: its name below the folder (a wide copy: the seal's
// units are unaligned) and its size.
struct SealedFile {
  wchar_t* name;
  size_t units;
  uint64_t size;
};

// The files noted while unpacking, in the order they came.
SealedFile* noted = NULL;
size_t noted_count = 0;
size_t noted_capacity = 0;
bool noting_failed = false;

// The length of a name's folder part (0 at the top): up to its last
// backslash.
size_t folder_length(const SealedFile& file) {
  for (size_t i = file.units; i > 0; --i) {
    if (file.name[i - 1] == L'\\') return i - 1;
  }
  return 0;
}

int compare_units(const wchar_t* a, size_t a_units, const wchar_t* b, size_t b_units) {
  size_t common = a_units < b_units ? a_units : b_units;
  for (size_t i = 0; i < common; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return a_units == b_units ? 0 : (a_units < b_units ? -1 : 1);
}

// By folder, then by name in it: each folder's files lie together.
int compare_sealed(const void* left, const void* right) {
  const SealedFile& a = *static_cast<const SealedFile*>(left);
  const SealedFile& b = *static_cast<const SealedFile*>(right);
  size_t a_folder = folder_length(a), b_folder = folder_length(b);
  int by_folder = compare_units(a.name, a_folder, b.name, b_folder);
  if (by_folder != 0) return by_folder;
  size_t a_skip = a_folder == 0 ? 0 : a_folder + 1, b_skip = b_folder == 0 ? 0 : b_folder + 1;
  return compare_units(a.name + a_skip, a.units - a_skip, b.name + b_skip, b.units - b_skip);
}

}  // namespace

void note_sealed_file(const wchar_t* name, uint64_t size) {
  if (noting_failed) return;
  if (noted_count == noted_capacity) {
    size_t capacity = noted_capacity == 0 ? 256 : 2 * noted_capacity;
    SealedFile* grown = static_cast<SealedFile*>(realloc(noted, capacity * sizeof(SealedFile)));
    if (grown == NULL) {
      noting_failed = true;
      return;
    }
    noted = grown;
    noted_capacity = capacity;
  }
  size_t units = wcslen(name);
  wchar_t* copy = static_cast<wchar_t*>(malloc((units + 1) * sizeof(wchar_t)));
  if (copy == NULL) {
    noting_failed = true;
    return;
  }
  wmemcpy(copy, name, units + 1);
  noted[noted_count++] = SealedFile{copy, units, size};
}

unsigned char* encode_seal(const unsigned char hash[payload_hash_size], const wchar_t* program,
                           size_t* size) {
  // A seal that misses a file would let a folder without it pass.
  if (noting_failed || noted_count > 0xFFFFFFFFu) return NULL;
  const size_t program_units = wcslen(program);
  if (program_units > cache_seal_max_program_units) return NULL;
  qsort(noted, noted_count, sizeof(SealedFile), compare_sealed);
  size_t total = cache_seal_header_size + 2 * program_units;
  for (size_t i = 0; i < noted_count; ++i) {
    if (noted[i].units > 0xFFFF) return NULL;
    total += cache_seal_file_header_size + 2 * noted[i].units;
  }
  unsigned char* bytes = static_cast<unsigned char*>(malloc(total));
  if (bytes == NULL) return NULL;
  memcpy(bytes, cache_seal_magic, sizeof cache_seal_magic);
  memcpy(bytes + sizeof cache_seal_magic, hash, payload_hash_size);
  unsigned char* at = bytes + cache_seal_program_offset;
  store_le16(at, (uint16_t)program_units);
  at += 2;
  for (size_t u = 0; u < program_units; ++u, at += 2) store_le16(at, (uint16_t)program[u]);
  store_le32(at, (uint32_t)noted_count);
  at += 4;
  for (size_t i = 0; i < noted_count; ++i) {
    store_le64(at, noted[i].size);
    store_le16(at + 8, (uint16_t)noted[i].units);
    at += cache_seal_file_header_size;
    for (size_t u = 0; u < noted[i].units; ++u, at += 2) store_le16(at, (uint16_t)noted[i].name[u]);
  }
  *size = total;
  return bytes;
}

namespace {

// The seal's file name as the file system calls take it.
struct WideSealName {
  wchar_t units[sizeof cache_seal_name / sizeof cache_seal_name[0]];
  WideSealName() {
    for (size_t i = 0; i < sizeof units / sizeof units[0]; ++i) units[i] = (wchar_t)cache_seal_name[i];
  }
};

}  // namespace

// The noted files are needed once: the parent then waits for its child,
// perhaps for hours.
static void forget_sealed_files() {
  for (size_t i = 0; i < noted_count; ++i) free(noted[i].name);
  free(noted);
  noted = NULL;
  noted_count = noted_capacity = 0;
  noting_failed = false;
}

bool write_seal(const unsigned char hash[payload_hash_size], const wchar_t* program) {
  size_t size = 0;
  unsigned char* bytes = encode_seal(hash, program, &size);
  forget_sealed_files();
  if (bytes == NULL) return false;
  WideSealName seal_name;
  uint32_t error = fs_error_none;
  fs_file file = fs_create_file_relative(target_dir_handle.load(), seal_name.units, &error);
  bool written = file != NULL;
  for (size_t at = 0; written && at < size;) {
    uint32_t piece = size - at < (1u << 30) ? (uint32_t)(size - at) : (1u << 30);
    written = fs_write(file, bytes + at, piece) == fs_error_none;
    at += piece;
  }
  if (file != NULL) fs_close(file);
  free(bytes);
  return written;
}

namespace {

// A seal read back: its files point into one block of wide names.
struct ReadSeal {
  SealedFile* files = NULL;
  size_t count = 0;
  wchar_t* names = NULL;
  bool* present = NULL;
  ~ReadSeal() {
    free(files);
    free(names);
    free(present);
  }
};

// Where the seal's file count lies, behind the program's units; 0 when
// the bytes are no seal of this form or too short to hold that much.
size_t file_count_offset(const unsigned char* bytes, size_t size) {
  if (size < cache_seal_header_size ||
      memcmp(bytes, cache_seal_magic, sizeof cache_seal_magic) != 0) {
    return 0;
  }
  size_t program_units = load_le16(bytes + cache_seal_program_offset);
  if (size - cache_seal_header_size < 2 * program_units) return 0;
  return cache_seal_program_offset + 2 + 2 * program_units;
}

// The seal's bytes into `seal`; false for anything malformed or another
// payload's.
bool decode_seal(const unsigned char* bytes, size_t size, const unsigned char* hash,
                 ReadSeal* seal) {
  const size_t count_at = file_count_offset(bytes, size);
  if (count_at == 0 || memcmp(bytes + sizeof cache_seal_magic, hash, payload_hash_size) != 0) {
    return false;
  }
  const size_t files_at = count_at + 4;
  size_t count = load_le32(bytes + count_at);
  // Every file takes its header at least: a count beyond that is damage.
  if (count > (size - files_at) / cache_seal_file_header_size) return false;
  size_t name_units = (size - files_at) / 2;
  seal->files = static_cast<SealedFile*>(malloc((count + 1) * sizeof(SealedFile)));
  seal->names = static_cast<wchar_t*>(malloc((name_units + count + 1) * sizeof(wchar_t)));
  seal->present = static_cast<bool*>(calloc(count + 1, sizeof(bool)));
  if (seal->files == NULL || seal->names == NULL || seal->present == NULL) return false;
  const unsigned char* at = bytes + files_at;
  const unsigned char* end = bytes + size;
  wchar_t* name = seal->names;
  for (size_t i = 0; i < count; ++i) {
    if ((size_t)(end - at) < cache_seal_file_header_size) return false;
    uint64_t file_size = load_le64(at);
    size_t units = load_le16(at + 8);
    at += cache_seal_file_header_size;
    if (units == 0 || (size_t)(end - at) < 2 * units) return false;
    for (size_t u = 0; u < units; ++u, at += 2) name[u] = (wchar_t)load_le16(at);
    name[units] = L'\0';
    // A name that could reach out of the folder was never written by a
    // launcher.
    if (name[0] == L'\\' || name[units - 1] == L'\\' || wcsstr(name, L"\\\\") != NULL) return false;
    seal->files[i] = SealedFile{name, units, file_size};
    name += units + 1;
  }
  if (at != end) return false;
  seal->count = count;
  // Written in this order; anything else cannot be searched.
  for (size_t i = 1; i < count; ++i) {
    if (compare_sealed(&seal->files[i - 1], &seal->files[i]) >= 0) return false;
  }
  return true;
}

// The folders on the way to the one being checked, each held open, so that
// the next folder in the seal's order opens only the levels it does not
// share with the one before (the order keeps a folder's subfolders close
// behind it). Each level is opened relative to the one above and entered
// only as a plain directory, never through a link.
class OpenFolders {
 public:
  ~OpenFolders() { close_to(0); }

  // Holds the folder `folder` (`units` long, backslash-separated) below
  // `root`; null when a level on the way is not a plain directory.
  fs_entry hold(fs_entry root, const wchar_t* folder, size_t units) {
    size_t shared = 0;
    while (shared < depth_) {
      size_t end = ends_[shared];
      if (end > units || (end < units && folder[end] != L'\\') || wmemcmp(folder, path_, end) != 0) {
        break;
      }
      ++shared;
    }
    close_to(shared);
    path_ = folder;
    wchar_t part[fs_entry_name_capacity];
    for (size_t start = depth_ == 0 ? 0 : ends_[depth_ - 1] + 1; start < units;) {
      size_t end = start;
      while (end < units && folder[end] != L'\\') ++end;
      if (depth_ == max_depth || end - start >= fs_entry_name_capacity) return NULL;
      wmemcpy(part, folder + start, end - start);
      part[end - start] = L'\0';
      uint32_t error = fs_error_none;
      fs_entry next =
          fs_open_relative(depth_ == 0 ? root : handles_[depth_ - 1], part, FsOpen::look, &error);
      FsEntryInfo info = {};
      if (next == NULL || fs_entry_info(next, &info) != fs_error_none ||
          (info.attributes & (fs_attribute_directory | fs_attribute_reparse_point)) !=
              fs_attribute_directory) {
        if (next != NULL) fs_close_entry(next);
        return NULL;
      }
      handles_[depth_] = next;
      ends_[depth_++] = end;
      start = end + 1;
    }
    return depth_ == 0 ? root : handles_[depth_ - 1];
  }

 private:
  void close_to(size_t depth) {
    while (depth_ > depth) fs_close_entry(handles_[--depth_]);
  }

  // A record name's levels: one unit and a backslash each at the least.
  static const size_t max_depth = record_name_capacity / 2;
  fs_entry handles_[max_depth];
  // Where each held level's name ends in path_.
  size_t ends_[max_depth];
  size_t depth_ = 0;
  const wchar_t* path_ = NULL;
};

// Whether the listing of `folder` shows every file of seal->files[first,
// last), at its size; those files share their folder and are in order.
bool folder_holds(fs_entry folder, ReadSeal* seal, size_t first, size_t last,
                  FsDirEntry* entries) {
  size_t skip = folder_length(seal->files[first]);
  if (skip > 0) ++skip;
  size_t found = 0;
  for (bool restart = true;; restart = false) {
    size_t count = 0;
    if (fs_read_dir(folder, restart, entries, &count) != fs_error_none) return false;
    if (count == 0) break;
    for (size_t e = 0; e < count; ++e) {
      if ((entries[e].attributes & (fs_attribute_directory | fs_attribute_reparse_point)) != 0) {
        continue;
      }
      size_t low = first, high = last;
      size_t units = wcslen(entries[e].name);
      while (low < high) {
        size_t middle = low + (high - low) / 2;
        const SealedFile& file = seal->files[middle];
        int order = compare_units(file.name + skip, file.units - skip, entries[e].name, units);
        if (order == 0) {
          if (file.size == entries[e].size && !seal->present[middle]) {
            seal->present[middle] = true;
            ++found;
          }
          break;
        }
        if (order < 0) {
          low = middle + 1;
        } else {
          high = middle;
        }
      }
    }
  }
  return found == last - first;
}

// The largest seal read: far beyond any payload's, but bounded.
const size_t max_seal_size = (size_t)256 << 20;

}  // namespace

bool read_sealed_program(fs_entry dir, wchar_t* program, size_t capacity) {
  WideSealName seal_name;
  const size_t head_size = cache_seal_header_size + 2 * cache_seal_max_program_units;
  unsigned char* head = static_cast<unsigned char*>(malloc(head_size));
  if (head == NULL) return false;
  size_t size = 0;
  uint32_t error = fs_read_file(dir, seal_name.units, head, head_size, &size);
  bool read = (error == fs_error_none || error == fs_error_file_too_large) &&
              file_count_offset(head, size) != 0;
  if (read) {
    size_t units = load_le16(head + cache_seal_program_offset);
    read = units > 0 && units < capacity;
    for (size_t u = 0; read && u < units; ++u) {
      program[u] = (wchar_t)load_le16(head + cache_seal_program_offset + 2 + 2 * u);
      read = program[u] != L'\0';
    }
    if (read) program[units] = L'\0';
  }
  free(head);
  return read;
}

bool folder_matches_seal(fs_entry dir, const unsigned char hash[payload_hash_size]) {
  WideSealName seal_name;
  unsigned char* bytes = NULL;
  size_t size = 0;
  uint32_t error = fs_error_file_too_large;
  for (size_t capacity = (size_t)1 << 20; error == fs_error_file_too_large && capacity <= max_seal_size;
       capacity *= 16) {
    free(bytes);
    bytes = static_cast<unsigned char*>(malloc(capacity));
    if (bytes == NULL) return false;
    error = fs_read_file(dir, seal_name.units, bytes, capacity, &size);
  }
  ReadSeal seal;
  bool matches = error == fs_error_none && decode_seal(bytes, size, hash, &seal);
  free(bytes);
  FsDirEntry* entries = static_cast<FsDirEntry*>(malloc(fs_dir_batch * sizeof(FsDirEntry)));
  if (entries == NULL) return false;
  OpenFolders folders;
  for (size_t first = 0; matches && first < seal.count;) {
    size_t last = first + 1;
    size_t folder = folder_length(seal.files[first]);
    while (last < seal.count && folder_length(seal.files[last]) == folder &&
           compare_units(seal.files[last].name, folder, seal.files[first].name, folder) == 0) {
      ++last;
    }
    fs_entry at = folders.hold(dir, seal.files[first].name, folder);
    matches = at != NULL && folder_holds(at, &seal, first, last, entries);
    first = last;
  }
  free(entries);
  return matches;
}
