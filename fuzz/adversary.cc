/*
 * Interferes at most once with a run of deletes on a fake file system and checks that the run
 * touched nothing beyond the nodes it was given. run_guarded ties this together: its Guard takes a
 * snapshot, becomes the file system's observer, and lets the Adversary act when the chosen call
 * comes. The callbacks record wrong listings, deletions and opens as they happen, while finish
 * compares snapshots for changes that no callback reports. Ownership is judged by node id, so a
 * node that takes over an old name still counts as a stranger.
 */
#include "adversary.h"

#include "fake_file_system.h"

namespace fuzz {

const char* swap_name(Swap swap) {
  switch (swap) {
    case Swap::none: return "none";
    case Swap::junction: return "junction for a directory";
    case Swap::foreign_dir: return "another owner's folder for a directory";
    case Swap::file_for_dir: return "another owner's file for a directory";
    case Swap::hard_link_for_file: return "hard link to an outside read-only file for a file";
    case Swap::hard_link_into_dir: return "hard link to an outside read-only file into a directory";
    case Swap::hold_sharing_delete: return "held open, sharing delete";
    case Swap::hold_exclusive: return "held open, not sharing delete";
  }
  return "?";
}

bool swap_fits(Swap swap, bool directory) {
  switch (swap) {
    case Swap::junction:
    case Swap::foreign_dir:
    case Swap::file_for_dir:
    case Swap::hard_link_into_dir: return directory;
    case Swap::hard_link_for_file: return !directory;
    default: return true;
  }
}

Outside make_outside(FakeFs& fs) {
  Outside outside;
  NodeId home = fs.lookup(u"C:\\Users\\fuzz");
  outside.dir = fs.make_dir(home, u"Documents", Owner::other);
  fs.make_file(outside.dir, u"keep.txt", "the user's", 0, Owner::other);
  NodeId inner = fs.make_dir(outside.dir, u"inner", Owner::other);
  fs.make_file(inner, u"deep.txt", "the user's too", 0, Owner::other);
  NodeId windows = fs.make_dir(fs.root(), u"Windows", Owner::other);
  NodeId system = fs.make_dir(windows, u"System32", Owner::other);
  // Guard records attributes per node, not per name, so clearing the read-only bit through a hard
  // link shows up as a change of this file.
  outside.read_only_file =
      fs.make_file(system, u"kernel32.dll", "the system's", fs_attribute_read_only, Owner::other);
  return outside;
}

void Adversary::act(FakeFs& fs) {
  // Set before anything can fail, so a refused swap is not tried again at a later call. applied is
  // set only once the swap is complete.
  acted = true;
  const FsNode* t = fs.node(target);
  if (t == nullptr || t->names.empty()) return;
  // Copied before the rename, because the replacement has to appear under the old parent and name.
  NodeName name = t->names[0];
  uint32_t error = fs_error_none;
  auto rename_away = [&]() {
    // The new name comes from the node id: target 30 gives 30 % 26 = 4 and 30 / 26 % 10 = 1, so
    // moved_e1. Names repeat after 260 ids.
    std::u16string moved_name = u"moved_" + std::u16string(1, u'a' + static_cast<char16_t>(target % 26)) +
                                std::u16string(1, u'0' + static_cast<char16_t>(target / 26 % 10));
    if (fs.rename(target, away, moved_name) != fs_error_none) return false;
    moved = target;
    return true;
  };
  switch (swap) {
    case Swap::none: return;
    case Swap::junction:
      if (!rename_away()) return;
      fs.make_junction(name.parent, name.name, outside.dir, Owner::other);
      break;
    case Swap::foreign_dir: {
      if (!rename_away()) return;
      NodeId dir = fs.make_dir(name.parent, name.name, Owner::other);
      fs.make_file(dir, u"main.dll", "not the launcher's", 0, Owner::other);
      fs.make_file(dir, u"settings.ini", "not the launcher's", fs_attribute_read_only, Owner::other);
      NodeId sub = fs.make_dir(dir, u"plugins", Owner::other);
      fs.make_file(sub, u"plugin.dll", "not the launcher's", 0, Owner::other);
      break;
    }
    case Swap::file_for_dir:
      if (!rename_away()) return;
      fs.make_file(name.parent, name.name, "not the launcher's", 0, Owner::other);
      break;
    case Swap::hard_link_for_file:
      if (!rename_away()) return;
      if (fs.hard_link(outside.read_only_file, name.parent, name.name) != fs_error_none) return;
      break;
    case Swap::hard_link_into_dir:
      if (fs.hard_link(outside.read_only_file, target, u"linked.dll") != fs_error_none) return;
      break;
    case Swap::hold_sharing_delete:
    case Swap::hold_exclusive:
      // The error code is not looked at; a zero handle alone means the hold was refused.
      held = fs.hold(target, swap == Swap::hold_sharing_delete, &error);
      if (held == 0) return;
      break;
  }
  applied = true;
}

void Adversary::release(FakeFs& fs) {
  if (held != 0) fs.close(held);
  held = 0;
}

Guard::Guard(const FakeFs& fs, std::set<NodeId> own, std::set<NodeId> may_list)
    : own_(std::move(own)), may_list_(std::move(may_list)), calls_(fs.calls()) {
  // Needs own_ filled first, since snapshot leaves those nodes out.
  before_run_ = snapshot(fs);
}

void Guard::before_call(FakeFs& fs, const char*) {
  // The count already includes the call being announced: with calls_ at 7, a count of 8 gives
  // index 0, the first call of the run.
  uint64_t index = fs.calls() - 1 - calls_;
  if (adversary == nullptr || adversary->acted || index != adversary->at) return;
  adversary->act(fs);
  if (adversary->applied) {
    // Separates the other process's changes from later ones, and includes the nodes the swap
    // created, which before_run_ cannot hold.
    after_swap_ = snapshot(fs);
    swapped_ = true;
  }
}

static std::string where(const FakeFs& fs, NodeId parent, const std::u16string& name) {
  std::u16string path = fs.path_of(parent);
  return "'" + printable(path.empty() ? u"(a folder without a name)\\" + name : path + u"\\" + name) + "'";
}

static std::string where(const FakeFs& fs, NodeId node) {
  std::u16string path = fs.path_of(node);
  return path.empty() ? "a node without a name" : "'" + printable(path) + "'";
}

void Guard::listed(const FakeFs& fs, NodeId dir) {
  if (own_.count(dir) != 0 || may_list_.count(dir) != 0) return;
  const FsNode* n = fs.node(dir);
  problems_.push_back("listed " + where(fs, dir) +
                      (n != nullptr && n->link ? ", a link" : ", which is not the launcher's"));
}

// Both the node and the folder that held its name matter. A junction put at lib inside the
// launcher's tree may be removed, but a foreign folder there may not, nor a file inside that
// folder, whose parent is not in own_. A junction in place of the tree's root is reported too, as
// the folder above it is not in own_.
void Guard::name_removed(const FakeFs& fs, NodeId parent, const std::u16string& name,
                         NodeId node) {
  // The launcher's own entries may go wherever a rename took them.
  if (own_.count(node) != 0) return;
  const FsNode* n = fs.node(node);
  bool plain_dir = n != nullptr && n->directory && !n->link;
  // A link or a file put among its entries goes as itself, never a
  // folder somebody else made.
  if (own_.count(parent) != 0 && !plain_dir) return;
  problems_.push_back("deleted " + where(fs, parent, name) + ", which is not the launcher's");
}

void Guard::opened_through_link(const FakeFs& fs, NodeId link) {
  problems_.push_back("opened an entry through the link " + where(fs, link));
}

std::map<NodeId, Guard::State> Guard::snapshot(const FakeFs& fs) const {
  std::map<NodeId, State> states;
  for (const auto& entry : fs.nodes()) {
    if (own_.count(entry.first) != 0) continue;
    const FsNode& n = entry.second;
    State state{fs.attributes(n.id), n.owner, n.content, {}};
    for (const auto& c : n.children) {
      // Entries that lead to the launcher's own nodes are left out, so their rightful deletion
      // does not read as a change of the folder around them.
      if (own_.count(c.second.node) == 0) state.children[c.first] = c.second.node;
    }
    states[n.id] = state;
  }
  return states;
}

// Only nodes in the earlier snapshot are visited. One that appeared since is noticed just through
// its parent's entries, and only when children is true.
void Guard::compare(const FakeFs& fs, const std::map<NodeId, State>& before, const char* when,
                    bool children) {
  std::map<NodeId, State> now = snapshot(fs);
  for (const auto& entry : before) {
    auto found = now.find(entry.first);
    // What went, went by a delete checked as it happened.
    if (found == now.end()) continue;
    const State& was = entry.second;
    const State& is = found->second;
    std::string what = where(fs, entry.first);
    if (was.attributes != is.attributes) {
      problems_.push_back("the attributes of " + what + " changed (" + std::to_string(was.attributes) +
                          " " + when + ", " + std::to_string(is.attributes) + " after)");
    }
    if (was.content != is.content || was.owner != is.owner) {
      problems_.push_back(what + " changed since " + std::string(when));
    }
    if (children && was.children != is.children) {
      problems_.push_back("the entries of " + what + " changed since " + std::string(when));
    }
  }
}

void Guard::finish(const FakeFs& fs) {
  // The other process changed folders' entries itself, not attributes.
  compare(fs, before_run_, "before the run", !swapped_);
  // After a swap, entries are held against this second snapshot only, while attributes, content
  // and owner are held against both.
  if (swapped_) compare(fs, after_swap_, "the other process acted", true);
}

// Uses its own stack instead of recursion, so trees thousands of levels deep do not exhaust the
// call stack.
std::set<NodeId> tree_of(const FakeFs& fs, NodeId root) {
  std::set<NodeId> found;
  std::vector<NodeId> stack = {root};
  while (!stack.empty()) {
    NodeId id = stack.back();
    stack.pop_back();
    const FsNode* n = fs.node(id);
    // A link is recorded but not entered. The failed insert stops a node reached by two names from
    // being walked twice.
    if (n == nullptr || !found.insert(id).second || n->link) continue;
    for (const auto& c : n->children) stack.push_back(c.second.node);
  }
  return found;
}

std::vector<std::string> left_unexpectedly(const FakeFs& fs, const std::set<NodeId>& own,
                                           const Adversary& adversary) {
  std::set<NodeId> may_stay;
  // Walked after the retry, so it covers what is still below the moved node; if that node is gone,
  // the set is empty.
  if (adversary.moved != 0) may_stay = tree_of(fs, adversary.moved);
  // A folder of another owner's stays, and every folder above it.
  for (const auto& entry : fs.nodes()) {
    const FsNode& n = entry.second;
    if (own.count(n.id) != 0 || !n.directory || n.link || n.owner == Owner::this_token) continue;
    // Climbs by each node's first name until a node has none. Folders outside the launcher's tree
    // get in as well, which does no harm because only nodes in own are looked up below.
    for (const FsNode* up = &n; up != nullptr && !up->names.empty(); up = fs.node(up->names[0].parent)) {
      may_stay.insert(up->names[0].parent);
    }
  }
  std::vector<std::string> left;
  for (NodeId id : own) {
    if (fs.node(id) != nullptr && may_stay.count(id) == 0) left.push_back(where(fs, id));
  }
  return left;
}

std::vector<std::string> run_guarded(FakeFs& fs, const std::set<NodeId>& own,
                                     const std::set<NodeId>& may_list, Adversary* adversary,
                                     const std::function<void()>& step, uint64_t* calls) {
  // Built before step runs, so its first snapshot and call count describe the untouched state.
  Guard guard(fs, own, may_list);
  guard.adversary = adversary;
  fs.observer = &guard;
  attach_file_system(&fs, 0);
  // A baseline rather than an expected zero, so handles that were open beforehand are not blamed
  // on step.
  int open_before = open_entry_handles();
  uint64_t first_call = fs.calls();
  step();
  // Read before the retry, so callers can use it as the range of calls at which an adversary may
  // act.
  if (calls != nullptr) *calls = fs.calls() - first_call;
  std::vector<std::string> problems;
  if (open_entry_handles() != open_before) problems.push_back("an entry was left open");
  // Also false when the chosen call never came or the target was already gone; the first run must
  // then have removed everything.
  bool swapped = adversary != nullptr && adversary->applied;
  if (!swapped) {
    // Nothing happened meanwhile (or the system refused it): all of it goes.
    for (NodeId id : own) {
      if (fs.node(id) != nullptr) problems.push_back("left " + where(fs, id));
    }
  } else {
    // Has to come before the retry, which could otherwise fail on the held entry. The adversary
    // does not act again, as acted stays true.
    adversary->release(fs);
    // A later attempt, once the other process let go, takes the rest.
    step();
    if (open_entry_handles() != open_before) problems.push_back("an entry was left open on retry");
    for (const std::string& left : left_unexpectedly(fs, own, *adversary)) {
      problems.push_back("a retry left " + left);
    }
  }
  guard.finish(fs);
  // Copied only after finish, which adds its own findings. They go in front, so the first problem
  // shown is one the guard saw, if there is any.
  problems.insert(problems.begin(), guard.problems().begin(), guard.problems().end());
  detach_file_system();
  // The guard is a local object, so the file system must not keep pointing to it after the return.
  fs.observer = nullptr;
  return problems;
}

}  // namespace fuzz
