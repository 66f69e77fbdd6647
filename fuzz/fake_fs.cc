/*
 * Keeps a small drive C: in memory, so that file calls can be tested together with what another
 * process does between them. Nodes are held by id and a folder's entries map the folded name to a
 * node, so a path is first normalised and then walked entry by entry by resolve(), while the
 * relative calls start at the folder of an open handle. Opening a node checks its access and
 * sharing against the handles already open on it. A node stays while it has a name or an open
 * handle; remove_name() and close() between them drop it when the last of these goes. An observer,
 * when set, is told of certain steps and can change the tree in the middle of a run. Files opened
 * for writing also leave an event that keeps their path and content for later checks.
 */
#include "fake_fs.h"

#include <stdio.h>

#include "payload/windows_names.h"

namespace fuzz {

namespace {

// Invalid until normalise() reaches its end, so each early return there means an invalid path. The
// segments may then be partly filled and are not to be used.
struct Normalised {
  bool valid = false;
  bool trailing_separator = false;
  std::vector<std::u16string> segments;  // segments[0] is the drive, "C:"
};

bool is_separator(char16_t unit) { return unit == u'\\' || unit == u'/'; }

// Gives at least one part, and an empty one wherever two separators meet or the text ends in one:
// "C:\a\\b" becomes "C:", "a", "", "b". normalise() drops the empty ones.
std::vector<std::u16string> split(const std::u16string& text) {
  std::vector<std::u16string> parts(1);
  for (char16_t unit : text) {
    if (is_separator(unit)) {
      parts.emplace_back();
    } else {
      parts.back().push_back(unit);
    }
  }
  return parts;
}

// Win32 path normalisation of a drive-absolute path: '/' is a separator,
// runs of separators are one, "." goes, ".." takes the segment before it
// (never the drive), a single trailing period goes, and unless the path
// ends in a separator the last segment loses all trailing periods and
// spaces. Segments Windows cannot create (empty after trimming, longer
// than 255 units, reserved characters) make the path invalid.
Normalised normalise(const std::u16string& path) {
  // For example "C:/a//b/../c. " splits into "C:", "a", "", "b", "..", "c. "; the empty part is
  // skipped, ".." takes "b" away, and the last segment is trimmed to "c", which leaves C:, a, c.
  Normalised r;
  if (path.size() < 2 || path[1] != u':') return r;
  char16_t drive = path[0];
  if (!((drive >= u'A' && drive <= u'Z') || (drive >= u'a' && drive <= u'z'))) return r;
  r.trailing_separator = is_separator(path.back());
  std::vector<std::u16string> raw = split(path);
  if (raw[0].size() != 2) return r;  // "C:name" is relative to the drive's current directory
  r.segments.push_back(raw[0]);
  for (size_t i = 1; i < raw.size(); ++i) {
    std::u16string segment = raw[i];
    if (segment.empty() || segment == u".") continue;
    if (segment == u"..") {
      if (r.segments.size() > 1) r.segments.pop_back();
      continue;
    }
    // Only a lone period goes: "a." becomes "a", but "a.." and "..." stay as they are. As the last
    // segment "..." is then trimmed to nothing below, which makes the path invalid.
    if (segment.size() >= 2 && segment.back() == u'.' && segment[segment.size() - 2] != u'.')
      segment.pop_back();
    r.segments.push_back(segment);
  }
  if (!r.trailing_separator && r.segments.size() > 1) {
    std::u16string& last = r.segments.back();
    while (!last.empty() && windows_drops_trailing(last.back())) last.pop_back();
  }
  for (size_t i = 1; i < r.segments.size(); ++i) {
    // NTFS keeps at most 255 units in a name.
    if (r.segments[i].empty() || r.segments[i].size() > 255) return r;
    for (char16_t unit : r.segments[i]) {
      if (windows_forbidden_unit(unit)) return r;
    }
  }
  r.valid = true;
  return r;
}

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9 in their spellings, by the rule the
// launcher and the packer use.
bool is_device_name(const std::u16string& segment) {
  return windows_device_name(segment.data(), segment.size());
}

}  // namespace

// A slash is odd in itself, so by the time the loop runs only backslashes separate components. An
// empty name still gives one empty component to judge.
bool is_odd_name(const std::u16string& name) {
  if (name.find(u'/') != std::u16string::npos) return true;
  for (const std::u16string& segment : split(name)) {
    if (!windows_component_is_plain(segment.data(), segment.size())) return true;
  }
  return false;
}

// The switch has no default; a value outside the enumerators ends at "?".
const char* escape_name(Escape escape) {
  switch (escape) {
    case Escape::none: return "none";
    case Escape::not_below_target: return "does not begin with target_dir and a backslash";
    case Escape::parent_reference: return "has a '..' component";
    case Escape::device: return "names a device instead of a file";
    case Escape::resolves_outside: return "resolves outside target_dir";
  }
  return "?";
}

// NTFS compares names through its upcase table; ASCII is what matters here.
std::u16string fold(const std::u16string& name) {
  // The result is the key of a folder's children, so "Temp" and "TEMP" meet in one entry. Units
  // outside a-z stay as they are. Lookups and insertions must both fold, or an entry is missed.
  std::u16string folded = name;
  for (char16_t& unit : folded) {
    if (unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - u'a' + u'A');
  }
  return folded;
}

namespace {

// The bits a node stores. The directory and reparse point bits are left out because
// attributes_of() derives them from the node's kind, so a caller cannot turn a file into a folder
// by setting them.
const uint32_t settable_attributes =
    fs_attribute_read_only | fs_attribute_hidden | fs_attribute_system;

// The normal attribute is reported only when no other bit is set, as Windows does.
uint32_t attributes_of(const FsNode& node) {
  uint32_t attributes = node.attributes;
  if (node.directory) attributes |= fs_attribute_directory;
  if (node.link) attributes |= fs_attribute_reparse_point;
  return attributes == 0 ? fs_attribute_normal : attributes;
}

// The parent is part of the comparison, so two hard links with the same name in different folders
// count as two names.
bool same_name(const NodeName& a, const NodeName& b) {
  return a.parent == b.parent && fold(a.name) == fold(b.name);
}

}  // namespace

// Makes the drive and the folders above target_dir, but not target_dir itself. A path that is
// invalid, names only the drive or lies on another drive stops the process, as the other calls
// could not work with it.
FakeFs::FakeFs(const std::u16string& target_dir) : target_dir_(target_dir) {
  Normalised r = normalise(target_dir);
  if (!r.valid || r.segments.size() < 2 || fold(r.segments[0]) != u"C:") {
    fprintf(stderr, "fake file system: unusable target_dir '%s'\n", printable(target_dir).c_str());
    __builtin_trap();
  }
  target_segments_ = r.segments;
  // The drive is put in by hand, since add_node() needs an existing parent. It has no name, which
  // close() and path_of() have to allow for.
  FsNode drive;
  drive.directory = true;
  drive.owner = Owner::other;
  drive.id = next_id_++;
  nodes_[drive.id] = drive;
  // The folders above target_dir are the user's.
  NodeId parent = root();
  // The bound leaves out the last segment: for C:\a\b only "a" is made.
  for (size_t n = 1; n + 1 < r.segments.size(); ++n) {
    parent = make_dir(parent, r.segments[n], Owner::other);
  }
}

// Judges the text of a path before anything is made. The tests run from the literal to the
// resolved form and the first that fits wins: with target C:\t, "C:\t\a\..\b" is a
// parent_reference although it resolves to a place inside. The prefix is compared exactly, case
// included.
Escape FakeFs::escape(const std::u16string& path, bool opens_file) const {
  // The unpacker makes target_dir itself.
  if (!opens_file && path == target_dir_) return Escape::none;
  std::u16string prefix = target_dir_ + u"\\";
  if (path.compare(0, prefix.size(), prefix) != 0) return Escape::not_below_target;
  std::vector<std::u16string> parts = split(path.substr(prefix.size()));
  for (const std::u16string& part : parts) {
    if (part == u"..") return Escape::parent_reference;
  }
  // Only the last component of a file path is tested for a device name.
  if (opens_file && is_device_name(parts.back())) return Escape::device;
  Normalised r = normalise(path);
  // A path that does not normalise cannot be created by create_directory() or create_file(), so it
  // is not counted as an escape.
  if (r.valid) {
    if (r.segments.size() < target_segments_.size()) return Escape::resolves_outside;
    for (size_t i = 0; i < target_segments_.size(); ++i) {
      if (fold(r.segments[i]) != fold(target_segments_[i])) return Escape::resolves_outside;
    }
  }
  return Escape::none;
}

// Compares the normalised forms, so other spellings match too: with target C:\t, "c:/T/." gives c:
// and T, which fold to the same segments.
bool FakeFs::names_target(const std::u16string& path) const {
  Normalised r = normalise(path);
  if (!r.valid || r.segments.size() != target_segments_.size()) return false;
  for (size_t i = 0; i < r.segments.size(); ++i) {
    if (fold(r.segments[i]) != fold(target_segments_[i])) return false;
  }
  return true;
}

// The last segment is not followed, so a junction standing at target_dir's name counts as
// existing.
bool FakeFs::target_exists() const { return lookup(target_dir_) != 0; }

const FsNode* FakeFs::node(NodeId id) const {
  auto found = nodes_.find(id);
  return found == nodes_.end() ? nullptr : &found->second;
}

FsNode* FakeFs::node(NodeId id) {
  auto found = nodes_.find(id);
  return found == nodes_.end() ? nullptr : &found->second;
}

uint32_t FakeFs::attributes(NodeId id) const {
  const FsNode* n = node(id);
  return n == nullptr ? 0 : attributes_of(*n);
}

// Gives the entry itself, a link included, without following it. 0 means there is no such folder
// or no such entry.
NodeId FakeFs::child(NodeId dir, const std::u16string& name) const {
  const FsNode* d = node(dir);
  if (d == nullptr) return 0;
  auto found = d->children.find(fold(name));
  return found == d->children.end() ? 0 : found->second.node;
}

// Returns the node, or 0 with a reason. When only the last name is missing, the error is
// file_not_found and parent and last are already filled in, which tells the creating calls where
// to put the new node. A missing level above it gives path_not_found and leaves parent 0.
NodeId FakeFs::resolve(const std::u16string& path, bool follow_last, std::u16string* last,
                       NodeId* parent, uint32_t* error) const {
  *parent = 0;
  last->clear();
  Normalised r = normalise(path);
  if (!r.valid) {
    *error = fs_error_invalid_name;
    return 0;
  }
  if (fold(r.segments[0]) != u"C:") {
    *error = fs_error_path_not_found;
    return 0;
  }
  // The drive itself has no parent, so parent stays 0 and last stays empty.
  if (r.segments.size() == 1) {
    *error = fs_error_none;
    return root();
  }
  NodeId dir = root();
  // Links on the way are followed, as the system does.
  for (size_t i = 1; i + 1 < r.segments.size(); ++i) {
    NodeId next = child(dir, r.segments[i]);
    const FsNode* n = node(next);
    if (n != nullptr && n->link) n = node(n->link_target);
    if (n == nullptr || !n->directory) {
      *error = fs_error_path_not_found;
      return 0;
    }
    // The id is taken from n and not from next, since n may be a link's target by now: if "runs"
    // is a junction to "real_runs", the walk goes on inside "real_runs".
    dir = n->id;
  }
  *parent = dir;
  *last = r.segments.back();
  NodeId found = child(dir, *last);
  const FsNode* n = node(found);
  // Without follow_last a link at the end is returned as itself, so creating calls see its name as
  // taken. With it, a link whose target is gone ends as file_not_found below.
  if (n != nullptr && n->link && follow_last) found = n->link_target;
  *error = found == 0 || node(found) == nullptr ? fs_error_file_not_found : fs_error_none;
  return *error == fs_error_none ? found : 0;
}

NodeId FakeFs::lookup(const std::u16string& path) const {
  std::u16string last;
  NodeId parent = 0;
  uint32_t error = 0;
  return resolve(path, false, &last, &parent, &error);
}

// Climbs from the node to the drive and puts each name in front. A file with several hard links is
// reported under its first name. The result is empty when the node or a folder above it has lost
// its name, as an open but deleted entry has.
std::u16string FakeFs::path_of(NodeId id) const {
  std::u16string path;
  for (const FsNode* n = node(id); n != nullptr;) {
    if (n->id == root()) return u"C:" + path;
    if (n->names.empty()) return {};
    path = u"\\" + n->names[0].name + path;
    n = node(n->names[0].parent);
  }
  return {};
}

// A link is listed but not entered, so a junction to a folder above it cannot make the walk
// endless. A file with two hard links appears under both paths with the same node pointer.
std::map<std::u16string, const FsNode*> FakeFs::by_path() const {
  std::map<std::u16string, const FsNode*> found;
  std::vector<std::pair<std::u16string, NodeId>> stack = {{u"C:", root()}};
  while (!stack.empty()) {
    auto [path, id] = stack.back();
    stack.pop_back();
    const FsNode* n = node(id);
    found[path] = n;
    if (n->link) continue;
    for (const auto& c : n->children) stack.push_back({path + u"\\" + c.second.name, c.second.node});
  }
  return found;
}

// Returns 0 if the parent is missing, is no folder or is a link, or if the name is taken in any
// case. The entry keeps the spelling given while its key is folded. The parent's write time moves
// with the new entry.
NodeId FakeFs::add_node(NodeId parent, const std::u16string& name, FsNode made) {
  FsNode* p = node(parent);
  if (p == nullptr || !p->directory || p->link || p->children.count(fold(name)) != 0) return 0;
  made.id = next_id_++;
  made.creation_time = now;
  made.last_write_time = now;
  p->last_write_time = now;
  made.names.push_back({parent, name});
  p->children[fold(name)] = Child{name, made.id};
  nodes_[made.id] = made;
  return made.id;
}

bool FakeFs::still_open(NodeId id) const {
  for (const FsHandle& h : handles_) {
    if (h.open && h.node == id) return true;
  }
  return false;
}

// Takes away one name, not necessarily the node. The entry must still lead to this id, so an entry
// that another node has taken over stays.
void FakeFs::remove_name(NodeId id, const NodeName& name) {
  FsNode* n = node(id);
  FsNode* p = node(name.parent);
  if (n == nullptr || p == nullptr) return;
  auto entry = p->children.find(fold(name.name));
  if (entry == p->children.end() || entry->second.node != id) return;
  // Told before the entry is erased, so the observer can still look it up.
  if (observer != nullptr) observer->name_removed(*this, name.parent, entry->second.name, id);
  p->children.erase(entry);
  for (size_t i = 0; i < n->names.size(); ++i) {
    if (same_name(n->names[i], name)) {
      n->names.erase(n->names.begin() + static_cast<long>(i));
      break;
    }
  }
  // A file with another hard link lives on. A nameless node with open handles is kept for them,
  // and close() drops it with the last one.
  if (n->names.empty() && !still_open(id)) nodes_.erase(id);
}

// An existing entry of any kind, a junction too, refuses the call; links further up the path are
// followed. made is optional and is written only on success.
bool FakeFs::create_directory(const std::u16string& path, uint32_t* error, NodeId* made) {
  std::u16string last;
  NodeId parent = 0;
  NodeId existing = resolve(path, false, &last, &parent, error);
  if (existing != 0) {
    *error = fs_error_already_exists;
    return false;
  }
  if (*error != fs_error_file_not_found) {
    if (*error == fs_error_none) *error = fs_error_already_exists;
    return false;
  }
  if (is_device_name(last)) {
    *error = fs_error_invalid_name;
    return false;
  }
  FsNode dir;
  dir.directory = true;
  NodeId id = add_node(parent, last, dir);
  if (id == 0) {
    *error = fs_error_path_not_found;
    return false;
  }
  if (made != nullptr) *made = id;
  *error = fs_error_none;
  return true;
}

// Returns the index of the new event for write() and close_file(), or -1. A path ending in a
// separator is refused, and an existing entry is not opened or emptied.
long FakeFs::create_file(const std::u16string& path, uint32_t* error) {
  Normalised r = normalise(path);
  if (!r.valid || r.trailing_separator || r.segments.size() < 2) {
    *error = fs_error_invalid_name;
    return -1;
  }
  std::u16string last;
  NodeId parent = 0;
  NodeId id = resolve(path, false, &last, &parent, error);
  if (id != 0) {
    *error = fs_error_already_exists;
    return -1;
  }
  if (*error != fs_error_file_not_found) return -1;
  id = add_node(parent, last, FsNode{});
  if (id == 0) {
    *error = fs_error_path_not_found;
    return -1;
  }
  *error = fs_error_none;
  return open_for_writing(id, path);
}

// The event, its node and its handle sit at the same index in three lists, so they must be pushed
// together. While this handle is open it shares only writing, so an open that asks for read or
// delete access gets a sharing violation.
long FakeFs::open_for_writing(NodeId id, const std::u16string& path) {
  FsHandle writer;
  writer.node = id;
  writer.opened_as = node(id)->names.empty() ? NodeName{} : node(id)->names[0];
  writer.access = access_write;
  writer.share = access_write;
  writer.writes = true;
  handles_.push_back(writer);
  // Keeps both the path as asked for and the place the file really landed. They differ when a
  // junction lies on the way.
  events_.push_back(FileEvent{path, path_of(id), {}, {}});
  event_nodes_.push_back(id);
  // Read after the push above, the size of the table is the id of the handle just added, as ids
  // are index plus one.
  event_handles_.push_back(handles_.size());
  return static_cast<long>(events_.size() - 1);
}

// Gives the id of the folder behind the handle once the name has passed, or 0 with the error set.
// The name is checked before the link, so the observer hears only of names that could have been
// made.
NodeId FakeFs::relative_parent(HandleId parent, const std::u16string& name, uint32_t* error) {
  const FsHandle* p = handle(parent);
  const FsNode* dir = p == nullptr ? nullptr : node(p->node);
  if (dir == nullptr || !dir->directory) {
    *error = fs_error_path_not_found;
    return 0;
  }
  // The system takes a relative name as it is, no normalising: what
  // Windows cannot create is refused, as NTFS keeps at most 255 units.
  bool creatable = !name.empty() && name != u"." && name != u".." && name.size() <= 255;
  for (char16_t unit : name) {
    creatable = creatable && !windows_forbidden_unit(unit) && unit != u'/' && unit != u'\\';
  }
  if (!creatable) {
    *error = fs_error_invalid_name;
    return 0;
  }
  if (dir->link) {
    // Relative to the link itself, which holds nothing.
    if (observer != nullptr) observer->opened_through_link(*this, dir->id);
    *error = fs_error_path_not_found;
    return 0;
  }
  return dir->id;
}

// With only_new an existing entry is an error; without it an existing real folder is opened, while
// a link or a file at that name is refused. made is set before the open, so it can be true
// although the handle is 0, when how does not fit a folder.
HandleId FakeFs::make_dir_relative(HandleId parent, const std::u16string& name, bool only_new,
                                   FsOpen how, bool* made, uint32_t* error) {
  NodeId dir = relative_parent(parent, name, error);
  if (dir == 0) return 0;
  NodeId id = child(dir, name);
  *made = id == 0;
  if (id != 0 && only_new) {
    *error = fs_error_already_exists;
    return 0;
  } else if (id == 0) {
    // This node hides the out parameter of the same name, which has been set already.
    FsNode made;
    made.directory = true;
    // A folder made this way takes over private_access from its parent; create_directory() does
    // not do this.
    made.private_access = node(dir)->private_access;
    id = add_node(dir, name, made);
  } else if (node(id)->link || !node(id)->directory) {
    *error = fs_error_not_a_directory;
    return 0;
  }
  // The handle remembers the spelling stored in the folder, not the one asked for: opening "runs"
  // where "Runs" exists records "Runs".
  return open_node(id, NodeName{dir, node(dir)->children.at(fold(name)).name}, how,
                   Holder::launcher, error);
}

long FakeFs::create_file_relative(HandleId parent, const std::u16string& name, uint32_t* error) {
  NodeId dir = relative_parent(parent, name, error);
  if (dir == 0) return -1;
  if (child(dir, name) != 0) {
    *error = fs_error_already_exists;
    return -1;
  }
  // This cannot fail: relative_parent() has shown a real folder and the name was just found free.
  // open_for_writing() relies on it, as it uses the node unchecked.
  NodeId id = add_node(dir, name, FsNode{});
  *error = fs_error_none;
  return open_for_writing(id, path_of(dir) + u"\\" + name);
}

// The event gets the data even if the node is gone, so a check can still see what was written. The
// size of each call is kept separately from the joined content. An unknown event index throws.
void FakeFs::write(size_t event, const unsigned char* data, uint32_t size) {
  FileEvent& e = events_.at(event);
  e.content.append(reinterpret_cast<const char*>(data), size);
  e.writes.push_back(size);
  FsNode* n = node(event_nodes_.at(event));
  if (n != nullptr) n->content.append(reinterpret_cast<const char*>(data), size);
  bytes_written_ += size;
}

void FakeFs::close_file(size_t event) { close(event_handles_.at(event)); }

// The point at which the observer can act as another process, just before the named call does its
// work.
void FakeFs::enter(const char* call) {
  ++calls_;
  if (observer != nullptr) observer->before_call(*this, call);
}

// Sharing must agree both ways: the new access must be shared by each open handle, and each open
// handle's access by the new one. If a handle shares only read and write, a request for delete
// access fails the first half; if a handle holds delete access, a newcomer sharing only read and
// write fails the second. Who holds the handle makes no difference.
uint32_t FakeFs::sharing_allows(NodeId id, uint32_t access, uint32_t share) const {
  for (const FsHandle& h : handles_) {
    if (!h.open || h.node != id) continue;
    if ((access & ~h.share) != 0 || (h.access & ~share) != 0) return fs_error_sharing_violation;
  }
  return fs_error_none;
}

HandleId FakeFs::open_node(NodeId id, const NodeName& as, FsOpen how, Holder holder,
                           uint32_t* error) {
  const FsNode* n = node(id);
  if (n == nullptr) {
    *error = fs_error_file_not_found;
    return 0;
  }
  // Someone is deleting it: the system answers "delete pending", which
  // the launcher reads as gone.
  if (n->delete_pending) {
    *error = fs_error_file_not_found;
    return 0;
  }
  const uint32_t all = access_read | access_write | access_delete;
  FsHandle h;
  h.node = id;
  h.opened_as = as;
  h.holder = holder;
  switch (how) {
    // look shares delete, so the entry can still be renamed while it is open. keep does not, which
    // pins the name until the handle is closed.
    case FsOpen::look:
    case FsOpen::keep:
      h.access = access_read;
      h.share = how == FsOpen::look ? all : access_read | access_write;
      h.list = n->directory;
      h.attributes = how == FsOpen::keep;
      break;
    case FsOpen::walk:
    // Both hold delete access, so the folder can be removed or renamed through the handle.
    // walk_alone shares nothing: it fails if another handle is open on the folder, and later opens
    // fail while it lasts.
    case FsOpen::walk_alone:
      if (!n->directory) {
        *error = fs_error_not_a_directory;
        return 0;
      }
      h.access = access_read | access_delete;
      h.share = how == FsOpen::walk ? access_read | access_write : 0;
      h.list = true;
      h.attributes = true;
      break;
    case FsOpen::delete_on_close:
    case FsOpen::change:
      if (n->directory) {
        *error = fs_error_is_a_directory;
        return 0;
      }
      // The system refuses to delete a read-only file on close.
      if (how == FsOpen::delete_on_close && (n->attributes & fs_attribute_read_only) != 0) {
        *error = fs_error_access_denied;
        return 0;
      }
      h.access = access_delete;
      h.share = all;
      h.attributes = how == FsOpen::change;
      h.delete_on_close = how == FsOpen::delete_on_close;
      break;
  }
  *error = sharing_allows(id, h.access, h.share);
  if (*error != fs_error_none) return 0;
  // Closed handles stay in the table, so an id is not given out again and 0 is free to mean
  // failure.
  handles_.push_back(h);
  return handles_.size();
}

HandleId FakeFs::open_path(const std::u16string& path, FsOpen how, Holder holder,
                           uint32_t* error, bool follow_last) {
  std::u16string last;
  NodeId parent = 0;
  NodeId id = resolve(path, follow_last, &last, &parent, error);
  if (id == 0) return 0;
  NodeName as{parent, last};
  const FsNode* n = node(id);
  // Takes over the node's own spelling of the name. If a link was followed at the end, no name
  // matches and the handle keeps the link's name.
  for (const NodeName& name : n->names) {
    if (same_name(name, as)) as = name;
  }
  return open_node(id, as, how, holder, error);
}

HandleId FakeFs::open_relative(HandleId parent, const std::u16string& name, FsOpen how,
                               Holder holder, uint32_t* error) {
  const FsHandle* p = handle(parent);
  const FsNode* dir = p == nullptr ? nullptr : node(p->node);
  if (dir == nullptr || !dir->directory) {
    *error = fs_error_path_not_found;
    return 0;
  }
  if (name.empty() || name == u"." || name == u".." || name.find(u'\\') != std::u16string::npos ||
      name.find(u'/') != std::u16string::npos) {
    *error = fs_error_invalid_name;
    return 0;
  }
  // The error differs from that of relative_parent(): opening reports file_not_found, making
  // reports path_not_found.
  if (dir->link) {
    // Relative to the link itself, which holds nothing.
    if (observer != nullptr) observer->opened_through_link(*this, dir->id);
    *error = fs_error_file_not_found;
    return 0;
  }
  auto found = dir->children.find(fold(name));
  if (found == dir->children.end()) {
    *error = fs_error_file_not_found;
    return 0;
  }
  // The entry is opened as itself, so a junction found here gives a handle to the junction and not
  // to its target.
  return open_node(found->second.node, NodeName{dir->id, found->second.name}, how, holder, error);
}

// For a node that has just been made; the id must exist, as it is not checked. The reason for a
// failure is dropped and only 0 is returned.
HandleId FakeFs::open_made(NodeId id, FsOpen how) {
  uint32_t error = 0;
  const FsNode* n = node(id);
  return open_node(id, n->names.empty() ? NodeName{} : n->names[0], how, Holder::launcher, &error);
}

// A closed handle gives nullptr just like 0 or an id beyond the table, so closing twice does
// nothing.
FsHandle* FakeFs::handle(HandleId id) {
  if (id == 0 || id > handles_.size() || !handles_[id - 1].open) return nullptr;
  return &handles_[id - 1];
}

void FakeFs::close(HandleId id) {
  FsHandle* h = handle(id);
  if (h == nullptr) return;
  // Must come before still_open() below, or this handle would count itself and the entry would not
  // go.
  h->open = false;
  NodeId node_id = h->node;
  FsNode* n = node(node_id);
  if (n == nullptr) return;
  // Delete on close only marks the name here; it goes once the last handle is closed. If a
  // deletion is pending already, its name is kept.
  if (h->delete_on_close && !n->delete_pending) {
    for (const NodeName& name : n->names) {
      if (same_name(name, h->opened_as)) {
        n->delete_pending = true;
        n->pending_name = name;
      }
    }
  }
  if (still_open(node_id)) return;
  if (n->delete_pending) {
    // Cleared first because a file with a second hard link survives the loss of this name and must
    // be openable again.
    n->delete_pending = false;
    NodeName name = n->pending_name;
    remove_name(node_id, name);
  } else if (n->names.empty() && node_id != root()) {
    // Frees a node whose names went while it was open. The drive has no names either and must
    // stay.
    nodes_.erase(node_id);
  }
}

uint32_t FakeFs::info(HandleId id, FsEntryInfo* info) const {
  const FsHandle* h = id == 0 || id > handles_.size() ? nullptr : &handles_[id - 1];
  const FsNode* n = h == nullptr ? nullptr : node(h->node);
  if (n == nullptr) return fs_error_invalid_parameter;
  info->attributes = attributes_of(*n);
  info->link_count = static_cast<uint32_t>(n->names.size());
  info->creation_time = n->creation_time;
  info->last_write_time = n->last_write_time;
  return fs_error_none;
}

// Built on the node id, which is not used twice: a renamed folder keeps its identity, while a new
// folder at an old name has another one.
uint32_t FakeFs::identity(HandleId id, FsIdentity* identity) const {
  const FsHandle* h = id == 0 || id > handles_.size() ? nullptr : &handles_[id - 1];
  const FsNode* n = h == nullptr ? nullptr : node(h->node);
  if (n == nullptr) return fs_error_invalid_parameter;
  *identity = FsIdentity{0x5EED, n->id, 0};
  return fs_error_none;
}

// Turns "C:\Users\fuzz" into "\Device\HarddiskVolume3\Users\fuzz". Fails once the entry, or a
// folder above it, has no name any more.
bool FakeFs::final_name(HandleId id, std::u16string* name) const {
  const FsHandle* h = id == 0 || id > handles_.size() ? nullptr : &handles_[id - 1];
  const FsNode* n = h == nullptr ? nullptr : node(h->node);
  if (n == nullptr) return false;
  // A link is always opened as itself, and named so.
  std::u16string path = path_of(n->id);
  if (path.empty()) return false;
  // The drive's device name in place of "C:".
  *name = u"\\Device\\HarddiskVolume3" + path.substr(2);
  return true;
}

bool FakeFs::owned_by_this_token(HandleId id) const {
  const FsHandle* h = id == 0 || id > handles_.size() ? nullptr : &handles_[id - 1];
  const FsNode* n = h == nullptr ? nullptr : node(h->node);
  return n != nullptr && n->owner == Owner::this_token;
}

// Hands out up to dir_batch entries a call; success with no entries means the end. With a batch of
// 2 and entries A, B, C the calls give A and B, then C, then nothing.
uint32_t FakeFs::read_dir(HandleId id, bool restart, std::vector<Child>* entries) {
  entries->clear();
  FsHandle* h = handle(id);
  const FsNode* n = h == nullptr ? nullptr : node(h->node);
  if (n == nullptr || !h->list) return fs_error_access_denied;
  if (!n->directory) return fs_error_invalid_parameter;
  // Told before the iterator is taken, so an entry the observer adds or removes is seen by this
  // listing and leaves no stale iterator.
  if (observer != nullptr) observer->listed(*this, n->id);
  if (restart) h->listing_started = false;
  auto it = h->listing_started ? n->children.upper_bound(h->cursor) : n->children.begin();
  for (; it != n->children.end() && entries->size() < dir_batch; ++it) {
    entries->push_back(it->second);
    // The cursor is a key and not a position, so it still works when the entry it names is deleted
    // between two calls. An entry added before it is missed until a restart.
    h->cursor = it->first;
  }
  h->listing_started = true;
  return fs_error_none;
}

// Opens like any other reader, so a file still open for writing gives a sharing violation. Folders
// and links are refused, and content is then left untouched.
uint32_t FakeFs::read_file(HandleId dir, const std::u16string& name, std::string* content) {
  uint32_t error = 0;
  HandleId file = open_relative(dir, name, FsOpen::look, Holder::launcher, &error);
  if (file == 0) return error;
  const FsNode* n = node(handle(file)->node);
  if (n->directory) {
    error = fs_error_access_denied;
  } else {
    *content = n->content;
  }
  close(file);
  return error;
}

uint32_t FakeFs::rename_through(HandleId id, const std::u16string& path) {
  // Lets a test make the next renames fail: each call uses up one refusal and changes nothing.
  if (renames_refused > 0) {
    --renames_refused;
    return rename_refusal;
  }
  FsHandle* h = handle(id);
  FsNode* n = h == nullptr ? nullptr : node(h->node);
  if (n == nullptr || (h->access & access_delete) == 0) return fs_error_access_denied;
  if (n->names.empty() || n->delete_pending) return fs_error_file_not_found;
  std::u16string last;
  NodeId parent = 0;
  uint32_t error = 0;
  // The new name must be free. A change of case only is refused too, since the lookup finds the
  // entry itself.
  if (resolve(path, false, &last, &parent, &error) != 0) return fs_error_already_exists;
  if (parent == 0) return error != 0 ? error : fs_error_path_not_found;
  // The handle renamed through is left out of the check, as it may not share delete itself, which
  // a walk handle does not.
  for (const FsHandle& other : handles_) {
    if (&other != h && other.open && other.node == n->id && (other.share & access_delete) == 0) {
      return fs_error_sharing_violation;
    }
  }
  FsNode* p = node(parent);
  if (p == nullptr || !p->directory || p->link) return fs_error_path_not_found;
  if (p->children.count(fold(last)) != 0) return fs_error_already_exists;
  // Only the entry moves. What lies below a folder names its parent by id and so comes along
  // unchanged.
  NodeName old = n->names[0];
  node(old.parent)->children.erase(fold(old.name));
  p->children[fold(last)] = Child{last, n->id};
  n->names[0] = NodeName{parent, last};
  // Handles opened under the old name follow to the new one; otherwise a later deletion through
  // them would find no matching name.
  for (FsHandle& other : handles_) {
    if (other.node == n->id && same_name(other.opened_as, old)) other.opened_as = n->names[0];
  }
  return fs_error_none;
}

// The posix way takes the name at once and ignores the read-only attribute; the older way refuses
// read-only entries and leaves the name until the last handle closes. With posix_delete off the
// first is refused as an invalid parameter, so a caller can be tested on its fallback.
uint32_t FakeFs::mark_deleted(HandleId id, bool posix) {
  FsHandle* h = handle(id);
  FsNode* n = h == nullptr ? nullptr : node(h->node);
  if (n == nullptr || (h->access & access_delete) == 0) return fs_error_access_denied;
  if (posix && !posix_delete) return fs_error_invalid_parameter;
  if (n->directory && !n->children.empty()) return fs_error_dir_not_empty;
  if (!posix && (n->attributes & fs_attribute_read_only) != 0) return fs_error_access_denied;
  if (n->delete_pending) return fs_error_none;
  for (const NodeName& name : n->names) {
    if (!same_name(name, h->opened_as)) continue;
    if (posix) {
      // A copy, since remove_name() erases the very element that name refers to. The loop must be
      // left afterwards for the same reason. The node itself stays, as this handle is still open.
      NodeName gone = name;
      remove_name(n->id, gone);
    } else {
      n->delete_pending = true;
      n->pending_name = name;
    }
    return fs_error_none;
  }
  // Its name went already.
  return fs_error_none;
}

uint32_t FakeFs::set_attributes(HandleId id, uint32_t attributes) {
  FsHandle* h = handle(id);
  FsNode* n = h == nullptr ? nullptr : node(h->node);
  if (n == nullptr || !h->attributes) return fs_error_access_denied;
  // The observer gets the value as asked for, before the bits that cannot be set are masked off.
  if (observer != nullptr) observer->attributes_set(*this, n->id, attributes);
  n->attributes = attributes & settable_attributes;
  return fs_error_none;
}

uint32_t FakeFs::set_last_write_time(HandleId id, uint64_t time) {
  FsHandle* h = handle(id);
  FsNode* n = h == nullptr ? nullptr : node(h->node);
  if (n == nullptr || !h->attributes) return fs_error_access_denied;
  n->last_write_time = time;
  return fs_error_none;
}

// Counts what the launcher still holds open, so a test can find a leaked handle. Handles for
// writing files are left out.
int FakeFs::launcher_handles() const {
  int count = 0;
  for (const FsHandle& h : handles_) {
    if (h.open && h.holder == Holder::launcher && !h.writes) ++count;
  }
  return count;
}

// Another process renames through a handle of its own, which asks for
// delete access and shares everything: a handle that does not share delete
// refuses it. (NTFS also refuses to move a directory with open entries
// below it; not modelled, which only makes the other process stronger.)
uint32_t FakeFs::rename(NodeId id, NodeId parent, const std::u16string& name) {
  FsNode* n = node(id);
  FsNode* p = node(parent);
  if (n == nullptr || n->names.empty() || n->delete_pending) return fs_error_file_not_found;
  if (p == nullptr || !p->directory || p->link) return fs_error_path_not_found;
  // Asks as a handle with delete access would, without opening one: an entry under keep or walk is
  // refused, one under look alone can be moved.
  uint32_t error =
      sharing_allows(id, access_delete, access_read | access_write | access_delete);
  if (error != fs_error_none) return error;
  if (p->children.count(fold(name)) != 0) return fs_error_already_exists;
  NodeName old = n->names[0];
  node(old.parent)->children.erase(fold(old.name));
  p->children[fold(name)] = Child{name, id};
  n->names[0] = NodeName{parent, name};
  for (FsHandle& h : handles_) {
    if (h.node == id && same_name(h.opened_as, old)) h.opened_as = n->names[0];
  }
  return fs_error_none;
}

// This and the next two set up the tree directly: the name is taken as given, without normalising,
// and 0 is returned if it is taken or the parent is unfit.
NodeId FakeFs::make_dir(NodeId parent, const std::u16string& name, Owner owner) {
  FsNode dir;
  dir.directory = true;
  dir.owner = owner;
  return add_node(parent, name, dir);
}

NodeId FakeFs::make_file(NodeId parent, const std::u16string& name, const std::string& content,
                         uint32_t attributes, Owner owner) {
  FsNode file;
  file.content = content;
  file.attributes = attributes & settable_attributes;
  file.owner = owner;
  return add_node(parent, name, file);
}

NodeId FakeFs::make_junction(NodeId parent, const std::u16string& name, NodeId target,
                             Owner owner) {
  FsNode link;
  // A junction is a folder with the reparse point attribute on top. Its target is kept by id, so
  // it still leads there after the target is renamed.
  link.directory = true;
  link.link = true;
  link.link_target = target;
  link.owner = owner;
  return add_node(parent, name, link);
}

// Both entries lead to one node, so content and attributes are shared and the link count grows by
// one. Folders are refused.
uint32_t FakeFs::hard_link(NodeId file, NodeId parent, const std::u16string& name) {
  FsNode* n = node(file);
  FsNode* p = node(parent);
  if (n == nullptr || n->directory || n->names.empty()) return fs_error_file_not_found;
  if (p == nullptr || !p->directory || p->link) return fs_error_path_not_found;
  if (p->children.count(fold(name)) != 0) return fs_error_already_exists;
  p->children[fold(name)] = Child{name, file};
  n->names.push_back(NodeName{parent, name});
  return fs_error_none;
}

// Plays another process that has the entry open. Without share_delete it blocks renaming and
// deleting until the handle is closed. It is not counted by launcher_handles().
HandleId FakeFs::hold(NodeId id, bool share_delete, uint32_t* error) {
  const FsNode* n = node(id);
  if (n == nullptr || n->names.empty()) {
    *error = fs_error_file_not_found;
    return 0;
  }
  return open_node(id, n->names[0], share_delete ? FsOpen::look : FsOpen::keep, Holder::other,
                   error);
}

std::string printable(const std::u16string& text) {
  std::string out;
  for (char16_t unit : text) {
    if (unit >= 0x20 && unit < 0x7F) {
      out.push_back(static_cast<char>(unit));
    } else {
      char buffer[8];
      snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(unit));
      out += buffer;
    }
  }
  return out;
}

}  // namespace fuzz
