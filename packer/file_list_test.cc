#include "file_list.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace veldor {
namespace {

using test::TempDir;
using test::write_file;

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

std::u16string repeat16(const std::u16string& s, size_t n) {
  std::u16string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Fails the test unless `f` throws a PackError whose message holds `part`.
template <typename F>
void expect_pack_error(F f, const std::string& part) {
  try {
    f();
    ADD_FAILURE() << "no error, expected one with: " << part;
  } catch (const PackError& e) {
    EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
  }
}

TEST(PayloadNameTest, ConvertsSeparatorsAndEncoding) {
  const struct {
    std::string relative;
    std::u16string name;
  } cases[] = {
      {"a.txt", u"a.txt"},
      {"dir/sub/file.bin", u"dir\\sub\\file.bin"},
      {"\xC3\xA9t\xC3\xA9/\xF0\x9D\x84\x9E", u"\u00E9t\u00E9\\\xD834\xDD1E"},
      // The longest name the launcher holds, counted in UTF-16 units.
      {repeat("x", 1023), std::u16string(1023, u'x')},
      // Each non-BMP character counts as two units.
      {repeat("\xF0\x9D\x84\x9E", 511) + "y", repeat16(u"\xD834\xDD1E", 511) + u"y"},
  };
  for (const auto& c : cases) EXPECT_EQ(payload_name(c.relative), c.name) << c.relative;
}

TEST(PayloadNameTest, RejectsWhatTheLauncherCannotHold) {
  const struct {
    std::string relative;
    std::string message_part;
  } cases[] = {
      {"bad\xFF.txt", "is not valid UTF-8"},
      {"dir/\xED\xA0\x80", "is not valid UTF-8"},
      {"a\\b.txt", "contains a backslash"},
      {repeat("x", 1024), "1024 UTF-16 units long; at most 1023"},
      // 511 surrogate pairs and two more units: 1024 units in 2046 bytes.
      {repeat("\xF0\x9D\x84\x9E", 511) + "yz", "1024 UTF-16 units long"},
  };
  for (const auto& c : cases) {
    expect_pack_error([&] { payload_name(c.relative); }, c.message_part);
  }
}

// A folder that exercises ordering and every kind of directory entry.
class CollectFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* f : {"B.txt", "a.txt", "a/b.txt", "a0.txt", "sub/deep/x.bin",
                          "sub/main.dll", "z.txt", "\xC3\xA9.txt"}) {
      write_file(app() / f, f);
    }
    fs::create_directories(app() / "empty");
    fs::create_symlink("z.txt", app() / "zlink.txt");
    fs::create_directory_symlink("sub", app() / "linkdir");
    fs::create_symlink("nowhere", app() / "dangling");
    ASSERT_EQ(::mkfifo((app() / "pipe").c_str(), 0600), 0);
    write_file(dir_ / "outside.dll", "outside");
  }

  fs::path app() const { return dir_ / "app"; }

  TempDir dir_;
};

TEST_F(CollectFilesTest, MainFirstThenSortedRegularFiles) {
  const std::vector<PackEntry> entries = collect_files(app(), "sub/main.dll");
  const std::vector<std::u16string> expected_names = {
      u"sub\\main.dll", u"B.txt", u"a.txt", u"a\\b.txt", u"a0.txt",
      u"sub\\deep\\x.bin", u"z.txt", u"zlink.txt", u"\u00E9.txt"};
  const std::vector<fs::path> expected_sources = {
      app() / "sub/main.dll", app() / "B.txt", app() / "a.txt", app() / "a/b.txt",
      app() / "a0.txt", app() / "sub/deep/x.bin", app() / "z.txt", app() / "zlink.txt",
      app() / "\xC3\xA9.txt"};
  std::vector<std::u16string> names;
  std::vector<fs::path> sources;
  for (const PackEntry& e : entries) {
    names.push_back(e.name);
    sources.push_back(e.source);
  }
  EXPECT_EQ(names, expected_names);
  EXPECT_EQ(sources, expected_sources);
}

TEST_F(CollectFilesTest, MainAcceptsEitherSeparator) {
  for (const char* spelling : {"sub/main.dll", "sub\\main.dll", "./sub/main.dll",
                               ".\\sub\\main.dll", "sub/deep/../main.dll", "sub//main.dll"}) {
    const std::vector<PackEntry> entries = collect_files(app(), spelling);
    ASSERT_EQ(entries.size(), 9u) << spelling;
    EXPECT_EQ(entries[0].name, u"sub\\main.dll") << spelling;
  }
}

TEST_F(CollectFilesTest, MainMayBeTheFirstFileInOrderAnyway) {
  const std::vector<PackEntry> entries = collect_files(app(), "B.txt");
  ASSERT_EQ(entries.size(), 9u);
  EXPECT_EQ(entries[0].name, u"B.txt");
  EXPECT_EQ(entries[1].name, u"a.txt");
  EXPECT_EQ(entries[5].name, u"sub\\main.dll");
}

TEST_F(CollectFilesTest, MainMustBeARegularFileInside) {
  for (const char* bad : {"missing.dll", "sub", "sub/", "empty", "pipe", "dangling",
                          "linkdir/main.dll", "SUB/main.dll", "../outside.dll",
                          "../app/sub/main.dll", ".", ".."}) {
    expect_pack_error([&] { collect_files(app(), bad); },
                      "does not name a regular file inside APP_DIR");
  }
  const std::string absolute = (app() / "sub/main.dll").string();
  expect_pack_error([&] { collect_files(app(), absolute); }, "does not name a regular file");
}

TEST_F(CollectFilesTest, AppDirMustBeAFolder) {
  expect_pack_error([&] { collect_files(dir_ / "nothing", "a.txt"); }, "does not exist");
  expect_pack_error([&] { collect_files(dir_ / "outside.dll", "a.txt"); }, "is not a directory");
}

TEST_F(CollectFilesTest, AppDirMayEndInASlash) {
  const std::vector<PackEntry> entries = collect_files(app().string() + "/", "a/b.txt");
  ASSERT_EQ(entries.size(), 9u);
  EXPECT_EQ(entries[0].name, u"a\\b.txt");
}

TEST_F(CollectFilesTest, AnyUnsuitableNameFailsTheWholeList) {
  write_file(app() / "deep/bad\xFF.txt", "");
  expect_pack_error([&] { collect_files(app(), "a.txt"); }, "deep/bad\\xFF.txt' is not valid UTF-8");
}

TEST(CollectFilesLengthTest, LongestNameFitsOneMoreDoesNot) {
  // Linux limits one component to 255 bytes, so the long names are nested.
  TempDir dir;
  const std::string folders = repeat(repeat("d", 200) + "/", 4);  // 804 units
  const std::string fits = folders + repeat("f", 1023 - 804);
  write_file(dir / "ok" / fits, "x");
  const std::vector<PackEntry> entries = collect_files(dir / "ok", fits);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name.size(), 1023u);

  write_file(dir / "long" / "main", "x");
  write_file(dir / "long" / (fits + "g"), "x");
  expect_pack_error([&] { collect_files(dir / "long", "main"); }, "1024 UTF-16 units long");
}

}  // namespace
}  // namespace veldor
