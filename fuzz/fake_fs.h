// An in-memory stand-in for the part of a Windows volume the launcher
// touches. Nodes have ids (the file id), directories map names to nodes
// (looked up regardless of case, kept as given), and open handles point at
// nodes, so a renamed directory takes its handles along. Handles carry
// Windows' access and sharing: a rename or an open that an existing
// handle's sharing forbids fails as it would there. Paths given by the
// caller are resolved as Win32 does before they reach a file system
// (forward slashes, runs of separators, "." and "..", trailing dots and
// spaces, device names), so that the fuzz target can tell where a real run
// would have written.
//
// Two kinds of callers: the launcher, through the seam
// (seam/fake_file_system.cc), and whoever plays the user's other processes
// (adversary.h), through rename(), hold() and the make_ calls.
#ifndef VELDOR_FUZZ_FAKE_FS_H
#define VELDOR_FUZZ_FAKE_FS_H

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "system/file_system.h"

namespace fuzz {

const uint32_t fs_error_invalid_name = 123;

typedef uint64_t NodeId;  // 0 is none
typedef uint64_t HandleId;  // 0 is none

enum class Owner { this_token, other };

// One name of a node: the directory holding it and the name as given.
struct NodeName {
  NodeId parent = 0;
  std::u16string name;
};

struct Child {
  std::u16string name;  // as given
  NodeId node;
};

struct FsNode {
  NodeId id = 0;
  bool directory = false;
  // A reparse point (junction, symbolic link): it holds nothing itself and
  // stands for `link_target`.
  bool link = false;
  NodeId link_target = 0;
  // Read-only, hidden, system: what a handle may set.
  uint32_t attributes = 0;
  Owner owner = Owner::this_token;
  // An access list that lets nobody in but the token's owner and the
  // system (what fs_create_private_dir gives).
  bool private_access = false;
  std::string content;
  uint64_t creation_time = 0;
  // Set when it is made, when an entry is made in it, and through a handle.
  uint64_t last_write_time = 0;
  // Directories: by folded name.
  std::map<std::u16string, Child> children;
  // Its names; a file has one per hard link, a directory one. A node whose
  // last name went lives on while a handle holds it.
  std::vector<NodeName> names;
  // Deleted the old way: the name `pending_name` goes when the last handle
  // closes; until then nobody can open it.
  bool delete_pending = false;
  NodeName pending_name;
};

// Who holds a handle: the launcher or another process of the user.
enum class Holder { launcher, other };

struct FsHandle {
  NodeId node = 0;
  // The name it was opened through (parent 0: by a path to the root).
  NodeName opened_as;
  uint32_t access = 0;  // access_ bits below
  uint32_t share = 0;
  bool list = false;        // may list (a directory open to look at)
  bool attributes = false;  // may change attributes
  bool delete_on_close = false;
  bool writes = false;  // a file open for writing (fs_create_file)
  Holder holder = Holder::launcher;
  // Where a listing stands: the folded name last given.
  std::u16string cursor;
  bool listing_started = false;
  bool open = true;
};

// The access and sharing classes Windows checks between handles.
const uint32_t access_read = 1, access_write = 2, access_delete = 4;

// One opening of a file, with everything written through that handle.
struct FileEvent {
  std::u16string path;  // as the caller passed it
  std::u16string key;   // the node it resolved to, as a path
  std::string content;
  std::vector<uint32_t> writes;  // the size of each write, in order
};

// Why a path would make Windows touch something outside target_dir.
enum class Escape {
  none,
  not_below_target,  // does not begin with target_dir and a backslash
  parent_reference,  // has a ".." component
  device,            // names a device such as NUL or COM1 instead of a file
  resolves_outside,  // resolves to a place outside target_dir
};

const char* escape_name(Escape escape);

// A record name the packer never writes and the unpacker may refuse: a
// forward slash, an empty, "." or ".." segment, a segment with a trailing
// period or space, a reserved character or control code, or a device name.
bool is_odd_name(const std::u16string& name);

// Windows compares names without regard to case.
std::u16string fold(const std::u16string& name);

class FakeFs;

// Told what the launcher's calls do, as they do it, with the file system in
// the state just before; and asked before each call is answered.
class FsObserver {
 public:
  virtual ~FsObserver() {}
  // Every call of the launcher's into the file system or the process seam,
  // before it is answered: another process may act just then.
  virtual void before_call(FakeFs&, const char* call) { (void)call; }
  virtual void listed(const FakeFs&, NodeId dir) { (void)dir; }
  // A name goes: `node`'s name `name` in `parent` (0 for a drive root).
  virtual void name_removed(const FakeFs&, NodeId parent, const std::u16string& name, NodeId node) {
    (void)parent, (void)name, (void)node;
  }
  virtual void attributes_set(const FakeFs&, NodeId node, uint32_t attributes) {
    (void)node, (void)attributes;
  }
  // An entry opened relative to a link's handle, through the link.
  virtual void opened_through_link(const FakeFs&, NodeId link) { (void)link; }
};

class FakeFs {
 public:
  // Every directory above `target_dir` exists; target_dir itself does not.
  explicit FakeFs(const std::u16string& target_dir);

