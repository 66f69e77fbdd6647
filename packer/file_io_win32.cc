#include <algorithm>
#include <random>
#include <string>

#include "error.h"
#include "file_io.h"
#include "system.h"
#include "win32.h"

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

AtomicOutput::AtomicOutput(fs::path target) : target_(std::move(target)) {
  const fs::path dir = target_.parent_path();
  // A fixed short name, as on Linux: OUT's own name may already be as long
  // as allowed. Made new, never reused, with a name nobody guesses.
  std::random_device random;
  const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  HANDLE file = INVALID_HANDLE_VALUE;
  DWORD error = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < 100 && error == ERROR_FILE_EXISTS; ++attempt) {
    std::string name = ".veldor-pack.";
    for (int i = 0; i < 6; ++i) name += digits[random() % (sizeof digits - 1)];
    temp_ = dir / name;
    file = CreateFileW(win32::long_path(temp_).c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                       nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    error = file == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
  }
  if (file == INVALID_HANDLE_VALUE) {
    fail("cannot create a temporary file in", dir.empty() ? fs::path(".") : dir, error);
  }
  // Deleted when its last handle closes, whatever ends the packer (Ctrl-C,
  // a closed console, the task manager), until commit() takes it back.
  FILE_DISPOSITION_INFO pending{TRUE};
  if (!SetFileInformationByHandle(file, FileDispositionInfo, &pending, sizeof pending)) {
    error = GetLastError();
    CloseHandle(file);
    DeleteFileW(win32::long_path(temp_).c_str());
    fail("cannot create a temporary file in", dir.empty() ? fs::path(".") : dir, error);
  }
  sink_ = std::make_unique<FileSink>(as_native(file), temp_);
}

AtomicOutput::~AtomicOutput() {
  if (!committed_) {
    sink_.reset();
    DeleteFileW(win32::long_path(temp_).c_str());
  }
}

void AtomicOutput::commit(unsigned /*mode*/) {
  FILE_DISPOSITION_INFO keep{FALSE};
  if (!SetFileInformationByHandle(handle(sink_->native()), FileDispositionInfo, &keep,
                                  sizeof keep)) {
    fail("cannot write", temp_, GetLastError());
  }
  sink_->close();
  if (!MoveFileExW(win32::long_path(temp_).c_str(), win32::long_path(target_).c_str(),
                   MOVEFILE_REPLACE_EXISTING)) {
    fail("cannot write", target_, GetLastError());
  }
  committed_ = true;
}

}  // namespace veldor
