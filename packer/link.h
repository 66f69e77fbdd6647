// Turning a payload into a Windows executable: the launcher archive, the
// payload as read-only data and the manifest, linked by the mingw-w64 tools.
#ifndef VELDOR_PACKER_LINK_H
#define VELDOR_PACKER_LINK_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "file_io.h"

namespace veldor {

struct Toolchain {
  std::string cross_cxx;
  std::string windres;
  std::filesystem::path launcher_archive;
};

// The tools and the archive found when the packer was configured.
Toolchain configured_toolchain();

// A private directory under the system's temporary folder, removed with
// everything in it on destruction.
class WorkDir {
 public:
  WorkDir();
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  ~WorkDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs `argv` (argv[0] looked up in PATH unless it holds a '/') in `cwd`,
// without a shell, its standard output sent to our standard error so that
// ours stays clean. Returns the wait status; throws PackError when the
// program cannot be started.
int run_program(const std::vector<std::string>& argv, const std::filesystem::path& cwd);

// As run_program; throws PackError naming the tool unless it exits with 0.
void run_tool(const std::vector<std::string>& argv, const std::filesystem::path& cwd);

// The assembler source that places payload.bin in .rdata as `attached_data`
// and its length as `attached_data_length`.
std::string payload_assembly(uint64_t payload_length);

// The resource script that makes manifest.xml resource 1 of type
// RT_MANIFEST.
std::string manifest_resource_script();

// The argument vectors of the two tool runs, relative to the work directory.
std::vector<std::string> windres_command(const Toolchain& tools);
std::vector<std::string> link_command(const Toolchain& tools, const std::string& output);

// Writes the payload with `write_payload` (which returns its length) and
// links it with the launcher into `output`, which is replaced only on
// success. Returns the executable's length.
uint64_t build_executable(const Toolchain& tools,
                      const std::function<uint64_t(ByteSink&)>& write_payload,
                      const std::string& assembly_name,
                      const std::filesystem::path& output);

}  // namespace veldor

#endif  // VELDOR_PACKER_LINK_H
