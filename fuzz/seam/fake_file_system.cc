// The launcher's file-system calls (src/system/file_system.h) on the fake
// file system. Besides doing what Windows would, each call checks what the
// fuzz target promises: no path outside target_dir, target_dir made only
// with its access list, one file open at a time, and no directory asked for
// twice while the unpacker's list of known directories still had room.
#include "fake_file_system.h"

#include <map>
#include <string>
#include <vector>

#include "launcher_exit.h"
#include "system/file_system.h"

namespace fuzz {

namespace {

FakeFs* fs = nullptr;
uint64_t budget = 0;
long open_event = -1;
int open_handles = 0;
// Raw paths a directory call confirmed (made, or found existing), in order.
std::map<std::u16string, size_t> confirmed_dirs;
// The unpacker lists the home directory and then this many others.
const size_t listed_dirs_capacity = 1023;

// Files are small numbers offset from the event index, never null.
const uintptr_t handle_base = 0x1000;
int open_dirs = 0;
// Directory handles count from here, apart from the files'.
const uintptr_t dir_handle_base = 0x100000;
// Directory handles: the resolved path each was opened at, and where its
// listing stands.
struct OpenDir {
  std::u16string key;
  bool open = false;
  size_t listed = 0;
};
std::vector<OpenDir> open_dir_table;

std::u16string units(const wchar_t* text) {
  std::u16string out;
  for (; *text != L'\0'; ++text) {
    if (static_cast<uint32_t>(*text) > 0xFFFF) {
      violation("a path holds a character that is no UTF-16 unit");
    }
    out.push_back(static_cast<char16_t>(*text));
  }
  return out;
}

FakeFs& file_system(const char* call) {
  if (fs == nullptr) violation(std::string(call) + " called where the launcher touches no files");
  return *fs;
}

void check_inside(const FakeFs& f, const std::u16string& path, bool opens_file, const char* call) {
  Escape e = f.escape(path, opens_file);
  if (e != Escape::none) {
    violation(std::string("write outside target_dir: ") + call + "('" + printable(path) +
              "'): the path " + escape_name(e));
  }
}

uint32_t create_directory(const wchar_t* name, bool private_access) {
  const char* call = private_access ? "fs_create_private_dir" : "fs_create_dir";
  FakeFs& f = file_system(call);
  std::u16string path = units(name);
  check_inside(f, path, false, call);
  if (private_access && path != f.target_dir()) {
    violation("fs_create_private_dir for '" + printable(path) + "', which is not target_dir");
  }
  if (!private_access && f.names_target(path) && !f.target_exists()) {
    violation("fs_create_dir('" + printable(path) +
              "') makes target_dir without its access list (fs_create_private_dir)");
  }
  auto seen = confirmed_dirs.find(path);
  if (seen != confirmed_dirs.end() && seen->second < listed_dirs_capacity) {
    violation("'" + printable(path) +
              "' asked for again after it was confirmed, while the list of known directories had room");
  }
  uint32_t error = 0;
  bool made = f.create_directory(path, &error);
  if (made || error == fs_error_already_exists) confirmed_dirs.emplace(path, confirmed_dirs.size());
  return made ? fs_error_none : error;
}

fs_file file_of(long event) {
  return reinterpret_cast<fs_file>(handle_base + static_cast<uintptr_t>(event));
}

void check_open(fs_file file, const char* call) {
  if (open_handles != 1 || file != file_of(open_event)) {
    violation(std::string(call) + " on a file that is not open");
  }
}

}  // namespace

void attach_file_system(FakeFs* file_system, uint64_t write_budget) {
  fs = file_system;
  fuzz::open_dir_table.clear();
  budget = write_budget;
  open_event = -1;
  open_handles = 0;
  open_dirs = 0;
  confirmed_dirs.clear();
}

int open_dir_handles() { return open_dirs; }

void detach_file_system() { fs = nullptr; }

int open_file_handles() { return open_handles; }

}  // namespace fuzz

using fuzz::violation;

uint32_t fs_create_private_dir(const wchar_t* path) { return fuzz::create_directory(path, true); }

uint32_t fs_create_dir(const wchar_t* path) { return fuzz::create_directory(path, false); }

