// Another process of the user's, acting on the fake file system while the
// launcher deletes (Adversary), and the watch over what the launcher's
// deletes reach (Guard). The payload fuzzer and adversary_test.cc share
// them.
#ifndef VELDOR_FUZZ_ADVERSARY_H
#define VELDOR_FUZZ_ADVERSARY_H

#include <stdint.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "deletion/remove_tree.h"
#include "fake_fs.h"

namespace fuzz {

// What the other process does to its target entry.
enum class Swap {
  none,
  // A directory renamed away, and at its name a junction to a folder
  // outside.
  junction,
  // A directory renamed away, and at its name a folder of another owner
  // full of files that are not the launcher's.
  foreign_dir,
  // A directory renamed away, and a file of another owner at its name.
  file_for_dir,
  // A file renamed away, and at its name a hard link to a read-only file
  // outside.
  hard_link_for_file,
  // A hard link to that read-only file put into a directory.
  hard_link_into_dir,
  // The entry held open, sharing delete or not.
  hold_sharing_delete,
  hold_exclusive,
};
const Swap all_swaps[] = {Swap::junction,           Swap::foreign_dir,
                          Swap::file_for_dir,       Swap::hard_link_for_file,
                          Swap::hard_link_into_dir, Swap::hold_sharing_delete,
                          Swap::hold_exclusive};
const char* swap_name(Swap swap);
// Whether the swap is done to a directory, to a file, or to either.
bool swap_fits(Swap swap, bool directory);

// What lies outside every folder the launcher deletes: a folder of the
// user's with files and a subfolder (a junction's target), and a read-only
// system file (a hard link's).
struct Outside {
  NodeId dir = 0;
  NodeId read_only_file = 0;
};
Outside make_outside(FakeFs& fs);

struct Adversary {
  Swap swap = Swap::none;
  NodeId target = 0;
  // The launcher's call, counted from 0, before whose answer it acts.
  uint64_t at = 0;
  Outside outside;
  // Where what it renames goes (a folder of its own beside the launcher's).
  NodeId away = 0;

  bool acted = false;
  // It did what it meant to; otherwise the system refused (sharing) or
  // the target was gone.
  bool applied = false;
  // What it renamed away, and the handle it holds.
  NodeId moved = 0;
  HandleId held = 0;

  void act(FakeFs& fs);
  // Lets go of what it holds.
  void release(FakeFs& fs);
};

// Watches the launcher's calls: what it lists, deletes and changes must
// belong to `own`, the folders being deleted (their every node before the
// run); `may_list` are folders it may list besides (the swept folder). At
// the end nothing else may have changed. Problems are collected, not
// thrown: the walk's own memory must be freed.
class Guard : public FsObserver {
 public:
  Guard(const FakeFs& fs, std::set<NodeId> own, std::set<NodeId> may_list);

  Adversary* adversary = nullptr;

  void before_call(FakeFs& fs, const char* call) override;
  void listed(const FakeFs& fs, NodeId dir) override;
  void name_removed(const FakeFs& fs, NodeId parent, const std::u16string& name,
                    NodeId node) override;
  void opened_through_link(const FakeFs& fs, NodeId link) override;

  // Compares everything that is not the launcher's with what it was before
  // the run and right after the other process acted.
  void finish(const FakeFs& fs);

  uint64_t calls() const { return calls_; }
  const std::vector<std::string>& problems() const { return problems_; }

 private:
  struct State {
    uint32_t attributes;
    Owner owner;
    std::string content;
    // By folded name; the launcher's own entries left out.
    std::map<std::u16string, NodeId> children;
  };
  std::map<NodeId, State> snapshot(const FakeFs& fs) const;
  void compare(const FakeFs& fs, const std::map<NodeId, State>& before, const char* when,
               bool children);

  std::set<NodeId> own_;
  std::set<NodeId> may_list_;
  uint64_t calls_ = 0;
  std::map<NodeId, State> before_run_;
  std::map<NodeId, State> after_swap_;
  bool swapped_ = false;
  std::vector<std::string> problems_;
};

// Every node below `root` and `root` itself, links not followed.
std::set<NodeId> tree_of(const FakeFs& fs, NodeId root);

// The launcher's nodes left after a retry where they may stay: what the
// other process renamed away (and what it holds), and folders that still
// hold a folder of another owner. Empty when nothing else is left.
std::vector<std::string> left_unexpectedly(const FakeFs& fs, const std::set<NodeId>& own,
                                           const Adversary& adversary);

// Runs `step`, the launcher's calls, on `fs` with a Guard watching and
// `adversary` (may be null) acting at its call. When the other process did
// what it meant to, it then lets go and `step` runs again, as a later
// attempt would; else everything in `own` must be gone after the first.
// The calls of the first run go to `*calls`. Returns what went wrong.
std::vector<std::string> run_guarded(FakeFs& fs, const std::set<NodeId>& own,
                                     const std::set<NodeId>& may_list, Adversary* adversary,
                                     const std::function<void()>& step, uint64_t* calls);

}  // namespace fuzz

#endif  // VELDOR_FUZZ_ADVERSARY_H
