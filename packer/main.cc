// veldor-pack: packs an application folder into a payload and links it with
// the launcher into one Windows executable.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "error.h"
#include "file_io.h"
#include "file_list.h"
#include "link.h"
#include "manifest.h"
#include "options.h"
#include "pack_config.h"
#include "payload_writer.h"

namespace {

using namespace veldor;

void run(const Options& options) {
  switch (options.mode) {
    case Mode::help:
      std::fputs(usage_text().c_str(), stdout);
      return;
    case Mode::version:
      std::printf("veldor-pack %s\n", config::version);
      return;
    case Mode::payload_only: {
      const std::vector<PackEntry> entries = collect_files(options.input, options.main_file);
      AtomicOutput out(options.output);
      write_payload(out.sink(), entries, options.level);
      out.commit(0666);
      return;
    }
    case Mode::pack: {
      const std::vector<PackEntry> entries = collect_files(options.input, options.main_file);
      build_executable(
          configured_toolchain(),
          [&](ByteSink& sink) { return write_payload(sink, entries, options.level); },
          options.name.value_or(default_assembly_name(options.output)), options.output);
      return;
    }
    case Mode::from_payload: {
      // Checked before the work starts, so the message names the real fault.
      InputFile payload(options.input);
      payload.size();
      build_executable(
          configured_toolchain(),
          [&](ByteSink& sink) { return copy_file_to(options.input, sink); },
          options.name.value_or(default_assembly_name(options.output)), options.output);
      return;
    }
  }
}

// The message as exactly one line, whatever it quotes.
std::string one_line(const std::string& message) {
  std::string line;
  for (char c : message) line += (c == '\n' || c == '\r') ? ' ' : c;
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    run(veldor::parse_options(std::vector<std::string>(argv + 1, argv + argc)));
    if (std::fflush(stdout) != 0) throw veldor::PackError("cannot write to standard output");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "veldor-pack: error: %s\n", one_line(e.what()).c_str());
    return 1;
  }
}