fs_file fs_create_file(const wchar_t* path, uint32_t* error) {
  fuzz::FakeFs& f = fuzz::file_system("fs_create_file");
  std::u16string units = fuzz::units(path);
  fuzz::check_inside(f, units, true, "fs_create_file");
  if (fuzz::open_handles != 0) violation("fs_create_file while another file is still open");
  long event = f.create_file(units, error);
  if (event < 0) return nullptr;
  *error = fs_error_none;
  fuzz::open_event = event;
  fuzz::open_handles = 1;
  return fuzz::file_of(event);
}

uint32_t fs_write(fs_file file, const void* data, uint32_t size) {
  fuzz::FakeFs& f = fuzz::file_system("fs_write");
  fuzz::check_open(file, "fs_write");
  if (size == 0) violation("fs_write with nothing to write");
  if (f.bytes_written() + size > fuzz::budget) {
    violation("the unpacker wrote more than the payload decodes to");
  }
  f.write(static_cast<size_t>(fuzz::open_event), static_cast<const unsigned char*>(data), size);
  return fs_error_none;
}

// A path of the walk without its "\\?\" prefix.
static std::u16string plain_path(const wchar_t* path) {
  std::u16string units = fuzz::units(path);
  if (units.compare(0, 4, u"\\\\?\\") == 0) units.erase(0, 4);
  return units;
}

// The resolved path of a call that deletes or changes an entry: below
// target_dir (or target_dir itself), never through a link.
static std::u16string entry_key(fuzz::FakeFs& f, const wchar_t* path, const char* call) {
  std::u16string units = plain_path(path);
  std::u16string key = f.key_of(units);
  std::u16string target = f.key_of(f.target_dir());
  if (key.empty() || (key != target && key.compare(0, target.size() + 1, target + u"\\") != 0)) {
    violation(std::string(call) + "('" + fuzz::printable(units) + "') outside target_dir");
  }
  if (f.passes_a_link(key)) {
    violation(std::string(call) + "('" + fuzz::printable(units) + "') goes through a link");
  }
  return key;
}

static fuzz::OpenDir& open_dir_of(fs_dir dir) {
  size_t index = reinterpret_cast<uintptr_t>(dir) - fuzz::dir_handle_base;
  if (index >= fuzz::open_dir_table.size() || !fuzz::open_dir_table[index].open) {
    violation("a directory call on a handle fs_open_dir did not give");
  }
  return fuzz::open_dir_table[index];
}

fs_dir fs_open_dir(const wchar_t* path, FsDirSharing sharing, uint32_t* error) {
  fuzz::FakeFs& f = fuzz::file_system("fs_open_dir");
  std::u16string units = plain_path(path);
  std::u16string key = f.key_of(units);
  const std::u16string& target = f.target_dir();
  if (sharing == fs_share_no_delete && units != target) {
    violation("fs_open_dir keeps '" + fuzz::printable(units) + "', which is not target_dir");
  }
  bool temp = units == target.substr(0, target.rfind(u'\\'));
  if (!temp) entry_key(f, path, "fs_open_dir");
  fuzz::FsNode* node = key.empty() ? nullptr : f.node(key);
  if (node == nullptr || !node->directory) {
    *error = node == nullptr ? fs_error_file_not_found : fs_error_not_a_directory;
    return nullptr;
  }
  *error = fs_error_none;
  ++fuzz::open_dirs;
  fuzz::open_dir_table.push_back(fuzz::OpenDir{key, true, 0});
  return reinterpret_cast<fs_dir>(fuzz::dir_handle_base + fuzz::open_dir_table.size() - 1);
}

void fs_close_dir(fs_dir dir) {
  open_dir_of(dir).open = false;
  if (fuzz::open_dirs == 0) violation("fs_close_dir without an open directory");
  --fuzz::open_dirs;
}

static uint32_t attributes_of(const fuzz::FsNode& node) {
  uint32_t attributes = node.directory ? fs_attribute_directory : fs_attribute_normal;
  if (node.link) attributes |= fs_attribute_reparse_point;
  if (node.read_only) attributes |= fs_attribute_read_only;
  return attributes;
}

