#include "system.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "error.h"

namespace fs = std::filesystem;

namespace veldor {
namespace {

std::string quoted(const fs::path& path) { return "'" + printable_path(path) + "'"; }

std::string kind_of(fs::file_type type) {
  switch (type) {
    case fs::file_type::fifo: return "a FIFO (named pipe)";
    case fs::file_type::socket: return "a socket";
    case fs::file_type::block: return "a block device";
    case fs::file_type::character: return "a character device";
    default: return "a special file";
  }
}

}  // namespace

fs::path path_from_utf8(std::string_view text) { return fs::path(std::string(text)); }

std::string path_to_utf8(const fs::path& path) { return path.native(); }

std::vector<FolderEntry> list_folder(const fs::path& dir) {
  std::vector<FolderEntry> entries;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    const fs::file_status own = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_symlink(own)) {
      const fs::file_status target = fs::status(path, ec);
      if (ec || !fs::exists(target)) {
        throw PackError(quoted(path) + " is a symbolic link to nothing (its target is missing)");
      }
      if (fs::is_directory(target)) {
        throw PackError(quoted(path) +
                        " is a symbolic link to a folder, which is not followed: copy the "
                        "folder into APP_DIR instead");
      }
      if (!fs::is_regular_file(target)) {
        throw PackError(quoted(path) + " is a symbolic link to " + kind_of(target.type()) +
                        "; only regular files can be packed");
      }
    } else if (fs::is_directory(own)) {
      entries.push_back({path.filename().native(), path, EntryType::folder, 0});
      continue;
    } else if (!fs::is_regular_file(own)) {
      throw PackError(quoted(path) + " is " + kind_of(own.type()) +
                      "; only regular files can be packed");
    }
    const uintmax_t size = fs::file_size(path, ec);
    if (ec) break;
    entries.push_back({path.filename().native(), path, EntryType::file, size});
  }
  if (ec) throw PackError("cannot read the folder " + quoted(dir) + ": " + ec.message());
  return entries;
}

PathType path_type(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (!fs::exists(status)) return PathType::missing;
  if (fs::is_directory(status)) return PathType::folder;
  if (fs::is_regular_file(status)) return PathType::file;
  return PathType::other;
}

int usable_cores() {
  // A set large enough for any machine this runs on; CPU_COUNT_S counts
  // only the cores the affinity mask allows.
  const int max_cpus = 4096;
  cpu_set_t* set = CPU_ALLOC(max_cpus);
  if (set != nullptr) {
    const size_t bytes = CPU_ALLOC_SIZE(max_cpus);
    CPU_ZERO_S(bytes, set);
    int count = 0;
    if (sched_getaffinity(0, bytes, set) == 0) count = CPU_COUNT_S(bytes, set);
    CPU_FREE(set);
    if (count > 0) return count;
  }
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

bool is_terminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

void write_text(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace veldor
