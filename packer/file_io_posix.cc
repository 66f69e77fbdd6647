#include "file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "error.h"

namespace fs = std::filesystem;

namespace veldor {
namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& path, int error) {
  throw PackError(what + " '" + printable_path(path) + "': " + errno_text(error));
}

int fd(NativeFile file) { return static_cast<int>(file); }

mode_t current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Named temporary outputs that a signal ending the packer (Ctrl-C, a closed
// terminal, kill) must not leave behind. The handler may make only
// async-signal-safe calls, so the names wait in a fixed table; the packer
// has one output at a time.
struct PendingRemoval {
  std::atomic<bool> taken{false};
  std::atomic<bool> armed{false};  // folder and name are set
  int folder = -1;
  char name[32] = {};
};
PendingRemoval removal_on_signal[4];
const int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void remove_outputs_and_end(int signal) {
  for (PendingRemoval& slot : removal_on_signal) {
    if (slot.armed.exchange(false)) ::unlinkat(slot.folder, slot.name, 0);
  }
  // The default action ends the process as the signal would have.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void handle_ending_signals() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int signal : ending_signals) {
      struct sigaction old = {};
      // A signal ignored when the packer started (nohup) stays ignored.
      if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
      struct sigaction action = {};
      action.sa_handler = remove_outputs_and_end;
      sigemptyset(&action.sa_mask);
      ::sigaction(signal, &action, nullptr);
    }
  });
}

// Holds the ending signals back while a name is made or removed together
// with its entry in the table, so that a signal finds the table true.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal : ending_signals) sigaddset(&held, signal);
    ::pthread_sigmask(SIG_BLOCK, &held, &previous_);
  }
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;
  ~EndingSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

 private:
  sigset_t previous_;
};

// A free slot of the table, or -1 when it is full (then only the
// destructor removes the name).
int take_removal_slot() {
  handle_ending_signals();
  for (int i = 0; i < static_cast<int>(std::size(removal_on_signal)); ++i) {
    if (!removal_on_signal[i].taken.exchange(true)) return i;
  }
  return -1;
}

void arm_removal(int slot, int folder, const std::string& name) {
  if (slot < 0) return;
  PendingRemoval& entry = removal_on_signal[slot];
  entry.folder = folder;
  name.copy(entry.name, sizeof entry.name - 1);
  entry.name[std::min(name.size(), sizeof entry.name - 1)] = '\0';
  entry.armed.store(true);
}

void disarm_removal(int slot) {
  if (slot >= 0) removal_on_signal[slot].armed.store(false);
}

void free_removal_slot(int slot) {
  if (slot < 0) return;
  disarm_removal(slot);
  removal_on_signal[slot].taken.store(false);
}

// Makes a name in `folder` that did not exist before: `make` returns
// whether it made the name given, or false with errno EEXIST to be asked
// again. Returns the name, or "" with errno set.
template <typename Make>
std::string fresh_name(Make make) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temporary_output_name();
    if (make(name)) return name;
    if (errno != EEXIST) return "";
  }
  return "";
}

// A file without a name in `folder`, or -1 with errno set; the file system
// may not have such files (EOPNOTSUPP, or EISDIR and EINVAL from older
// kernels and some file systems).
int create_unnamed(int folder) {
  return ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
}

