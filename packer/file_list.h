// Which files go into the payload, in which order, under which names; and
// every check on the application folder that can be made before writing.
#ifndef VELDOR_PACKER_FILE_LIST_H
#define VELDOR_PACKER_FILE_LIST_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system.h"

namespace veldor {

struct PackEntry {
  std::filesystem::path source;  // the file to read
  std::u16string name;           // payload name: relative, '\' separated
  uint64_t size = 0;             // when listed; packing checks it still holds
  // The file listed, whatever its name leads to by the time it is read:
  // packing reads only that file.
  std::optional<FileId> id;
};

// Receives each warning as one line of text, without a prefix.
using WarningSink = std::function<void(const std::string&)>;

// The payload name for a path relative to the application folder ('/'
// separated, as Linux spells it). Throws PackError when the launcher could not
// hold it or Windows could not create it: not UTF-8, not relative, a '.' or
// '..' component, a character Windows forbids, a component ending in a dot
// or space, a device name, or longer than the record name buffer.
std::u16string payload_name(std::string_view relative);

// What becomes of a link whose target lies outside APP_DIR.
enum class LinksOut { refuse, follow };

// Every file below `app_dir`, the `main_file` first and the others sorted
// bytewise by their '/' separated relative path. A symbolic link (or
// junction) is packed as what it points to, a file or a folder, under its
// own name, when that lies inside `app_dir` (by identity, not spelling);
// one that leads out is an error unless `links_out` says to follow it.
// Link loops, dangling links and special files are errors, and so are two
// names that Windows would take for the same file. Empty folders (the
// payload has no folder records) and names whose unpacked path may be too
// long for Windows are reported to `warn`. `main_file` may use '/' or '\'
// as separator and must name one of the files.
std::vector<PackEntry> collect_files(const std::filesystem::path& app_dir,
                                     std::string_view main_file,
                                     const WarningSink& warn = {},
                                     LinksOut links_out = LinksOut::refuse);

// Every file below `app_dir` as collect_files lists them, with the same
// checks and link rules, sorted bytewise by relative path without putting a
// main file first, and without warnings.
std::vector<PackEntry> list_app_dir(const std::filesystem::path& app_dir,
                                    LinksOut links_out = LinksOut::refuse);

// At most this many lines of one kind of warning; a last line counts the rest.
inline constexpr size_t warnings_listed = 10;

}  // namespace veldor

#endif  // VELDOR_PACKER_FILE_LIST_H
