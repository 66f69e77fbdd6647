// Helpers shared by the packer's tests: scratch folders, files, and running
// programs with their output captured.
#ifndef VELDOR_PACKER_TEST_SUPPORT_H
#define VELDOR_PACKER_TEST_SUPPORT_H

#include <filesystem>
#include <string>
#include <vector>

namespace veldor::test {

class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& relative) const { return path_ / relative; }

 private:
  std::filesystem::path path_;
};

// Creates the parent folders as needed.
void write_file(const std::filesystem::path& path, const std::string& content);
std::string read_file(const std::filesystem::path& path);

// Deterministic bytes that compress poorly, so that a file of this size
// spans several zstd blocks in the frame too.
std::string noise(size_t size, unsigned seed);

struct RunResult {
  int exit_code = -1;  // -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Runs `argv` with the environment extended by `env` ("NAME=value" each).
RunResult run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

// Names of everything directly inside `dir`, sorted.
std::vector<std::string> list_dir(const std::filesystem::path& dir);

}  // namespace veldor::test

#endif  // VELDOR_PACKER_TEST_SUPPORT_H
