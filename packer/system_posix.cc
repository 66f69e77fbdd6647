/*
 * Answers the packer's questions to the system with POSIX and Linux calls, where a path is plain
 * bytes and needs no conversion. Folder listing and random numbers report failure by throwing
 * PackError, while the identity and type queries turn it into an empty, false or missing answer.
 * Files and folders are compared by device and inode, which file_id hands out and lies_within
 * looks for on its way up to the root through open descriptors.
 */
#include "system.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "error.h"
#include "utf.h"

namespace fs = std::filesystem;

namespace veldor {
namespace {

std::string quoted(const fs::path& path) { return "'" + printable_path(path) + "'"; }

// An inode number is unique only within its device, so both are needed to tell two files apart.
FileId id_of(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// An open descriptor, closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  // Swapping hands the old descriptor to `other`, whose destructor closes it; closing it here as
  // well would close it twice.
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool valid() const { return fd_ >= 0; }
  int get() const { return fd_; }

 private:
  int fd_;
};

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

// The check converts back and compares: a lone D800 comes back as FFFD and is refused, while a
// name that really holds U+FFFD comes back unchanged and is kept.
std::optional<std::string> native_name(std::u16string_view units) {
  std::string name = utf16_to_utf8(units);
  // The conversion put U+FFFD for a lone surrogate: the name would change.
  if (utf8_to_utf16(name) != std::optional<std::u16string>(std::u16string(units))) {
    return std::nullopt;
  }
  return name;
}

// Failures reported through `ec`, from opening the folder to reading a size, leave the loop and
// meet in the one throw after it.
std::vector<FolderEntry> list_folder(const fs::path& dir) {
  std::vector<FolderEntry> entries;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    // The entry's own status comes first, as a status that follows links would hide that it is
    // one; for a link it is then replaced by the target's.
    fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    const bool link = fs::is_symlink(status);
    if (link) {
      struct stat target;
      // Called directly for its errno, which tells a loop from a missing target.
      if (::stat(path.c_str(), &target) != 0) {
        if (errno == ELOOP) {
          throw PackError(quoted(path) + " is a symbolic link loop: following it never ends");
        }
        throw PackError(quoted(path) + " is a symbolic link to nothing (its target is missing)");
      }
      status = fs::status(path, ec);
      if (ec) break;
    }
    const std::string is = link ? " is a symbolic link to " : " is ";
    if (fs::is_directory(status)) {
      entries.push_back({path.filename().native(), path, EntryType::folder, 0, link});
      continue;
    }
    if (!fs::is_regular_file(status)) {
      throw PackError(quoted(path) + is + kind_of(status.type()) +
                      "; only regular files can be packed");
    }
    // file_size follows links, so a linked file gets its target's size, not the link's.
    const uintmax_t size = fs::file_size(path, ec);
    if (ec) break;
    entries.push_back({path.filename().native(), path, EntryType::file, size, link});
  }
  if (ec) throw PackError("cannot read the folder " + quoted(dir) + ": " + ec.message());
  return entries;
}

std::optional<FileId> file_id(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return id_of(st);
}

bool lies_within(const fs::path& path, const FileId& ancestor) {
  // O_PATH only locates the file, so no read permission on it is needed.
  Descriptor at(::open(path.c_str(), O_PATH | O_CLOEXEC));
  struct stat st;
  if (!at.valid() || ::fstat(at.get(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    // A file's descriptor has no "..": its folder is the one the system
    // resolves its links into.
    std::error_code ec;
    // For a link a/f to /data/x/f the walk starts at /data/x, not at a.
    const fs::path real = fs::canonical(path, ec);
    if (ec) return false;
    at = Descriptor(::open(real.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!at.valid() || ::fstat(at.get(), &st) != 0) return false;
  }
  for (;;) {
    // Compared before going up, so the ancestor itself counts as within. From /a/b/c with ancestor
    // /a, the walk compares c, b and then a.
    if (id_of(st) == ancestor) return true;
    Descriptor up(::openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat up_st;
    if (!up.valid() || ::fstat(up.get(), &up_st) != 0) return false;
    // The root is its own parent.
    if (id_of(up_st) == id_of(st)) return false;
    // `up` now holds the child's descriptor and closes it as this round ends, so the climb keeps
    // few descriptors open however deep the path is.
    at = std::move(up);
    st = up_st;
  }
}

PathType path_type(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // Also false when the status could not be read at all, so an unreachable path counts as missing.
  if (!fs::exists(status)) return PathType::missing;
  if (fs::is_directory(status)) return PathType::folder;
  if (fs::is_regular_file(status)) return PathType::file;
  return PathType::other;
}

uint64_t random_number() {
  uint64_t value = 0;
  unsigned char* at = reinterpret_cast<unsigned char*>(&value);
  // getrandom may return fewer bytes than asked: after 5 bytes, the next call asks for 3 at offset
  // 5. An interrupted call is repeated without advancing.
  for (size_t got = 0; got < sizeof value;) {
    const ssize_t n = ::getrandom(at + got, sizeof value - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw PackError(std::string("cannot read random bytes: ") + std::strerror(errno));
    got += static_cast<size_t>(n);
  }
  return value;
}

}  // namespace veldor

// The C++ runtime's arc4random calls, linked here (packer/CMakeLists.txt).
extern "C" uint32_t __wrap_arc4random() { return static_cast<uint32_t>(veldor::random_number()); }

namespace veldor {

int usable_cores() {
  // A set large enough for any machine this runs on; CPU_COUNT_S counts
  // only the cores the affinity mask allows.
  const int max_cpus = 4096;
  cpu_set_t* set = CPU_ALLOC(max_cpus);
  if (set != nullptr) {
    // The set spans 4096 bits, or 512 bytes, more than a plain cpu_set_t, so each _S macro and the
    // system call must be given this size.
    const size_t bytes = CPU_ALLOC_SIZE(max_cpus);
    CPU_ZERO_S(bytes, set);
    int count = 0;
    if (sched_getaffinity(0, bytes, set) == 0) count = CPU_COUNT_S(bytes, set);
    CPU_FREE(set);
    if (count > 0) return count;
  }
  // Reached when the set cannot be allocated or the mask cannot be read; hardware_concurrency may
  // return 0, hence the floor of 1.
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

bool is_terminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

void write_text(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace veldor
