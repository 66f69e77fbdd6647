#include <algorithm>
#include <string>
#include <vector>

#include "error.h"
#include "file_io.h"
#include "system.h"
#include "win32.h"

#include <winternl.h>

namespace fs = std::filesystem;

namespace veldor {
namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& path, DWORD error) {
  throw PackError(what + " '" + printable_path(path) + "': " + win32::error_text(error));
}

HANDLE handle(NativeFile file) { return reinterpret_cast<HANDLE>(file); }
NativeFile as_native(HANDLE handle) { return reinterpret_cast<NativeFile>(handle); }
const NativeFile no_file = as_native(INVALID_HANDLE_VALUE);

OVERLAPPED at(uint64_t offset) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return where;
}

// One read at `offset` without moving the handle's own position, so that
// reads and positioned reads never disturb each other; 0 at the end.
size_t read_some(NativeFile file, const fs::path& path, uint64_t offset, void* buffer,
                 size_t capacity) {
  OVERLAPPED where = at(offset);
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<size_t>(capacity, 1u << 30));
  if (!ReadFile(handle(file), buffer, want, &got, &where)) {
    const DWORD error = GetLastError();
    if (error == ERROR_HANDLE_EOF) return 0;
    fail("cannot read", path, error);
  }
  return got;
}

PackError not_regular(const fs::path& path) {
  return PackError("'" + printable_path(path) + "' is not a regular file");
}

// A new file in `folder` under a fresh name beside OUT, made with `flags`;
// INVALID_HANDLE_VALUE with `error` set.
HANDLE create_temporary(const fs::path& folder, DWORD flags, fs::path& temp, DWORD& error) {
  error = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < 100 && error == ERROR_FILE_EXISTS; ++attempt) {
    temp = folder / temporary_output_name();
    // Not shared for deletion: nobody renames or replaces it meanwhile.
    const HANDLE file =
        CreateFileW(win32::long_path(temp).c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                    nullptr, CREATE_NEW, flags, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    error = GetLastError();
  }
  return INVALID_HANDLE_VALUE;
}

bool set_delete_on_close(HANDLE file, bool delete_it) {
  FILE_DISPOSITION_INFO disposition{delete_it};
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

// Renames the open file to `name` in the held `folder`: through the handles,
// so that the file written is the file renamed, into the folder checked.
// The system's own call, because SetFileInformationByHandle is not the same
// everywhere for a name relative to a folder (Wine makes it a path from the
// current folder). Returns a Windows error code, 0 on success.
DWORD rename_into(HANDLE file, HANDLE folder, const std::wstring& name) {
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = folder;
  info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::copy(name.begin(), name.end(), info->FileName);
  IO_STATUS_BLOCK status{};
  const NTSTATUS result = NtSetInformationFile(file, &status, info, static_cast<ULONG>(buffer.size()),
                                               FileRenameInformation);
  return result >= 0 ? ERROR_SUCCESS : RtlNtStatusToDosError(result);
}

}  // namespace

FileSink::FileSink(const fs::path& path) : path_(path) {
  const HANDLE file = CreateFileW(win32::long_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                  nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail("cannot create", path_, GetLastError());
  file_ = as_native(file);
}

FileSink::FileSink(NativeFile file, fs::path path) : file_(file), path_(std::move(path)) {}

FileSink::~FileSink() {
  if (file_ != no_file) CloseHandle(handle(file_));
}

void FileSink::write_at(uint64_t offset, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    OVERLAPPED where = at(offset);
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    if (!WriteFile(handle(file_), p, chunk, &written, &where)) {
      fail("cannot write", path_, GetLastError());
    }
    p += written;
    size -= written;
    offset += written;
  }
}

void FileSink::close() {
  const NativeFile file = file_;
  file_ = no_file;
  if (!CloseHandle(handle(file))) fail("cannot write", path_, GetLastError());
}

