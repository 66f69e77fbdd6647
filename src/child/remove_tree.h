// Deleting the unpack directory with everything in it, through the file
// system's plain calls only (so that it runs on the fuzzer's file system
// too). It never leaves the directory: a link inside (symbolic link,
// junction, mount point) is removed as the link and never entered, and a
// directory is entered only when, opened without following links, its
// final path still lies below the directory's own.
#ifndef VELDOR_CHILD_REMOVE_TREE_H
#define VELDOR_CHILD_REMOVE_TREE_H

#include <wchar.h>

// Deletes `root` (absolute, as target_dir) and everything below it, files
// first, read-only and hidden ones included, then each directory bottom-up;
// a `root` that is a file is deleted as one. True when nothing is left. An
// entry that cannot go (held open elsewhere, say) is passed over and the
// rest still goes; then it returns false, and a later call tries what is
// left. Entries that are already gone (another thread's walk) count as
// deleted.
bool remove_tree(const wchar_t* root);

#endif  // VELDOR_CHILD_REMOVE_TREE_H