  const std::u16string& target_dir() const { return target_dir_; }

  Escape escape(const std::u16string& path, bool opens_file) const;

  // Whether `path` resolves to target_dir itself, and whether that exists.
  bool names_target(const std::u16string& path) const;
  bool target_exists() const;

  // As Windows' CreateDirectoryW: false with *error when the directory is
  // not made; an existing file or directory of that name gives "already
  // exists". `made` gets the new directory.
  bool create_directory(const std::u16string& path, uint32_t* error, NodeId* made = nullptr);

  // As Windows' CreateFileW with CREATE_NEW: the index of the new event,
  // or -1 with *error ("already exists" for anything at the name).
  long create_file(const std::u16string& path, uint32_t* error);
  void write(size_t event, const unsigned char* data, uint32_t size);
  void close_file(size_t event);

  // --- The calls behind the seam, on handles.
  // Counts the call and lets the observer act first.
  void enter(const char* call);
  uint64_t calls() const { return calls_; }
  // With `follow_last`, a link at the path's end is followed too.
  HandleId open_path(const std::u16string& path, FsOpen how, Holder holder, uint32_t* error,
                     bool follow_last = false);
  HandleId open_relative(HandleId parent, const std::u16string& name, FsOpen how, Holder holder,
                         uint32_t* error);
  // A handle on a directory this call just made (FsOpen::keep).
  HandleId open_made(NodeId node, FsOpen how);
  // The directory `name` of the open directory `parent`, made (inheriting
  // its access list) or, unless `only_new`, found there, opened `how`, with
  // `*made` telling which; what is at the name is never followed: a link
  // or a file gives "not a directory", anything at all with `only_new`
  // "already exists".
  HandleId make_dir_relative(HandleId parent, const std::u16string& name, bool only_new,
                             FsOpen how, bool* made, uint32_t* error);
  // A new file `name` in the open directory `parent`, as create_file makes
  // one by path; the event's path is the directory's and the name.
  long create_file_relative(HandleId parent, const std::u16string& name, uint32_t* error);
  void close(HandleId handle);
  FsHandle* handle(HandleId id);
  uint32_t info(HandleId handle, FsEntryInfo* info) const;
  // One volume: the node id is the file id.
  uint32_t identity(HandleId handle, FsIdentity* identity) const;
  // "\Device\HarddiskVolume3\...": a link, always opened as itself, by
  // its own name.
  bool final_name(HandleId handle, std::u16string* name) const;
  bool owned_by_this_token(HandleId handle) const;
  uint32_t read_dir(HandleId dir, bool restart, std::vector<Child>* entries);
  uint32_t mark_deleted(HandleId handle, bool posix);
  // The file `name` of the directory `dir`, not through a link.
  uint32_t read_file(HandleId dir, const std::u16string& name, std::string* content);
  // Renames the handle's node to `path` (a new name, never replacing one):
  // the handle needs delete access, every other one on it must share delete.
  uint32_t rename_through(HandleId handle, const std::u16string& path);
  uint32_t set_attributes(HandleId handle, uint32_t attributes);
  uint32_t set_last_write_time(HandleId handle, uint64_t time);
  // Handles the launcher holds.
  int launcher_handles() const;

