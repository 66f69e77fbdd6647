#include "system.h"

#include <io.h>

#include <algorithm>
#include <bitset>
#include <optional>
#include <thread>

#include "error.h"
#include "win32.h"

namespace fs = std::filesystem;

namespace veldor {
namespace {

std::string quoted(const fs::path& path) { return "'" + printable_path(path) + "'"; }

bool is_name_link(DWORD attributes, DWORD reparse_tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (reparse_tag == IO_REPARSE_TAG_SYMLINK || reparse_tag == IO_REPARSE_TAG_MOUNT_POINT);
}

// What a link leads to: its target's attributes and size, or nothing for a
// link to nothing.
struct Target {
  DWORD attributes;
  uint64_t size;
};
std::optional<Target> follow(const fs::path& path) {
  const win32::Handle file(CreateFileW(win32::long_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                       nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!file.valid() || !GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  return Target{info.dwFileAttributes,
                (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow};
}

HANDLE os_handle(std::FILE* stream) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

bool is_console(HANDLE handle) {
  DWORD mode;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

fs::path path_from_utf8(std::string_view text) { return fs::path(win32::wide(text)); }

std::string path_to_utf8(const fs::path& path) { return win32::narrow(path.native()); }

std::vector<FolderEntry> list_folder(const fs::path& dir) {
  std::wstring pattern = win32::long_path(dir);
  // Behind "\\?\" nothing is tidied up: a root's backslash is not doubled.
  pattern += pattern.back() == L'\\' ? L"*" : L"\\*";
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                 nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    throw PackError("cannot read the folder " + quoted(dir) + ": " +
                    win32::error_text(GetLastError()));
  }
  struct Closer {
    HANDLE find;
    ~Closer() { FindClose(find); }
  } closer{find};

  std::vector<FolderEntry> entries;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    const fs::path path = dir / name;
    const std::optional<std::string> utf8 = win32::strict_narrow(name);
    if (!utf8) {
      // Windows allows it; the payload cannot hold it.
      throw PackError(quoted(path) + " has a name that is not valid UTF-16 (a lone surrogate)");
    }
    const DWORD attributes = data.dwFileAttributes;
    uint64_t size = (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    if (is_name_link(attributes, data.dwReserved0)) {
      const std::optional<Target> target = follow(path);
      if (!target) {
        throw PackError(quoted(path) + " is a symbolic link to nothing (its target is missing)");
      }
      if ((target->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        throw PackError(quoted(path) +
                        " is a link to a folder, which is not followed: copy the folder into "
                        "APP_DIR instead");
      }
      size = target->size;
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      entries.push_back({*utf8, path, EntryType::folder, 0});
      continue;
    }
    entries.push_back({*utf8, path, EntryType::file, size});
  } while (FindNextFileW(find, &data));
  const DWORD error = GetLastError();
  if (error != ERROR_NO_MORE_FILES) {
    throw PackError("cannot read the folder " + quoted(dir) + ": " + win32::error_text(error));
  }
  return entries;
}

PathType path_type(const fs::path& path) {
  DWORD attributes = GetFileAttributesW(win32::long_path(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathType::missing;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    const std::optional<Target> target = follow(path);
    if (!target) return PathType::missing;
    attributes = target->attributes;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathType::folder : PathType::file;
}

int usable_cores() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    return static_cast<int>(std::bitset<64>(process).count());
  }
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

bool is_terminal(std::FILE* stream) { return is_console(os_handle(stream)); }

void write_text(std::FILE* stream, std::string_view text) {
  const HANDLE handle = os_handle(stream);
  if (!is_console(handle)) {
    std::fwrite(text.data(), 1, text.size(), stream);
    return;
  }
  // What the stream still buffers goes first.
  std::fflush(stream);
  const std::wstring units = win32::wide(text);
  for (size_t done = 0; done < units.size();) {
    DWORD written = 0;
    size_t chunk = std::min<size_t>(units.size() - done, 16384);
    // A surrogate pair stays in one piece.
    if (done + chunk < units.size() && units[done + chunk - 1] >= 0xD800 &&
        units[done + chunk - 1] <= 0xDBFF) {
      --chunk;
    }
    if (!WriteConsoleW(handle, units.data() + done, static_cast<DWORD>(chunk), &written, nullptr) || written == 0) {
      return;
    }
    done += written;
  }
}

}  // namespace veldor
