// Deleting a directory with everything in it through handles only, so that
// nobody can steer the elevated launcher's deletes elsewhere: every entry is
// opened relative to its parent's handle without following links, checked
// through its own handle and deleted through it. A link (symbolic link,
// junction, mount point) goes as the link and is never entered; a directory
// is entered only when its handle says it is a plain directory this token
// owns. Directories being walked are held so that nobody can rename them.
// Runs on the file system's plain calls only, so on the fuzzer's too.
#ifndef VELDOR_DELETION_REMOVE_TREE_H
#define VELDOR_DELETION_REMOVE_TREE_H

#include "system/file_system.h"

// Asked between batches of a walk whether to give up (a deadline passed,
// the application ended); null never gives up.
struct WalkStop {
  bool (*should_stop)(void* context);
  void* context;
};

enum class Removal {
  removed,      // nothing is left, `root` included
  left_behind,  // an entry could not go (held open elsewhere, say); the
                // rest went, and another walk may try again
  stopped,      // given up when asked to
};

// Deletes everything below `root`, an open directory (FsOpen::walk or
// FsOpen::walk_alone), and then `root` itself, which goes when the caller
// closes it. Entries already gone count as deleted. Its state is its own,
// so walks may run on several threads at once; it needs memory in
// proportion to the depth and to the subdirectories waiting at each level,
// and time in proportion to the entries.
Removal remove_tree_through(fs_entry root, const WalkStop* stop);

// Whether two of the system's names (fs_entry_name) name the same place:
// the system may spell a folder on the way as it was first opened, so case
// does not count.
bool same_system_name(const wchar_t* a, const wchar_t* b);

// Opens the directory at `path` (without following a link, holding it
// against renames) and removes it as remove_tree_through does when it is
// the directory of `identity`; another one under that name is left alone.
// left_behind when something may go on a later call: an entry that could
// not go, the directory out of reach for now (held elsewhere), or still
// there after its deletion (someone else still had it open).
Removal remove_dir_of_identity(const wchar_t* path, const FsIdentity& identity);

#endif  // VELDOR_DELETION_REMOVE_TREE_H
