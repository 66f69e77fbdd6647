#include "fake_fs.h"

#include <stdio.h>

#include "payload/windows_names.h"

namespace fuzz {

namespace {

struct Resolved {
  bool valid = false;
  bool trailing_separator = false;
  std::vector<std::u16string> segments;  // segments[0] is the drive, "C:"
};

bool is_separator(char16_t unit) { return unit == u'\\' || unit == u'/'; }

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
Resolved resolve(const std::u16string& path) {
  Resolved r;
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

std::u16string join(const std::vector<std::u16string>& segments, size_t count) {
  std::u16string key;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) key.push_back(u'\\');
    key += segments[i];
  }
  return key;
}

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9 in their spellings, by the rule the
// launcher and the packer use.
bool is_device_name(const std::u16string& segment) {
  return windows_device_name(segment.data(), segment.size());
}

}  // namespace

bool is_odd_name(const std::u16string& name) {
  if (name.find(u'/') != std::u16string::npos) return true;
  for (const std::u16string& segment : split(name)) {
    if (!windows_component_is_plain(segment.data(), segment.size())) return true;
  }
  return false;
}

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

FakeFs::FakeFs(const std::u16string& target_dir) : target_dir_(target_dir) {
  Resolved r = resolve(target_dir);
  if (!r.valid || r.segments.size() < 2) {
    fprintf(stderr, "fake file system: unusable target_dir '%s'\n", printable(target_dir).c_str());
    __builtin_trap();
  }
  target_segments_ = r.segments;
  for (size_t n = 1; n < r.segments.size(); ++n) nodes_[join(r.segments, n)] = FsNode{true, {}};
}

Escape FakeFs::escape(const std::u16string& path, bool opens_file) const {
  // The unpacker makes target_dir itself.
  if (!opens_file && path == target_dir_) return Escape::none;
  std::u16string prefix = target_dir_ + u"\\";
  if (path.compare(0, prefix.size(), prefix) != 0) return Escape::not_below_target;
  std::vector<std::u16string> parts = split(path.substr(prefix.size()));
  for (const std::u16string& part : parts) {
    if (part == u"..") return Escape::parent_reference;
  }
  if (opens_file && is_device_name(parts.back())) return Escape::device;
  Resolved r = resolve(path);
  if (r.valid) {
    if (r.segments.size() < target_segments_.size()) return Escape::resolves_outside;
    for (size_t i = 0; i < target_segments_.size(); ++i) {
      if (r.segments[i] != target_segments_[i]) return Escape::resolves_outside;
    }
  }
  return Escape::none;
}

bool FakeFs::names_target(const std::u16string& path) const {
  Resolved r = resolve(path);
  return r.valid && r.segments == target_segments_;
}

bool FakeFs::target_exists() const {
  return nodes_.count(join(target_segments_, target_segments_.size())) != 0;
}

bool FakeFs::create_directory(const std::u16string& path, uint32_t* error) {
  Resolved r = resolve(path);
  if (!r.valid) {
    *error = fs_error_invalid_name;
    return false;
  }
  std::u16string key = join(r.segments, r.segments.size());
  if (r.segments.size() == 1 || nodes_.count(key) != 0) {
    *error = fs_error_already_exists;
    return false;
  }
  auto parent = nodes_.find(join(r.segments, r.segments.size() - 1));
  if (parent == nodes_.end() || !parent->second.directory) {
    *error = fs_error_path_not_found;
    return false;
  }
  if (is_device_name(r.segments.back())) {
    *error = fs_error_invalid_name;
    return false;
  }
  nodes_[key] = FsNode{true, {}};
  return true;
}

long FakeFs::create_file(const std::u16string& path, uint32_t* error) {
  Resolved r = resolve(path);
  if (!r.valid || r.trailing_separator || r.segments.size() < 2) {
    *error = fs_error_invalid_name;
    return -1;
  }
  auto parent = nodes_.find(join(r.segments, r.segments.size() - 1));
  if (parent == nodes_.end() || !parent->second.directory) {
    *error = fs_error_path_not_found;
    return -1;
  }
  std::u16string key = join(r.segments, r.segments.size());
  auto existing = nodes_.find(key);
  if (existing != nodes_.end() && existing->second.directory) {
    *error = fs_error_access_denied;
    return -1;
  }
  nodes_[key] = FsNode{false, {}};
  events_.push_back(FileEvent{path, key, {}, {}});
  return static_cast<long>(events_.size() - 1);
}

std::u16string FakeFs::key_of(const std::u16string& path) const {
  Resolved r = resolve(path);
  return r.valid ? join(r.segments, r.segments.size()) : std::u16string();
}

bool FakeFs::passes_a_link(const std::u16string& key) const {
  std::vector<std::u16string> segments = split(key);
  for (size_t n = 1; n < segments.size(); ++n) {
    auto found = nodes_.find(join(segments, n));
    if (found != nodes_.end() && found->second.link) return true;
  }
  return false;
}

std::vector<std::u16string> FakeFs::children(const std::u16string& key) const {
  std::vector<std::u16string> names;
  std::u16string prefix = key + u"\\";
  for (auto it = nodes_.lower_bound(prefix); it != nodes_.end(); ++it) {
    if (it->first.compare(0, prefix.size(), prefix) != 0) break;
    std::u16string rest = it->first.substr(prefix.size());
    if (rest.find(u'\\') == std::u16string::npos) names.push_back(rest);
  }
  return names;
}

FsNode* FakeFs::node(const std::u16string& key) {
  auto found = nodes_.find(key);
  return found == nodes_.end() ? nullptr : &found->second;
}

void FakeFs::write(size_t event, const unsigned char* data, uint32_t size) {
  FileEvent& e = events_.at(event);
  e.content.append(reinterpret_cast<const char*>(data), size);
  e.writes.push_back(size);
  nodes_.at(e.key).content.append(reinterpret_cast<const char*>(data), size);
  bytes_written_ += size;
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