InputFile::InputFile(const fs::path& path) : path_(path) {
  // Shared for everything: an application's files may well be open
  // elsewhere, and a change while packing is caught by the size checks.
  const HANDLE file = CreateFileW(win32::long_path(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A folder cannot be opened this way at all; say what it is instead.
    if (error == ERROR_ACCESS_DENIED && path_type(path) == PathType::folder) {
      throw not_regular(path);
    }
    fail("cannot open", path, error);
  }
  file_ = as_native(file);
}

InputFile::~InputFile() { CloseHandle(handle(file_)); }

uint64_t InputFile::size() const {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle(file_), &info)) {
    fail("cannot examine", path_, GetLastError());
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
      GetFileType(handle(file_)) != FILE_TYPE_DISK) {
    throw not_regular(path_);
  }
  return (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
}

FileId InputFile::id() const {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle(file_), &info)) {
    fail("cannot examine", path_, GetLastError());
  }
  return {info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

size_t InputFile::read(void* buffer, size_t capacity) {
  const size_t n = read_some(file_, path_, position_, buffer, capacity);
  position_ += n;
  return n;
}

void InputFile::read_at(uint64_t offset, void* buffer, size_t length) const {
  char* p = static_cast<char*>(buffer);
  while (length > 0) {
    const size_t n = read_some(file_, path_, offset, p, length);
    if (n == 0) throw PackError("'" + printable_path(path_) + "' ended while being read");
    p += n;
    length -= n;
    offset += n;
  }
}

OutputFolder::OutputFolder(fs::path target)
    : target_(std::move(target)), name_(target_.filename()), folder_(no_file) {
  const std::wstring& text = target_.native();
  if (!text.empty() && (text.back() == L'/' || text.back() == L'\\')) {
    throw output_error(target_, "ends in a separator, so it names a folder, not a file");
  }
  if (name_.empty() || name_ == "." || name_ == "..") {
    throw output_error(target_, "names a folder, not a file");
  }
  const fs::path folder = output_folder_of(target_);
  // Held without sharing deletion: while the packer runs, nobody renames
  // or removes the folder, so its path keeps naming the folder checked.
  const HANDLE handle = CreateFileW(win32::long_path(folder).c_str(), FILE_LIST_DIRECTORY,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
        error == ERROR_DIRECTORY) {
      throw output_error(target_, "cannot be written: there is no folder '" +
                                      printable_path(folder) + "'");
    }
    fail("cannot open the folder of", target_, error);
  }
  folder_ = as_native(handle);
  // The destructor does not run for a constructor that throws.
  try {
    check_folder();
  } catch (...) {
    CloseHandle(handle);
    throw;
  }
}

void OutputFolder::check_folder() const {
  const fs::path folder = output_folder_of(target_);
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle(folder_), &info)) {
    fail("cannot open the folder of", target_, GetLastError());
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    throw output_error(target_, "cannot be written: '" + printable_path(folder) +
                                    "' is not a folder");
  }
  const DWORD attributes = GetFileAttributesW(win32::long_path(target_).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    throw output_error(target_, "is a folder; name the file to write");
  }
  // The folder takes a new file: found now rather than after compression.
  fs::path temp;
  DWORD error;
  const HANDLE probe =
      create_temporary(folder, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, temp, error);
  if (probe == INVALID_HANDLE_VALUE) fail("cannot create", target_, error);
  CloseHandle(probe);
}

OutputFolder::OutputFolder(OutputFolder&& other) noexcept
    : target_(std::move(other.target_)), name_(std::move(other.name_)), folder_(other.folder_) {
  other.folder_ = no_file;
}

OutputFolder::~OutputFolder() {
  if (folder_ != no_file) CloseHandle(handle(folder_));
}

