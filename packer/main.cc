// veldor-pack: packs an application folder into a payload and attaches it to
// a copy of the launcher, one Windows executable. The entry of each system
// (main_posix.cc, main_win32.cc) hands over the arguments as UTF-8.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "case_folding.h"
#include "error.h"
#include "file_io.h"
#include "file_list.h"
#include "imports.h"
#include "inspect.h"
#include "manifest.h"
#include "options.h"
#include "output_place.h"
#include "packed_image.h"
#include "pack_config.h"
#include "payload/format.h"
#include "payload_writer.h"
#include "pe_image.h"
#include "report.h"
#include "resources.h"
#include "system.h"
#include "tool.h"
#include "utf.h"

namespace {

using namespace veldor;
using Clock = std::chrono::steady_clock;

// The message as exactly one line, whatever it quotes.
std::string one_line(const std::string& message) {
  std::string line;
  for (char c : message) line += (c == '\n' || c == '\r') ? ' ' : c;
  return line;
}

void print_warning(const std::string& text) {
  write_text(stderr, "veldor-pack: warning: " + one_line(text) + "\n");
}

class Packer {
 public:
  explicit Packer(const Options& options)
      : options_(options),
        // Progress only for a person watching: in a log, \r-rewritten lines
        // are noise.
        show_progress_(!options.quiet && is_terminal(stderr)),
        started_(Clock::now()) {}

  void run() {
    if (options_.mode == Mode::help) {
      write_text(stdout, usage_text());
      return;
    }
    if (options_.mode == Mode::version) {
      write_text(stdout, std::string("veldor-pack ") + config::version + "\n");
      return;
    }
    if (inspect()) return;
    // Before APP_DIR is listed or anything read, so that an unusable OUT is
    // reported at once and with its own reason, not after the compression.
    OutputFolder output(options_.output);
    switch (options_.mode) {
      case Mode::payload_only: {
        prepare();
        AtomicOutput out(std::move(output));
        write(out.sink());
        out.commit(0666);
        break;
      }
      case Mode::pack: {
        prepare();
        const std::vector<Resource> resources = executable_resources();
        summary_.executable_bytes = write_executable(
            std::move(output), resources, [&](ByteSink& sink) { return write(sink); });
        break;
      }
      case Mode::from_payload: {
        // Checked before the work starts, so the message names the real fault.
        InputFile payload(options_.input);
        check_output_place();
        std::string head(std::min<uint64_t>(payload.size(), payload_head_size), '\0');
        payload.read_at(0, head.data(), head.size());
        if (const auto fault = payload_head_fault(head)) {
          throw PackError("--from-payload '" + printable_path(options_.input) + "' " + *fault);
        }
        summary_.payload_bytes = payload.size();
        summary_.payload_file = path_to_utf8(options_.input);
        summary_.executable_bytes =
            write_executable(std::move(output), executable_resources(), [&](ByteSink& sink) {
              return copy_file_to(options_.input, sink);
            });
        break;
      }
      case Mode::help:
      case Mode::version:
      case Mode::list:
      case Mode::verify:
      case Mode::extract:
        break;  // answered above
    }
    if (!options_.quiet) {
      summary_.output = path_to_utf8(options_.output);
      summary_.asks_for_administrator =
          options_.mode != Mode::payload_only && !options_.execution_level_given;
      summary_.seconds = std::chrono::duration<double>(Clock::now() - started_).count();
      write_text(stderr, summary_text(summary_) + "\n");
    }
  }

 private:
  // --list, --verify and --extract, which read a packed program: true when
  // one of them was asked for and done.
  bool inspect() const {
    switch (options_.mode) {
      case Mode::list:
        write_text(stdout, list_program(options_.input, options_.json));
        return true;
      case Mode::verify: {
        const Verdict verdict =
            verify_program(options_.input, options_.against ? &*options_.against : nullptr,
                           options_.follow_links ? LinksOut::follow : LinksOut::refuse);
        for (const std::string& d : verdict.differences) write_text(stdout, d + "\n");
        if (!verdict.differences.empty()) {
          throw PackError("'" + printable_path(options_.input) + "' differs from '" +
                          printable_path(*options_.against) + "' in " +
                          std::to_string(verdict.differences.size()) +
                          (verdict.differences.size() == 1 ? " file" : " files"));
        }
        write_text(stdout, verdict.summary + "\n");
        return true;
      }
      case Mode::extract: {
        const std::string summary = extract_program(options_.input, options_.output);
        if (!options_.quiet) write_text(stderr, summary + "\n");
        return true;
      }
      default:
        return false;
    }
  }

  // Every check on the input, before anything is written. Warnings wait
  // until all checks pass, so that a refused input shows just its error.
  void prepare() {
    std::vector<std::string> warnings;
    entries_ = collect_files(options_.input, options_.main_file,
                             [&](const std::string& w) { warnings.push_back(w); },
                             options_.follow_links ? LinksOut::follow : LinksOut::refuse);
    check_main_library(entries_.front().source, options_.main_file);
    if (options_.cache) check_no_seal_name();
    check_output_place();
    for (const std::string& w : warnings) print_warning(w);
    for (const std::string& w : import_warnings(entries_, entries_.front().name)) print_warning(w);
    summary_.files = entries_.size();
    summary_.input_bytes = 0;
    for (const PackEntry& e : entries_) summary_.input_bytes += e.size;
  }

  // The kept folder's seal lies at its top beside the packed files.
  void check_no_seal_name() const {
    for (const PackEntry& e : entries_) {
      if (fold_case(e.name) == fold_case(cache_seal_name)) {
        throw PackError("'" + printable_path(e.source) + "' has the name --cache keeps its seal " +
                        "under; rename it or pack without --cache");
      }
    }
  }

