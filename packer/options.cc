#include "options.h"

#include <algorithm>
#include <map>

#include "error.h"
#include "manifest.h"

namespace veldor {
namespace {

int parse_level(const std::string& text) {
  const bool digits = !text.empty() && text.size() <= 2 &&
                      std::all_of(text.begin(), text.end(),
                                  [](char c) { return c >= '0' && c <= '9'; });
  const int level = digits ? std::stoi(text) : 0;
  if (level < min_level || level > max_level) {
    throw PackError("--level must be a whole number from 1 to 22, not '" +
                    printable(text) + "'");
  }
  return level;
}

bool is_option(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

}  // namespace

std::string usage_text() {
  return "usage: veldor-pack APP_DIR --main REL_PATH -o OUT.exe [--level N] [--name NAME]\n"
         "       veldor-pack --payload-only APP_DIR --main REL_PATH -o PAYLOAD.bin [--level N]\n"
         "       veldor-pack --from-payload PAYLOAD.bin -o OUT.exe [--name NAME]\n"
         "       veldor-pack --help | --version\n";
}

Options parse_options(const std::vector<std::string>& args) {
  if (args.empty()) throw PackError("no arguments (try --help)");
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "--version")) {
    Options options;
    options.mode = args[0] == "--help" ? Mode::help : Mode::version;
    return options;
  }

  // Options that take a value, and what was given for each. Every option may
  // appear once: a repeated one is more likely a slip than an override.
  std::map<std::string, std::string> values;
  bool payload_only = false;
  std::vector<std::string> positional;
  const auto takes_value = [](const std::string& o) {
    return o == "--main" || o == "-o" || o == "--level" || o == "--name" ||
           o == "--from-payload";
  };

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--payload-only") {
      if (payload_only) throw PackError("--payload-only given twice");
      payload_only = true;
    } else if (takes_value(arg)) {
      if (i + 1 == args.size()) throw PackError("missing value for " + arg);
      if (!values.emplace(arg, args[++i]).second) {
        throw PackError(arg + " given twice");
      }
    } else if (arg == "--help" || arg == "--version") {
      throw PackError(arg + " takes no other arguments");
    } else if (is_option(arg)) {
      throw PackError("unknown option '" + printable(arg) + "'");
    } else {
      positional.push_back(arg);
    }
  }

  const auto value = [&](const std::string& o) -> const std::string* {
    const auto it = values.find(o);
    return it == values.end() ? nullptr : &it->second;
  };
  const auto reject = [&](const std::string& o, const std::string& context) {
    if (value(o)) throw PackError(o + " cannot be used with " + context);
  };

  Options options;
  const std::string* from_payload = value("--from-payload");
  if (from_payload && payload_only) {
    throw PackError("--payload-only and --from-payload exclude each other");
  }
  if (from_payload) {
    options.mode = Mode::from_payload;
    reject("--main", "--from-payload");
    reject("--level", "--from-payload");
    if (!positional.empty()) {
      throw PackError("unexpected argument '" + printable(positional[0]) + "'");
    }
    if (from_payload->empty()) throw PackError("--from-payload needs a file name");
    options.input = *from_payload;
  } else {
    options.mode = payload_only ? Mode::payload_only : Mode::pack;
    if (payload_only) reject("--name", "--payload-only");
    if (positional.empty()) throw PackError("missing APP_DIR");
    if (positional.size() > 1) {
      throw PackError("unexpected argument '" + printable(positional[1]) + "'");
    }
    options.input = positional[0];
    const std::string* main_file = value("--main");
    if (!main_file) throw PackError("missing --main REL_PATH");
    if (main_file->empty()) throw PackError("--main needs a file name");
    options.main_file = *main_file;
    if (const std::string* level = value("--level")) options.level = parse_level(*level);
  }

  const std::string* output = value("-o");
  if (!output) throw PackError("missing -o OUT");
  if (output->empty()) throw PackError("-o needs a file name");
  options.output = *output;

  if (const std::string* name = value("--name")) {
    if (!is_valid_assembly_name(*name)) {
      throw PackError("--name '" + printable(*name) +
                      "' is not a valid assembly name (use only A-Z a-z 0-9 . _ -)");
    }
    options.name = *name;
  }
  return options;
}

}  // namespace veldor
