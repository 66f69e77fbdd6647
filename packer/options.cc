#include "options.h"

#include <algorithm>
#include <map>

#include "error.h"
#include "manifest.h"
#include "system.h"

namespace veldor {
namespace {

int parse_level(const std::string& text) {
  const bool digits = !text.empty() && text.size() <= 2 &&
                      std::all_of(text.begin(), text.end(),
                                  [](char c) { return c >= '0' && c <= '9'; });
  const int level = digits ? std::stoi(text) : 0;
  if (level < min_level || level > max_level) {
    throw UsageError("--level must be a whole number from 1 to 22, not '" +
                    printable(text) + "'");
  }
  return level;
}

bool is_option(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

}  // namespace

std::string usage_text() {
  return "Usage: veldor-pack APP_DIR --main REL_PATH -o OUT.exe [--level N] [--no-checksum]\n"
         "                   [--name NAME] [-q]\n"
         "       veldor-pack --payload-only APP_DIR --main REL_PATH -o PAYLOAD.bin [--level N]\n"
         "                   [--no-checksum] [-q]\n"
         "       veldor-pack --from-payload PAYLOAD.bin -o OUT.exe [--name NAME] [-q]\n"
         "       veldor-pack --help | --version\n"
         "\n"
         "Packs the application folder APP_DIR into one 64-bit Windows console program,\n"
         "OUT.exe, that unpacks it to a temporary folder and runs it.\n"
         "\n"
         "Options:\n"
         "  --main REL_PATH      the application's main library, relative to APP_DIR\n"
         "                       ('/' or '\\' separated): an x86-64 DLL that exports\n"
         "                       run_code\n"
         "  -o FILE              the file to write; replaced only when all went well\n"
         "  --level N            zstd compression level, 1 to 22 (default 19)\n"
         "  --no-checksum        leave the content checksum out of the payload\n"
         "  --name NAME          the assembly name in the program's manifest, made of\n"
         "                       A-Z a-z 0-9 . _ - (default: OUT's name without .exe)\n"
         "  --payload-only       write only the payload, for --from-payload\n"
         "  --from-payload FILE  link a payload written by --payload-only\n"
         "  -q, --quiet          print neither progress nor the summary; errors and\n"
         "                       warnings still go to standard error\n"
         "  --help               print this help and exit\n"
         "  --version            print the version and exit\n";
}

Options parse_options(const std::vector<std::string>& args) {
  if (args.empty()) throw UsageError("no arguments");
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "--version")) {
    Options options;
    options.mode = args[0] == "--help" ? Mode::help : Mode::version;
    return options;
  }

  // Options that take a value, and what was given for each. Every option may
  // appear once: a repeated one is more likely a slip than an override.
  std::map<std::string, std::string> values;
  bool payload_only = false;
  bool no_checksum = false;
  bool quiet = false;
  std::vector<std::string> positional;
  const auto takes_value = [](const std::string& o) {
    return o == "--main" || o == "-o" || o == "--level" || o == "--name" ||
           o == "--from-payload";
  };

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--payload-only") {
      if (payload_only) throw UsageError("--payload-only given twice");
      payload_only = true;
    } else if (arg == "--no-checksum") {
      if (no_checksum) throw UsageError("--no-checksum given twice");
      no_checksum = true;
    } else if (arg == "-q" || arg == "--quiet") {
      if (quiet) throw UsageError(arg + " given twice");
      quiet = true;
    } else if (takes_value(arg)) {
      if (i + 1 == args.size()) throw UsageError("missing value for " + arg);
      if (!values.emplace(arg, args[++i]).second) {
        throw UsageError(arg + " given twice");
      }
    } else if (arg == "--help" || arg == "--version") {
      throw UsageError(arg + " takes no other arguments");
    } else if (is_option(arg)) {
      throw UsageError("unknown option '" + printable(arg) + "'");
    } else {
      positional.push_back(arg);
    }
  }

  const auto value = [&](const std::string& o) -> const std::string* {
    const auto it = values.find(o);
    return it == values.end() ? nullptr : &it->second;
  };
  const auto reject = [&](const std::string& o, const std::string& context) {
    if (value(o)) throw UsageError(o + " cannot be used with " + context);
  };

  Options options;
  const std::string* from_payload = value("--from-payload");
  if (from_payload && payload_only) {
    throw UsageError("--payload-only and --from-payload exclude each other");
  }
  if (from_payload) {
    options.mode = Mode::from_payload;
    reject("--main", "--from-payload");
    reject("--level", "--from-payload");
    if (no_checksum) throw UsageError("--no-checksum cannot be used with --from-payload");
    if (!positional.empty()) {
      throw UsageError("unexpected argument '" + printable(positional[0]) + "'");
    }
    if (from_payload->empty()) throw UsageError("--from-payload needs a file name");
    options.input = path_from_utf8(*from_payload);
  } else {
    options.mode = payload_only ? Mode::payload_only : Mode::pack;
    if (payload_only) reject("--name", "--payload-only");
    if (positional.empty()) throw UsageError("missing APP_DIR");
    if (positional.size() > 1) {
      throw UsageError("unexpected argument '" + printable(positional[1]) + "'");
    }
    options.input = path_from_utf8(positional[0]);
    const std::string* main_file = value("--main");
    if (!main_file) throw UsageError("missing --main REL_PATH");
    if (main_file->empty()) throw UsageError("--main needs a file name");
    options.main_file = *main_file;
    if (const std::string* level = value("--level")) options.level = parse_level(*level);
  }

  options.checksum = !no_checksum;
  options.quiet = quiet;

  const std::string* output = value("-o");
  if (!output) throw UsageError("missing -o OUT");
  if (output->empty()) throw UsageError("-o needs a file name");
  options.output = path_from_utf8(*output);

  if (const std::string* name = value("--name")) {
    if (!is_valid_assembly_name(*name)) {
      throw UsageError("--name '" + printable(*name) +
                      "' is not a valid assembly name (use only A-Z a-z 0-9 . _ -)");
    }
    options.name = *name;
  }
  return options;
}

}  // namespace veldor
