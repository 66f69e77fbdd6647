#include "file_io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Temporary outputs that a signal ending the packer (Ctrl-C, a closed
// terminal, kill) must not leave behind. The handler may make only
// async-signal-safe calls, so the paths wait in a fixed table of atomics;
// the packer has one output at a time.
std::atomic<const char*> removal_on_signal[4];
const int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void remove_outputs_and_end(int signal) {
  for (std::atomic<const char*>& slot : removal_on_signal) {
    if (const char* path = slot.exchange(nullptr)) ::unlink(path);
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

// The slot `path` waits in, or -1 when the table is full (then only the
// destructor removes it).
int remove_on_signal(const char* path) {
  handle_ending_signals();
  for (int i = 0; i < static_cast<int>(std::size(removal_on_signal)); ++i) {
    const char* empty = nullptr;
    if (removal_on_signal[i].compare_exchange_strong(empty, path)) return i;
  }
  return -1;
}

void keep_on_signal(int slot) {
  if (slot >= 0) removal_on_signal[slot].store(nullptr);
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
  file_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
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

AtomicOutput::AtomicOutput(fs::path target) : target_(std::move(target)) {
  const fs::path dir = target_.parent_path();
  // A fixed short name: OUT's own name may already be as long as allowed.
  std::string pattern = (dir / ".veldor-pack.XXXXXX").native();
  const int file = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (file < 0) {
    fail("cannot create a temporary file in", dir.empty() ? fs::path(".") : dir, errno);
  }
  temp_ = pattern;
  sink_ = std::make_unique<FileSink>(file, temp_);
  removal_slot_ = remove_on_signal(temp_.c_str());
}

AtomicOutput::~AtomicOutput() {
  if (!committed_) {
    sink_.reset();
    ::unlink(temp_.c_str());
  }
  keep_on_signal(removal_slot_);
}

void AtomicOutput::commit(unsigned mode) {
  if (::fchmod(fd(sink_->native()), static_cast<mode_t>(mode) & ~current_umask()) != 0) {
    fail("cannot set the mode of", temp_, errno);
  }
  sink_->close();
  if (::rename(temp_.c_str(), target_.c_str()) != 0) fail("cannot write", target_, errno);
  committed_ = true;
  // After the rename: a signal in between finds no file of that name.
  keep_on_signal(removal_slot_);
}

}  // namespace veldor