// Windows names the file at once whatever `naming` asks: marked for
// deletion, it goes with the packer all the same.
AtomicOutput::AtomicOutput(OutputFolder folder, TemporaryName /*naming*/)
    : folder_(std::move(folder)) {
  const fs::path& target = folder_.target();
  DWORD error;
  const HANDLE file = create_temporary(output_folder_of(target), FILE_ATTRIBUTE_NORMAL, temp_, error);
  if (file == INVALID_HANDLE_VALUE) fail("cannot create", target, error);
  sink_ = std::make_unique<FileSink>(as_native(file), target);
  // Deleted when its last handle closes, whatever ends the packer (Ctrl-C,
  // a closed console, the task manager), until commit() takes it back; a
  // flag given at creation could not be taken back.
  if (!set_delete_on_close(file, true)) {
    error = GetLastError();
    sink_.reset();
    DeleteFileW(win32::long_path(temp_).c_str());
    fail("cannot create", target, error);
  }
}

// The file is still marked for deletion unless commit() renamed it.
AtomicOutput::~AtomicOutput() = default;

void AtomicOutput::commit(unsigned /*mode*/) {
  const HANDLE file = handle(sink_->native());
  const fs::path& target = folder_.target();
  if (!set_delete_on_close(file, false)) fail("cannot write", target, GetLastError());
  if (const DWORD error = rename_into(file, handle(folder_.folder_), folder_.name_.native())) {
    set_delete_on_close(file, true);
    fail("cannot write", target, error);
  }
  committed_ = true;
  sink_->close();
}

}  // namespace veldor

