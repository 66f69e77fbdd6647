/*
 * Turns the command line into one checked Options value, or throws UsageError. parse_options first
 * sorts the arguments into switches, options with values and positional ones, then picks the mode
 * and checks which options may go with it. A call with --list, --verify or --extract leaves early
 * through inspection_options; the other modes go on to small parsers that check one value each and
 * return it in the form Options stores. The help text and the spelling of the execution levels are
 * kept here too.
 */
#include "options.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>

#include "error.h"
#include "manifest.h"
#include "paths/spec_placeholders.h"
#include "payload/format.h"
#include "system.h"
#include "utf.h"

namespace veldor {
namespace {

// `option`'s value: one or two decimal digits, from `low` to `high`.
int parse_small_number(const std::string& option, const std::string& text, int low, int high) {
  // The limit of two digits also keeps std::stoi from overflowing. Signs and spaces fail the digit
  // test, while a leading zero passes: "07" is 7.
  const bool digits = !text.empty() && text.size() <= 2 &&
                      std::all_of(text.begin(), text.end(),
                                  [](char c) { return c >= '0' && c <= '9'; });
  // Text that is no number becomes 0, which the range test below then refuses. This works only
  // while `low` is at least 1; a range that starts at 0 would let any bad text through as 0.
  const int number = digits ? std::stoi(text) : 0;
  if (number < low || number > high) {
    throw UsageError(option + " must be a whole number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ", not '" + printable(text) + "'");
  }
  return number;
}

// The smallest window zstd has; the largest is the launcher's.
constexpr int min_window_log_option = 10;

// Compares with what execution_level_name returns, so the option and the manifest share one
// spelling. The match is exact: "asinvoker" is refused.
ExecutionLevel parse_execution_level(const std::string& text) {
  for (ExecutionLevel level : {ExecutionLevel::as_invoker, ExecutionLevel::highest_available,
                               ExecutionLevel::require_administrator}) {
    if (text == execution_level_name(level)) return level;
  }
  throw UsageError("--execution-level must be asInvoker, highestAvailable or "
                   "requireAdministrator, not '" + printable(text) + "'");
}

std::pair<std::string, std::string> parse_version_string(const std::string& text) {
  // The first '=' splits, so a value may hold more of them: "Comments=a=b" gives the key
  // "Comments" and the value "a=b". An empty value is accepted as well.
  const size_t equals = text.find('=');
  if (equals == std::string::npos) {
    throw UsageError("--version-string must be KEY=VALUE, not '" + printable(text) + "'");
  }
  std::string key = text.substr(0, equals);
  const std::vector<std::string>& keys = version_string_keys();
  // Keys match exactly, upper and lower case included. The error lists the known keys from the
  // same table, so it stays in step with the check.
  if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
    std::string known;
    for (const std::string& k : keys) known += (known.empty() ? "" : ", ") + k;
    throw UsageError("--version-string: unknown key '" + printable(key) + "' (known: " + known +
                     ")");
  }
  std::string value = text.substr(equals + 1);
  // The conversion serves only as a test here; the value is stored as the UTF-8 it came in.
  if (!utf8_to_utf16(value)) {
    throw UsageError("--version-string " + key + ": the value is not valid UTF-8");
  }
  return {std::move(key), std::move(value)};
}

// A lone "-" and an empty argument are not options, so parse_options takes them as positional.
bool is_option(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

// The unpack base as the launcher takes it: a folder that is the same for
// every run (the run's own folder gets a fresh name in it), absolute, with
// only the placeholders the launcher knows.
std::u16string unpack_dir_spec(const std::string& text) {
  const std::string shown = "--unpack-dir '" + printable(text) + "'";
  std::string known;
  // Names that differ per run are left out of the list, because the loop below refuses them even
  // though the table has them.
  for (const SpecPlaceholder& p : spec_placeholders) {
    if (!p.per_run) known += std::string(known.empty() ? "" : ", ") + "{" + p.name + "}";
  }
  // Visits each '{' in turn. As a placeholder is accepted only at position 0, a spec that passes
  // has at most one: "{TEMP}\{HOME}" fails at the second.
  for (size_t open = text.find('{'); open != std::string::npos; open = text.find('{', open + 1)) {
    const size_t close = text.find('}', open);
    if (close == std::string::npos) throw UsageError(shown + " has a '{' without its '}'");
    const std::string name = text.substr(open + 1, close - open - 1);
    // Only the typed name is raised to upper case, so "{temp}" matches TEMP, and the names in the
    // table must themselves be in capitals. The sizes are compared first because std::equal reads
    // as many characters from p.name as `name` has.
    const auto same = [&](const SpecPlaceholder& p) {
      return name.size() == std::strlen(p.name) &&
             std::equal(name.begin(), name.end(), p.name, [](char a, char b) {
               return std::toupper(static_cast<unsigned char>(a)) == b;
             });
    };
    const auto found = std::find_if(std::begin(spec_placeholders), std::end(spec_placeholders), same);
    if (found == std::end(spec_placeholders)) {
      throw UsageError(shown + ": unknown placeholder {" + printable(name) + "} (known: " +
                       known + ")");
    }
    // These refusals come after the lookup so that a known but unsuitable placeholder gets its own
    // reason instead of being called unknown.
    if (found->per_run) {
      throw UsageError(shown + ": {" + found->name +
                       "} differs from run to run, and the folder must be the same for every "
                       "run (each run makes a folder of its own in it)");
    }
    if (found->names_file) {
      throw UsageError(shown + ": {" + found->name +
                       "} is the executable file itself, not a folder (its folder is "
                       "{PROGRAM_DIR})");
    }
    // Every other placeholder stands for a whole path: in the middle of the
    // spec it would put a drive's colon into a folder name.
    if (open != 0) {
      throw UsageError(shown + ": {" + found->name +
                       "} stands for a whole path, so it can only begin the folder");
    }
  }
  // Where char is signed, the bytes of a multi-byte UTF-8 character are negative; `c >= 0` keeps
  // them from counting as control characters.
  const auto control = [](char c) { return (c >= 0 && c < 0x20) || c == 0x7F; };
  if (std::any_of(text.begin(), text.end(), control)) {
    throw UsageError(shown + " holds a control character, which no folder's name may hold");
  }
  // The separator after the colon is required: "C:\Apps" is absolute, while "C:Apps" would depend
  // on the current folder of drive C.
  const bool drive = text.size() >= 3 && std::isalpha(static_cast<unsigned char>(text[0])) &&
                     text[1] == ':' && (text[2] == '\\' || text[2] == '/');
  const bool network = text.rfind("\\\\", 0) == 0;
  // The test for empty text must come first, since text[0] is read right after it. A leading '{'
  // is enough here, because the loop above has already checked the placeholder behind it.
  if (text.empty() || !(text[0] == '{' || drive || network)) {
    throw UsageError(shown + " must start with a placeholder such as {TEMP}, a drive or a "
                     "network share: a relative folder would depend on the current one");
  }
  // From here on the text is UTF-16, the form the launcher settings hold, so the length below
  // counts UTF-16 units and not bytes.
  std::optional<std::u16string> units = utf8_to_utf16(text);
  if (!units) throw UsageError(shown + " is not valid UTF-8");
  while (units->size() > 1 && (units->back() == u'\\' || units->back() == u'/')) units->pop_back();
  // Measured after the trailing separators are gone. The longest spec accepted is one unit shorter
  // than attached_unpack_base_units. A character outside the basic plane, such as an emoji, counts
  // as two units.
  if (units->size() >= attached_unpack_base_units) {
    throw UsageError(shown + " is longer than " + std::to_string(attached_unpack_base_units - 1) +
                     " characters");
  }
  return *units;
}

// The variable a packed program reads its unpack base from at each start:
// a name the launcher can read (payload/format.h) that is not its own.
std::string unpack_dir_variable_name(const std::string& name) {
  const std::string shown = "--unpack-dir-variable '" + printable(name) + "'";
  if (name.empty()) throw UsageError("--unpack-dir-variable needs a variable's name");
  // Counts bytes, before the alphabet is checked. For a name that passes both tests this equals
  // its characters, as each one is ASCII.
  if (name.size() >= attached_unpack_dir_variable_units) {
    throw UsageError(shown + " is longer than " +
                     std::to_string(attached_unpack_dir_variable_units - 1) + " characters");
  }
  // Packer::launcher_settings widens this name to UTF-16 by copying char by char, which is right
  // only for ASCII. A wider alphabet here would need a real conversion there.
  const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '_';
  });
  if (!plain) throw UsageError(shown + " may hold only letters A-Z a-z, digits and '_'");
  if (name[0] >= '0' && name[0] <= '9') {
    throw UsageError(shown + " must not start with a digit (cmd would read %" + name.substr(0, 1) +
                     " in it as an argument)");
  }
  // Comes last, so the function from payload/format.h sees a name that is not empty, fits the
  // length and holds only plain characters, and its refusal can be reported as a clash with the
  // launcher's own names.
  if (!is_unpack_dir_variable_name(name.c_str())) {
    throw UsageError(shown + " is one of the launcher's own variables (" +
                     launcher_variable_prefix + "..., " + launcher_argv0_variable +
                     "; Windows ignores case in names)");
  }
  return name;
}

// --list, --verify and --extract read a packed program and take only their
// own options: any other would be silently ignored.
Options inspection_options(const std::vector<std::string>& given,
                           const std::map<std::string, std::string>& values,
                           const std::vector<std::string>& positional) {
  // One row for each inspecting mode: the option that selects it, and in `companions` the other
  // options it accepts. A new option for such a mode must be added to its row, or the check on
  // `given` below refuses it.
  struct Inspection {
    const char* option;
    Mode mode;
    std::vector<std::string> companions;
  };
  const Inspection inspections[] = {{"--list", Mode::list, {"--json"}},
                                    {"--verify", Mode::verify, {"--against", "--follow-links"}},
                                    {"--extract", Mode::extract, {"-o", "-q", "--quiet"}}};
  const Inspection* chosen = nullptr;
  // Walks the whole table even after a match, so that a second inspecting option is found and both
  // are named in the error.
  for (const Inspection& inspection : inspections) {
    if (values.count(inspection.option) == 0) continue;
    if (chosen) {
      throw UsageError(std::string(chosen->option) + " and " + inspection.option +
                       " exclude each other");
    }
    chosen = &inspection;
  }
  // `chosen` is set by now, because parse_options calls this function only when one of the three
  // options was given. The check goes through `given` and not `values`, since switches and
  // --version-string never enter `values`.
  for (const std::string& o : given) {
    if (o != chosen->option &&
        std::find(chosen->companions.begin(), chosen->companions.end(), o) ==
            chosen->companions.end()) {
      throw UsageError(o + " cannot be used with " + chosen->option);
    }
  }
  // The program to inspect is the value of the option itself, so even one positional argument is
  // too many.
  if (!positional.empty()) throw UsageError("unexpected argument '" + printable(positional[0]) + "'");
  Options options;
  options.mode = chosen->mode;
  const std::string& exe = values.at(chosen->option);
  if (exe.empty()) throw UsageError(std::string(chosen->option) + " needs an executable's name");
  options.input = path_from_utf8(exe);
  // The switches are looked up in `given` again, as the flags parse_options filled are not passed
  // in. A switch that does not belong to the mode was refused above, so --json can be true only
  // with --list.
  options.json = std::find(given.begin(), given.end(), "--json") != given.end();
  options.follow_links = std::find(given.begin(), given.end(), "--follow-links") != given.end();
  options.quiet = std::find(given.begin(), given.end(), "-q") != given.end() ||
                  std::find(given.begin(), given.end(), "--quiet") != given.end();
  // The companion check has left --against and --follow-links to --verify alone. Without a folder
  // to compare with, --follow-links would have no effect, so it is an error and not ignored.
  if (const auto against = values.find("--against"); against != values.end()) {
    if (against->second.empty()) throw UsageError("--against needs a folder's name");
    options.against = path_from_utf8(against->second);
  } else if (options.follow_links) {
    throw UsageError("--follow-links belongs to --verify --against");
  }
  // Only --extract writes a folder; for --list and --verify the output stays empty.
  if (options.mode == Mode::extract) {
    const auto output = values.find("-o");
    if (output == values.end()) throw UsageError("missing -o DIR");
    if (output->second.empty()) throw UsageError("-o needs a folder's name");
    options.output = path_from_utf8(output->second);
  }
  return options;
}

}  // namespace

