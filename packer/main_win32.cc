// The entry on Windows: the runtime splits the UTF-16 command line, and each
// argument becomes UTF-8 once, here (linked with -municode).
#include <string>
#include <vector>

#include "tool.h"
#include "utf.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    args.push_back(veldor::utf16_to_utf8(reinterpret_cast<const char16_t*>(argv[i])));
  }
  return veldor::run_tool(args);
}
