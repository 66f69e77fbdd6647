// The entry on Windows: the runtime splits the UTF-16 command line, and each
// argument becomes UTF-8 once, here (linked with -municode).
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tool.h"
#include "utf.h"

int wmain(int argc, wchar_t** argv) {
  // What a script reads (--list --json) is the same bytes as on Linux: no
  // "\r" put before each "\n".
  _setmode(_fileno(stdout), _O_BINARY);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    args.push_back(veldor::utf16_to_utf8(reinterpret_cast<const char16_t*>(argv[i])));
  }
  return veldor::run_tool(args);
}