// The one place where the levels are spelt out. The last level leaves the switch and shares the
// final return, so the function returns a name for whatever value it is given.
const char* execution_level_name(ExecutionLevel level) {
  switch (level) {
    case ExecutionLevel::as_invoker: return "asInvoker";
    case ExecutionLevel::highest_available: return "highestAvailable";
    case ExecutionLevel::require_administrator: break;
  }
  return "requireAdministrator";
}

// The help is one long literal, broken only where a limit is put in from its constant. The other
// limits, such as the levels 1 to 22, the window 10 to 27 and the 39 characters of a variable's
// name, are typed by hand, as is the list of version keys: whoever changes those must change the
// text too.
std::string usage_text() {
  return "Usage: veldor-pack APP_DIR --main REL_PATH -o OUT.exe [--level N] [--no-checksum]\n"
         "                   [--max-window-log N] [--name NAME] [--follow-links]\n"
         "                   [EXECUTABLE OPTIONS] [-q]\n"
         "       veldor-pack --payload-only APP_DIR --main REL_PATH -o PAYLOAD.bin [--level N]\n"
         "                   [--no-checksum] [--max-window-log N] [--follow-links] [-q]\n"
         "       veldor-pack --from-payload PAYLOAD.bin -o OUT.exe [--name NAME]\n"
         "                   [EXECUTABLE OPTIONS] [-q]\n"
         "       veldor-pack --list EXE [--json]\n"
         "       veldor-pack --verify EXE [--against APP_DIR [--follow-links]]\n"
         "       veldor-pack --extract EXE -o DIR\n"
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
         "  --max-window-log N   cap the compression window at 2^N bytes (10 to 27), and\n"
         "                       with it the memory unpacking needs (default: the\n"
         "                       smallest power of two that holds the files, at most 2^27)\n"
         "  --name NAME          the assembly name in the program's manifest: 1 to " +
         std::to_string(max_assembly_name_length) + "\n"
         "                       characters of A-Z a-z 0-9 . _ - (default: OUT's name\n"
         "                       without .exe, other characters made '_')\n"
         "  --follow-links       also pack what links leading out of APP_DIR point to\n"
         "                       (links inside APP_DIR are always packed as their\n"
         "                       targets)\n"
         "  --payload-only       write only the payload, for --from-payload\n"
         "  --from-payload FILE  link a payload written by --payload-only\n"
         "  --list EXE           print what the packed program EXE holds: its settings,\n"
         "                       then each file's size and name (--json: as JSON)\n"
         "  --verify EXE         check EXE's headers, checksums and every record without\n"
         "                       running it; --against APP_DIR: also that it holds\n"
         "                       exactly APP_DIR's files, byte for byte\n"
         "  --extract EXE        write EXE's files into the folder -o DIR (new or empty)\n"
         "  -q, --quiet          print neither progress nor the summary; errors and\n"
         "                       warnings still go to standard error\n"
         "  --help               print this help and exit\n"
         "  --version            print the version and exit\n"
         "\n"
         "Executable options:\n"
         "  --execution-level asInvoker|highestAvailable|requireAdministrator\n"
         "                       the rights the program asks for (default\n"
         "                       requireAdministrator)\n"
         "  --icon FILE.ico      the program's icon: an .ico file of at most " +
         std::to_string(max_icon_file_size >> 20) + " MiB whose\n"
         "                       images are PNGs or bitmaps of the sizes its directory\n"
         "                       gives\n"
         "  --file-version A.B.C.D, --product-version A.B.C.D\n"
         "                       version numbers shown in the file's properties, each\n"
         "                       part 0 to 65535; the product version defaults to the\n"
         "                       file version\n"
         "  --version-string KEY=VALUE\n"
         "                       a text of the version information, repeatable; KEY is\n"
         "                       one of CompanyName, FileDescription, FileVersion,\n"
         "                       InternalName, LegalCopyright, LegalTrademarks,\n"
         "                       OriginalFilename, ProductName, ProductVersion, Comments,\n"
         "                       PrivateBuild, SpecialBuild\n"
         "  --windowed           a program with windows: no console opens, and the\n"
         "                       launcher's own errors also show in a message box\n"
         "  --dpi-aware          the program draws its windows for each monitor's DPI\n"
         "                       (per-monitor v2), so Windows does not blur them\n"
         "  --unpack-dir SPEC    the folder each run makes its own folder in (default\n"
         "                       {TEMP}, with --cache {CACHE_DIR}\\veldor-onefile):\n"
         "                       absolute, or starting with {TEMP}, {HOME}, {CACHE_DIR},\n"
         "                       {PROGRAM_DIR} or {PROGRAM_BASE}; made when missing\n"
         "  --unpack-dir-variable NAME\n"
         "                       the environment variable NAME, when set at a start,\n"
         "                       names the folder --unpack-dir would, by the same rules\n"
         "                       (a value that breaks them ends the start with an\n"
         "                       error); ignored when the program runs elevated. NAME:\n"
         "                       1 to 39 of A-Z a-z 0-9 _, not starting with a digit,\n"
         "                       none of the launcher's own (VELDOR_ONEFILE_*)\n"
         "  --cache              unpack once into a folder named by the program and its\n"
         "                       payload's hash and start from it again while it holds\n"
         "                       every file it was given, at their sizes; nothing is\n"
         "                       removed at the end (for big programs started often)\n"
         "  --progress           an unpack that takes over a second shows a line of its\n"
         "                       progress on the console (never in a pipe or a file);\n"
         "                       with --windowed, a small window\n"
         "  --no-wildcards       hand the arguments to run_code as the command line\n"
         "                       splits them (default: * and ? in unquoted arguments\n"
         "                       are replaced by the matching file names)\n";
}

