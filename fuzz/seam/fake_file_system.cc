// The launcher's file-system calls (src/system/file_system.h) on the fake
// file system. Besides doing what Windows would, each call checks what the
// fuzz target promises: no path outside target_dir, target_dir made only
// with its access list, one file open at a time, and no directory asked for
// twice while the unpacker's list of known directories still had room.
#include "fake_file_system.h"

#include <map>
#include <string>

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
// The two directories the unpacker opens: target_dir and the folder that
// holds it.
const uintptr_t target_dir_handle_value = 0x10;
const uintptr_t temp_dir_handle_value = 0x20;
int open_dirs = 0;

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

fs_dir fs_open_dir(const wchar_t* path, FsDirSharing sharing, uint32_t* error) {
  bool keep = sharing == fs_share_no_delete;
  fuzz::FakeFs& f = fuzz::file_system("fs_open_dir");
  std::u16string units = fuzz::units(path);
  const std::u16string& target = f.target_dir();
  uintptr_t handle = 0;
  if (units == target && f.target_exists()) {
    if (!keep) violation("target_dir opened without keeping it");
    handle = fuzz::target_dir_handle_value;
  } else if (units == target.substr(0, target.rfind(u'\\'))) {
    if (keep) violation("the parent kept the temporary folder");
    handle = fuzz::temp_dir_handle_value;
  } else {
    violation("fs_open_dir('" + fuzz::printable(units) + "'): neither target_dir nor its folder");
  }
  *error = fs_error_none;
  ++fuzz::open_dirs;
  return reinterpret_cast<fs_dir>(handle);
}

static std::u16string dir_path(fs_dir dir) {
  const std::u16string& target = fuzz::file_system("a directory call").target_dir();
  uintptr_t handle = reinterpret_cast<uintptr_t>(dir);
  if (handle == fuzz::target_dir_handle_value) return target;
  if (handle == fuzz::temp_dir_handle_value) return target.substr(0, target.rfind(u'\\'));
  violation("a directory call on a handle fs_open_dir did not give");
}

void fs_close_dir(fs_dir dir) {
  dir_path(dir);
  if (fuzz::open_dirs == 0) violation("fs_close_dir without an open directory");
  --fuzz::open_dirs;
}

uint32_t fs_dir_attributes(fs_dir dir, uint32_t* attributes) {
  dir_path(dir);
  *attributes = fs_attribute_directory;
  return fs_error_none;
}

uint32_t fs_final_path(fs_dir dir, wchar_t* path, size_t capacity) {
  std::u16string units = dir_path(dir);
  if (units.size() >= capacity) violation("fs_final_path with too little room");
  for (size_t i = 0; i < units.size(); ++i) path[i] = static_cast<wchar_t>(units[i]);
  path[units.size()] = L'\0';
  return fs_error_none;
}

bool fs_owned_by_this_token(fs_dir dir) {
  dir_path(dir);
  return true;
}

void fs_close(fs_file file) {
  fuzz::file_system("fs_close");
  fuzz::check_open(file, "fs_close");
  fuzz::open_handles = 0;
  fuzz::open_event = -1;
}
