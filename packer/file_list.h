// Which files go into the payload, in which order, under which names.
#ifndef VELDOR_PACKER_FILE_LIST_H
#define VELDOR_PACKER_FILE_LIST_H

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace veldor {

struct PackEntry {
  std::filesystem::path source;  // the file to read
  std::u16string name;           // payload name: relative, '\' separated
};

// The payload name for a path relative to the application folder ('/'
// separated, as Linux spells it). Throws PackError when the launcher could not
// hold it: not UTF-8, a component with a backslash of its own, or longer than
// the record name buffer.
std::u16string payload_name(std::string_view relative);

// Every regular file below `app_dir` (symbolic links to files count, linked
// directories are not entered), the `main_file` first and the others sorted
// bytewise by their '/' separated relative path. `main_file` may use '/' or
// '\' as separator and must name one of these files.
std::vector<PackEntry> collect_files(const std::filesystem::path& app_dir,
                                     std::string_view main_file);

}  // namespace veldor

#endif  // VELDOR_PACKER_FILE_LIST_H
