// The entry on Linux: arguments are bytes, passed on as they are.
#include <string>
#include <vector>

#include "tool.h"

int main(int argc, char** argv) {
  return veldor::run_tool(std::vector<std::string>(argv + 1, argv + argc));
}
