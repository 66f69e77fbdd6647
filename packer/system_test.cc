// The system layer (system.h, file_io.h) seen through what the packer relies
// on. The same tests run in the Linux build and, under Wine, in the Windows
// build, so both systems are held to one behaviour.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "error.h"
#include "file_io.h"
#include "file_list.h"
#include "manifest.h"
#include "system.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace veldor {
namespace {

using test::TempDir;
using test::expect_pack_error;
using test::read_file;
using test::write_file;

// Names whose UTF-8 order differs from their UTF-16 order: U+E000 sorts
// before U+1F600 in UTF-8 (EE.. < F0..) but after it in UTF-16 (E000 >
// D83D). "é" and "Z" check the ASCII and Latin parts.
const std::string private_use = "\xEE\x80\x80";        // U+E000
const std::string emoji = "\xF0\x9F\x98\x80";          // U+1F600
const std::string e_acute = "\xC3\xA9";                // U+00E9

fs::path at(const fs::path& dir, const std::string& utf8) { return dir / path_from_utf8(utf8); }

// Fails the test unless `f` throws a PackError whose message holds `part`.
TEST(PathTextTest, Utf8NamesRoundTripThroughTheSystem) {
  TempDir dir;
  for (const std::string& name : {private_use + ".txt", emoji + ".txt", e_acute, std::string("plain")}) {
    EXPECT_EQ(path_to_utf8(path_from_utf8(name)), name);
    write_file(at(dir.path(), name), name);
    EXPECT_EQ(read_file(at(dir.path(), name)), name);
  }
}

// OUT as the command line gives it names the manifest's assembly: one '_'
// per character that is not allowed, however many units or bytes it takes.
TEST(PathTextTest, AssemblyNameFromAUnicodeOutputName) {
  EXPECT_EQ(default_assembly_name(path_from_utf8("dir/" + e_acute + "t" + e_acute + ".exe")), "_t_");
  EXPECT_EQ(default_assembly_name(path_from_utf8(emoji + private_use + "x.EXE")), "__x");
}

TEST(ListFolderTest, NamesTypesAndSizes) {
  TempDir dir;
  write_file(dir / "three", "abc");
  write_file(at(dir.path(), e_acute + emoji), "");
  fs::create_directory(dir / "sub");
  write_file(dir / "sub/inner", "not listed");
  std::vector<FolderEntry> entries = list_folder(dir.path());
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "sub");
  EXPECT_EQ(entries[0].type, EntryType::folder);
  EXPECT_EQ(entries[0].path, dir / "sub");
  EXPECT_EQ(entries[1].name, "three");
  EXPECT_EQ(entries[1].type, EntryType::file);
  EXPECT_EQ(entries[1].size, 3u);
  EXPECT_EQ(entries[2].name, e_acute + emoji);
  EXPECT_EQ(entries[2].type, EntryType::file);
  EXPECT_EQ(entries[2].size, 0u);
  EXPECT_EQ(entries[2].path, at(dir.path(), e_acute + emoji));

  expect_pack_error([&] { list_folder(dir / "missing"); }, "cannot read the folder '");
}

TEST(PathTypeTest, FilesFoldersAndNothing) {
  TempDir dir;
  write_file(dir / "file", "x");
  EXPECT_EQ(path_type(dir / "file"), PathType::file);
  EXPECT_EQ(path_type(dir.path()), PathType::folder);
  EXPECT_EQ(path_type(dir / "missing"), PathType::missing);
  EXPECT_EQ(path_type(dir / "missing/below"), PathType::missing);
}

// The payload order is the bytewise order of the UTF-8 names on every
// system, whatever order the system lists or compares names in.
TEST(CollectFilesOrderTest, Utf8OrderOfTheNamesOnEverySystem) {
  TempDir dir;
  const fs::path app = dir / "app";
  for (const std::string& name : {emoji + ".txt", private_use + ".txt", std::string("a.txt"),
                                  std::string("Z.txt"), e_acute + "/x", std::string("main.dll")}) {
    write_file(at(app, name), name);
  }
  const std::vector<PackEntry> entries = collect_files(app, e_acute + "\\x");
  std::vector<std::u16string> names;
  for (const PackEntry& e : entries) {
    names.push_back(e.name);
    EXPECT_EQ(e.size, read_file(e.source).size());
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"\u00E9\\x", u"Z.txt", u"a.txt", u"main.dll",
                                                u"\uE000.txt", u"\U0001F600.txt"}));
  EXPECT_EQ(entries[0].source, at(app, e_acute + "/x"));
}