uint32_t fs_dir_attributes(fs_dir dir, uint32_t* attributes) {
  fuzz::FsNode* node = fuzz::file_system("fs_dir_attributes").node(open_dir_of(dir).key);
  if (node == nullptr) return fs_error_file_not_found;
  *attributes = attributes_of(*node);
  return fs_error_none;
}

// A link's name is its target's, as the system reports a link opened.
uint32_t fs_dir_name(fs_dir dir, wchar_t* name, size_t capacity) {
  fuzz::FakeFs& f = fuzz::file_system("fs_dir_name");
  const fuzz::OpenDir& open = open_dir_of(dir);
  fuzz::FsNode* node = f.node(open.key);
  std::u16string found = node != nullptr && node->link ? node->link_target : open.key;
  if (found.size() >= capacity) return fs_error_path_not_found;
  for (size_t i = 0; i < found.size(); ++i) name[i] = static_cast<wchar_t>(found[i]);
  name[found.size()] = L'\0';
  return fs_error_none;
}

bool fs_owned_by_this_token(fs_dir dir) {
  open_dir_of(dir);
  return true;
}

uint32_t fs_read_dir(fs_dir dir, bool restart, FsEntry* entries, size_t* count) {
  fuzz::FakeFs& f = fuzz::file_system("fs_read_dir");
  fuzz::OpenDir& open = open_dir_of(dir);
  fuzz::FsNode* self = f.node(open.key);
  if (self != nullptr && self->link) violation("a link was listed, so entered");
  if (restart) open.listed = 0;
  std::vector<std::u16string> names = f.children(open.key);
  *count = 0;
  for (; open.listed < names.size() && *count < fs_dir_batch; ++open.listed) {
    const std::u16string& name = names[open.listed];
    if (name.size() >= fs_entry_name_capacity) continue;
    FsEntry& entry = entries[(*count)++];
    for (size_t i = 0; i < name.size(); ++i) entry.name[i] = static_cast<wchar_t>(name[i]);
    entry.name[name.size()] = L'\0';
    entry.attributes = attributes_of(*f.node(open.key + u"\\" + name));
    entry.creation_time = 0;
  }
  return fs_error_none;
}

namespace {

// An entry named by path, as the calls that change one look it up: the
// file system, the entry's key, and its node (null when there is none).
struct NamedEntry {
  fuzz::FakeFs& fs;
  std::u16string key;
  fuzz::FsNode* node;
};

NamedEntry named_entry(const wchar_t* path, const char* call) {
  fuzz::FakeFs& f = fuzz::file_system(call);
  std::u16string key = entry_key(f, path, call);
  fuzz::FsNode* node = f.node(key);
  return {f, std::move(key), node};
}

}  // namespace

uint32_t fs_set_attributes(const wchar_t* path, uint32_t attributes) {
  NamedEntry e = named_entry(path, "fs_set_attributes");
  if (e.node == nullptr) return fs_error_file_not_found;
  if (e.node->link) violation("fs_set_attributes on a link, which could reach its target");
  e.node->read_only = (attributes & fs_attribute_read_only) != 0;
  return fs_error_none;
}

uint32_t fs_delete_file(const wchar_t* path) {
  NamedEntry e = named_entry(path, "fs_delete_file");
  if (e.node == nullptr) return fs_error_file_not_found;
  if (e.node->directory || e.node->read_only) return fuzz::fs_error_access_denied;
  e.fs.remove_node(e.key);
  return fs_error_none;
}

uint32_t fs_remove_dir(const wchar_t* path) {
  NamedEntry e = named_entry(path, "fs_remove_dir");
  if (e.node == nullptr) return fs_error_file_not_found;
  if (!e.node->directory) return fs_error_not_a_directory;
  // A link goes as the link; what it points at stays.
  if (!e.node->link && !e.fs.children(e.key).empty()) return fuzz::fs_error_dir_not_empty;
  if (e.node->read_only) return fuzz::fs_error_access_denied;
  e.fs.remove_node(e.key);
  return fs_error_none;
}

void fs_close(fs_file file) {
  fuzz::file_system("fs_close");
  fuzz::check_open(file, "fs_close");
  fuzz::open_handles = 0;
  fuzz::open_event = -1;
}