bool lacks_unnamed_files(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// A new named file in `folder` under a fresh temporary name, armed in
// `slot` for removal on a signal; -1 with errno set.
int create_named(int folder, int slot, std::string& name) {
  int file = -1;
  EndingSignalsHeld held;
  name = fresh_name([&](const std::string& candidate) {
    file = ::openat(folder, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    return file >= 0;
  });
  if (file >= 0) arm_removal(slot, folder, name);
  return file;
}

}  // namespace

FileSink::FileSink(const fs::path& path) : path_(path) {
  file_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (file_ < 0) fail("cannot create", path_, errno);
}

FileSink::FileSink(NativeFile file, fs::path path) : file_(file), path_(std::move(path)) {}

FileSink::~FileSink() {
  if (file_ >= 0) ::close(fd(file_));
}

void FileSink::write_at(uint64_t offset, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::pwrite(fd(file_), p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("cannot write", path_, errno);
    p += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
}

void FileSink::close() {
  const NativeFile file = file_;
  file_ = -1;
  if (::close(fd(file)) != 0) fail("cannot write", path_, errno);
}

InputFile::InputFile(const fs::path& path) : path_(path) {
  // Non-blocking, so that a FIFO put at the name opens at once (and is then
  // refused as no regular file) instead of waiting for a writer for ever.
  file_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (file_ < 0) fail("cannot open", path_, errno);
}

InputFile::~InputFile() { ::close(fd(file_)); }

uint64_t InputFile::size() const {
  struct stat st;
  if (::fstat(fd(file_), &st) != 0) fail("cannot examine", path_, errno);
  if (!S_ISREG(st.st_mode)) {
    throw PackError("'" + printable_path(path_) + "' is not a regular file");
  }
  return static_cast<uint64_t>(st.st_size);
}

FileId InputFile::id() const {
  struct stat st;
  if (::fstat(fd(file_), &st) != 0) fail("cannot examine", path_, errno);
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

size_t InputFile::read(void* buffer, size_t capacity) {
  for (;;) {
    const ssize_t n = ::read(fd(file_), buffer, capacity);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) fail("cannot read", path_, errno);
  }
}

void InputFile::read_at(uint64_t offset, void* buffer, size_t length) const {
  char* p = static_cast<char*>(buffer);
  while (length > 0) {
    const ssize_t n = ::pread(fd(file_), p, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("cannot read", path_, errno);
    if (n == 0) throw PackError("'" + printable_path(path_) + "' ended while being read");
    p += n;
    length -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
}

OutputFolder::OutputFolder(fs::path target)
    : target_(std::move(target)), name_(target_.filename()), folder_(-1) {
  if (!target_.empty() && target_.native().back() == '/') {
    throw output_error(target_, "ends in '/', so it names a folder, not a file");
  }
  if (name_ == "." || name_ == "..") throw output_error(target_, "names a folder, not a file");
  const fs::path folder = output_folder_of(target_);
  folder_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder_ < 0) {
    const int error = errno;
    struct stat st;
    if (error == ENOTDIR && ::stat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      throw output_error(target_, "cannot be written: '" + printable_path(folder) +
                                      "' is not a folder");
    }
    if (error == ENOENT || error == ENOTDIR) {
      throw output_error(target_, "cannot be written: there is no folder '" +
                                      printable_path(folder) + "'");
    }
    fail("cannot open the folder of", target_, error);
  }
  // The destructor does not run for a constructor that throws.
  try {
    check_folder();
  } catch (...) {
    ::close(fd(folder_));
    throw;
  }
}

void OutputFolder::check_folder() const {
  struct stat st;
  if (::fstatat(fd(folder_), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(st.st_mode)) {
    throw output_error(target_, "is a folder; name the file to write");
  }
  // The folder takes a new file: found now rather than after compression.
  int probe = create_unnamed(fd(folder_));
  if (probe < 0 && lacks_unnamed_files(errno)) {
    std::string name;
    probe = create_named(fd(folder_), -1, name);
    if (probe >= 0) ::unlinkat(fd(folder_), name.c_str(), 0);
  }
  if (probe < 0) fail("cannot create", target_, errno);
  ::close(probe);
}

OutputFolder::OutputFolder(OutputFolder&& other) noexcept
    : target_(std::move(other.target_)), name_(std::move(other.name_)), folder_(other.folder_) {
  other.folder_ = -1;
}

OutputFolder::~OutputFolder() {
  if (folder_ >= 0) ::close(fd(folder_));
}

AtomicOutput::AtomicOutput(OutputFolder folder, TemporaryName naming)
    : folder_(std::move(folder)), removal_slot_(take_removal_slot()) {
  const int dir = fd(folder_.folder_);
  int file = naming == TemporaryName::at_commit ? create_unnamed(dir) : -1;
  if (file < 0 && (naming == TemporaryName::at_once || lacks_unnamed_files(errno))) {
    std::string name;
    file = create_named(dir, removal_slot_, name);
    temp_ = name;
  }
  if (file < 0) {
    const int error = errno;
    free_removal_slot(removal_slot_);
    fail("cannot create", folder_.target(), error);
  }
  sink_ = std::make_unique<FileSink>(file, folder_.target());
}

AtomicOutput::~AtomicOutput() {
  if (!committed_) {
    sink_.reset();
    if (!temp_.empty()) {
      EndingSignalsHeld held;
      ::unlinkat(fd(folder_.folder_), temp_.c_str(), 0);
      disarm_removal(removal_slot_);
    }
  }
  free_removal_slot(removal_slot_);
}

void AtomicOutput::commit(unsigned mode) {
  const int dir = fd(folder_.folder_);
  const fs::path& target = folder_.target();
  const int file = fd(sink_->native());
  if (::fchmod(file, static_cast<mode_t>(mode) & ~current_umask()) != 0) {
    fail("cannot set the mode of", target, errno);
  }
  if (temp_.empty()) {
    // A new name for the file: linkat refuses to replace OUT, so the file
    // is renamed over it below like a named one. Only from here until then
    // is there something a SIGKILL would leave.
    const std::string self = "/proc/self/fd/" + std::to_string(file);
    EndingSignalsHeld held;
    const std::string name = fresh_name([&](const std::string& candidate) {
      return ::linkat(AT_FDCWD, self.c_str(), dir, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0;
    });
    if (name.empty()) fail("cannot write", target, errno);
    temp_ = name;
    arm_removal(removal_slot_, dir, name);
  }
  sink_->close();
  {
    EndingSignalsHeld held;
    if (::renameat(dir, temp_.c_str(), dir, folder_.name_.c_str()) != 0) {
      fail("cannot write", target, errno);
    }
    committed_ = true;
    // After the rename: a signal in between finds no file of that name.
    disarm_removal(removal_slot_);
  }
}

}  // namespace veldor

namespace veldor {
namespace {

PackError extract_error(const fs::path& dir, const std::string& reason) {
  return PackError("-o '" + printable_path(dir) + "' " + reason);
}

bool folder_is_empty(int folder) {
  const int copy = ::dup(folder);
  if (copy < 0) return false;
  DIR* listing = ::fdopendir(copy);
  if (listing == nullptr) {
    ::close(copy);
    return false;
  }
  bool empty = true;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      empty = false;
      break;
    }
  }
  ::closedir(listing);
  return empty;
}

}  // namespace

ExtractFolder::ExtractFolder(fs::path dir) : dir_(std::move(dir)) {
  const fs::path named = dir_.filename().empty() ? dir_.parent_path() : dir_;
  const fs::path name = named.filename();
  if (name.empty() || name == "." || name == "..") {
    throw extract_error(dir_, "names no folder that --extract can make or empty");
  }
  parent_ = ::open(output_folder_of(named).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_ < 0) throw extract_error(dir_, "cannot be made: " + errno_text(errno));
  made_folder_ = ::mkdirat(fd(parent_), name.c_str(), 0777) == 0;
  if (!made_folder_ && errno != EEXIST) {
    const int error = errno;
    ::close(fd(parent_));
    throw extract_error(dir_, "cannot be made: " + errno_text(error));
  }
  folder_ = ::openat(fd(parent_), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  const int error = errno;
  if (folder_ < 0 || (!made_folder_ && !folder_is_empty(fd(folder_)))) {
    if (folder_ >= 0) ::close(fd(folder_));
    ::close(fd(parent_));
    throw extract_error(dir_, folder_ >= 0 ? "is not empty: --extract writes only into a new or "
                                             "empty folder"
                        : error == ENOTDIR || error == ELOOP
                            ? "is not a folder"
                            : "cannot be opened: " + errno_text(error));
  }
  name_ = name;
}

ExtractFolder::~ExtractFolder() {
  if (!kept_) remove_made();
  ::close(fd(folder_));
  ::close(fd(parent_));
}

NativeFile ExtractFolder::open_folder(const std::vector<std::string>& components, size_t count,
                                      bool make) {
  int current = ::dup(fd(folder_));
  for (size_t i = 0; i < count && current >= 0; ++i) {
    const char* name = components[i].c_str();
    int next = ::openat(current, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && make) {
      if (::mkdirat(current, name, 0777) != 0) {
        const int error = errno;
        ::close(current);
        errno = error;
        return -1;
      }
      made_.push_back({{components.begin(), components.begin() + static_cast<std::ptrdiff_t>(i + 1)},
                       true});
      next = ::openat(current, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    const int error = errno;
    ::close(current);
    current = next;
    errno = error;
  }
  return current;
}

std::unique_ptr<FileSink> ExtractFolder::create_file(const std::vector<std::string>& components) {
  fs::path shown = dir_;
  for (const std::string& c : components) shown /= c;
  const int folder = open_folder(components, components.size() - 1, true);
  if (folder < 0) fail("cannot make the folder of", shown, errno);
  const int file = ::openat(folder, components.back().c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  const int error = errno;
  ::close(folder);
  if (file < 0) fail("cannot create", shown, error);
  made_.push_back({components, false});
  return std::make_unique<FileSink>(file, shown);
}

void ExtractFolder::remove_made() {
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
    const int folder = open_folder(it->components, it->components.size() - 1, false);
    if (folder < 0) continue;
    ::unlinkat(folder, it->components.back().c_str(), it->folder ? AT_REMOVEDIR : 0);
    ::close(folder);
  }
  // Only the folder made here, and only while it is still at its name.
  struct stat held, named;
  if (made_folder_ && ::fstat(fd(folder_), &held) == 0 &&
      ::fstatat(fd(parent_), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
    ::unlinkat(fd(parent_), name_.c_str(), AT_REMOVEDIR);
  }
}

}  // namespace veldor
