// The tool behind each system's entry point.
#ifndef VELDOR_PACKER_TOOL_H
#define VELDOR_PACKER_TOOL_H

#include <string>
#include <vector>

namespace veldor {

// Runs veldor-pack with `args` (UTF-8, without the program's name) and
// returns its exit status; errors are reported on standard error.
int run_tool(const std::vector<std::string>& args);

}  // namespace veldor

#endif  // VELDOR_PACKER_TOOL_H
