// Attaches a payload to a launcher stub the way veldor-pack does, with the
// packer's own writer, but to a stub named on the command line: the
// benchmark gives the instrumented launcher the payload of a packed
// executable this way.
//
//   attach_payload STUB PAYLOAD OUT [--name NAME]
//
// NAME is the manifest's assembly name (default: OUT's, as veldor-pack
// takes it). OUT is written only on success.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "error.h"
#include "file_io.h"
#include "manifest.h"
#include "packed_image.h"

namespace {

using namespace veldor;

std::string read_whole(const std::filesystem::path& path) {
  InputFile file(path);
  std::string bytes(file.size(), '\0');
  if (!bytes.empty()) file.read_at(0, bytes.data(), bytes.size());
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string name;
    if (args.size() == 5 && args[3] == "--name") {
      name = args[4];
      args.resize(3);
    }
    if (args.size() != 3) throw PackError("usage: attach_payload STUB PAYLOAD OUT [--name NAME]");
    const std::filesystem::path stub_path = args[0], payload = args[1], output = args[2];
    if (name.empty()) name = default_assembly_name(output);
    if (!is_valid_assembly_name(name)) throw PackError("invalid assembly name '" + name + "'");
    const std::string stub = read_whole(stub_path);
    // Opened before the output exists, so a missing payload leaves nothing.
    InputFile check(payload);
    build_executable(stub, {manifest_resource(name)},
                     [&](ByteSink& sink) { return copy_file_to(payload, sink); }, output);
    return 0;
  } catch (const std::exception& e) {
    std::string line = e.what();
    for (char& c : line) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    std::fprintf(stderr, "attach_payload: error: %s\n", line.c_str());
    return 1;
  }
}