TEST(CollectFilesOrderTest, MainNamedInAnotherCaseIsShownItsName) {
  TempDir dir;
  write_file(dir / "app/Sub/Main.dll", "m");
  expect_pack_error([&] { collect_files(dir / "app", "sub/main.DLL"); },
                    "--main 'sub/main.DLL' does not name a regular file inside APP_DIR: the file "
                    "is called 'Sub/Main.dll'");
}

TEST(InputFileTest, ReadsInOrderAndAtOffsetsIndependently) {
  TempDir dir;
  write_file(dir / "f", "0123456789");
  InputFile input(dir / "f");
  EXPECT_EQ(input.size(), 10u);
  char buffer[4] = {};
  ASSERT_EQ(input.read(buffer, 3), 3u);
  EXPECT_EQ(std::string(buffer, 3), "012");
  input.read_at(7, buffer, 2);
  EXPECT_EQ(std::string(buffer, 2), "78");
  ASSERT_EQ(input.read(buffer, 3), 3u);
  EXPECT_EQ(std::string(buffer, 3), "345");
  std::string rest(20, '\0');
  EXPECT_EQ(input.read(rest.data(), rest.size()), 4u);
  EXPECT_EQ(input.read(rest.data(), rest.size()), 0u);
  expect_pack_error([&] { input.read_at(8, buffer, 4); }, "ended while being read");
}

TEST(InputFileTest, RefusesWhatIsNoRegularFile) {
  TempDir dir;
  fs::create_directory(dir / "folder");
  expect_pack_error(
      [&] {
        InputFile input(dir / "folder");
        input.size();
      },
      "'" + printable_path(dir / "folder") + "' is not a regular file");
  expect_pack_error([&] { InputFile input(dir / "missing"); },
                    "cannot open '" + printable_path(dir / "missing") + "': ");
}

// Writes one output through `out`: content, then a header fixed afterwards.
void write_output(AtomicOutput& out) {
  out.sink().write("hello world", 11);
  out.sink().write_at(0, "J", 1);
  out.sink().write("!", 1);
}

// Each test runs with either naming: Linux gives the temporary file a name
// at once only where the file system cannot do without one, so that way is
// forced here to be tested at all.
class AtomicOutputTest : public testing::TestWithParam<TemporaryName> {};

const char* naming_label(TemporaryName naming) {
  return naming == TemporaryName::at_commit ? "at_commit" : "at_once";
}
}  // namespace

void PrintTo(TemporaryName naming, std::ostream* os) { *os << naming_label(naming); }

