#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error.h"

namespace veldor {
namespace {

using Args = std::vector<std::string>;

struct Accepted {
  const char* label;
  Args args;
  Mode mode;
  std::string input;
  std::string main_file;
  std::string output;
  int level;
  std::optional<std::string> name;
  bool checksum = true;
  bool quiet = false;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Accepted& c, std::ostream* os) { *os << c.label; }

class ParseAcceptedTest : public testing::TestWithParam<Accepted> {};

TEST_P(ParseAcceptedTest, Parses) {
  const Accepted& c = GetParam();
  const Options o = parse_options(c.args);
  EXPECT_EQ(o.mode, c.mode);
  EXPECT_EQ(o.input, c.input);
  EXPECT_EQ(o.main_file, c.main_file);
  EXPECT_EQ(o.output, c.output);
  EXPECT_EQ(o.level, c.level);
  EXPECT_EQ(o.name, c.name);
  EXPECT_EQ(o.checksum, c.checksum);
  EXPECT_EQ(o.quiet, c.quiet);
}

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
    {"help", {"--help"}, Mode::help, "", "", "", 19, std::nullopt},
    {"version", {"--version"}, Mode::version, "", "", "", 19, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Table, ParseAcceptedTest, testing::ValuesIn(accepted),
                         [](const auto& info) { return std::string(info.param.label); });

struct Rejected {
  const char* label;
  Args args;
  std::string message_part;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Rejected& c, std::ostream* os) { *os << c.label; }

class ParseRejectedTest : public testing::TestWithParam<Rejected> {};

// Every command-line mistake is a UsageError, which main() follows with the
// pointer to --help.
TEST_P(ParseRejectedTest, Throws) {
  const Rejected& c = GetParam();
  try {
    parse_options(c.args);
    FAIL() << "accepted";
  } catch (const UsageError& e) {
    EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
  }
}

const Args base = {"app", "--main", "m.dll", "-o", "out.exe"};

Args with(Args extra) {
  Args args = base;
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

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
};

INSTANTIATE_TEST_SUITE_P(Table, ParseRejectedTest, testing::ValuesIn(rejected),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace veldor
