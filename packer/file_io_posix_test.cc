// What only the Linux output does: a temporary file named at once is
// removed by the handler of the ending signals.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_io.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace veldor {
namespace {

using test::TempDir;

// A file system without unnamed files gets a named temporary file: a
// signal that ends the packer while it writes removes it, and the packer
// ends as the signal would end it.
TEST(AtomicOutputPosixTest, AnEndingSignalRemovesANamedTemporaryFile) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    TempDir dir;
    test::write_file(dir / "out.exe", "a previous build");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // SIGQUIT leaves no core file behind either.
      const rlimit no_core = {0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      // The child never returns into the test.
      try {
        AtomicOutput out(OutputFolder(dir / "out.exe"), TemporaryName::at_once);
        out.sink().write("partial", 7);
        // The named file is there before the signal.
        if (test::list_dir(dir.path()).size() != 2) ::_exit(3);
        ::raise(signal);
      } catch (...) {
      }
      ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "signal " << signal << ", exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_EQ(test::list_dir(dir.path()), std::vector<std::string>{"out.exe"}) << signal;
    EXPECT_EQ(test::read_file(dir / "out.exe"), "a previous build");
  }
}

}  // namespace
}  // namespace veldor
