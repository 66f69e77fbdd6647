// What the packer asks of the operating system besides reading and writing
// files (file_io.h): paths as UTF-8 text, folder listings, the console and
// the cores. system_posix.cc and system_win32.cc implement it; everything
// else is the same code on both.
#ifndef VELDOR_PACKER_SYSTEM_H
#define VELDOR_PACKER_SYSTEM_H

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veldor {

// All text inside the packer is UTF-8; Windows paths are UTF-16. On Linux
// both are the bytes as they are.
std::filesystem::path path_from_utf8(std::string_view text);
// For messages: an unpaired surrogate in a Windows name becomes U+FFFD.
std::string path_to_utf8(const std::filesystem::path& path);

// One name of a payload (UTF-16 units, no separator) as this system's
// calls take it; nothing when it cannot be spelt here (Linux: a lone
// surrogate, which UTF-8 cannot hold).
std::optional<std::filesystem::path::string_type> native_name(std::u16string_view units);

// What a folder entry is, links followed: only files and folders can be
// packed, so the rest is an error at listing time.
enum class EntryType { file, folder };

struct FolderEntry {
  std::string name;  // UTF-8 on Windows, the bytes on Linux
  std::filesystem::path path;
  EntryType type;  // of what it leads to
  uint64_t size;   // files only
  bool link;       // a symbolic link (or, on Windows, a junction)
};

// The entries of `dir` in no particular order, "." and ".." left out.
// Throws PackError, naming the entry, for a link to nothing, a link loop, a
// special file or a link to one, or a name that is not valid UTF-16
// (Windows), and for a folder that cannot be read.
std::vector<FolderEntry> list_folder(const std::filesystem::path& dir);

// What makes a file itself, whatever its names: device and inode on Linux,
// volume serial number and file index on Windows.
struct FileId {
  uint64_t volume;
  uint64_t file;
};
inline bool operator==(const FileId& a, const FileId& b) {
  return a.volume == b.volume && a.file == b.file;
}
inline bool operator!=(const FileId& a, const FileId& b) { return !(a == b); }

// The identity of what `path` leads to, links followed; none when there is
// nothing there or it cannot be reached.
std::optional<FileId> file_id(const std::filesystem::path& path);

// Whether what `path` leads to (links followed) is the folder `ancestor` or
// lies anywhere below it. Decided by identity, walking up from the folder
// the system resolves `path` into (for a file, the folder holding it), so
// neither a link nor a ".." in the spelling changes the answer. False when
// `path` cannot be reached.
bool lies_within(const std::filesystem::path& path, const FileId& ancestor);

enum class PathType { missing, file, folder, other };
// Links followed.
PathType path_type(const std::filesystem::path& path);

// Random bits from the system, for names nobody can guess in advance.
uint64_t random_number();

// The cores this process may run on (its CPU affinity, so `taskset` limits
// it), at least 1.
int usable_cores();

// Whether `stream` is a terminal or console that a person watches.
bool is_terminal(std::FILE* stream);
// Writes UTF-8 text to stdout or stderr: to a Windows console as UTF-16, so
// that every name shows as it is; elsewhere as the bytes.
void write_text(std::FILE* stream, std::string_view text);

}  // namespace veldor

#endif  // VELDOR_PACKER_SYSTEM_H
