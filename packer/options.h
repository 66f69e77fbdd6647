// The command line of veldor-pack, parsed into plain values.
#ifndef VELDOR_PACKER_OPTIONS_H
#define VELDOR_PACKER_OPTIONS_H

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "resources.h"

namespace veldor {

enum class Mode {
  pack,          // APP_DIR --main REL -o OUT.exe
  payload_only,  // --payload-only APP_DIR --main REL -o PAYLOAD.bin
  from_payload,  // --from-payload PAYLOAD.bin -o OUT.exe
  list,          // --list EXE [--json]
  verify,        // --verify EXE [--against APP_DIR [--follow-links]]
  extract,       // --extract EXE -o DIR
  help,
  version,
};

// The rights the executable's manifest asks Windows for.
enum class ExecutionLevel { as_invoker, highest_available, require_administrator };

// The manifest's spelling of a level.
const char* execution_level_name(ExecutionLevel level);

inline constexpr int default_level = 19;
inline constexpr int min_level = 1;
inline constexpr int max_level = 22;

struct Options {
  Mode mode = Mode::pack;
  std::filesystem::path input;  // APP_DIR, the payload file, or the EXE looked into
  std::string main_file;        // as given; '/' or '\' separated
  std::filesystem::path output;
  int level = default_level;
  std::optional<std::string> name;  // explicit --name, already validated
  bool checksum = true;              // off with --no-checksum
  bool quiet = false;                // -q, --quiet: no progress, no summary
  ExecutionLevel execution_level = ExecutionLevel::require_administrator;
  bool execution_level_given = false;  // the default is said in the summary
  std::optional<std::filesystem::path> icon;
  VersionInfo version;               // empty: no version resource
  bool windowed = false;             // a GUI-subsystem executable
  bool dpi_aware = false;            // per-monitor DPI awareness in the manifest
  bool expand_wildcards = true;      // off with --no-wildcards
  std::u16string unpack_dir;         // --unpack-dir, checked; empty: {TEMP}
  std::string unpack_dir_variable;   // --unpack-dir-variable, checked; empty: none
  std::optional<int> max_window_log;  // a cap on the frame's window
  bool follow_links = false;          // also links that lead out of APP_DIR
  bool cache = false;                 // --cache: a folder kept between runs
  bool progress = false;              // --progress: a slow unpack shows a line
  bool json = false;                  // --list as JSON
  std::optional<std::filesystem::path> against;  // --verify's APP_DIR

  bool has_version() const {
    return version.file_version || version.product_version || !version.strings.empty();
  }
};

// Throws UsageError for anything that is not a complete, consistent command
// line. `args` excludes the program name.
Options parse_options(const std::vector<std::string>& args);

// The --help text.
std::string usage_text();

}  // namespace veldor

#endif  // VELDOR_PACKER_OPTIONS_H
