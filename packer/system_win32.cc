/*
 * Implements the system layer on Windows: listing folders, telling files apart, classifying paths,
 * and writing text to a console or a file. Paths go through win32::long_path before a system call
 * takes them by name. What a link leads to is answered by information_of, which opens the target
 * and reads its attributes, size and identity from the handle; list_folder, file_id and path_type
 * build on it. lies_within keeps a handle of its own, since it also needs the target's final name.
 * Listing errors are thrown as PackError, while the identity and type queries report failure in
 * their return value.
 */
#include "system.h"

#include <io.h>

#include <algorithm>
#include <bitset>
#include <optional>
#include <random>
#include <thread>

#include "error.h"
#include "win32.h"

namespace fs = std::filesystem;

namespace veldor {
namespace {

std::string quoted(const fs::path& path) { return "'" + printable_path(path) + "'"; }

// The tag means something only when the attribute is set, so both are tested. Other kinds of
// reparse point are not links here and keep the attributes and size of their own listing entry.
bool is_name_link(DWORD attributes, DWORD reparse_tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (reparse_tag == IO_REPARSE_TAG_SYMLINK || reparse_tag == IO_REPARSE_TAG_MOUNT_POINT);
}

// Opened for its attributes and identity only, links followed.
HANDLE open_to_look(const fs::path& path) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened at all. Sharing everything lets
  // the open succeed beside other programs' readers, writers and deleters.
  return CreateFileW(win32::long_path(path).c_str(), FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

FileId id_of(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// What `path` leads to, links followed; nothing for a link to nothing or a
// loop, with the system's error.
std::optional<BY_HANDLE_FILE_INFORMATION> information_of(const fs::path& path) {
  const win32::Handle file(open_to_look(path));
  BY_HANDLE_FILE_INFORMATION info;
  if (!file.valid() || !GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  return info;
}

HANDLE os_handle(std::FILE* stream) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

// GetConsoleMode fails for files and pipes, which makes it the test; the mode itself is not used.
bool is_console(HANDLE handle) {
  DWORD mode;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

fs::path path_from_utf8(std::string_view text) { return fs::path(win32::wide(text)); }

std::string path_to_utf8(const fs::path& path) { return win32::narrow(path.native()); }

// wchar_t has 16 bits on Windows, so units are copied one for one, lone surrogates included, and
// there is always a result.
std::optional<std::wstring> native_name(std::u16string_view units) {
  return std::wstring(units.begin(), units.end());
}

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
  // Closes the search on every way out, including the throws inside the loop.
  struct Closer {
    HANDLE find;
    ~Closer() { FindClose(find); }
  } closer{find};

  std::vector<FolderEntry> entries;
  do {
    const std::wstring name = data.cFileName;
    // In a do-while loop, continue still evaluates the condition, so FindNextFileW moves on to the
    // next entry.
    if (name == L"." || name == L"..") continue;
    const fs::path path = dir / name;
    const std::optional<std::string> utf8 = win32::strict_narrow(name);
    if (!utf8) {
      // Windows allows it; the payload cannot hold it.
      throw PackError(quoted(path) + " has a name that is not valid UTF-16 (a lone surrogate)");
    }
    DWORD attributes = data.dwFileAttributes;
    uint64_t size = (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    const bool link = is_name_link(attributes, data.dwReserved0);
    if (link) {
      // The find data describes the link itself; the target's attributes and size replace it
      // below.
      const std::optional<BY_HANDLE_FILE_INFORMATION> target = information_of(path);
      if (!target) {
        if (GetLastError() == ERROR_CANT_RESOLVE_FILENAME) {
          throw PackError(quoted(path) + " is a symbolic link loop: following it never ends");
        }
        throw PackError(quoted(path) + " is a symbolic link to nothing (its target is missing)");
      }
      attributes = target->dwFileAttributes;
      size = (uint64_t{target->nFileSizeHigh} << 32) | target->nFileSizeLow;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      entries.push_back({*utf8, path, EntryType::folder, 0, link});
      continue;
    }
    entries.push_back({*utf8, path, EntryType::file, size, link});
  } while (FindNextFileW(find, &data));
  // FindNextFileW returns zero both at the end and on failure; only the error code tells a
  // complete listing from a broken one.
  const DWORD error = GetLastError();
  if (error != ERROR_NO_MORE_FILES) {
    throw PackError("cannot read the folder " + quoted(dir) + ": " + win32::error_text(error));
  }
  return entries;
}

std::optional<FileId> file_id(const fs::path& path) {
  const std::optional<BY_HANDLE_FILE_INFORMATION> info = information_of(path);
  if (!info) return std::nullopt;
  return id_of(*info);
}

// True for the ancestor folder itself and for whatever lies below it; a file is first compared by
// its parent folder. If the path cannot be opened or named, the answer is false.
bool lies_within(const fs::path& path, const FileId& ancestor) {
  // No handle opens its folder's "..", so the walk up goes by the name the
  // system gives the handle, links resolved, and compares identities.
  const win32::Handle file(open_to_look(path));
  BY_HANDLE_FILE_INFORMATION info;
  if (!file.valid() || !GetFileInformationByHandle(file.get(), &info)) return false;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && id_of(info) == ancestor) {
    return true;
  }
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(
        file.get(), name.data(), static_cast<DWORD>(name.size()), FILE_NAME_NORMALIZED);
    if (length == 0) return false;
    // On success the length excludes the terminator; if the buffer is too small, it is the size
    // needed with it. A name of 300 characters first returns 301, the buffer grows to that, and
    // the second call returns 300 and ends the loop.
    if (length < name.size()) {
      name.resize(length);
      break;
    }
    name.resize(length);
  }
  // "\\?\C:\a\b": up to the root, each folder by its identity.
  for (;;) {
    const size_t cut = name.find_last_of(L'\\');
    // The walk ends at a trailing backslash, which marks the root, or inside the four-character
    // prefix. "\\?\C:\a\b" is cut at 8 to "\\?\C:\a", then at 6 to "\\?\C:", which gets its
    // backslash back and stops the next round.
    if (cut == std::wstring::npos || cut + 1 == name.size() || cut < 4) return false;
    name.resize(cut);
    // Without the backslash the name would mean the volume, not its root folder.
    if (name.back() == L':') name += L'\\';
    const std::optional<FileId> folder = file_id(name);
    if (folder && *folder == ancestor) return true;
  }
}

// A reparse point is typed by what it leads to, so a link to nothing counts as missing.
PathType path_type(const fs::path& path) {
  DWORD attributes = GetFileAttributesW(win32::long_path(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathType::missing;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    const std::optional<BY_HANDLE_FILE_INFORMATION> target = information_of(path);
    if (!target) return PathType::missing;
    attributes = target->dwFileAttributes;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathType::folder : PathType::file;
}

uint64_t random_number() {
  std::random_device random;
  return (static_cast<uint64_t>(random()) << 32) | random();
}

int usable_cores() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  // Each set bit is one processor this process may run on: a mask of binary 1011 gives 3. Should
  // the mask be zero, the standard library's count serves, raised to 1 because it may be 0 when
  // unknown.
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
      // Only a full chunk of 16384 can end before the text does, so this leaves 16383 and never
      // zero; the pair opens the next chunk.
      --chunk;
    }
    // Stopping when nothing was written keeps the loop from running forever. After a partial
    // write, the next round resumes behind the last unit written.
    if (!WriteConsoleW(handle, units.data() + done, static_cast<DWORD>(chunk), &written, nullptr) || written == 0) {
      return;
    }
    done += written;
  }
}

}  // namespace veldor
