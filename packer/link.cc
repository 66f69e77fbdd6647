/*
 * Builds the final executable by driving external tools inside a private temporary directory.
 * build_executable lets the caller write payload.bin there, puts generated assembler, manifest and
 * resource script files beside it, runs windres and then the cross compiler through run_tool, and
 * copies the result to the output. The order matters: the payload's length must be known before
 * the assembler source is written, and windres must have made manifest.o before the link names it.
 * A failing tool ends in a PackError, whose unwinding removes the directory and skips the commit.
 */
#include "link.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "error.h"
#include "manifest.h"
#include "pack_config.h"

namespace fs = std::filesystem;

namespace veldor {
namespace {

void write_text_file(const fs::path& path, const std::string& text) {
  FileSink sink(path);
  sink.write(text.data(), text.size());
  sink.close();
}

// The raw status packs exit code and signal together, so it has to be taken apart first: on Linux
// an exit with 7 arrives as 1792.
std::string describe_status(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}

// Closes a pipe end on scope exit.
struct Fd {
  int fd = -1;
  ~Fd() {
    // -1 marks an end that run_program has already closed by hand, so that it is not closed twice.
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Toolchain configured_toolchain() {
  return {config::cross_cxx, config::windres, config::launcher_archive};
}

WorkDir::WorkDir() {
  std::string pattern = (fs::temp_directory_path() / "veldor-pack.XXXXXX").native();
  // mkdtemp replaces the X's in place, so the pattern must be a writable string; afterwards it
  // holds the real name.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw PackError("cannot create a work directory in '" +
                    printable(fs::temp_directory_path().native()) +
                    "': " + errno_text(errno));
  }
  path_ = pattern;
}

WorkDir::~WorkDir() {
  // A destructor must not throw, least of all while a PackError unwinds, so a failed removal goes
  // unreported.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

int run_program(const std::vector<std::string>& argv, const fs::path& cwd) {
  // Everything the child touches is prepared before fork: between fork and
  // exec only async-signal-safe calls are allowed.
  std::vector<char*> args;
  // The pointers borrow from `argv`, which outlives them here; exec wants non-const pointers but
  // does not write through them.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const char* dir = cwd.c_str();

  // The child reports a failed chdir or exec through this pipe; a successful
  // exec closes it silently.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw PackError("cannot create a pipe: " + errno_text(errno));
  Fd read_end{fds[0]};
  Fd write_end{fds[1]};

  const pid_t pid = ::fork();
  if (pid < 0) throw PackError("cannot start " + argv[0] + ": " + errno_text(errno));
  if (pid == 0) {
    int error = 0;
    if (::chdir(dir) != 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
      error = errno;
    } else {
      ::execvp(args[0], args.data());
      // Reached only when execvp fails, since a successful one does not return.
      error = errno;
    }
    ssize_t ignored = ::write(write_end.fd, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
  }
  ::close(write_end.fd);
  // The parent gives up its copy before reading: while that stayed open, the read would never see
  // end of file after a successful exec.
  write_end.fd = -1;

  int child_error = 0;
  ssize_t got;
  do {
    got = ::read(read_end.fd, &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);

  int status = 0;
  // The child is reaped even if it reported an error, so no zombie stays behind; that error is
  // thrown only afterwards.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw PackError("cannot wait for " + argv[0] + ": " + errno_text(errno));
  }
  if (got == static_cast<ssize_t>(sizeof child_error)) {
    throw PackError("cannot run " + printable(argv[0]) + ": " + errno_text(child_error));
  }
  return status;
}

void run_tool(const std::vector<std::string>& argv, const fs::path& cwd) {
  const int status = run_program(argv, cwd);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  throw PackError(fs::path(argv[0]).filename().string() + " failed with " +
                  describe_status(status));
}

std::string payload_assembly(uint64_t payload_length) {
  return "\t.section .rdata,\"dr\"\n"
         "\t.globl attached_data\n"
         "\t.balign 16\n"
         "attached_data:\n"
         "\t.incbin \"payload.bin\"\n"
         "\t.globl attached_data_length\n"
         "\t.balign 8\n"
         "attached_data_length:\n"
         "\t.quad " +
         std::to_string(payload_length) + "\n";
}

std::string manifest_resource_script() { return "1 24 \"manifest.xml\"\n"; }

std::vector<std::string> windres_command(const Toolchain& tools) {
  return {tools.windres, "-i", "manifest.rc", "-o", "manifest.o", "-O", "coff"};
}

std::vector<std::string> link_command(const Toolchain& tools, const std::string& output) {
  return {tools.cross_cxx,
          "-municode",
          "-static",
          "-o",
          output,
          "payload.S",
          "manifest.o",
          tools.launcher_archive.string(),
          "-s",
          "-Wl,--subsystem,console",
          "-Wl,--file-alignment,4096",
          "-Wl,--dynamicbase",
          "-Wl,--high-entropy-va",
          "-Wl,--nxcompat",
          "-Wl,--stack,0x200000",
          "-Wl,--no-insert-timestamp"};
}

uint64_t build_executable(const Toolchain& tools,
                      const std::function<uint64_t(ByteSink&)>& write_payload,
                      const std::string& assembly_name, const fs::path& output) {
  std::error_code ec;
  // With `ec` given, an unreadable path counts as absent and leads to the same message instead of
  // a filesystem_error.
  if (!fs::is_regular_file(tools.launcher_archive, ec)) {
    throw PackError("the launcher archive '" + printable(tools.launcher_archive.native()) +
                    "' does not exist; build the Windows launcher first");
  }
  // Fails early, before the long compression, if OUT's folder is unusable.
  AtomicOutput out(output);
  WorkDir work;

  uint64_t payload_length;
  {
    FileSink payload(work.path() / "payload.bin");
    payload_length = write_payload(payload);
    payload.close();
  }
  write_text_file(work.path() / "payload.S", payload_assembly(payload_length));
  write_text_file(work.path() / "manifest.xml", manifest_xml(assembly_name));
  write_text_file(work.path() / "manifest.rc", manifest_resource_script());

  // Relative names and the work directory as the current one keep every
  // temporary path out of the executable, so equal inputs give equal bytes.
  const std::string linked = "out.exe";
  run_tool(windres_command(tools), work.path());
  run_tool(link_command(tools, linked), work.path());

  const uint64_t length = copy_file_to(work.path() / linked, out.sink());
  // The mode is narrowed by the umask: 022 leaves 0755.
  out.commit(0777);
  return length;
}

}  // namespace veldor