namespace {

INSTANTIATE_TEST_SUITE_P(Naming, AtomicOutputTest,
                         testing::Values(TemporaryName::at_commit, TemporaryName::at_once),
                         [](const auto& info) { return std::string(naming_label(info.param)); });

TEST_P(AtomicOutputTest, CommitReplacesTheTargetAndLeavesNothingElse) {
  TempDir dir;
  const fs::path target = at(dir.path(), emoji + ".exe");
  write_file(target, "old content");
  {
    AtomicOutput out(OutputFolder(target), GetParam());
    write_output(out);
    out.commit(0666);
  }
  EXPECT_EQ(read_file(target), "Jello world!");
  EXPECT_EQ(test::list_dir(dir.path()), std::vector<std::string>{path_to_utf8(target.filename())});
}

TEST_P(AtomicOutputTest, WithoutCommitTheTargetStaysAsItWas) {
  TempDir dir;
  write_file(dir / "out.exe", "old content");
  {
    AtomicOutput out(OutputFolder(dir / "out.exe"), GetParam());
    write_output(out);
    // Beside the target while it is written, unless the file has no name
    // yet (Linux); Windows names it at once.
#ifdef _WIN32
    const bool named = true;
#else
    const bool named = GetParam() == TemporaryName::at_once;
#endif
    EXPECT_EQ(test::list_dir(dir.path()).size(), named ? 2u : 1u);
  }
  EXPECT_EQ(read_file(dir / "out.exe"), "old content");
  EXPECT_EQ(test::list_dir(dir.path()), std::vector<std::string>{"out.exe"});
}

// A folder made where the output goes after the checks: found only when
// the file is renamed over it, and the message names the output, not the
// temporary file.
TEST_P(AtomicOutputTest, AFailedCommitNamesTheTargetAndLeavesNoFile) {
  TempDir dir;
  expect_pack_error(
      [&] {
        AtomicOutput out(OutputFolder(dir / "out.exe"), GetParam());
        write_output(out);
        write_file(dir / "out.exe/kept", "x");
        out.commit(0666);
      },
      "cannot write '" + printable_path(dir / "out.exe") + "': ");
  EXPECT_EQ(test::list_dir(dir.path()), std::vector<std::string>{"out.exe"});
  EXPECT_EQ(test::list_dir(dir / "out.exe"), std::vector<std::string>{"kept"});
}

// The output lands in the folder that was checked, held from then on: on
// Linux a folder renamed meanwhile takes it along (a new folder at the old
// path gets nothing); Windows does not let the held folder be renamed.
TEST_P(AtomicOutputTest, TheOutputLandsInTheFolderChecked) {
  TempDir dir;
  fs::create_directory(dir / "checked");
  {
    AtomicOutput out(OutputFolder(dir / "checked/out.exe"), GetParam());
    write_output(out);
    std::error_code renamed;
    fs::rename(dir / "checked", dir / "moved", renamed);
#ifdef _WIN32
    ASSERT_TRUE(renamed) << "the held folder was renamed";
    out.commit(0666);
    EXPECT_EQ(read_file(dir / "checked/out.exe"), "Jello world!");
#else
    ASSERT_FALSE(renamed) << renamed.message();
    fs::create_directory(dir / "checked");
    out.commit(0666);
    EXPECT_EQ(test::list_dir(dir / "checked"), std::vector<std::string>{});
    EXPECT_EQ(test::list_dir(dir / "moved"), std::vector<std::string>{"out.exe"});
    EXPECT_EQ(read_file(dir / "moved/out.exe"), "Jello world!");
#endif
  }
}

// Each reason the output cannot be written, found before anything is made,
// names the output as given.
TEST(OutputFolderTest, RefusesWhatCannotBeWrittenWithItsReason) {
  TempDir dir;
  write_file(dir / "file.txt", "x");
  fs::create_directories(dir / "taken/inner");
  const auto output = [&](const std::string& relative) { return dir.path() / relative; };
  const struct {
    fs::path target;
    std::string reason;
  } cases[] = {
      {output("taken"), "' is a folder; name the file to write"},
      {output("taken/."), "' names a folder, not a file"},
      {output("taken/.."), "' names a folder, not a file"},
      {output("missing/out.exe"),
       "' cannot be written: there is no folder '" + printable_path(output("missing")) + "'"},
      {output("file.txt/out.exe"),
       "' cannot be written: '" + printable_path(output("file.txt")) + "' is not a folder"},
  };
  for (const auto& c : cases) {
    expect_pack_error([&] { OutputFolder folder(c.target); },
                      "-o '" + printable_path(c.target) + c.reason);
  }
  expect_pack_error([&] { OutputFolder folder(dir.path() / ""); },
                    "-o '" + printable_path(dir.path() / "") + "' ends in ");
  expect_pack_error([&] { OutputFolder folder(dir.path() / ""); },
                    ", so it names a folder, not a file");
  EXPECT_EQ(test::list_dir(dir.path()), (std::vector<std::string>{"file.txt", "taken"}));
  EXPECT_EQ(test::list_dir(dir / "taken"), std::vector<std::string>{"inner"});
}

TEST(CopyFileTest, CopiesEveryByteAcrossChunks) {
  TempDir dir;
  const std::string content = test::noise(io_chunk_size + 12345, 7);
  write_file(dir / "in", content);
  struct StringSink : ByteSink {
    void write(const void* data, size_t size) override {
      bytes.append(static_cast<const char*>(data), size);
    }
    std::string bytes;
  } sink;
  EXPECT_EQ(copy_file_to(dir / "in", sink), content.size());
  EXPECT_EQ(sink.bytes, content);
}

}  // namespace
}  // namespace veldor
