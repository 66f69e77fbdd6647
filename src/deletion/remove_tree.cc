#include "deletion/remove_tree.h"

#include <stdlib.h>
#include <string.h>
#include <wctype.h>

namespace {

bool gone(uint32_t error) {
  return error == fs_error_file_not_found || error == fs_error_path_not_found;
}

bool is_plain_dir(uint32_t attributes) {
  return (attributes & (fs_attribute_directory | fs_attribute_reparse_point)) ==
         fs_attribute_directory;
}

// The attributes the system lets a handle set: neither the directory nor
// the link bit, and "normal" for none.
uint32_t settable(uint32_t attributes) {
  uint32_t kept = attributes & ~(fs_attribute_directory | fs_attribute_reparse_point);
  return kept == 0 ? fs_attribute_normal : kept;
}

// Deletes the open entry through its handle; it goes when the handle is
// closed. Where the system has the newer disposition, the read-only
// attribute is ignored and never touched. Where it has not, a read-only
// entry is made writable through this handle first, and a file that lives
// on under another name gets its attributes back: they are the file's, not
// this name's.
// `*posix_missing` is set once the system has refused the newer disposition,
// which it then is not asked for again.
uint32_t delete_through(fs_entry entry, const FsEntryInfo& info, bool* posix_missing) {
  uint32_t error = fs_error_invalid_parameter;
  if (!*posix_missing) {
    error = fs_mark_deleted(entry, true);
    if (error != fs_error_invalid_parameter && error != fs_error_not_supported) return error;
    *posix_missing = true;
  }
  error = fs_mark_deleted(entry, false);
  if (error == fs_error_none || (info.attributes & fs_attribute_read_only) == 0) return error;
  if (fs_set_entry_attributes(entry, settable(info.attributes & ~fs_attribute_read_only)) !=
      fs_error_none) {
    return error;
  }
  error = fs_mark_deleted(entry, false);
  if (error != fs_error_none || info.link_count > 1) {
    fs_set_entry_attributes(entry, settable(info.attributes));
  }
  return error;
}

// One directory being walked: its handle (held, so nobody renames it), what
// it is, and where its subdirectories' names begin on the walk's stack of
// names still to visit.
struct Level {
  fs_entry dir;
  FsEntryInfo info;
  size_t names_start;
  bool listed;
  bool failed;
};

// Everything one walk keeps, so that walks on several threads never meet.
struct Walk {
  const WalkStop* stop;
  FsDirEntry* batch;
  Level* levels;
  size_t depth;
  size_t level_capacity;
  // Names of subdirectories still to visit, each ending in a zero, one run
  // per level.
  wchar_t* names;
  size_t names_used;
  size_t names_capacity;
  bool posix_missing;
  // The system's name of the directory being walked, grown and cut by one
  // name per level, and the name an entry opened below it turns out to
  // have: an entry is entered only when the two agree, which a link that
  // the system followed despite being told not to (Wine does) fails.
  wchar_t* expected_name;
  wchar_t* found_name;
};

bool asked_to_stop(const Walk& walk) {
  return walk.stop != NULL && walk.stop->should_stop(walk.stop->context);
}

// Grows `*buffer` to hold at least `needed` items of `size` bytes.
bool reserve(void** buffer, size_t* capacity, size_t needed, size_t size) {
  if (needed <= *capacity) return true;
  size_t grown = *capacity < 16 ? 16 : *capacity * 2;
  if (grown < needed) grown = needed;
  void* larger = realloc(*buffer, grown * size);
  if (larger == NULL) return false;
  *buffer = larger;
  *capacity = grown;
  return true;
}

bool push_name(Walk* walk, const wchar_t* name) {
  size_t length = wcslen(name) + 1;
  if (!reserve(reinterpret_cast<void**>(&walk->names), &walk->names_capacity,
               walk->names_used + length, sizeof(wchar_t))) {
    return false;
  }
  wmemcpy(walk->names + walk->names_used, name, length);
  walk->names_used += length;
  return true;
}

// Takes the last name off the stack into `name`.
void pop_name(Walk* walk, wchar_t* name) {
  size_t end = walk->names_used - 1;
  size_t start = end;
  while (start > 0 && walk->names[start - 1] != L'\0') --start;
  wmemcpy(name, walk->names + start, end - start + 1);
  walk->names_used = start;
}

bool push_level(Walk* walk, fs_entry dir, const FsEntryInfo& info) {
  if (!reserve(reinterpret_cast<void**>(&walk->levels), &walk->level_capacity, walk->depth + 1,
               sizeof(Level))) {
    return false;
  }
  walk->levels[walk->depth++] = Level{dir, info, walk->names_used, false, false};
  return true;
}

// Appends a backslash and `name` to the walk's expected name; false when
// that is longer than any name the system gives.
bool expect_below(Walk* walk, const wchar_t* name) {
  size_t length = wcslen(walk->expected_name);
  size_t name_length = wcslen(name);
  if (length + 1 + name_length >= fs_name_capacity) return false;
  walk->expected_name[length] = L'\\';
  wmemcpy(walk->expected_name + length + 1, name, name_length + 1);
  return true;
}

void expect_above(Walk* walk) {
  wchar_t* last = wcsrchr(walk->expected_name, L'\\');
  if (last != NULL) *last = L'\0';
}

// Whether `entry`, opened as `name` below the directory being walked, is
// that directory's entry and not what a link there points at. Case aside:
// the system may spell a folder on the way as it was first opened.
bool is_where_expected(Walk* walk, fs_entry entry) {
  return fs_entry_name(entry, walk->found_name, fs_name_capacity) == fs_error_none &&
         same_system_name(walk->found_name, walk->expected_name);
}

enum class Deleted { yes, no, is_directory };

// Where the system follows a file link that is opened as itself (Wine), a
// file is first opened to be changed and deleted only when its system name
// is `name`'s below the directory being walked: never what a link there
// points at.
Deleted delete_file_where_expected(Walk* walk, fs_entry dir, const wchar_t* name) {
  uint32_t error = fs_error_none;
  fs_entry entry = fs_open_relative(dir, name, FsOpen::change, &error);
  if (entry == NULL) {
    if (gone(error)) return Deleted::yes;
    return error == fs_error_is_a_directory ? Deleted::is_directory : Deleted::no;
  }
  bool expected = expect_below(walk, name);
  if (expected) {
    expected = is_where_expected(walk, entry);
    expect_above(walk);
  }
  FsEntryInfo info = {};
  bool deleted = expected && fs_entry_info(entry, &info) == fs_error_none &&
                 delete_through(entry, info, &walk->posix_missing) == fs_error_none;
  fs_close_entry(entry);
  return deleted ? Deleted::yes : Deleted::no;
}

// Deletes `name`, an entry of `dir` (the directory being walked) that is no
// directory: opened for deletion on close, or, when that is refused
// (read-only), opened to be changed and deleted through its handle.
Deleted delete_non_directory(Walk* walk, fs_entry dir, const wchar_t* name) {
  if (fs_follows_file_links()) return delete_file_where_expected(walk, dir, name);
  uint32_t error = fs_error_none;
  fs_entry entry = fs_open_relative(dir, name, FsOpen::delete_on_close, &error);
  if (entry != NULL) {
    fs_close_entry(entry);
    return Deleted::yes;
  }
  if (gone(error)) return Deleted::yes;
  if (error == fs_error_is_a_directory) return Deleted::is_directory;
  entry = fs_open_relative(dir, name, FsOpen::change, &error);
  if (entry == NULL) {
    if (gone(error)) return Deleted::yes;
    return error == fs_error_is_a_directory ? Deleted::is_directory : Deleted::no;
  }
  FsEntryInfo info = {};
  bool deleted =
      fs_entry_info(entry, &info) == fs_error_none &&
      delete_through(entry, info, &walk->posix_missing) == fs_error_none;
  fs_close_entry(entry);
  return deleted ? Deleted::yes : Deleted::no;
}

// Lists `level` to its end: every entry that is no directory is deleted at
// once, each directory's name is kept to be visited afterwards. Between
// batches the walk may be asked to stop.
bool list_level(Walk* walk, Level* level) {
  for (bool restart = true;; restart = false) {
    if (asked_to_stop(*walk)) return false;
    size_t count = 0;
    if (fs_read_dir(level->dir, restart, walk->batch, &count) != fs_error_none) {
      level->failed = true;
      return true;
    }
    if (count == 0) return true;
    for (size_t i = 0; i < count; ++i) {
      const FsDirEntry& entry = walk->batch[i];
      bool directory = (entry.attributes & fs_attribute_directory) != 0;
      if (!directory) {
        Deleted deleted = delete_non_directory(walk, level->dir, entry.name);
        if (deleted == Deleted::yes) continue;
        if (deleted == Deleted::no) {
          level->failed = true;
          continue;
        }
      }
      if (!push_name(walk, entry.name)) level->failed = true;
    }
  }
}

// Visits `name`, a subdirectory of `parent`: a plain directory of this
// token's becomes the next level (true); a link goes as itself; whatever
// else is there is left alone.
bool enter(Walk* walk, Level* parent, const wchar_t* name) {
  uint32_t error = fs_error_none;
  fs_entry dir = fs_open_relative(parent->dir, name, FsOpen::walk, &error);
  if (dir == NULL) {
    if (gone(error)) return false;
    // No longer a directory: a file put in its place, which goes as one.
    if (error == fs_error_not_a_directory) {
      expect_above(walk);
      Deleted deleted = delete_non_directory(walk, parent->dir, name);
      expect_below(walk, name);
      if (deleted == Deleted::yes) return false;
    }
    parent->failed = true;
    return false;
  }
  FsEntryInfo info = {};
  if (fs_entry_info(dir, &info) != fs_error_none || !is_where_expected(walk, dir)) {
    parent->failed = true;
  } else if (!is_plain_dir(info.attributes)) {
    if ((info.attributes & fs_attribute_reparse_point) == 0 ||
        delete_through(dir, info, &walk->posix_missing) != fs_error_none) {
      parent->failed = true;
    }
  } else if (fs_owned_by_this_token(dir) && push_level(walk, dir, info)) {
    return true;
  } else {
    // Not made by this token: nobody entitled to the folder put it here.
    parent->failed = true;
  }
  fs_close_entry(dir);
  return false;
}

void visit(Walk* walk, Level* parent, const wchar_t* name) {
  if (!expect_below(walk, name)) {
    parent->failed = true;
    return;
  }
  if (!enter(walk, parent, name)) expect_above(walk);
}

// Closes every level the walk opened (all but the root).
void close_levels(Walk* walk) {
  for (size_t i = 1; i < walk->depth; ++i) fs_close_entry(walk->levels[i].dir);
  walk->depth = 0;
}

Removal run_walk(Walk* walk, fs_entry root) {
  FsEntryInfo info = {};
  if (fs_entry_info(root, &info) != fs_error_none) return Removal::left_behind;
  if (!is_plain_dir(info.attributes)) {
    // A link in the directory's place goes as the link.
    return delete_through(root, info, &walk->posix_missing) == fs_error_none ? Removal::removed
                                                                               : Removal::left_behind;
  }
  if (fs_entry_name(root, walk->expected_name, fs_name_capacity) != fs_error_none ||
      !push_level(walk, root, info)) {
    return Removal::left_behind;
  }
  for (;;) {
    Level* level = &walk->levels[walk->depth - 1];
    if (!level->listed) {
      if (!list_level(walk, level)) {
        close_levels(walk);
        return Removal::stopped;
      }
      level->listed = true;
    }
    if (walk->names_used > level->names_start) {
      wchar_t name[fs_entry_name_capacity];
      pop_name(walk, name);
      visit(walk, level, name);
      continue;
    }
    // Emptied: the directory goes through its own handle.
    bool failed = level->failed ||
                  delete_through(level->dir, level->info, &walk->posix_missing) != fs_error_none;
    if (walk->depth == 1) {
      walk->depth = 0;
      return failed ? Removal::left_behind : Removal::removed;
    }
    fs_close_entry(level->dir);
    --walk->depth;
    expect_above(walk);
    if (failed) walk->levels[walk->depth - 1].failed = true;
  }
}

}  // namespace