namespace veldor {
namespace {

PackError extract_error(const fs::path& dir, const std::string& reason) {
  return PackError("-o '" + printable_path(dir) + "' " + reason);
}

// Opens or makes `name` in the held `folder` through the system's own call,
// which takes a name relative to a handle: nothing on the way is looked up
// by path. The entry itself is opened, never what a link leads to.
NTSTATUS open_relative(HANDLE folder, const std::wstring& name, ACCESS_MASK access,
                       ULONG disposition, ULONG options, HANDLE& opened) {
  UNICODE_STRING text;
  text.Buffer = const_cast<wchar_t*>(name.c_str());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
  IO_STATUS_BLOCK status{};
  opened = INVALID_HANDLE_VALUE;
  return NtCreateFile(&opened, access | SYNCHRONIZE, &attributes, &status, nullptr,
                      FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      disposition,
                      options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
}

constexpr ACCESS_MASK folder_access = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;

bool is_link(HANDLE file) {
  FILE_BASIC_INFO info{};
  return !GetFileInformationByHandleEx(file, FileBasicInfo, &info, sizeof info) ||
         (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool folder_is_empty(HANDLE folder) {
  std::vector<char> buffer(64 * 1024);
  for (FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;;
       kind = FileIdBothDirectoryInfo) {
    if (!GetFileInformationByHandleEx(folder, kind, buffer.data(), static_cast<DWORD>(buffer.size()))) {
      return GetLastError() == ERROR_NO_MORE_FILES;
    }
    for (size_t at = 0;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + at);
      const std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") return false;
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
}

}  // namespace

ExtractFolder::ExtractFolder(fs::path dir) : dir_(std::move(dir)) {
  const fs::path named = dir_.filename().empty() ? dir_.parent_path() : dir_;
  name_ = named.filename();
  if (name_.empty() || name_ == "." || name_ == "..") {
    throw extract_error(dir_, "names no folder that --extract can make or empty");
  }
  const HANDLE parent = CreateFileW(win32::long_path(output_folder_of(named)).c_str(),
                                    folder_access | DELETE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (parent == INVALID_HANDLE_VALUE) {
    throw extract_error(dir_, "cannot be made: " + win32::error_text(GetLastError()));
  }
  parent_ = as_native(parent);
  HANDLE folder;
  NTSTATUS status = open_relative(parent, name_.native(), folder_access | DELETE, FILE_CREATE,
                                  FILE_DIRECTORY_FILE, folder);
  made_folder_ = status >= 0;
  if (status == static_cast<NTSTATUS>(0xC0000035)) {  // STATUS_OBJECT_NAME_COLLISION
    status = open_relative(parent, name_.native(), folder_access | DELETE, FILE_OPEN,
                           FILE_DIRECTORY_FILE, folder);
  }
  std::string fault;
  if (status == static_cast<NTSTATUS>(0xC0000103)) {  // STATUS_NOT_A_DIRECTORY
    fault = "is not a folder";
  } else if (status < 0) {
    fault = "cannot be made: " + win32::error_text(RtlNtStatusToDosError(status));
  } else if (is_link(folder)) {
    fault = "is a link: --extract writes only into a new or empty folder";
  } else if (!made_folder_ && !folder_is_empty(folder)) {
    fault = "is not empty: --extract writes only into a new or empty folder";
  }
  if (!fault.empty()) {
    if (status >= 0) CloseHandle(folder);
    CloseHandle(parent);
    throw extract_error(dir_, fault);
  }
  folder_ = as_native(folder);
}

ExtractFolder::~ExtractFolder() {
  if (!kept_) remove_made();
  CloseHandle(handle(folder_));
  CloseHandle(handle(parent_));
}

NativeFile ExtractFolder::open_folder(const std::vector<std::wstring>& components, size_t count,
                                      bool make) {
  HANDLE current = INVALID_HANDLE_VALUE;
  if (!DuplicateHandle(GetCurrentProcess(), handle(folder_), GetCurrentProcess(), &current, 0,
                       FALSE, DUPLICATE_SAME_ACCESS)) {
    return no_file;
  }
  for (size_t i = 0; i < count; ++i) {
    HANDLE next;
    NTSTATUS status = open_relative(current, components[i], folder_access, FILE_OPEN,
                                    FILE_DIRECTORY_FILE, next);
    if (status == static_cast<NTSTATUS>(0xC0000034) && make) {  // STATUS_OBJECT_NAME_NOT_FOUND
      status = open_relative(current, components[i], folder_access, FILE_CREATE,
                             FILE_DIRECTORY_FILE, next);
      if (status >= 0) {
        made_.push_back(
            {{components.begin(), components.begin() + static_cast<std::ptrdiff_t>(i + 1)}, true});
      }
    }
    CloseHandle(current);
    if (status < 0) {
      SetLastError(RtlNtStatusToDosError(status));
      return no_file;
    }
    // A link is opened as itself; going on inside it would not reach its
    // target, but a folder that is a link is no folder made here.
    if (is_link(next)) {
      CloseHandle(next);
      SetLastError(ERROR_CANT_ACCESS_FILE);
      return no_file;
    }
    current = next;
  }
  return as_native(current);
}

std::unique_ptr<FileSink> ExtractFolder::create_file(const std::vector<std::wstring>& components) {
  fs::path shown = dir_;
  for (const std::wstring& c : components) shown /= c;
  const NativeFile folder = open_folder(components, components.size() - 1, true);
  if (folder == no_file) fail("cannot make the folder of", shown, GetLastError());
  HANDLE file;
  const NTSTATUS status = open_relative(handle(folder), components.back(), GENERIC_WRITE,
                                        FILE_CREATE, FILE_NON_DIRECTORY_FILE, file);
  CloseHandle(handle(folder));
  if (status < 0) fail("cannot create", shown, RtlNtStatusToDosError(status));
  made_.push_back({components, false});
  return std::make_unique<FileSink>(as_native(file), shown);
}

void ExtractFolder::remove_made() {
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
    const NativeFile folder = open_folder(it->components, it->components.size() - 1, false);
    if (folder == no_file) continue;
    HANDLE entry;
    if (open_relative(handle(folder), it->components.back(), DELETE, FILE_OPEN, 0, entry) >= 0) {
      set_delete_on_close(entry, true);
      CloseHandle(entry);
    }
    CloseHandle(handle(folder));
  }
  // The held folder is the one made here, wherever its name went meanwhile.
  if (made_folder_) set_delete_on_close(handle(folder_), true);
}

}  // namespace veldor
