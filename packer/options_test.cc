/*
 * Drives parse_options with argument lists and checks both of its outcomes: the Options it
 * returns, or the UsageError it throws. Two tables carry most cases, each feeding its own
 * parameterized test: accepted rows are compared field by field, rejected rows by a piece of the
 * error message. The tests after them cover options for which the accepted table has no column,
 * such as the execution level, the icon, version data, the window cap, the unpack variable and
 * links. Limits are often tested across both halves, so a change to one usually means editing an
 * accepted case and a rejected one together.
 */
#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error.h"

namespace veldor {
namespace {

using Args = std::vector<std::string>;

// Rows fill this aggregate by position, so the member order is part of the table's format: a
// member put in the middle shifts the values of existing rows. Members with defaults stand last,
// which lets a row stop early. The row ending in `std::nullopt, false, true` sets checksum to
// false and quiet to true and leaves the rest at their defaults.
struct Accepted {
  // Becomes the last part of the GoogleTest name, so it must be unique within the table and hold
  // only letters, digits and underscores.
  const char* label;
  Args args;
  Mode mode;
  // A plain string here, though Options holds a path; the comparison converts it. It is empty for
  // help and version, which take no input.
  std::string input;
  std::string main_file;
  std::string output;
  // Has no default, so rows without --level write 19 out. As they use the number and not
  // default_level, a changed default shows up as failing rows.
  int level;
  // Holds a name only when --name was given. Rows without the option expect nullopt, so the parser
  // must not fill in a name of its own, for example from APP_DIR.
  std::optional<std::string> name;
  // From here on the defaults match those in Options. To reach a later member a row must spell out
  // the ones before it: pack_no_wildcards writes true, false, false just to turn expand_wildcards
  // off.
  bool checksum = true;
  bool quiet = false;
  bool expand_wildcards = true;
  std::u16string unpack_dir = u"";
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Accepted& c, std::ostream* os) { *os << c.label; }

// Adds nothing to the base class but ties the parameter type to a suite name. The two tables have
// different row types, so they cannot share one fixture.
class ParseAcceptedTest : public testing::TestWithParam<Accepted> {};

TEST_P(ParseAcceptedTest, Parses) {
  const Accepted& c = GetParam();
  // Nothing here catches a UsageError. If a row that should parse is refused, the exception leaves
  // the test body and GoogleTest reports that case as failed.
  const Options o = parse_options(c.args);
  // EXPECT is used instead of ASSERT, so a bad row reports all of its wrong fields in one run and
  // not just the first.
  EXPECT_EQ(o.mode, c.mode);
  EXPECT_EQ(o.input, c.input);
  EXPECT_EQ(o.main_file, c.main_file);
  EXPECT_EQ(o.output, c.output);
  EXPECT_EQ(o.level, c.level);
  // Compares optionals: an empty string and nullopt are different results, so a name that was
  // never given cannot pass for an empty one.
  EXPECT_EQ(o.name, c.name);
  EXPECT_EQ(o.checksum, c.checksum);
  EXPECT_EQ(o.quiet, c.quiet);
  EXPECT_EQ(o.expand_wildcards, c.expand_wildcards);
  // GoogleTest sees only a bool here, so a failure does not print the two UTF-16 strings; use the
  // row's label to find the expected value.
  EXPECT_TRUE(o.unpack_dir == c.unpack_dir);
}

// Rows vary the order of arguments as well as their values, since options may stand before or
// after APP_DIR. Levels 1 and 22 are the two ends of the allowed range, and a name of 255
// characters is the longest accepted. In dash_value, the word after --main or -o is taken as its
// value even when it starts with a dash, so -weird.dll is a file name and not an unknown option.
const Accepted accepted[] = {
    {"pack_minimal", {"app", "--main", "lib.dll", "-o", "out.exe"},
     Mode::pack, "app", "lib.dll", "out.exe", 19, std::nullopt},
    {"pack_any_order", {"-o", "x.exe", "--level", "3", "--main", "a\\b.dll", "app", "--name", "My.App-1_2"},
     Mode::pack, "app", "a\\b.dll", "x.exe", 3, "My.App-1_2"},
    {"pack_leading_zero_level", {"app", "--main", "m", "-o", "x", "--level", "07"},
     Mode::pack, "app", "m", "x", 7, std::nullopt},
    {"payload_only_highest_level", {"--payload-only", "app", "--main", "m", "-o", "p.bin", "--level", "22"},
     Mode::payload_only, "app", "m", "p.bin", 22, std::nullopt},
    {"payload_only_flag_later", {"app", "--payload-only", "--main", "m", "-o", "p.bin", "--level", "1"},
     Mode::payload_only, "app", "m", "p.bin", 1, std::nullopt},
    {"from_payload", {"--from-payload", "p.bin", "-o", "x.exe"},
     Mode::from_payload, "p.bin", "", "x.exe", 19, std::nullopt},
    {"from_payload_named", {"-o", "x.exe", "--name", "N", "--from-payload", "p.bin"},
     Mode::from_payload, "p.bin", "", "x.exe", 19, "N"},
    {"dash_value", {"app", "--main", "-weird.dll", "-o", "-"},
     Mode::pack, "app", "-weird.dll", "-", 19, std::nullopt},
    {"no_checksum", {"app", "--no-checksum", "--main", "m", "-o", "x"},
     Mode::pack, "app", "m", "x", 19, std::nullopt, false},
    {"payload_only_no_checksum_quiet", {"--payload-only", "app", "--main", "m", "-o", "p", "-q", "--no-checksum"},
     Mode::payload_only, "app", "m", "p", 19, std::nullopt, false, true},
    {"quiet_long", {"--quiet", "app", "--main", "m", "-o", "x"},
     Mode::pack, "app", "m", "x", 19, std::nullopt, true, true},
    {"from_payload_quiet", {"--from-payload", "p.bin", "-o", "x.exe", "-q"},
     Mode::from_payload, "p.bin", "", "x.exe", 19, std::nullopt, true, true},
    {"pack_no_wildcards", {"app", "--main", "m", "-o", "x", "--no-wildcards"},
     Mode::pack, "app", "m", "x", 19, std::nullopt, true, false, false},
    {"from_payload_no_wildcards", {"--no-wildcards", "--from-payload", "p.bin", "-o", "x.exe"},
     Mode::from_payload, "p.bin", "", "x.exe", 19, std::nullopt, true, false, false},
    {"name_of_255_characters", {"app", "--main", "m", "-o", "x", "--name", std::string(255, 'N')},
     Mode::pack, "app", "m", "x", 19, std::string(255, 'N')},
    // Placeholders in any case; separators at the end are dropped, as the
    // launcher adds its own before the run's folder.
    {"unpack_dir_placeholder", {"app", "--main", "m", "-o", "x", "--unpack-dir", "{cache_dir}\\Veldor\\"},
     Mode::pack, "app", "m", "x", 19, std::nullopt, true, false, true, u"{cache_dir}\\Veldor"},
    {"unpack_dir_drive", {"--from-payload", "p.bin", "-o", "x.exe", "--unpack-dir", "D:/Apps/run"},
     Mode::from_payload, "p.bin", "", "x.exe", 19, std::nullopt, true, false, true, u"D:/Apps/run"},
    {"unpack_dir_share", {"app", "--main", "m", "-o", "x", "--unpack-dir", "\\\\server\\apps"},
     Mode::pack, "app", "m", "x", 19, std::nullopt, true, false, true, u"\\\\server\\apps"},
    {"help", {"--help"}, Mode::help, "", "", "", 19, std::nullopt},
    {"version", {"--version"}, Mode::version, "", "", "", 19, std::nullopt},
};

// The lambda names cases by label where GoogleTest would otherwise number them, giving
// Table/ParseAcceptedTest.Parses/help. A filter on such a name keeps working when rows are
// inserted or moved.
INSTANTIATE_TEST_SUITE_P(Table, ParseAcceptedTest, testing::ValuesIn(accepted),
                         [](const auto& info) { return std::string(info.param.label); });

// Carries no expected Options, because a refused command line returns none; the message is all
// there is to compare.
struct Rejected {
  const char* label;
  Args args;
  // Looked for anywhere in the message, so "--level must be" leaves the rest of the wording free,
  // while longer parts pin down more of it. It must not be empty, as an empty string is found in
  // any message and the row would then check only the exception's type.
  std::string message_part;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Rejected& c, std::ostream* os) { *os << c.label; }

// Kept apart from the accepted fixture so that GetParam returns a Rejected.
class ParseRejectedTest : public testing::TestWithParam<Rejected> {};

// Every command-line mistake is a UsageError, which main() follows with the
// pointer to --help.
TEST_P(ParseRejectedTest, Throws) {
  const Rejected& c = GetParam();
  // Written as try and catch because the message has to be inspected, not just the type. Only
  // UsageError is caught: an exception of another type escapes and fails the case, so a stray
  // standard library error from number parsing would not pass as a proper refusal.
  try {
    parse_options(c.args);
    // Reached only if parse_options returned normally. FAIL records the failure and leaves the
    // test function; it does not go through the catch block.
    FAIL() << "accepted";
  } catch (const UsageError& e) {
    // find returns npos when the part is absent. The whole message is streamed out because the
    // position alone would not show what the parser said.
    EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
  }
}

// A complete, valid pack command, so whatever a row adds to it is the sole cause of the refusal.
// It must stay defined above the rejected table: both are built at start-up in the order they
// appear in the file, and the table's rows read this vector through with().
const Args base = {"app", "--main", "m.dll", "-o", "out.exe"};

// Works on a copy, so base stays the same for the next row. The extra arguments go at the end,
// which some rows rely on: with({"--level"}) leaves --level as the last word and so without a
// value, and with({"other"}) makes "other" the second positional argument after "app".
Args with(Args extra) {
  Args args = base;
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// Many rows sit just past a limit: levels 0 and 23 around 1 to 22, a name of 256 characters, a
// version part of 65536, and an unpack folder of 3 + 257 = 260 characters against 259. level_huge
// does not fit in 64 bits and must be refused, not wrapped into range. Some rows also fix which
// mistake is reported first: repeated_payload_only lacks --main and -o, yet the repetition must be
// named. --quiet and -q count as one option, reported as -q.
const Rejected rejected[] = {
    {"nothing", {}, "no arguments"},
    {"unknown_long", with({"--frobnicate"}), "unknown option '--frobnicate'"},
    {"unknown_short", with({"-x"}), "unknown option '-x'"},
    {"missing_output", {"app", "--main", "m.dll"}, "missing -o"},
    {"missing_main", {"app", "-o", "out.exe"}, "missing --main"},
    {"missing_app_dir", {"--main", "m.dll", "-o", "out.exe"}, "missing APP_DIR"},
    {"two_app_dirs", with({"other"}), "unexpected argument 'other'"},
    {"output_without_value", {"app", "--main", "m.dll", "-o"}, "missing value for -o"},
    {"level_without_value", with({"--level"}), "missing value for --level"},
    {"empty_output", {"app", "--main", "m.dll", "-o", ""}, "-o needs a file name"},
    {"empty_main", {"app", "--main", "", "-o", "x"}, "--main needs a file name"},
    {"repeated_output", with({"-o", "again.exe"}), "-o given twice"},
    {"repeated_payload_only", {"--payload-only", "--payload-only", "app"}, "--payload-only given twice"},
    {"level_zero", with({"--level", "0"}), "--level must be"},
    {"level_23", with({"--level", "23"}), "--level must be"},
    {"level_text", with({"--level", "abc"}), "--level must be"},
    {"level_negative", with({"--level", "-1"}), "--level must be"},
    {"level_signed", with({"--level", "+5"}), "--level must be"},
    {"level_empty", with({"--level", ""}), "--level must be"},
    {"level_huge", with({"--level", "99999999999999999999"}), "--level must be"},
    {"name_empty", with({"--name", ""}), "not a valid assembly name"},
    {"name_space", with({"--name", "my app"}), "not a valid assembly name"},
    {"name_slash", with({"--name", "a/b"}), "not a valid assembly name"},
    {"name_non_ascii", with({"--name", "\xC3\xA9t\xC3\xA9"}), "not a valid assembly name"},
    {"name_markup", with({"--name", "a\"b"}), "not a valid assembly name"},
    {"name_of_256_characters", with({"--name", std::string(256, 'N')}),
     "--name is longer than 255 characters"},
    {"name_with_payload_only", {"--payload-only", "app", "--main", "m", "-o", "p", "--name", "N"},
     "--name cannot be used with --payload-only"},
    {"both_payload_modes", {"--payload-only", "--from-payload", "p", "-o", "x"}, "exclude each other"},
    {"main_with_from_payload", {"--from-payload", "p", "-o", "x", "--main", "m"},
     "--main cannot be used with --from-payload"},
    {"level_with_from_payload", {"--from-payload", "p", "-o", "x", "--level", "3"},
     "--level cannot be used with --from-payload"},
    {"app_dir_with_from_payload", {"--from-payload", "p", "-o", "x", "app"}, "unexpected argument 'app'"},
    {"help_with_more", {"--help", "app"}, "--help takes no other arguments"},
    {"version_with_more", with({"--version"}), "--version takes no other arguments"},
    {"repeated_no_checksum", with({"--no-checksum", "--no-checksum"}), "--no-checksum given twice"},
    {"repeated_quiet", with({"-q", "-q"}), "-q given twice"},
    {"quiet_both_spellings", with({"--quiet", "-q"}), "-q given twice"},
    {"no_checksum_with_from_payload", {"--from-payload", "p", "-o", "x", "--no-checksum"},
     "--no-checksum cannot be used with --from-payload"},
    {"checksum_is_not_an_option", with({"--checksum"}), "unknown option '--checksum'"},
    {"quiet_takes_no_value", with({"-q1"}), "unknown option '-q1'"},
    {"execution_level_unknown", with({"--execution-level", "admin"}), "--execution-level must be"},
    {"execution_level_case", with({"--execution-level", "asinvoker"}), "--execution-level must be"},
    {"file_version_three_parts", with({"--file-version", "1.2.3"}), "--file-version must be four"},
    {"file_version_five_parts", with({"--file-version", "1.2.3.4.5"}), "--file-version must be four"},
    {"file_version_part_too_big", with({"--file-version", "1.2.3.65536"}), "--file-version must be four"},
    {"product_version_empty_part", with({"--product-version", "1..3.4"}), "--product-version must be four"},
    {"product_version_signed", with({"--product-version", "1.2.3.+4"}), "--product-version must be four"},
    {"product_version_trailing_dot", with({"--product-version", "1.2.3.4."}), "--product-version must be four"},
    {"version_string_no_equals", with({"--version-string", "CompanyName"}), "must be KEY=VALUE"},
    {"version_string_unknown_key", with({"--version-string", "Company=X"}), "unknown key 'Company'"},
    {"version_string_key_case", with({"--version-string", "companyname=X"}), "unknown key"},
    {"version_string_bad_utf8", with({"--version-string", "Comments=\xC3("}), "not valid UTF-8"},
    {"version_string_twice", with({"--version-string", "Comments=a", "--version-string", "Comments=b"}),
     "--version-string Comments given twice"},
    {"version_string_without_value", with({"--version-string"}), "missing value for --version-string"},
    {"icon_empty", with({"--icon", ""}), "--icon needs a file name"},
    {"windowed_twice", with({"--windowed", "--windowed"}), "--windowed given twice"},
    {"dpi_aware_twice", with({"--dpi-aware", "--dpi-aware"}), "--dpi-aware given twice"},
    {"dpi_aware_with_payload_only", {"--payload-only", "app", "--main", "m", "-o", "p", "--dpi-aware"},
     "--dpi-aware cannot be used with --payload-only"},
    {"unpack_dir_unknown_placeholder", with({"--unpack-dir", "{TMP}\\x"}),
     "--unpack-dir '{TMP}\\x': unknown placeholder {TMP} (known: {TEMP}, {HOME}, {CACHE_DIR}"},
    {"unpack_dir_per_run_placeholder", with({"--unpack-dir", "{TEMP}\\{pid}"}),
     "{PID} differs from run to run, and the folder must be the same for every run"},
    {"unpack_dir_time", with({"--unpack-dir", "{TEMP}\\{TIME}"}), "{TIME} differs from run to run"},
    {"unpack_dir_the_executable", with({"--unpack-dir", "{PROGRAM}"}),
     "--unpack-dir '{PROGRAM}': {PROGRAM} is the executable file itself, not a folder"},
    {"unpack_dir_below_the_executable", with({"--unpack-dir", "{program}\\run"}),
     "{PROGRAM} is the executable file itself"},
    {"unpack_dir_placeholder_not_first", with({"--unpack-dir", "D:\\x\\{HOME}"}),
     "--unpack-dir 'D:\\x\\{HOME}': {HOME} stands for a whole path, so it can only begin the folder"},
    {"unpack_dir_relative", with({"--unpack-dir", "cache"}),
     "must start with a placeholder such as {TEMP}, a drive or a network share"},
    {"unpack_dir_rooted_without_drive", with({"--unpack-dir", "\\apps"}), "must start with a placeholder"},
    {"unpack_dir_unclosed", with({"--unpack-dir", "{TEMP\\x"}), "has a '{' without its '}'"},
    {"unpack_dir_control_character", with({"--unpack-dir", "C:\\a\tb"}),
     "--unpack-dir 'C:\\a<U+0009>b' holds a control character, which no folder's name may hold"},
    {"unpack_dir_too_long", with({"--unpack-dir", "C:\\" + std::string(257, 'd')}),
     "is longer than 259 characters"},
    {"unpack_dir_with_payload_only", {"--payload-only", "app", "--main", "m", "-o", "p", "--unpack-dir", "{TEMP}"},
     "--unpack-dir cannot be used with --payload-only"},
    {"unpack_dir_twice", with({"--unpack-dir", "{TEMP}", "--unpack-dir", "{HOME}"}), "--unpack-dir given twice"},
    {"unpack_dir_variable_empty", with({"--unpack-dir-variable", ""}),
     "--unpack-dir-variable needs a variable's name"},
    {"unpack_dir_variable_hyphen", with({"--unpack-dir-variable", "APP-DIR"}),
     "--unpack-dir-variable 'APP-DIR' may hold only letters A-Z a-z, digits and '_'"},
    {"unpack_dir_variable_blank", with({"--unpack-dir-variable", "APP DIR"}),
     "may hold only letters A-Z a-z, digits and '_'"},
    {"unpack_dir_variable_percent", with({"--unpack-dir-variable", "%APP%"}),
     "may hold only letters"},
    {"unpack_dir_variable_equals", with({"--unpack-dir-variable", "A=B"}), "may hold only letters"},
    {"unpack_dir_variable_not_ascii", with({"--unpack-dir-variable", "R\xC3\xA9P"}),
     "may hold only letters"},
    {"unpack_dir_variable_control", with({"--unpack-dir-variable", "A\x1b[0m"}),
     "--unpack-dir-variable 'A<U+001B>[0m' may hold only letters"},
    {"unpack_dir_variable_digit_first", with({"--unpack-dir-variable", "1DIR"}),
     "--unpack-dir-variable '1DIR' must not start with a digit"},
    {"unpack_dir_variable_too_long", with({"--unpack-dir-variable", std::string(40, 'V')}),
     "is longer than 39 characters"},
    {"unpack_dir_variable_launchers", with({"--unpack-dir-variable", "VELDOR_ONEFILE_DIRECTORY"}),
     "--unpack-dir-variable 'VELDOR_ONEFILE_DIRECTORY' is one of the launcher's own variables"},
    {"unpack_dir_variable_launchers_other_case", with({"--unpack-dir-variable", "veldor_onefile_parent"}),
     "is one of the launcher's own variables"},
    {"unpack_dir_variable_launchers_prefix", with({"--unpack-dir-variable", "VELDOR_ONEFILE_MINE"}),
     "is one of the launcher's own variables"},
    {"unpack_dir_variable_argv0", with({"--unpack-dir-variable", "Veldor_Original_Argv0"}),
     "is one of the launcher's own variables"},
    {"unpack_dir_variable_with_payload_only",
     {"--payload-only", "app", "--main", "m", "-o", "p", "--unpack-dir-variable", "APP_DIR"},
     "--unpack-dir-variable cannot be used with --payload-only"},
    {"unpack_dir_variable_twice", with({"--unpack-dir-variable", "A", "--unpack-dir-variable", "B"}),
     "--unpack-dir-variable given twice"},
    {"unpack_dir_variable_without_value", with({"--unpack-dir-variable"}),
     "missing value for --unpack-dir-variable"},
    {"no_wildcards_twice", with({"--no-wildcards", "--no-wildcards"}), "--no-wildcards given twice"},
    {"no_wildcards_with_payload_only", {"--payload-only", "app", "--main", "m", "-o", "p", "--no-wildcards"},
     "--no-wildcards cannot be used with --payload-only"},
    {"follow_links_twice", with({"--follow-links", "--follow-links"}), "--follow-links given twice"},
    {"follow_links_with_from_payload", {"--from-payload", "p", "-o", "x", "--follow-links"},
     "--follow-links cannot be used with --from-payload"},
    {"window_log_9", with({"--max-window-log", "9"}), "--max-window-log must be"},
    {"window_log_28", with({"--max-window-log", "28"}), "--max-window-log must be"},
    {"window_log_text", with({"--max-window-log", "x"}), "--max-window-log must be"},
    {"window_log_with_from_payload", {"--from-payload", "p", "-o", "x", "--max-window-log", "20"},
     "--max-window-log cannot be used with --from-payload"},
    {"icon_with_payload_only", {"--payload-only", "app", "--main", "m", "-o", "p", "--icon", "a.ico"},
     "--icon cannot be used with --payload-only"},
    {"windowed_with_payload_only", {"--payload-only", "app", "--main", "m", "-o", "p", "--windowed"},
     "--windowed cannot be used with --payload-only"},
    {"version_with_payload_only",
     {"--payload-only", "app", "--main", "m", "-o", "p", "--version-string", "Comments=x"},
     "--version-string cannot be used with --payload-only"},
    {"level_with_payload_only",
     {"--payload-only", "app", "--main", "m", "-o", "p", "--execution-level", "asInvoker"},
     "--execution-level cannot be used with --payload-only"},
};

// Uses the same prefix as the accepted table, which is allowed because the fixture's name keeps
// the two sets of test names apart.
INSTANTIATE_TEST_SUITE_P(Table, ParseRejectedTest, testing::ValuesIn(rejected),
                         [](const auto& info) { return std::string(info.param.label); });

// Sets the executable's options in one command line, so it also shows that they do not disturb one
// another, then parses a plain line to check the values they have when left out.
TEST(ExecutableOptionsTest, ParseIntoTheirValues) {
  const Options o = parse_options(
      {"app", "--main", "m.dll", "-o", "x.exe", "--execution-level", "highestAvailable", "--icon",
       "dir/app.ico", "--file-version", "1.2.3.65535", "--product-version", "0.0.0.0",
       "--version-string", "ProductName=Caf\xC3\xA9 \xF0\x9F\x98\x80", "--version-string",
       "Comments=", "--version-string", "LegalCopyright=a=b", "--windowed", "--max-window-log",
       "23"});
  // The level's spelling is matched with its exact case: highestAvailable is accepted here, while
  // the rejected table refuses asinvoker.
  EXPECT_EQ(o.execution_level, ExecutionLevel::highest_available);
  // Comparing an optional with a plain value is false when the optional is empty, so this checks
  // both that the icon was stored and what it is.
  EXPECT_EQ(o.icon, std::filesystem::path("dir/app.ico"));
  // The extra parentheses are needed: without them the preprocessor would split the macro's
  // argument at the commas inside the braces. 65535 is the largest part accepted, one below the
  // 65536 that the rejected table refuses.
  EXPECT_EQ(o.version.file_version, (FourPartVersion{1, 2, 3, 65535}));
  EXPECT_EQ(o.version.product_version, (FourPartVersion{0, 0, 0, 0}));
  // In the order given; a value may be empty or hold '='.
  const std::vector<std::pair<std::string, std::string>> strings = {
      {"ProductName", "Caf\xC3\xA9 \xF0\x9F\x98\x80"}, {"Comments", ""}, {"LegalCopyright", "a=b"}};
  // Compares whole lists, so a lost, added or reordered entry fails too. The key ends at the first
  // '=', so LegalCopyright=a=b gives the value a=b, and the UTF-8 bytes of ProductName must come
  // through unchanged.
  EXPECT_EQ(o.version.strings, strings);
  EXPECT_TRUE(o.windowed);
  // 23 lies between the refused values 9 and 28; as with the icon, an unset optional would not
  // compare equal.
  EXPECT_EQ(o.max_window_log, 23);

  // Without them the executable is what it always was.
  const Options plain = parse_options({"app", "--main", "m.dll", "-o", "x.exe"});
  // With no --execution-level the parser must leave the strictest level in place, so changing that
  // default changes what existing command lines produce.
  EXPECT_EQ(plain.execution_level, ExecutionLevel::require_administrator);
  EXPECT_FALSE(plain.icon);
  // Covers three things at once: has_version is false only when neither version number is set and
  // the list of strings is empty.
  EXPECT_FALSE(plain.has_version());
  EXPECT_FALSE(plain.windowed);
  EXPECT_FALSE(plain.max_window_log);
  // A round trip: the name that execution_level_name gives for a level must parse back to that
  // same level, which keeps the two spellings in step. The list is written by hand, so a new level
  // has to be added here to be covered.
  for (ExecutionLevel level : {ExecutionLevel::as_invoker, ExecutionLevel::highest_available,
                               ExecutionLevel::require_administrator}) {
    EXPECT_EQ(parse_options({"app", "--main", "m", "-o", "x", "--execution-level",
                             execution_level_name(level)})
                  .execution_level,
              level);
  }
}

// Complements the unpack_dir_variable rows in the rejected table with names that come close to a
// rule without breaking it.
TEST(UnpackDirVariableTest, ANameOfLettersDigitsAndUnderscoresIsKeptAsGiven) {
  // An empty string stands for "no variable asked for", which is why the rejected table refuses an
  // empty name given explicitly.
  EXPECT_EQ(parse_options({"app", "--main", "m", "-o", "x"}).unpack_dir_variable, "");
  // _9 shows that a digit is fine after the first character, and 39 characters is the longest
  // name, with 40 refused. The VELDOR names mark the edge of the launcher's reserved set:
  // VELDOR_ONEFILE lacks the underscore that VELDOR_ONEFILE_MINE is refused for, and
  // VELDOR_ORIGINAL_ARGV lacks the final 0 of the reserved one.
  for (const std::string& name :
       std::vector<std::string>{"APP_UNPACK_DIR", "a", "_9", "Veldor_OneFile", "VELDOR_ONEFILE",
                                "VELDOR_ORIGINAL_ARGV", std::string(39, 'v')}) {
    // Expects the very name passed in, so although reserved names are recognized in any case, an
    // accepted name such as Veldor_OneFile must not be folded to upper or lower case.
    EXPECT_EQ(parse_options({"app", "--main", "m", "-o", "x", "--unpack-dir-variable", name})
                  .unpack_dir_variable,
              name);
  }
  // An executable option: --from-payload takes it too, beside --unpack-dir.
  const Options o = parse_options({"--from-payload", "p.bin", "-o", "x.exe", "--unpack-dir",
                                   "{HOME}\\x", "--unpack-dir-variable", "X_DIR"});
  EXPECT_EQ(o.unpack_dir_variable, "X_DIR");
  // The placeholder is still in the stored text: parsing checks {HOME} but does not replace it
  // with a folder.
  EXPECT_TRUE(o.unpack_dir == u"{HOME}\\x");
}

TEST(UnpackDirVariableTest, HelpListsIt) {
  // Searches for the option together with its NAME placeholder, so rewording either, or changing
  // the single space between them, fails the test.
  EXPECT_NE(usage_text().find("--unpack-dir-variable NAME"), std::string::npos);
}

// The refusals of --follow-links, given twice or with --from-payload, are in the rejected table;
// these are the modes that accept it.
TEST(FollowLinksTest, OnlyWhenGiven) {
  EXPECT_FALSE(parse_options({"app", "--main", "m", "-o", "x"}).follow_links);
  // The flag stands directly before --main to show that it takes no value: were the next word
  // consumed, the main file would be lost.
  EXPECT_TRUE(parse_options({"app", "--follow-links", "--main", "m", "-o", "x"}).follow_links);
  // Allowed with --payload-only because that mode still reads an APP_DIR, where links can occur;
  // --from-payload starts from a finished payload and refuses the option.
  EXPECT_TRUE(
      parse_options({"--payload-only", "app", "--main", "m", "-o", "p", "--follow-links"})
          .follow_links);
}

}  // namespace
}  // namespace veldor