bool same_system_name(const wchar_t* a, const wchar_t* b) {
  for (; *a != L'\0' && towlower(*a) == towlower(*b); ++a, ++b) {
  }
  return *a == L'\0' && *b == L'\0';
}

// Whether the directory at `path` is the one of `identity`.
static bool is_dir_of_identity(fs_entry dir, const FsIdentity& identity) {
  FsIdentity found = {};
  return fs_entry_identity(dir, &found) == fs_error_none && same_identity(found, identity);
}

Removal remove_dir_of_identity(const wchar_t* path, const FsIdentity& identity) {
  uint32_t error = fs_error_none;
  fs_entry root = fs_open(path, FsOpen::walk, &error);
  // Not there (any more), or held or otherwise out of reach for now.
  if (root == NULL) return gone(error) ? Removal::removed : Removal::left_behind;
  Removal removal = Removal::removed;
  if (is_dir_of_identity(root, identity)) removal = remove_tree_through(root, NULL);
  fs_close_entry(root);
  if (removal != Removal::removed) return removal;
  // A deletion completes when the last handle closes: one that someone
  // else still had open (a process that is just ending) keeps the folder.
  fs_entry left = fs_open(path, FsOpen::look, &error);
  if (left == NULL) return Removal::removed;
  removal = is_dir_of_identity(left, identity) ? Removal::left_behind : Removal::removed;
  fs_close_entry(left);
  return removal;
}

Removal remove_tree_through(fs_entry root, const WalkStop* stop) {
  Walk walk = {};
  walk.stop = stop;
  walk.batch = static_cast<FsDirEntry*>(malloc(fs_dir_batch * sizeof(FsDirEntry)));
  walk.expected_name = static_cast<wchar_t*>(malloc(fs_name_capacity * sizeof(wchar_t)));
  walk.found_name = static_cast<wchar_t*>(malloc(fs_name_capacity * sizeof(wchar_t)));
  bool ready = walk.batch != NULL && walk.expected_name != NULL && walk.found_name != NULL;
  Removal removal = ready ? run_walk(&walk, root) : Removal::left_behind;
  free(walk.batch);
  free(walk.expected_name);
  free(walk.found_name);
  free(walk.levels);
  free(walk.names);
  return removal;
}