  // Whether the system has the newer disposition (Windows 10 1607 on);
  // without it the call fails as under Wine 8.
  bool posix_delete = true;
  // The most entries one listing call gives (at most fs_dir_batch).
  size_t dir_batch = fs_dir_batch;
  // The clock new nodes are made by.
  uint64_t now = 0;
  // The next this many renames through a handle are refused with
  // `rename_refusal`, as while a scanner holds a file of the folder.
  uint32_t renames_refused = 0;
  uint32_t rename_refusal = fs_error_sharing_violation;
  // The one volume: a local disk whose file system keeps access lists
  // (Windows' values), as the launcher elevated trusts it alone.
  FsVolume volume = {0x7, 0, 0x8};
  bool local_volumes_only = true;
  FsObserver* observer = nullptr;

  // --- What another process of the user does; Windows' sharing applies.
  // Moves `node` (by its first name) to `name` in `parent`. Refused while
  // a handle on it does not share delete, as MoveFileExW is.
  uint32_t rename(NodeId node, NodeId parent, const std::u16string& name);
  NodeId make_dir(NodeId parent, const std::u16string& name, Owner owner);
  NodeId make_file(NodeId parent, const std::u16string& name, const std::string& content,
                   uint32_t attributes, Owner owner);
  NodeId make_junction(NodeId parent, const std::u16string& name, NodeId target, Owner owner);
  uint32_t hard_link(NodeId file, NodeId parent, const std::u16string& name);
  // Opens `node` as another process: to read, sharing delete or not.
  HandleId hold(NodeId node, bool share_delete, uint32_t* error);

  // --- Looking at the model.
  NodeId root() const { return 1; }
  const FsNode* node(NodeId id) const;
  FsNode* node(NodeId id);
  // As the system reports them: directory and reparse bits included,
  // "normal" for none.
  uint32_t attributes(NodeId id) const;
  // The node at a path (resolved as Win32 does, links in the middle
  // followed, the last one not); 0 when there is none.
  NodeId lookup(const std::u16string& path) const;
  NodeId child(NodeId dir, const std::u16string& name) const;
  // The node's path through its first names, from the drive ("C:\...");
  // empty for one without a name.
  std::u16string path_of(NodeId id) const;
  // Every node reachable by name from the drive, links not followed, by
  // path; the drive itself is "C:".
  std::map<std::u16string, const FsNode*> by_path() const;
  const std::map<NodeId, FsNode>& nodes() const { return nodes_; }
  const std::vector<FileEvent>& events() const { return events_; }
  uint64_t bytes_written() const { return bytes_written_; }

 private:
  NodeId add_node(NodeId parent, const std::u16string& name, FsNode node);
  void remove_name(NodeId node, const NodeName& name);
  // The directory that would hold `path`'s last segment, and that segment.
  NodeId resolve(const std::u16string& path, bool follow_last, std::u16string* last,
                 NodeId* parent, uint32_t* error) const;
  uint32_t sharing_allows(NodeId node, uint32_t access, uint32_t share) const;
  // A writing handle on the file `id`, and the event of its opening.
  long open_for_writing(NodeId id, const std::u16string& path);
  // The open directory a relative call works in; 0, with *error, for one
  // it cannot (a link's handle, which holds nothing, included).
  NodeId relative_parent(HandleId parent, const std::u16string& name, uint32_t* error);
  HandleId open_node(NodeId node, const NodeName& as, FsOpen how, Holder holder, uint32_t* error);
  bool still_open(NodeId node) const;

  std::u16string target_dir_;
  std::vector<std::u16string> target_segments_;
  std::map<NodeId, FsNode> nodes_;
  NodeId next_id_ = 1;
  std::vector<FsHandle> handles_;
  std::vector<FileEvent> events_;
  // Per event: the file written and the handle writing it.
  std::vector<NodeId> event_nodes_;
  std::vector<HandleId> event_handles_;
  uint64_t bytes_written_ = 0;
  uint64_t calls_ = 0;
};

// A path for messages: ASCII as it is, every other unit as \uXXXX.
std::string printable(const std::u16string& text);

}  // namespace fuzz

#endif  // VELDOR_FUZZ_FAKE_FS_H
