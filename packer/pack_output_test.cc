// The tool's output when packing succeeds, seen from outside: the frame it
// writes, the same bytes on any machine, and what it tells the user.
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <zstd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "payload_writer.h"
#include "report.h"
#include "system.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace veldor {
namespace {

using test::TempDir;
using test::read_file;
using test::write_file;

// Runs the packer as a process of its own, with `args` placed after its path, so that a test sees
// just the exit code and the two output streams.
test::RunResult pack(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {VELDOR_PACK_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  return test::run(argv);
}

// The zstd frame of a payload file.
std::string frame_of(const fs::path& payload_file) {
  // The frame starts behind three leading bytes. Its length is found by walking the frame itself,
  // so whatever follows it in the payload is left out of the result.
  const std::string payload = read_file(payload_file);
  EXPECT_GT(payload.size(), 11u);
  // EXPECT_GT records a failure but does not leave the function. Without this return, a payload
  // shorter than three bytes would make `payload.size() - 3` wrap around to a huge length.
  if (payload.size() <= 11) return {};
  const size_t size = ZSTD_findFrameCompressedSize(payload.data() + 3, payload.size() - 3);
  EXPECT_FALSE(ZSTD_isError(size)) << ZSTD_getErrorName(size);
  return ZSTD_isError(size) ? std::string() : payload.substr(3, size);
}

// `zstd -lv` on the frame: the zstd tool's own reading of its header.
std::string zstd_listing(const std::string& frame) {
  TempDir dir;
  write_file(dir / "frame.zst", frame);
  const test::RunResult r = test::run({VELDOR_ZSTD_CLI, "-lv", dir / "frame.zst"});
  // EXPECT rather than ASSERT, since gtest's ASSERT macros return nothing and cannot stand in a
  // function that returns a value. The listing comes back even after a failed run.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

TEST(PackOutputTest, ThreeKiBApplicationDeclaresAFourKiBWindow) {
  TempDir dir;
  test::copy_test_dll(test::TestDll::run_code, dir / "app/main.dll");
  // The check below needs a stream that fits into 4096 bytes. With at most 3072 bytes of content,
  // 1024 are left for the file's name and the other record fields.
  ASSERT_LE(fs::file_size(dir / "app/main.dll"), 3072u) << "the test DLL grew";
  ASSERT_EQ(pack({"--payload-only", dir / "app", "--main", "main.dll", "-o", dir / "p.bin", "-q"})
                .exit_code,
            0);
  const std::string frame = frame_of(dir / "p.bin");

  ZSTD_frameHeader header{};
  // Zero is the one result that means the header was read: a positive number asks for more input,
  // and errors come back as very large values.
  ASSERT_EQ(ZSTD_getFrameHeader(&header, frame.data(), frame.size()), 0u);
  EXPECT_LE(header.windowSize, 4096u);

  const std::string listing = zstd_listing(frame);
  std::smatch window;
  // The listing gives the window twice, rounded and then exact in parentheses. The pattern
  // captures the exact byte count.
  ASSERT_TRUE(std::regex_search(listing, window, std::regex(R"(Window Size: .*\((\d+) B\))")))
      << listing;
  EXPECT_LE(std::stoull(window[1]), 4096u) << listing;
}

TEST(PackOutputTest, ContentChecksumUnlessLeftOut) {
  TempDir dir;
  test::copy_test_dll(test::TestDll::run_code, dir / "app/main.dll");
  write_file(dir / "app/data.txt", test::text_like(50000, 1));
  // Both cases pack the same folder to the same `p.bin`, so the second run also has to replace an
  // existing output. That output lies beside `app`, not inside it, and so does not become input.
  const struct {
    std::vector<std::string> extra;
    unsigned flag;
    std::string check;  // as `zstd -lv` names it
  } cases[] = {
      {{}, 1, "Check: XXH64"},
      {{"--no-checksum"}, 0, "Check: None"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--payload-only", dir / "app", "--main", "main.dll",
                                     "-o", dir / "p.bin", "-q"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    ASSERT_EQ(pack(args).exit_code, 0);
    const std::string frame = frame_of(dir / "p.bin");
    ZSTD_frameHeader header{};
    ASSERT_EQ(ZSTD_getFrameHeader(&header, frame.data(), frame.size()), 0u);
    // The choice is checked twice, in the header as the library parses it and in the listing of
    // the zstd tool.
    EXPECT_EQ(header.checksumFlag, c.flag) << c.check;
    EXPECT_NE(zstd_listing(frame).find(c.check), std::string::npos) << c.check;
    // The zstd tool checks the checksum where there is one.
    write_file(dir / "frame.zst", frame);
    EXPECT_EQ(test::run({VELDOR_ZSTD_CLI, "-t", "-q", dir / "frame.zst"}).exit_code, 0) << c.check;
  }
}

// Large enough for long-distance matching and several parallel jobs, the
// path where the worker count could most plausibly leak into the bytes.
class ReproducibleTest : public testing::Test {
 protected:
  // `a.bin` and `sub/a-again.bin` ask for noise of the same size and seed, so that one can repeat
  // the other over a long distance. With the text this makes 18 MiB of input besides the DLL.
  void SetUp() override {
    test::copy_test_dll(test::TestDll::run_code, dir_ / "app/main.dll");
    write_file(dir_ / "app/a.bin", test::noise(1 << 20, 21));
    write_file(dir_ / "app/text.txt", test::text_like(16 << 20, 22));
    write_file(dir_ / "app/sub/a-again.bin", test::noise(1 << 20, 21));
  }

  // `prefix` goes in front of the packer's path, so that another command can start it; an empty
  // one runs the packer directly. Each call needs a `name` of its own if the files are to be kept
  // apart.
  std::string payload(const std::vector<std::string>& prefix, const std::string& name) {
    std::vector<std::string> argv = prefix;
    argv.insert(argv.end(), {VELDOR_PACK_EXE, "--payload-only", dir_ / "app", "--main",
                             "main.dll", "-o", dir_ / name, "--level", "1", "-q"});
    const test::RunResult r = test::run(argv);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return read_file(dir_ / name);
  }

  TempDir dir_;
};

TEST_F(ReproducibleTest, PackingTwiceGivesTheSameBytes) {
  const std::string first = payload({}, "first.bin");
  const std::string second = payload({}, "second.bin");
  // Two empty results would compare equal, so the size is checked first. The comparison is wrapped
  // in EXPECT_TRUE because EXPECT_EQ would print both binary payloads on a failure.
  EXPECT_GT(first.size(), 1000u);
  EXPECT_TRUE(first == second) << "the two payloads differ";
}

TEST_F(ReproducibleTest, OneCoreGivesTheSameBytesAsAll) {
  // With a single core both runs would work under the same conditions, and equal bytes would prove
  // nothing.
  if (usable_cores() < 2) GTEST_SKIP() << "this machine lets the test use one core only";
  const std::string all = payload({}, "all.bin");
  // The prefix pins the packer to CPU 0; the run before it may use every core the test has.
  const std::string one = payload({VELDOR_TASKSET, "-c", "0"}, "one.bin");
  EXPECT_GT(all.size(), 1000u);
  EXPECT_TRUE(all == one) << "the payload depends on the number of cores";
}

// A folder that draws both kinds of warning.
void app_with_warnings(const fs::path& app) {
  // The empty `cache` draws one warning and the deep path the other. Only `main.dll` and the deep
  // file count as packed, hence the "2 files" in the summary.
  test::copy_test_dll(test::TestDll::run_code, app / "main.dll");
  fs::create_directories(app / "cache");
  write_file(app / std::string(100, 'd') / std::string(80, 'f'), "deep");
}

TEST(PackMessagesTest, WarningsAlwaysSummaryUnlessQuiet) {
  TempDir dir;
  app_with_warnings(dir / "app");
  const std::string empty_folder =
      "veldor-pack: warning: skipping the empty folder 'cache': the payload holds files only\n";
  // The path inside the folder has 100 + 1 + 80 = 181 characters, so the expected 268 include 87
  // for what comes before it.
  const std::string long_path = "veldor-pack: warning: '" + std::string(100, 'd') + "/" +
                                std::string(80, 'f') +
                                "' unpacks to a path of about 268 characters";
  for (const bool quiet : {false, true}) {
    std::vector<std::string> args = {"--payload-only", dir / "app", "--main", "main.dll",
                                     "-o", dir / "p.bin"};
    if (quiet) args.push_back("--quiet");
    const test::RunResult r = pack(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // Position 0 means that standard error begins with this warning; the long path may follow
    // anywhere after it.
    EXPECT_EQ(r.err.find(empty_folder), 0u) << r.err;
    EXPECT_NE(r.err.find(long_path), std::string::npos) << r.err;
    const bool summary = r.err.find("veldor-pack: packed 2 files") != std::string::npos;
    EXPECT_EQ(summary, !quiet) << r.err;
    // Two warnings and, unless quiet, one summary line. Counting the line ends catches any
    // additional message that the searches above would miss.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), quiet ? 2 : 3) << r.err;
  }
}

TEST(PackMessagesTest, SummaryGivesTheNumbers) {
  TempDir dir;
  test::copy_test_dll(test::TestDll::run_code, dir / "app/main.dll");
  write_file(dir / "app/a.txt", test::text_like(30000, 3));
  write_file(dir / "app/b/c.bin", test::noise(5000, 4));
  // The text and noise files count with the sizes they were asked for; the DLL's size is read from
  // the disk.
  const uint64_t input = fs::file_size(dir / "app/main.dll") + 30000 + 5000;
  // Each record: its name in UTF-16 with a zero unit, the size field, the
  // content; then the end record.
  const uint64_t stream = (2 * 9 + 8) + (2 * 6 + 8) + (2 * 8 + 8) + input + 2;
  // The window holds the whole stream unless capped below it.
  const struct {
    std::vector<std::string> extra;
    // The window in bytes that unpacking needs. The three records add 26 + 20 + 24 bytes to the
    // content and the end record 2, so the first case expects the input plus 72; the second is
    // capped at 2 to the power of 10.
    uint64_t memory;
  } cases[] = {{{}, stream}, {{"--max-window-log", "10"}, 1024}};
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--payload-only", dir / "app", "--main", "main.dll", "-o",
                                     dir / "p.bin"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const test::RunResult r = pack(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const uint64_t payload = fs::file_size(dir / "p.bin");
    char percent[16];
    std::snprintf(percent, sizeof percent, "%.1f%%", 100.0 * payload / input);
    const std::string expected_start =
        "veldor-pack: packed 3 files (" + human_size(input) + ") into '" +
        (dir / "p.bin").string() + "': payload " + human_size(payload) + " (" + percent +
        " of the input); packed in ";
    EXPECT_EQ(r.err.substr(0, expected_start.size()), expected_start) << r.err;
    // The time differs from run to run, so the rest is matched as a pattern. `std::min` keeps
    // `substr` from throwing when the output is shorter than expected, and a dot in the size is
    // escaped to match only a dot.
    EXPECT_TRUE(std::regex_match(r.err.substr(std::min(r.err.size(), expected_start.size())),
                                 std::regex(R"(\d+\.\d\d s; unpacking needs about )" +
                                            std::regex_replace(human_size(c.memory),
                                                               std::regex(R"(\.)"), R"(\.)") +
                                            " of memory\n")))
        << r.err;
  }
}

// On a terminal the tool shows its progress in place and erases it before
// the next line; elsewhere it writes no progress at all.
TEST(PackMessagesTest, ProgressOnlyOnATerminal) {
  TempDir dir;
  test::copy_test_dll(test::TestDll::run_code, dir / "app/main.dll");
  write_file(dir / "app/data.bin", test::noise(2 << 20, 5));
  const std::vector<std::string> args = {VELDOR_PACK_EXE, "--payload-only", dir / "app", "--main",
                                         "main.dll", "-o", dir / "p.bin", "--level", "1"};

  const test::RunResult shown = test::run_on_terminal(args);
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  // The first progress text already starts with a carriage return, so it is at the very start of
  // the output.
  EXPECT_EQ(shown.err.find("\rveldor-pack: compressing "), 0u) << shown.err;
  EXPECT_NE(shown.err.find("%"), std::string::npos) << shown.err;
  // Erasing is a return, at least 30 spaces and another return. Excluding `\r` after that shows
  // that no progress follows the summary.
  EXPECT_TRUE(std::regex_search(
      shown.err, std::regex("\r {30,}\rveldor-pack: packed 2 files [^\r]*\n$")))
      << shown.err;

  std::vector<std::string> quiet_args = args;
  quiet_args.push_back("-q");
  const test::RunResult quiet = test::run_on_terminal(quiet_args);
  ASSERT_EQ(quiet.exit_code, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");

  // The same arguments as in the first run, but without a terminal, so any difference comes from
  // where the output goes.
  const test::RunResult logged = test::run(args);
  ASSERT_EQ(logged.exit_code, 0) << logged.err;
  EXPECT_EQ(logged.err.find('\r'), std::string::npos) << logged.err;
  EXPECT_EQ(logged.err.find("compressing"), std::string::npos) << logged.err;
  EXPECT_EQ(logged.err.find("veldor-pack: packed 2 files"), 0u) << logged.err;
}

TEST(PackMessagesTest, ErrorWhileCompressingStartsOnAClearedLine) {
  TempDir dir;
  test::copy_test_dll(test::TestDll::run_code, dir / "app/main.dll");
  // Listed with size 0, but it has content by the time it is read.
  fs::create_symlink("/proc/self/status", dir / "app/status");
  const test::RunResult r = test::run_on_terminal(
      {VELDOR_PACK_EXE, "--payload-only", dir / "app", "--main", "main.dll", "-o", dir / "p.bin",
       "--follow-links"});
  EXPECT_EQ(r.exit_code, 1);
  // `[^\n]*` may span several progress updates, since these are separated by returns only. The
  // anchors at both ends leave no room for a summary or a second message.
  EXPECT_TRUE(std::regex_search(
      r.err, std::regex("^\rveldor-pack: compressing [^\n]*\r {30,}\rveldor-pack: error: [^\r\n]*"
                        "changed size while being packed\n$")))
      << r.err;
  // The failure comes after compression has begun, and still no file may remain under the output's
  // name.
  EXPECT_FALSE(fs::exists(dir / "p.bin"));
}

}  // namespace
}  // namespace veldor
