/*
 * Tests the link step on three levels: the generated sources, the running of tools, and whole
 * executables. BuildExecutableTest puts `true` and `false` in place of the real tools to fail at
 * chosen steps, while LinkTest runs the packer as a separate process on a small app folder and is
 * skipped without the launcher archive. The payload checks build on each other: sections parses
 * objdump's listing, expect_attached finds payload and length in raw bytes, and
 * expect_attached_in_rdata joins both by file offset.
 */
#include "link.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "error.h"
#include "manifest.h"
#include "pack_config.h"
#include "report.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace veldor {
namespace {

using test::TempDir;
using test::read_file;
using test::u64le;
using test::write_file;

// Goes from the highest byte down, so 64 86 00 00 gives 0x8664. The cast keeps a byte such as 0x86
// from being sign-extended where char is signed. The caller must make sure that four bytes are
// there.
uint32_t le32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// Multiples of 8 stay as they are: 4096 gives 4096, 4097 gives 4104.
uint64_t round_up8(uint64_t n) { return (n + 7) / 8 * 8; }

// A failing tool is recorded but its output is still returned, because the fatal ASSERT macros
// cannot be used in a function that returns a value.
std::string tool_output(const std::vector<std::string>& argv) {
  const test::RunResult r = test::run(argv);
  EXPECT_EQ(r.exit_code, 0) << argv[0] << ": " << r.err;
  return r.out;
}

struct Section {
  std::string name;
  std::string flags;
  uint64_t size = 0;
  uint64_t file_offset = 0;
};

// Sections by their 1-based number, as the symbol table counts them, from
// `objdump -h`, which lists them 0-based with their flags on the next line.
std::map<int, Section> sections(const std::string& headers) {
  std::map<int, Section> found;
  // Captures index, name, size, file offset and flags; the two address columns between size and
  // offset are matched but not kept. A match stops before the newline that ends the flags, which
  // the next entry needs for its own start.
  const std::regex entry(
      R"((?:^|\n)\s*(\d+)\s+(\S+)\s+([0-9a-f]{8})\s+[0-9a-f]+\s+[0-9a-f]+\s+([0-9a-f]{8})[^\n]*\n\s+([A-Z, ]+))");
  for (std::sregex_iterator it(headers.begin(), headers.end(), entry), end; it != end; ++it) {
    // The index is decimal, size and offset are hexadecimal. Index 0 is stored under 1.
    found[std::stoi((*it)[1]) + 1] = {(*it)[2], (*it)[5], std::stoull((*it)[3], nullptr, 16),
                                      std::stoull((*it)[4], nullptr, 16)};
  }
  return found;
}

// The section number of `symbol` in `objdump -t` output.
std::optional<int> symbol_section(const std::string& symbols, const std::string& symbol) {
  // The name must be preceded by white space and followed by a line end, so a search for
  // attached_data does not stop at attached_data_length. It goes into the pattern unescaped and
  // must therefore hold no regex characters. The number may be negative, as COFF uses -1 for
  // absolute symbols.
  const std::regex entry(R"(\(sec\s+(-?\d+)\)[^\n]*\s)" + symbol + R"((?:\n|$))");
  std::smatch m;
  if (!std::regex_search(symbols, m, entry)) return std::nullopt;
  return std::stoi(m[1]);
}

// Both symbols in a read-only .rdata of the object `file`.
void expect_symbols_in_rdata(const fs::path& file) {
  const std::string objdump = VELDOR_OBJDUMP;
  const std::map<int, Section> by_number = sections(tool_output({objdump, "-h", file}));
  const std::string symbols = tool_output({objdump, "-t", file});
  for (const char* symbol : {"attached_data", "attached_data_length"}) {
    const std::optional<int> number = symbol_section(symbols, symbol);
    ASSERT_TRUE(number) << symbol << " missing from the symbol table";
    // An undefined or absolute symbol has the number 0 or -1, which is no key of the map; stopping
    // here keeps the at() calls below from throwing.
    ASSERT_EQ(by_number.count(*number), 1u) << symbol;
    EXPECT_EQ(by_number.at(*number).name, ".rdata") << symbol;
    EXPECT_NE(by_number.at(*number).flags.find("READONLY"), std::string::npos)
        << by_number.at(*number).flags;
  }
}

// Where `payload` sits in `image`, followed by its length as the aligned
// attached_data_length.
void expect_attached(const std::string& image, const std::string& payload) {
  const size_t at = image.find(payload);
  ASSERT_NE(at, std::string::npos) << "payload bytes not in the image";
  // A second copy would make it unclear which one the offsets belong to.
  EXPECT_EQ(image.find(payload, at + 1), std::string::npos) << "payload twice in the image";
  // Rounding the size alone is enough because the payload itself starts on a 16-byte boundary:
  // with 13 bytes the length follows 16 bytes after the start.
  const size_t length_at = at + round_up8(payload.size());
  ASSERT_LE(length_at + 8, image.size());
  EXPECT_EQ(image.substr(length_at, 8), u64le(payload.size()));
}

// The payload and its length lie in the file bytes of the executable's
// read-only .rdata (the executable has no symbols to ask).
void expect_attached_in_rdata(const fs::path& exe, const std::string& payload) {
  const std::string image = read_file(exe);
  expect_attached(image, payload);
  const uint64_t at = image.find(payload);
  // One past the 8 bytes of the length, so payload, padding and length must all fit into the same
  // section.
  const uint64_t end = at + round_up8(payload.size()) + 8;
  bool inside = false;
  for (const auto& [number, section] : sections(tool_output({VELDOR_OBJDUMP, "-h", exe}))) {
    // Sections without file bytes (.bss) have no offset to compare.
    if (section.flags.find("CONTENTS") == std::string::npos) continue;
    // Both bounds are file offsets. A section from 0x1000 with size 0x800 accepts a range that
    // ends at 0x1800, but not one byte later.
    if (at < section.file_offset || end > section.file_offset + section.size) continue;
    inside = true;
    EXPECT_EQ(section.name, ".rdata");
    EXPECT_NE(section.flags.find("READONLY"), std::string::npos) << section.flags;
  }
  EXPECT_TRUE(inside) << "the payload at file offset " << at << " is in no section";
}

TEST(PayloadAssemblyTest, PlacesPayloadAndLengthInReadOnlyData) {
  TempDir dir;
  // An odd length, so that the length's alignment matters.
  const std::string payload = "JXQ" + test::noise(4093, 7);
  write_file(dir / "payload.bin", payload);
  write_file(dir / "payload.S", payload_assembly(payload.size()));
  // Runs in the folder of payload.bin, since the .incbin names it without a path.
  run_tool({config::cross_cxx, "-c", "payload.S", "-o", "payload.o"}, dir.path());
  ASSERT_TRUE(fs::exists(dir / "payload.o"));

  expect_symbols_in_rdata(dir / "payload.o");
  // The binary format keeps just the section's contents, so offsets in rdata.bin count from the
  // start of .rdata and the payload must be at 0.
  run_tool({VELDOR_OBJCOPY, "-O", "binary", "-j", ".rdata", "payload.o", "rdata.bin"}, dir.path());
  const std::string rdata = read_file(dir / "rdata.bin");
  EXPECT_EQ(rdata.substr(0, payload.size()), payload);
  expect_attached(rdata, payload);
}

TEST(ResourceScriptTest, NamesTheManifestAsResourceOneOfTypeTwentyFour) {
  EXPECT_EQ(manifest_resource_script(), "1 24 \"manifest.xml\"\n");
}

TEST(RunToolTest, RunsInTheGivenFolder) {
  TempDir dir;
  // The name is relative, so the file can only appear in the folder if the child changed into it
  // before the exec.
  run_tool({"touch", "made-here"}, dir.path());
  EXPECT_TRUE(fs::exists(dir / "made-here"));
}

TEST(RunToolTest, FailuresNameTheToolAndItsStatus) {
  TempDir dir;
  // The first three messages come from the wait status and shorten the tool to its file name, so
  // /bin/sh becomes sh. The last two come from the errno sent through the pipe and show argv[0] in
  // full. In the signal case the shell kills itself, as $$ is its own process id.
  const struct {
    std::vector<std::string> argv;
    std::string message;
  } cases[] = {
      {{"false"}, "false failed with exit status 1"},
      {{"/bin/sh", "-c", "exit 7"}, "sh failed with exit status 7"},
      {{"/bin/sh", "-c", "kill -9 $$"}, "sh failed with signal 9"},
      {{"/no/such/tool"}, "cannot run /no/such/tool: No such file or directory"},
      {{"no-such-tool-anywhere"}, "cannot run no-such-tool-anywhere: No such file or directory"},
  };
  for (const auto& c : cases) {
    try {
      run_tool(c.argv, dir.path());
      ADD_FAILURE() << c.argv[0] << " succeeded";
    } catch (const PackError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// Points TMPDIR at a folder of the test's own while it lives.
class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(const fs::path& dir) {
    // Copied into a string at once, because the setenv below may invalidate the pointer that
    // getenv returned.
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  ~ScopedTmpdir() {
    // An unset variable is told apart from an empty one: the first is removed again, the second
    // gets its empty value back.
    if (old_) {
      ::setenv("TMPDIR", old_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> old_;
};

TEST(BuildExecutableTest, FailureLeavesNoOutputAndNoWorkFiles) {
  TempDir dir;
  write_file(dir / "archive.a", "stand-in");
  const fs::path out_dir = dir / "out";
  const fs::path out = out_dir / "app.exe";
  // Old content in place lets the checks below tell an untouched output from a replaced or deleted
  // one.
  write_file(out, "previous");
  // `true` ignores its arguments and exits with 0, so both steps pass without writing a file.
  const Toolchain good_tools{"true", "true", dir / "archive.a"};
  const auto payload = [](ByteSink& sink) {
    sink.write("JXQ", 3);
    return uint64_t{3};
  };
  const auto broken_payload = [](ByteSink&) -> uint64_t { throw PackError("no payload"); };

  // Toolchain lists the compiler before windres, so {"true", "false"} fails in the resource step
  // and {"false", "true"} only in the link after it. The messages are searched for as parts of the
  // whole text, since some contain temporary paths.
  const struct {
    const char* label;
    Toolchain tools;
    std::function<uint64_t(ByteSink&)> write_payload;
    std::string message;
  } cases[] = {
      {"archive_missing", {"true", "true", dir / "nothing.a"}, payload, "does not exist; build the Windows launcher first"},
      {"payload_fails", good_tools, broken_payload, "no payload"},
      {"windres_fails", {"true", "false", dir / "archive.a"}, payload, "false failed with exit status 1"},
      {"windres_absent", {"true", "/no/windres", dir / "archive.a"}, payload, "cannot run /no/windres"},
      {"link_fails", {"false", "true", dir / "archive.a"}, payload, "false failed with exit status 1"},
      // The tools "succeed" but produce no executable.
      {"no_executable", good_tools, payload, "cannot open"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    // The standard library takes its temporary folder from TMPDIR, so WorkDir lands in `tmp`,
    // where leftovers show up. Declared after `tmp`, this object restores the variable before the
    // folder goes away.
    ScopedTmpdir scoped(tmp.path());
    try {
      build_executable(c.tools, c.write_payload, "Name", out);
      ADD_FAILURE() << c.label << ": succeeded";
    } catch (const PackError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.label << ": " << e.what();
    }
    EXPECT_EQ(read_file(out), "previous") << c.label;
    // Also catches a temporary file left beside the output, which reading app.exe alone would
    // miss.
    EXPECT_EQ(test::list_dir(out_dir), std::vector<std::string>{"app.exe"}) << c.label;
    EXPECT_EQ(test::list_dir(tmp.path()), std::vector<std::string>{}) << c.label;
  }
}

// Linking for real needs the launcher archive from the Windows build.
class LinkTest : public testing::Test {
 protected:
  // A skip in SetUp also keeps the test body from running, so the tests may rely on the archive
  // and on the files made below.
  void SetUp() override {
    if (!fs::exists(config::launcher_archive)) {
      GTEST_SKIP() << "the launcher archive " << config::launcher_archive
                   << " is not built yet";
    }
    test::copy_test_dll(test::TestDll::run_code, dir_ / "app/main.dll");
    test::copy_test_dll(test::TestDll::with_runtime, dir_ / "app/lib/helper.dll");
    // Together with the empty file and the nested folder, this gives the packer more than plain
    // top-level files to handle.
    write_file(dir_ / "app/lib/data.bin", test::noise(20000, 4));
    write_file(dir_ / "app/empty.txt", "");
  }

  // Runs veldor-pack with its own temporary folder, which must end empty.
  test::RunResult pack(const std::vector<std::string>& args) {
    TempDir tmp;
    std::vector<std::string> argv = {VELDOR_PACK_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    // TMPDIR is set for the child alone; the test's own environment stays as it is.
    const test::RunResult r = test::run(argv, {"TMPDIR=" + tmp.path().string()});
    EXPECT_EQ(test::list_dir(tmp.path()), std::vector<std::string>{});
    return r;
  }

  fs::path app() const { return dir_ / "app"; }

  // Outputs go beside `app` and not into it, so that one run's result does not become input of the
  // next.
  TempDir dir_;
};

TEST_F(LinkTest, ExecutableHasTheRequiredImageProperties) {
  const fs::path exe = dir_ / "demo.exe";
  const test::RunResult r = pack({app(), "--main", "main.dll", "-o", exe, "--name", "Demo.App"});
  ASSERT_EQ(r.exit_code, 0) << r.err;

  const std::string headers = tool_output({VELDOR_OBJDUMP, "-p", exe});
  EXPECT_TRUE(std::regex_search(headers, std::regex("file format pei-x86-64"))) << headers;
  // 3 is the console subsystem, as asked for by the linker option.
  EXPECT_TRUE(std::regex_search(headers, std::regex(R"(Subsystem\s+00000003)"))) << headers;
  // 0x200000 is 2 MiB, the value given to --stack.
  EXPECT_TRUE(std::regex_search(headers, std::regex(R"(SizeOfStackReserve\s+0000000000200000)")))
      << headers;
  std::smatch dll;
  // Cuts out the lines between the two field names, where objdump spells out the flags. [\s\S] is
  // needed because a dot does not match a newline.
  ASSERT_TRUE(std::regex_search(headers, dll,
                                std::regex(R"(DllCharacteristics([\s\S]*?)SizeOfStackReserve)")));
  for (const char* flag : {"HIGH_ENTROPY_VA", "DYNAMIC_BASE", "NX_COMPAT"}) {
    EXPECT_NE(dll[1].str().find(flag), std::string::npos) << flag << " in " << dll[1];
  }
  // Sections start on page boundaries in the file too, so that the loader
  // can map the payload instead of reading all of it at every start.
  EXPECT_TRUE(std::regex_search(headers, std::regex(R"(FileAlignment\s+0*1000\n)"))) << headers;
  // No symbol table or debugging data: they only make the file larger.
  EXPECT_NE(tool_output({VELDOR_OBJDUMP, "-t", exe}).find("no symbols"), std::string::npos);
  EXPECT_EQ(tool_output({VELDOR_OBJDUMP, "-h", exe}).find(".debug_"), std::string::npos);

  // The COFF header after "PE\0\0": an x86-64 machine, and no build time,
  // which would make equal inputs give different bytes.
  const std::string image = read_file(exe);
  // The field read next takes up the bytes 0x3C to 0x3F.
  ASSERT_GT(image.size(), 0x40u);
  // The DOS header keeps the file offset of the PE signature here. Counted from the signature, the
  // machine is at 4, the section count at 6 and the time stamp at 8, so 12 bytes must be present.
  const uint32_t pe = le32(image, 0x3C);
  ASSERT_LE(pe + 12, image.size());
  // The explicit length keeps the two zero bytes, at which a plain C string would end.
  EXPECT_EQ(image.substr(pe, 4), std::string("PE\0\0", 4));
  // The four bytes also hold the section count in their upper half, which the mask drops.
  EXPECT_EQ(le32(image, pe + 4) & 0xFFFF, 0x8664u);
  EXPECT_EQ(le32(image, pe + 8), 0u) << "TimeDateStamp";

  struct stat st;
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  // The mask can only be read by setting it, so it is put back at once. The packer inherited the
  // same mask: with 022 the expected mode is 0755.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 07777, 0777 & ~mask);
}

TEST_F(LinkTest, ManifestCarriesTheGivenOrDerivedName) {
  // Without --name the name comes from the output file: the extension goes, whatever its case, and
  // the space becomes an underscore.
  const struct {
    std::string file;
    std::vector<std::string> extra;
    std::string name;
  } cases[] = {
      {"demo.exe", {"--name", "Given.Name-1"}, "Given.Name-1"},
      {"My Tool.EXE", {}, "My_Tool"},
  };
  for (const auto& c : cases) {
    const fs::path exe = dir_ / c.file;
    std::vector<std::string> args = {app(), "--main", "main.dll", "-o", exe};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const test::RunResult r = pack(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The manifest text must appear byte for byte, which also shows that the resource object was
    // linked in.
    EXPECT_NE(read_file(exe).find(manifest_xml(c.name)), std::string::npos) << c.file;
  }
}

TEST_F(LinkTest, ExecutableHoldsThePayloadOfPayloadOnly) {
  const fs::path exe = dir_ / "demo.exe";
  const fs::path bin = dir_ / "demo.bin";
  const test::RunResult packed =
      pack({app(), "--main", "lib/helper.dll", "-o", exe, "--level", "7"});
  ASSERT_EQ(packed.exit_code, 0) << packed.err;
  // The same folder, main file and level must give the same payload, so demo.bin can serve as the
  // reference for the bytes inside the executable.
  ASSERT_EQ(pack({"--payload-only", app(), "--main", "lib/helper.dll", "-o", bin, "--level", "7"})
                .exit_code,
            0);
  expect_attached_in_rdata(exe, read_file(bin));
  // The summary gives both sizes.
  const std::string sizes = "into '" + exe.string() + "': " + human_size(fs::file_size(exe)) +
                            " with a payload of " + human_size(fs::file_size(bin)) + " (";
  EXPECT_NE(packed.err.find(sizes), std::string::npos) << packed.err;
}

TEST_F(LinkTest, FromPayloadLinksTheBytesUnchanged) {
  // Plain text and noise instead of a packed folder: linking must pass the bytes on without
  // parsing them.
  const std::string payload = "arbitrary, unchecked " + test::noise(10001, 5);
  write_file(dir_ / "given.bin", payload);
  const fs::path exe = dir_ / "given.exe";
  const test::RunResult r = pack({"--from-payload", dir_ / "given.bin", "-o", exe});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  expect_attached_in_rdata(exe, payload);
  const std::string summary = "veldor-pack: linked the payload '" + (dir_ / "given.bin").string() +
                              "' (" + human_size(payload.size()) + ") into '" + exe.string() +
                              "': " + human_size(fs::file_size(exe)) + " in ";
  // Only the start is compared, as what follows " in " is left open. It must be the very first
  // output, so chatter from the tools, whose standard output also goes to standard error, would
  // fail here.
  EXPECT_EQ(r.err.substr(0, summary.size()), summary) << r.err;
}

TEST_F(LinkTest, PackingTwiceGivesIdenticalBytes) {
  std::vector<std::string> images;
  // The folders differ but the file name does not, because the manifest name is derived from it
  // when --name is absent.
  for (const char* out : {"first/app.exe", "second/app.exe"}) {
    fs::create_directories((dir_ / out).parent_path());
    const test::RunResult r = pack({app(), "--main", "main.dll", "-o", dir_ / out});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    images.push_back(read_file(dir_ / out));
  }
  EXPECT_EQ(images[0].size(), images[1].size());
  // Compared inside EXPECT_TRUE so that a failure does not print two whole binaries.
  EXPECT_TRUE(images[0] == images[1]) << "the two executables differ";
}

TEST_F(LinkTest, ExistingOutputIsReplaced) {
  const fs::path exe = dir_ / "app.exe";
  write_file(exe, "an older build");
  ASSERT_EQ(pack({app(), "--main", "main.dll", "-o", exe}).exit_code, 0);
  // "MZ" opens the DOS header of a Windows executable, so the old text is gone.
  EXPECT_EQ(read_file(exe).substr(0, 2), "MZ");
  EXPECT_EQ(test::list_dir(dir_.path()), (std::vector<std::string>{"app", "app.exe"}));
}

}  // namespace
}  // namespace veldor