  // Before anything is compressed: the output replaces no input, and does
  // not land where the next packing of APP_DIR would take it in.
  void check_output_place() const {
    std::vector<ReadFile> inputs;
    for (const PackEntry& e : entries_) {
      inputs.push_back({"the packed file '" + printable_path(e.source) + "'", e.source, e.size});
    }
    if (options_.icon) {
      inputs.push_back({"--icon '" + printable_path(*options_.icon) + "'", *options_.icon, {}});
    }
    if (options_.mode == Mode::from_payload) {
      inputs.push_back(
          {"--from-payload '" + printable_path(options_.input) + "'", options_.input, {}});
    }
    check_output_is_no_input(options_.output, inputs);
    if (options_.mode != Mode::from_payload) check_output_outside(options_.output, options_.input);
  }

  uint64_t write(ByteSink& sink) {
    CompressionSettings settings;
    settings.level = options_.level;
    settings.checksum = options_.checksum;
    settings.workers = usable_cores();
    if (options_.max_window_log) settings.max_window_log = *options_.max_window_log;
    const uint64_t stream_size = record_stream_size(entries_);
    summary_.unpack_memory = unpack_memory(stream_size, settings.max_window_log);
    if (!show_progress_) return summary_.payload_bytes = write_payload(sink, entries_, settings);
    // Erased when compression ends or fails, before the next line.
    ProgressLine line(stderr, stream_size, Clock::now());
    return summary_.payload_bytes =
               write_payload(sink, entries_, settings,
                             [&](uint64_t done) { line.update(done, Clock::now()); });
  }

  ManifestDetails manifest_details() const {
    ManifestDetails details;
    if (const auto& v = options_.version.file_version) {
      details.version = std::to_string((*v)[0]) + "." + std::to_string((*v)[1]) + "." +
                        std::to_string((*v)[2]) + "." + std::to_string((*v)[3]);
    }
    details.dpi_aware = options_.dpi_aware;
    return details;
  }

  // Read and checked before anything is compressed or written.
  std::vector<Resource> executable_resources() const {
    std::vector<Resource> resources = {
        manifest_resource(options_.name.value_or(default_assembly_name(options_.output)),
                          execution_level_name(options_.execution_level), manifest_details())};
    if (options_.icon) {
      InputFile icon(*options_.icon);
      const uint64_t size = icon.size();
      if (size > max_icon_file_size) {
        throw PackError("--icon '" + printable_path(*options_.icon) + "' is larger than " +
                        std::to_string(max_icon_file_size >> 20) +
                        " MiB, too large for an icon file");
      }
      std::string bytes(static_cast<size_t>(size), '\0');
      icon.read_at(0, bytes.data(), bytes.size());
      for (Resource& r : icon_resources(bytes, path_to_utf8(*options_.icon))) {
        resources.push_back(std::move(r));
      }
    }
    if (options_.has_version()) resources.push_back(version_resource(options_.version));
    return resources;
  }

  // The stub is checked before the payload is written.
  uint64_t write_executable(OutputFolder output, const std::vector<Resource>& resources,
                            const std::function<uint64_t(ByteSink&)>& write_payload) {
    AtomicOutput out(std::move(output));
    const uint64_t length =
        write_packed_image(embedded_stub(), resources, write_payload, out.sink(), subsystem(),
                           launcher_settings());
    out.commit(0777);
    return length;
  }

  Subsystem subsystem() const {
    return options_.windowed ? Subsystem::windows : Subsystem::console;
  }

  LauncherSettings launcher_settings() const {
    LauncherSettings settings;
    if (!options_.expand_wildcards) settings.flags |= launcher_flag_no_wildcards;
    if (options_.progress) settings.flags |= launcher_flag_progress;
    settings.unpack_base = options_.unpack_dir;
    settings.unpack_dir_variable.assign(options_.unpack_dir_variable.begin(),
                                        options_.unpack_dir_variable.end());
    if (options_.mode == Mode::pack) settings.stream_size = record_stream_size(entries_);
    if (options_.windowed && options_.progress) settings.window_title = window_title();
    if (options_.cache) {
      settings.flags |= launcher_flag_cache;
      // The assembly name's characters (A-Z a-z 0-9 . _ -) are safe in a
      // folder's name; a long one is cut.
      const std::string name = options_.name.value_or(default_assembly_name(options_.output));
      settings.cache_label.assign(
          name.begin(), name.begin() + std::min(name.size(), attached_cache_label_units - 1));
    }
    return settings;
  }

  // What a person knows the program by: the version information's product
  // name, else --name, else OUT's file name without ".exe".
  std::u16string window_title() const {
    for (const auto& [key, value] : options_.version.strings) {
      if (key == "ProductName" && !value.empty()) return utf8_to_utf16_lossy(value);
    }
    if (options_.name) return utf8_to_utf16_lossy(*options_.name);
    std::string file = path_to_utf8(options_.output.filename());
    const size_t dot = file.rfind('.');
    if (dot != std::string::npos && dot > 0) file.resize(dot);
    return utf8_to_utf16_lossy(file);
  }

  const Options& options_;
  const bool show_progress_;
  const Clock::time_point started_;
  std::vector<PackEntry> entries_;
  Summary summary_;
};

}  // namespace

int veldor::run_tool(const std::vector<std::string>& args) {
  try {
    const Options options = parse_options(args);
    Packer(options).run();
    if (std::fflush(stdout) != 0) throw PackError("cannot write to standard output");
    return 0;
  } catch (const UsageError& e) {
    write_text(stderr, "veldor-pack: error: " + one_line(e.what()) + "\n" + usage_hint + "\n");
    return 1;
  } catch (const std::exception& e) {
    write_text(stderr, "veldor-pack: error: " + one_line(e.what()) + "\n");
    return 1;
  }
}
