// An in-memory stand-in for the part of a Windows file system the unpacker
// touches. It resolves paths the way Win32 does before they reach a file
// system (forward slashes, runs of separators, "." and "..", trailing dots
// and spaces, device names), so that the fuzz target can tell where a real
// run would have written.
#ifndef VELDOR_FUZZ_FAKE_FS_H
#define VELDOR_FUZZ_FAKE_FS_H

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "system/file_system.h"

namespace fuzz {

// The system error codes the fake reports besides "already exists", with
// their Windows values.
const uint32_t fs_error_path_not_found = 3;
const uint32_t fs_error_access_denied = 5;
const uint32_t fs_error_invalid_name = 123;
const uint32_t fs_error_dir_not_empty = 145;

struct FsNode {
  bool directory;
  std::string content;
  bool read_only = false;
  // A link to the directory `link_target` (a resolved path), as a junction
  // or a directory symbolic link is; the node itself holds nothing.
  bool link = false;
  std::u16string link_target;
};

// One opening of a file, with everything written through that handle.
struct FileEvent {
  std::u16string path;  // as the caller passed it
  std::u16string key;   // the node it resolved to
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
  // exists".
  bool create_directory(const std::u16string& path, uint32_t* error);

  // As Windows' CreateFileW with CREATE_ALWAYS: the index of the new event,
  // or -1 with *error.
  long create_file(const std::u16string& path, uint32_t* error);

  void write(size_t event, const unsigned char* data, uint32_t size);

  // For the cleanup walk. `path` is resolved as Win32 does; `key` is a
  // resolved path (nodes() gives them).
  std::u16string key_of(const std::u16string& path) const;
  // Whether a segment of `key` before its last is a link: a call on it
  // would go through the link.
  bool passes_a_link(const std::u16string& key) const;
  std::vector<std::u16string> children(const std::u16string& key) const;
  FsNode* node(const std::u16string& key);
  void add_node(const std::u16string& key, const FsNode& node) { nodes_[key] = node; }
  void remove_node(const std::u16string& key) { nodes_.erase(key); }

  const std::map<std::u16string, FsNode>& nodes() const { return nodes_; }
  const std::vector<FileEvent>& events() const { return events_; }
  uint64_t bytes_written() const { return bytes_written_; }

 private:
  std::u16string target_dir_;
  std::vector<std::u16string> target_segments_;
  std::map<std::u16string, FsNode> nodes_;
  std::vector<FileEvent> events_;
  uint64_t bytes_written_ = 0;
};

// A path for messages: ASCII as it is, every other unit as \uXXXX.
std::string printable(const std::u16string& text);

}  // namespace fuzz

#endif  // VELDOR_FUZZ_FAKE_FS_H
