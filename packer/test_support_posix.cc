// The helpers that run programs: Linux only.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <stdexcept>

#include "test_support.h"

namespace fs = std::filesystem;

namespace veldor::test {

namespace {

// Runs `argv` with the environment extended by `env`, and files it writes
// limited to `file_size_limit` bytes unless that is 0.
RunResult run_limited(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      rlim_t file_size_limit) {
  // Output goes to files, not pipes, so the program can write more than a pipe holds while the
  // parent does nothing but wait.
  TempDir capture;
  const std::string out_path = capture / "out";
  const std::string err_path = capture / "err";
  std::vector<char*> args;
  // execvp wants pointers to non-const characters but leaves the text alone, so the cast is sound.
  // The pointers borrow from `argv`, which must stay unchanged until the exec.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // execvp finds the end of the list by this null pointer.
  args.push_back(nullptr);
  // A copy, because putenv takes a mutable string and keeps the pointer itself instead of the
  // text. The strings therefore have to live until execvp builds the new environment.
  std::vector<std::string> settings = env;

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit skips the exit handlers and buffered output inherited from the parent, which would
    // otherwise run or appear twice. Status 126 marks a failed setup and 127 below a program that
    // could not be started, as shells use them.
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
    // Only the child's environment changes. A setting replaces an inherited variable of the same
    // name, and a PATH given here already counts in execvp's search.
    for (std::string& setting : settings) ::putenv(setting.data());
    if (file_size_limit != 0) {
      // A write beyond the limit then fails with EFBIG instead of ending
      // the program, as a full disk fails it.
      const rlimit limit = {file_size_limit, file_size_limit};
      // Both the limit and an ignored signal survive exec, whereas a handler would be reset. The
      // capture files fall under the limit too, so long output is cut off there.
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0 || ::signal(SIGXFSZ, SIG_IGN) == SIG_ERR) {
        ::_exit(126);
      }
    }
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  // A signal may interrupt the wait while the child still runs, so EINTR means try again.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  RunResult result;
  // A program ended by a signal has no exit status and is reported as -1.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // Read only after the child has been reaped, when all that it wrote itself is in the files.
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

}  // namespace

RunResult run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  return run_limited(argv, env, 0);
}

// Zero bytes would mean no limit at all, since run_limited takes 0 that way.
RunResult run_with_file_size_limit(const std::vector<std::string>& argv, uint64_t bytes) {
  return run_limited(argv, {}, static_cast<rlim_t>(bytes));
}

RunResult run_on_terminal(const std::vector<std::string>& argv) {
  // O_NOCTTY, here and for the slave, keeps the terminal from becoming the controlling terminal of
  // the test process.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  // The slave side can be opened only after grantpt and unlockpt have succeeded.
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    throw std::runtime_error("cannot open a pseudo-terminal");
  }
  const char* slave_name = ::ptsname(master);
  const int slave = slave_name ? ::open(slave_name, O_RDWR | O_NOCTTY) : -1;
  if (slave < 0) throw std::runtime_error("cannot open the pseudo-terminal's slave");
  // Set before the fork, so that the program's first byte already passes unchanged; the usual
  // output processing would turn "\n" into "\r\n".
  termios mode;
  ::tcgetattr(slave, &mode);
  ::cfmakeraw(&mode);
  ::tcsetattr(slave, TCSANOW, &mode);

  TempDir capture;
  const std::string out_path = capture / "out";
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Only standard error sees a terminal; standard output is still captured in a file.
    if (out < 0 || ::dup2(out, 1) < 0 || ::dup2(slave, 2) < 0) ::_exit(126);
    ::close(master);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(slave);
  // Read while the child writes, so that it never blocks on a full
  // terminal; EIO means the last writer closed the slave side.
  RunResult result;
  char buffer[4096];
  for (;;) {
    // The end shows up here only because the parent has closed its own slave descriptor: while
    // that stayed open, the read would wait forever after the program had gone.
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n > 0) {
      result.err.append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(master);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = read_file(out_path);
  return result;
}

// Builds each DLL at most once per process and then answers from the map. The reference stays
// valid until the process ends, because map nodes do not move and entries are not removed.
const fs::path& test_dll(TestDll which) {
  static TempDir dir;
  static std::map<TestDll, fs::path> built;
  const auto it = built.find(which);
  if (it != built.end()) return it->second;

  // Without the C runtime the DLL needs its own entry point; linked with
  // it, the runtime provides one.
  const std::string entry = "int DllMainCRTStartup(void* h, unsigned r, void* p) { return 1; }\n";
  // Returning `argc` gives a caller a result it can predict from what it passed.
  const std::string run_code =
      "__declspec(dllexport) int run_code(int argc, void* argv, const void* path) {\n"
      "  return argc;\n}\n";
  std::string source;
  std::vector<std::string> flags = {"-shared", "-s"};
  std::string name;
  switch (which) {
    case TestDll::run_code:
      name = "run_code";
      source = entry + run_code;
      flags.insert(flags.end(), {"-nostdlib", "-fno-asynchronous-unwind-tables"});
      break;
    case TestDll::other_export:
      name = "other_export";
      source = entry + "__declspec(dllexport) int something_else(void) { return 0; }\n";
      flags.insert(flags.end(), {"-nostdlib", "-fno-asynchronous-unwind-tables"});
      break;
    case TestDll::with_runtime:
      name = "with_runtime";
      source = run_code;
      break;
  }
  const fs::path c_file = dir / (name + ".c");
  const fs::path dll = dir / (name + ".dll");
  write_file(c_file, source);
  // The macro is a string literal and becomes a single argument. No shell splits it, so it can
  // name a compiler but not carry options.
  std::vector<std::string> argv = {VELDOR_MINGW_CC};
  argv.insert(argv.end(), flags.begin(), flags.end());
  argv.insert(argv.end(), {"-o", dll.string(), c_file.string()});
  const RunResult r = run(argv);
  // A failed build throws before anything is stored in the map, so a later call tries again.
  if (r.exit_code != 0 || !fs::exists(dll)) {
    throw std::runtime_error("cannot build " + dll.string() + " with '" VELDOR_MINGW_CC "': " +
                             r.err);
  }
  return built.emplace(which, dll).first->second;
}

// Builds the DLL first if no test has asked for it yet.
void copy_test_dll(TestDll which, const fs::path& to) {
  write_file(to, read_file(test_dll(which)));
}

}  // namespace veldor::test