Options parse_options(const std::vector<std::string>& args) {
  if (args.empty()) throw UsageError("no arguments");
  // Both count only as the sole argument. Next to others they reach the loop below, which refuses
  // them, so a mistyped packing command does not end as a successful call for help.
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "--version")) {
    Options options;
    options.mode = args[0] == "--help" ? Mode::help : Mode::version;
    return options;
  }

  // Options that take a value, and what was given for each. Every option may
  // appear once: a repeated one is more likely a slip than an override.
  std::map<std::string, std::string> values;
  // The switches are gathered in locals because the mode is known only after the whole line has
  // been read. They reach Options once the combination has passed.
  bool payload_only = false;
  bool no_checksum = false;
  bool quiet = false;
  bool windowed = false;
  bool dpi_aware = false;
  bool no_wildcards = false;
  bool follow_links = false;
  bool cache = false;
  bool progress = false;
  bool json = false;
  std::vector<std::string> version_strings;
  // Keeps the order and the exact spelling, so that errors can quote what was typed. It covers
  // switches and --version-string, which `values` does not.
  std::vector<std::string> given;  // every option, as spelt
  std::vector<std::string> positional;
  // An option listed here must be looked up through value() further down or in inspection_options;
  // otherwise it would be accepted and have no effect.
  const auto takes_value = [](const std::string& o) {
    return o == "--main" || o == "-o" || o == "--level" || o == "--name" ||
           o == "--from-payload" || o == "--execution-level" || o == "--icon" ||
           o == "--file-version" || o == "--product-version" || o == "--max-window-log" ||
           o == "--unpack-dir" || o == "--unpack-dir-variable" || o == "--list" ||
           o == "--verify" || o == "--extract" || o == "--against";
  };

  // Options that take no value, and what each sets.
  const std::pair<const char*, bool*> switches[] = {
      {"--payload-only", &payload_only}, {"--no-checksum", &no_checksum},
      {"-q", &quiet},                    {"--quiet", &quiet},
      {"--windowed", &windowed},         {"--dpi-aware", &dpi_aware},
      {"--no-wildcards", &no_wildcards},
      {"--progress", &progress},         {"--cache", &cache},
      {"--follow-links", &follow_links}, {"--json", &json}};

  // The order of the branches matters: known options are tried before the general test for a
  // leading '-', which would otherwise call them unknown. Only the spelling with a space is
  // understood, so "--level=5" ends as an unknown option.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const auto switch_of = std::find_if(std::begin(switches), std::end(switches),
                                        [&](const auto& s) { return arg == s.first; });
    if (switch_of != std::end(switches)) {
      given.push_back(arg);
      // "-q" and "--quiet" point to the same flag, so giving both counts as a repeat, just like
      // giving one of them twice.
      if (*switch_of->second) throw UsageError(arg + " given twice");
      *switch_of->second = true;
    } else if (arg == "--version-string") {
      given.push_back(arg);
      if (i + 1 == args.size()) throw UsageError("missing value for " + arg);
      // These go to a list and not to `values`, as the option may come many times. Repeated keys
      // are caught later, when the texts are taken apart.
      version_strings.push_back(args[++i]);
    } else if (takes_value(arg)) {
      given.push_back(arg);
      // Only the end of the line counts as a missing value. The next argument is taken whatever it
      // looks like: in "-o --cache", "--cache" becomes the output's name.
      if (i + 1 == args.size()) throw UsageError("missing value for " + arg);
      // emplace leaves an existing entry alone and returns false for it, which is how a repeat is
      // noticed. `arg` is a reference to its own element, so moving `i` on does not change the
      // name used in the error.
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

  // A null pointer means the option was not given, which differs from a given but empty value. The
  // callers need both, to tell "missing -o OUT" from "-o needs a file name".
  const auto value = [&](const std::string& o) -> const std::string* {
    const auto it = values.find(o);
    return it == values.end() ? nullptr : &it->second;
  };
  // Works only for options that take a value. Switches and --version-string are not in `values`
  // and need tests of their own, as below.
  const auto reject = [&](const std::string& o, const std::string& context) {
    if (value(o)) throw UsageError(o + " cannot be used with " + context);
  };

  // Must come before the checks for packing, which would ask for APP_DIR and --main. Options that
  // do not fit are refused in there.
  if (value("--list") || value("--verify") || value("--extract")) {
    return inspection_options(given, values, positional);
  }
  // Past the return above no inspecting option was given, so either of these two is out of place.
  for (const char* o : {"--json", "--against"}) {
    if (std::find(given.begin(), given.end(), o) != given.end()) {
      throw UsageError(std::string(o) + " belongs to " +
                       (std::strcmp(o, "--json") == 0 ? "--list" : "--verify"));
    }
  }

  Options options;
  const std::string* from_payload = value("--from-payload");
  if (from_payload && payload_only) {
    throw UsageError("--payload-only and --from-payload exclude each other");
  }
  if (from_payload) {
    options.mode = Mode::from_payload;
    // What is refused here shaped the payload when it was written and could change nothing now.
    // Options for the executable, such as --name or --icon, stay allowed.
    reject("--main", "--from-payload");
    reject("--level", "--from-payload");
    reject("--max-window-log", "--from-payload");
    if (no_checksum) throw UsageError("--no-checksum cannot be used with --from-payload");
    if (follow_links) throw UsageError("--follow-links cannot be used with --from-payload");
    if (!positional.empty()) {
      throw UsageError("unexpected argument '" + printable(positional[0]) + "'");
    }
    if (from_payload->empty()) throw UsageError("--from-payload needs a file name");
    options.input = path_from_utf8(*from_payload);
  } else {
    options.mode = payload_only ? Mode::payload_only : Mode::pack;
    // An option for the executable that is added later needs a refusal in this block as well:
    // those with a value in the list, switches by a test of their own.
    if (payload_only) {
      // The payload carries no executable: these would be silently lost.
      for (const char* o : {"--name", "--execution-level", "--icon", "--file-version",
                            "--product-version", "--unpack-dir", "--unpack-dir-variable"}) {
        reject(o, "--payload-only");
      }
      if (windowed) throw UsageError("--windowed cannot be used with --payload-only");
      if (dpi_aware) throw UsageError("--dpi-aware cannot be used with --payload-only");
      if (no_wildcards) throw UsageError("--no-wildcards cannot be used with --payload-only");
      if (cache) throw UsageError("--cache cannot be used with --payload-only");
      if (progress) throw UsageError("--progress cannot be used with --payload-only");
      if (!version_strings.empty()) {
        throw UsageError("--version-string cannot be used with --payload-only");
      }
    }
    if (positional.empty()) throw UsageError("missing APP_DIR");
    // The first positional argument is APP_DIR, so the error quotes the second one.
    if (positional.size() > 1) {
      throw UsageError("unexpected argument '" + printable(positional[1]) + "'");
    }
    options.input = path_from_utf8(positional[0]);
    const std::string* main_file = value("--main");
    if (!main_file) throw UsageError("missing --main REL_PATH");
    if (main_file->empty()) throw UsageError("--main needs a file name");
    // Kept as typed, in UTF-8 and not as a path.
    options.main_file = *main_file;
    // Without the option, the level keeps the default set in Options.
    if (const std::string* level = value("--level")) {
      options.level = parse_small_number("--level", *level, min_level, max_level);
    }
    if (const std::string* log = value("--max-window-log")) {
      // A window option left out stays unset instead of getting a number, and Packer::write then
      // keeps the default of CompressionSettings.
      options.max_window_log = parse_small_number("--max-window-log", *log, min_window_log_option,
                                                payload_max_window_log);
    }
  }

  // --from-payload has refused --no-checksum above, so this is true in that mode.
  options.checksum = !no_checksum;
  options.quiet = quiet;

  // Shared by the packing modes and asked for after their own checks, so a line that lacks both
  // APP_DIR and -o is told about APP_DIR first.
  const std::string* output = value("-o");
  if (!output) throw UsageError("missing -o OUT");
  if (output->empty()) throw UsageError("-o needs a file name");
  options.output = path_from_utf8(*output);

  if (const std::string* name = value("--name")) {
    // Tested before the alphabet, so an overlong name is reported without being quoted in full.
    // The size is in bytes, which equals characters for any name that passes the next test.
    if (name->size() > max_assembly_name_length) {
      throw UsageError("--name is longer than " + std::to_string(max_assembly_name_length) +
                       " characters");
    }
    if (!is_valid_assembly_name(*name)) {
      throw UsageError("--name '" + printable(*name) +
                      "' is not a valid assembly name (use only A-Z a-z 0-9 . _ -)");
    }
    // Left unset when not given; Packer then derives a name from the output's file name.
    options.name = *name;
  }
  if (const std::string* level = value("--execution-level")) {
    options.execution_level = parse_execution_level(*level);
    // Recorded apart from the level, because requireAdministrator given by hand looks the same as
    // the default. Packer::run uses it to mark in the summary only a request for administrator
    // rights that nobody typed.
    options.execution_level_given = true;
  }
  if (const std::string* icon = value("--icon")) {
    if (icon->empty()) throw UsageError("--icon needs a file name");
    options.icon = path_from_utf8(*icon);
  }
  if (const std::string* version = value("--file-version")) {
    // Packer::manifest_details also puts this version into the manifest's identity; the product
    // version does not go there.
    options.version.file_version = parse_version(*version, "--file-version");
  }
  if (const std::string* version = value("--product-version")) {
    options.version.product_version = parse_version(*version, "--product-version");
  }
  for (const std::string& text : version_strings) {
    auto entry = parse_version_string(text);
    // A key may come once, though the option may be repeated: "ProductName=A" and "Comments=B"
    // pass together, while a second "ProductName=" fails even with the same value. The list is
    // short enough to be searched from the start each time.
    for (const auto& given : options.version.strings) {
      if (given.first == entry.first) {
        throw UsageError("--version-string " + entry.first + " given twice");
      }
    }
    options.version.strings.push_back(std::move(entry));
  }
  options.windowed = windowed;
  options.dpi_aware = dpi_aware;
  // The switch is negative and the field positive, so the sense is turned round here;
  // launcher_settings turns it back into a flag that is set only when wildcards are off.
  options.expand_wildcards = !no_wildcards;
  // Without the option the field keeps its default and is not checked here, so the check for an
  // empty spec applies only to one that was typed.
  if (const std::string* spec = value("--unpack-dir")) options.unpack_dir = unpack_dir_spec(*spec);
  if (const std::string* name = value("--unpack-dir-variable")) {
    options.unpack_dir_variable = unpack_dir_variable_name(*name);
  }
  options.follow_links = follow_links;
  options.cache = cache;
  options.progress = progress;
  return options;
}

}  // namespace veldor
