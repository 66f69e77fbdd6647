// The tool's behaviour on bad input, seen from outside: one error line,
// status 1, and the output file neither created nor touched.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "pack_config.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace veldor {
namespace {

using test::TempDir;
using test::write_file;

// In an argument list, "{app}" and "{out}" stand for the application folder
// and the output file of the case.
struct ErrorCase {
  const char* label;
  std::function<void(const fs::path& root)> setup;
  std::vector<std::string> args;
  std::string message_part;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.label; }

void small_app(const fs::path& root) {
  write_file(root / "app/main.dll", "MZ");
  write_file(root / "app/sub/data.txt", "data");
  write_file(root / "outside.dll", "MZ");
}

std::string repeat(char c, size_t n) { return std::string(n, c); }

const ErrorCase error_cases[] = {
    {"no_arguments", small_app, {}, "no arguments"},
    {"unknown_option", small_app, {"{app}", "--main", "main.dll", "-o", "{out}", "--fast"},
     "unknown option '--fast'"},
    {"missing_output", small_app, {"{app}", "--main", "main.dll"}, "missing -o"},
    {"missing_output_value", small_app, {"{app}", "--main", "main.dll", "-o"}, "missing value for -o"},
    {"missing_main", small_app, {"{app}", "-o", "{out}"}, "missing --main"},
    {"missing_app_dir_argument", small_app, {"--main", "main.dll", "-o", "{out}"}, "missing APP_DIR"},
    {"app_dir_absent", nullptr, {"{app}", "--main", "main.dll", "-o", "{out}"}, "does not exist"},
    {"main_absent", small_app, {"{app}", "--main", "other.dll", "-o", "{out}"},
     "does not name a regular file inside APP_DIR"},
    {"main_outside", small_app, {"{app}", "--main", "../outside.dll", "-o", "{out}"},
     "does not name a regular file inside APP_DIR"},
    {"main_is_folder", small_app, {"{app}", "--main", "sub", "-o", "{out}"},
     "does not name a regular file inside APP_DIR"},
    {"level_0", small_app, {"{app}", "--main", "main.dll", "-o", "{out}", "--level", "0"},
     "--level must be"},
    {"level_23", small_app, {"{app}", "--main", "main.dll", "-o", "{out}", "--level", "23"},
     "--level must be"},
    {"level_abc", small_app, {"{app}", "--main", "main.dll", "-o", "{out}", "--level", "abc"},
     "--level must be"},
    {"name_too_long",
     [](const fs::path& root) {
       small_app(root);
       write_file(root / "app" / repeat('d', 250) / repeat('d', 250) / repeat('d', 250) /
                      repeat('d', 250) / repeat('f', 21),
                  "");
     },
     {"{app}", "--main", "main.dll", "-o", "{out}"}, "1025 UTF-16 units long"},
    {"name_not_utf8",
     [](const fs::path& root) {
       small_app(root);
       write_file(root / "app/sub/bad\xFF\n.txt", "");
     },
     {"{app}", "--main", "main.dll", "-o", "{out}"}, "sub/bad\\xFF\\x0A.txt' is not valid UTF-8"},
    {"bad_name", small_app, {"{app}", "--main", "main.dll", "-o", "{out}", "--name", "my app"},
     "not a valid assembly name"},
    {"payload_only_main_absent", small_app,
     {"--payload-only", "{app}", "--main", "nothing.dll", "-o", "{out}"},
     "does not name a regular file inside APP_DIR"},
    {"payload_only_with_name", small_app,
     {"--payload-only", "{app}", "--main", "main.dll", "-o", "{out}", "--name", "x"},
     "--name cannot be used with --payload-only"},
    // Found only while the output is being written.
    {"file_changes_while_packing",
     [](const fs::path& root) {
       small_app(root);
       fs::create_symlink("/proc/self/status", root / "app/status");
     },
     {"--payload-only", "{app}", "--main", "main.dll", "-o", "{out}"},
     "changed size while being packed"},
    {"from_payload_absent", small_app, {"--from-payload", "{app}/missing.bin", "-o", "{out}"},
     "cannot open"},
    {"from_payload_folder", small_app, {"--from-payload", "{app}", "-o", "{out}"},
     "is not a regular file"},
};

class PackErrorTest : public testing::TestWithParam<ErrorCase> {
 protected:
  // Runs the case with OUT absent, or present with `previous` content.
  void run_case(const std::string* previous) {
    const ErrorCase& c = GetParam();
    TempDir root;
    TempDir tmp;  // the tool's own temporary folder, to see it cleaned up
    if (c.setup) c.setup(root.path());
    const fs::path out_dir = root / "out";
    const fs::path out = out_dir / "result.exe";
    fs::create_directories(out_dir);
    if (previous) write_file(out, *previous);

    std::vector<std::string> argv = {VELDOR_PACK_EXE};
    for (std::string arg : c.args) {
      for (const auto& [key, value] : {std::pair<std::string, std::string>{"{app}", root / "app"},
                                       {"{out}", out.string()}}) {
        const size_t at = arg.find(key);
        if (at != std::string::npos) arg.replace(at, key.size(), value);
      }
      argv.push_back(arg);
    }
    const test::RunResult r = test::run(argv, {"TMPDIR=" + tmp.path().string()});

    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    const std::string prefix = "veldor-pack: error: ";
    EXPECT_EQ(r.err.compare(0, prefix.size(), prefix), 0) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.back(), '\n');
    EXPECT_NE(r.err.find(c.message_part), std::string::npos) << r.err;

    const std::vector<std::string> expected_outputs =
        previous ? std::vector<std::string>{"result.exe"} : std::vector<std::string>{};
    EXPECT_EQ(test::list_dir(out_dir), expected_outputs);
    if (previous) {
      EXPECT_EQ(test::read_file(out), *previous);
    }
    EXPECT_EQ(test::list_dir(tmp.path()), std::vector<std::string>{});
  }
};

TEST_P(PackErrorTest, NoOutputIsCreated) { run_case(nullptr); }

TEST_P(PackErrorTest, ExistingOutputIsLeftAlone) {
  const std::string previous = "a previous build";
  run_case(&previous);
}

INSTANTIATE_TEST_SUITE_P(Table, PackErrorTest, testing::ValuesIn(error_cases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(PackCommandTest, OutputFolderMustExist) {
  TempDir root;
  small_app(root.path());
  const fs::path out = root / "no/such/dir/x.bin";
  const test::RunResult r = test::run({VELDOR_PACK_EXE, "--payload-only", root / "app", "--main",
                                       "main.dll", "-o", out.string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("veldor-pack: error: cannot create a temporary file in"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(root / "no"));
}

TEST(PackCommandTest, OutputThatIsAFolderStaysAFolder) {
  TempDir root;
  small_app(root.path());
  fs::create_directories(root / "out/taken/inner");
  const test::RunResult r = test::run({VELDOR_PACK_EXE, "--payload-only", root / "app", "--main",
                                       "main.dll", "-o", root / "out/taken"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("veldor-pack: error: cannot write"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_directory(root / "out/taken/inner"));
  EXPECT_EQ(test::list_dir(root / "out"), std::vector<std::string>{"taken"});
}

TEST(PackCommandTest, HelpAndVersion) {
  const test::RunResult help = test::run({VELDOR_PACK_EXE, "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.err, "");
  for (const char* part : {"--main", "--payload-only", "--from-payload", "--level", "--name"}) {
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  }

  const test::RunResult version = test::run({VELDOR_PACK_EXE, "--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, std::string("veldor-pack ") + config::version + "\n");
}

}  // namespace
}  // namespace veldor
