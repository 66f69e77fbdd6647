/*
 * Checks how a path inside APP_DIR becomes a payload name and how a folder becomes the ordered
 * list of entries to pack. Tests of the list build real trees under a TempDir, with links, pipes
 * and sockets where needed, then compare names, sources, sizes, warnings or the text of the
 * PackError. Two fixtures lay out a tree before each of their tests, and several table tests make
 * a fresh one per row. Expected lists are exact and ordered, so a file added to a fixture shifts
 * counts and indexes in the tests that share it.
 */
#include "file_list.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "error.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace veldor {
namespace {

using test::TempDir;
using test::expect_pack_error;
using test::write_file;

// `n` counts copies, not bytes: 511 copies of a four-byte character make 2044 bytes.
std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Takes a whole string rather than one unit so that a surrogate pair stays together: 511 copies of
// a pair make 1022 units.
std::u16string repeat16(const std::u16string& s, size_t n) {
  std::u16string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Fails the test unless `f` throws a PackError whose message holds `part`.
TEST(PayloadNameTest, ConvertsSeparatorsAndEncoding) {
  // The last row pins the unit of the limit: 511 pairs and "y" are 1022 + 1 = 1023 units, which
  // fit, though the UTF-8 input is 2045 bytes long. A limit counted in bytes would refuse it.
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
  // ED A0 80 has the shape of a three-byte sequence but encodes the surrogate U+D800, which UTF-8
  // forbids. Rows about Windows rules quote the offending component, the others the whole path. A
  // device name counts even with an extension (nul.txt), in lower case, or as a folder (LPT1).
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
      {"/etc/passwd", "'/etc/passwd' is not a path relative to APP_DIR"},
      {"", "is not a path relative to APP_DIR"},
      {"a/../b", "'a/../b' has a '..' component"},
      {"../b", "has a '..' component"},
      {"./b", "'./b' has a '.' component"},
      {"a//b", "'a//b' has an empty component"},
      {"a/", "has an empty component"},
      {"dir/b<c.txt", "'dir/b<c.txt' cannot be used on Windows: 'b<c.txt' contains '<'"},
      {"what?/x", "'what?' contains '?'"},
      {"x\x01y", "'x<U+0001>y' contains the control character 0x01"},
      {"sub/nul.txt", "'nul.txt' is a device name there"},
      {"LPT1/readme", "'LPT1' is a device name there"},
      {"\xC3\xA9t\xC3\xA9./x", "'\xC3\xA9t\xC3\xA9.' ends in a dot"},
      {"x/y ", "'y ' ends in a space"},
  };
  // The call sits in a lambda so that its exception arises inside the helper; the name it would
  // return is of no interest.
  for (const auto& c : cases) {
    expect_pack_error([&] { payload_name(c.relative); }, c.message_part);
  }
}

// A folder that exercises ordering and every kind of directory entry.
class CollectFilesTest : public testing::Test {
 protected:
  // The names are picked for their order. '.' (0x2E), '/' (0x2F) and '0' (0x30) are neighbours, so
  // a.txt, a/b.txt and a0.txt sort in that order only if whole paths are compared with '/' still
  // in place; with '\\' (0x5C) a/b.txt would come after a0.txt.
  void SetUp() override {
    for (const char* f : {"B.txt", "a.txt", "a/b.txt", "a0.txt", "sub/deep/x.bin",
                          "sub/main.dll", "z.txt", "\xC3\xA9.txt"}) {
      write_file(app() / f, f);
    }
    // Adds no entry: the eight files above and the link below make the nine that the tests count.
    fs::create_directories(app() / "empty");
    // The target is relative to the link's own folder, so this leads to app/z.txt.
    fs::create_symlink("z.txt", app() / "zlink.txt");
    // Lies beside app, so that "../outside.dll" names a file that exists and its refusal cannot be
    // put down to a missing file.
    write_file(dir_ / "outside.dll", "outside");
  }

  // The folder's name matters: a main of "../app/sub/main.dll" must lead back to this very folder.
  fs::path app() const { return dir_ / "app"; }

  TempDir dir_;
};

TEST_F(CollectFilesTest, MainFirstThenSortedRegularFiles) {
  const std::vector<PackEntry> entries = collect_files(app(), "sub/main.dll");
  // Main is taken out of its sorted place, after sub\deep\x.bin, and does not appear there again.
  // B.txt precedes a.txt because order goes by code value, not by alphabet regardless of case.
  const std::vector<std::u16string> expected_names = {
      u"sub\\main.dll", u"B.txt", u"a.txt", u"a\\b.txt", u"a0.txt",
      u"sub\\deep\\x.bin", u"z.txt", u"zlink.txt", u"\u00E9.txt"};
  // Sources keep the path the walk took: zlink.txt stays the link's own path and is not replaced
  // by z.txt.
  const std::vector<fs::path> expected_sources = {
      app() / "sub/main.dll", app() / "B.txt", app() / "a.txt", app() / "a/b.txt",
      app() / "a0.txt", app() / "sub/deep/x.bin", app() / "z.txt", app() / "zlink.txt",
      app() / "\xC3\xA9.txt"};
  std::vector<std::u16string> names;
  std::vector<fs::path> sources;
  // fs::file_size follows links, so the size expected for zlink.txt is that of z.txt.
  for (const PackEntry& e : entries) {
    names.push_back(e.name);
    sources.push_back(e.source);
    // Each file's content is its own name, so sizes differ.
    EXPECT_EQ(e.size, fs::file_size(e.source)) << e.source;
  }
  EXPECT_EQ(names, expected_names);
  EXPECT_EQ(sources, expected_sources);
}

TEST_F(CollectFilesTest, MainAcceptsEitherSeparator) {
  // Both separators, '.' and empty components and a '..' that stays inside must come down to the
  // same file. The entry's name is the plain one, whatever the spelling.
  for (const char* spelling : {"sub/main.dll", "sub\\main.dll", "./sub/main.dll",
                               ".\\sub\\main.dll", "sub/deep/../main.dll", "sub//main.dll"}) {
    const std::vector<PackEntry> entries = collect_files(app(), spelling);
    // ASSERT, since entries[0] below must exist. Nine also shows that main was matched with the
    // walked file, not added as a tenth.
    ASSERT_EQ(entries.size(), 9u) << spelling;
    EXPECT_EQ(entries[0].name, u"sub\\main.dll") << spelling;
  }
}

TEST_F(CollectFilesTest, MainMayBeTheFirstFileInOrderAnyway) {
  const std::vector<PackEntry> entries = collect_files(app(), "B.txt");
  ASSERT_EQ(entries.size(), 9u);
  EXPECT_EQ(entries[0].name, u"B.txt");
  EXPECT_EQ(entries[1].name, u"a.txt");
  // With B.txt in front nothing moves, so sub\main.dll keeps its sorted place: after B.txt, a.txt,
  // a\b.txt, a0.txt and sub\deep\x.bin.
  EXPECT_EQ(entries[5].name, u"sub\\main.dll");
}

TEST_F(CollectFilesTest, MainMustBeARegularFileInside) {
  // '..' is judged by the spelling: "../app/sub/main.dll" comes back inside and is still refused,
  // while "sub/.." does not leave and so counts as APP_DIR itself. Windows forms count as absolute
  // on Linux too, even the drive-relative "c:sub/main.dll". The last row names a file that exists
  // inside, so being absolute is enough for refusal.
  const struct {
    std::string main;
    std::string reason;
  } cases[] = {
      {"missing.dll", ": there is no such file"},
      {"SUB/main.dll", ": the file is called 'sub/main.dll'"},
      {"sub", ": it is a folder"},
      {"sub/", ": it is a folder"},
      {"empty", ": it is a folder"},
      {"../outside.dll", ": its '..' leads out of APP_DIR"},
      {"../app/sub/main.dll", ": its '..' leads out of APP_DIR"},
      {"sub/../../outside.dll", ": its '..' leads out of APP_DIR"},
      {"..", ": its '..' leads out of APP_DIR"},
      {".", ": it names APP_DIR itself"},
      {"sub/..", ": it names APP_DIR itself"},
      {"/sub/main.dll", ": it is an absolute path"},
      {"\\sub\\main.dll", ": it is an absolute path"},
      {"C:\\app\\sub\\main.dll", ": it is an absolute path"},
      {"c:sub/main.dll", ": it is an absolute path"},
      {(app() / "sub/main.dll").string(), ": it is an absolute path"},
  };
  for (const auto& c : cases) {
    // Each reason begins with its colon, which pins it directly behind the fixed part of the
    // message.
    expect_pack_error([&] { collect_files(app(), c.main); },
                      "--main '" + printable(c.main) +
                          "' does not name a regular file inside APP_DIR" + c.reason);
  }
}

TEST_F(CollectFilesTest, ReportsEmptyFoldersAsSkipped) {
  // x/y holds nothing but z, yet the one warning expected is for the innermost folder, x/y/z. The
  // file in x has no bytes but is still a file, so x is not empty.
  fs::create_directories(app() / "x/y/z");
  write_file(app() / "x/file", "");
  std::vector<std::string> warnings;
  collect_files(app(), "a.txt", [&](const std::string& w) { warnings.push_back(w); });
  // Comparing the whole vector also fixes the order of the warnings and rules out further ones.
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "skipping the empty folder 'empty': the payload holds files only",
                          "skipping the empty folder 'x/y/z': the payload holds files only"}));
}

// Entries that are neither regular files, links to them, nor folders stop
// the packing: silently leaving them out would ship an incomplete
// application.
TEST(CollectFilesRefusalTest, NamesTheEntryAndWhatItIs) {
  const struct {
    const char* label;
    // Adds the offending entry to a tree that could otherwise be packed. It returns void because
    // ASSERT_* needs that; a failed ASSERT leaves just the lambda, and the loop goes on.
    std::function<void(const fs::path& app)> make;
    std::string relative;
    // Follows the quoted path in the message. Rows that end in "leads back to '" leave open which
    // folder is named.
    std::string what;
  } cases[] = {
      {"link_to_file_outside", [](const fs::path& app) { fs::create_symlink("../outside.txt", app / "out"); },
       "out", "is a symbolic link that leads out of APP_DIR; --follow-links packs what it points to"},
      {"link_to_folder_outside",
       [](const fs::path& app) { fs::create_directory_symlink("../../elsewhere", app / "sub/away"); },
       "sub/away", "is a symbolic link that leads out of APP_DIR"},
      {"self_link", [](const fs::path& app) { fs::create_symlink("a", app / "sub/a"); },
       "sub/a", "is a symbolic link loop: following it never ends"},
      // The second link lies outside, so the walk meets only the first.
      {"two_links", [](const fs::path& app) {
         // From app/sub, "../../b" is the b beside app, and that one leads to app/sub/a again:
         // neither link reaches a file.
         fs::create_symlink("../../b", app / "sub/a");
         fs::create_symlink("app/sub/a", app / "../b");
       },
       "sub/a", "is a symbolic link loop: following it never ends"},
      {"link_to_own_folder", [](const fs::path& app) { fs::create_directory_symlink("..", app / "sub/up"); },
       "sub/up", "is a symbolic link loop: it leads back to '" },
      {"link_to_app_dir_itself", [](const fs::path& app) { fs::create_directory_symlink(".", app / "here"); },
       "here", "is a symbolic link loop: it leads back to '"},
      {"fifo", [](const fs::path& app) { ASSERT_EQ(::mkfifo((app / "pipe").c_str(), 0600), 0); },
       "pipe", "is a FIFO (named pipe); only regular files can be packed"},
      {"nested_fifo",
       [](const fs::path& app) {
         fs::create_directories(app / "deep/er");
         ASSERT_EQ(::mkfifo((app / "deep/er/pipe").c_str(), 0600), 0);
       },
       "deep/er/pipe", "is a FIFO (named pipe)"},
      {"socket",
       [](const fs::path& app) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         ASSERT_GE(fd, 0);
         // Zeroed because path.copy below writes no terminating NUL.
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         const std::string path = (app / "sock").string();
         // Strictly less, to leave room for the NUL. A very long temporary folder would fail here
         // rather than bind a cut path.
         ASSERT_LT(path.size(), sizeof address.sun_path);
         path.copy(address.sun_path, path.size());
         // bind creates the entry in the folder, and it stays there after the descriptor is
         // closed. EXPECT, not ASSERT, so that a failure still reaches the close.
         EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         ::close(fd);
       },
       "sock", "is a socket; only regular files can be packed"},
      {"link_to_device", [](const fs::path& app) { fs::create_symlink("/dev/null", app / "devnull"); },
       "devnull", "is a symbolic link to a character device; only regular files can be packed"},
      {"link_to_fifo",
       [](const fs::path& app) {
         // The pipe lies outside app, yet the message expected is about the kind of file, not
         // about leading out; the same goes for /dev/null.
         ASSERT_EQ(::mkfifo((app / "../pipe").c_str(), 0600), 0);
         fs::create_symlink("../pipe", app / "to_pipe");
       },
       "to_pipe", "is a symbolic link to a FIFO (named pipe)"},
  };
  for (const auto& c : cases) {
    // A new tree per row: an entry left from an earlier row would be refused in place of the one
    // under test.
    TempDir dir;
    const fs::path app = dir / "app";
    write_file(app / "a.txt", "a");
    // Also makes the folder `sub`, in which several rows create their links.
    write_file(app / "sub/b.txt", "b");
    write_file(dir / "outside.txt", "outside");
    write_file(dir / "elsewhere/c.txt", "c");
    c.make(app);
    expect_pack_error([&] { collect_files(app, "a.txt"); },
                      "'" + (app / c.relative).string() + "' " + c.what);
  }
}

// The payload has no links: what a link to a file points to is packed under
// the link's name. A folder is packed once: a second way to it is refused.
class CollectFilesLinkTest : public testing::Test {
 protected:
  void SetUp() override {
    write_file(app() / "main.dll", "m");
    // As Debian ships perl: a version folder and a shorter name for it.
    write_file(app() / "perl/5.36.0/strict.pm", "strict");
    write_file(app() / "perl/5.36.0/unicore/lib.pl", "lib");
    fs::create_symlink("perl/5.36.0/strict.pm", app() / "strict.pm");
    // A link to a link: it must be followed through strict.pm to the file itself.
    fs::create_symlink("strict.pm", app() / "chain.pm");
    // Spelt from outside, yet leading in.
    fs::create_symlink(app() / "perl/../perl/5.36.0/unicore/lib.pl", app() / "unicore.pl");
    // Lies outside app, and no link leads here until a test adds one.
    write_file(dir_ / "shared/ext.txt", "ext");
    write_file(dir_ / "shared/lib/a.dll", "a");
    write_file(dir_ / "shared/lib/sub/b.dll", "b");
  }

  fs::path app() const { return dir_ / "app"; }

  // Each packed name with the content it is read from.
  static std::vector<std::pair<std::u16string, std::string>> packed(
      const std::vector<PackEntry>& entries) {
    std::vector<std::pair<std::u16string, std::string>> result;
    for (const PackEntry& e : entries) {
      // Reading through `source` proves that a link's entry opens the right file, which its name
      // alone would not show.
      const std::string content = test::read_file(e.source);
      EXPECT_EQ(e.size, content.size()) << e.source;
      result.emplace_back(e.name, content);
    }
    return result;
  }

  // Main first, then sorted. "strict" is listed three times: links to files may repeat content,
  // whereas a second way to a folder is refused.
  const std::vector<std::pair<std::u16string, std::string>> inside = {
      {u"main.dll", "m"},
      {u"chain.pm", "strict"},
      {u"perl\\5.36.0\\strict.pm", "strict"},
      {u"perl\\5.36.0\\unicore\\lib.pl", "lib"},
      {u"strict.pm", "strict"},
      {u"unicore.pl", "lib"},
  };

  TempDir dir_;
};

TEST_F(CollectFilesLinkTest, LinksInsideArePackedAsWhatTheyPointTo) {
  EXPECT_EQ(packed(collect_files(app(), "main.dll")), inside);
}

// A folder the walk reaches a second time, through a link to it or a link
// beside it, is refused with both of its paths: links two to a level pack a
// tree of 46 entries as 32,768 files.
TEST_F(CollectFilesLinkTest, AFolderReachedTwiceThroughLinksIsRefused) {
  const struct {
    const char* what;
    fs::path link;
    fs::path target;            // relative to the link's folder
    // Both paths must appear in the message, but their order in it is not checked.
    std::string first, second;  // the paths named, relative to APP_DIR
  } cases[] = {
      {"a shorter name for a version folder", "perl/5.36", "5.36.0", "perl/5.36.0", "perl/5.36"},
      {"spelt from outside, leading in", "uni", "../app/perl/../perl/5.36.0/unicore",
       "perl/5.36.0/unicore", "uni"},
  };
  for (const auto& c : cases) {
    fs::create_directory_symlink(c.target, app() / c.link);
    expect_pack_error([&] { collect_files(app(), "main.dll"); },
                      "are the same folder, reached twice through links");
    // Called again to look for both paths, since the helper above checks one fragment per call.
    // That helper already fails the test if nothing is thrown.
    try {
      collect_files(app(), "main.dll");
    } catch (const PackError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find((app() / c.first).string()), std::string::npos) << c.what << message;
      EXPECT_NE(message.find((app() / c.second).string()), std::string::npos) << c.what << message;
    }
    // Removes the link, not its target, so that the next row meets its own link alone.
    fs::remove(app() / c.link);
  }
}

// APP_DIR given through a link of its own: inside is still inside.
TEST_F(CollectFilesLinkTest, AppDirThroughALink) {
  // unicore.pl points to a path spelt through dir/app while APP_DIR is now dir/alias, so comparing
  // spellings would take it for a link that leads out.
  fs::create_directory_symlink("app", dir_ / "alias");
  EXPECT_EQ(packed(collect_files(dir_ / "alias", "main.dll")), inside);
}

TEST_F(CollectFilesLinkTest, LinksLeadingOutArePackedOnlyWhenFollowed) {
  fs::create_symlink("../shared/ext.txt", app() / "ext.txt");
  // An absolute target, where the link above has a relative one: both ways of leading out are
  // covered.
  fs::create_directory_symlink(dir_ / "shared/lib", app() / "lib");
  expect_pack_error([&] { collect_files(app(), "main.dll"); },
                    "is a symbolic link that leads out of APP_DIR");
  std::vector<std::pair<std::u16string, std::string>> expected = inside;
  // Position 2 is behind main.dll and chain.pm: "ext.txt" and "lib" sort between "chain.pm" and
  // "perl". A followed folder's files take the link's name as their folder.
  expected.insert(expected.begin() + 2, {{u"ext.txt", "ext"}, {u"lib\\a.dll", "a"},
                                         {u"lib\\sub\\b.dll", "b"}});
  EXPECT_EQ(packed(collect_files(app(), "main.dll", {}, LinksOut::follow)), expected);
}

TEST_F(CollectFilesLinkTest, LoopsAreRefusedEvenWhenFollowingLinks) {
  fs::create_directory_symlink(dir_ / "shared/lib", app() / "lib");
  // From shared/lib/sub, ".." is shared/lib, which the walk entered as app/lib. The message must
  // therefore name the walk's paths, app/lib/sub/up and app/lib, not those under shared.
  fs::create_directory_symlink("..", dir_ / "shared/lib/sub/up");
  expect_pack_error([&] { collect_files(app(), "main.dll", {}, LinksOut::follow); },
                    "/app/lib/sub/up' is a symbolic link loop: it leads back to '" +
                        (app() / "lib").string() + "', which holds it");
}

// Whichever of the two is walked first, the other leads back to it.
TEST_F(CollectFilesLinkTest, FoldersLinkedToEachOtherAreALoop) {
  fs::create_directory_symlink("perl", app() / "uni2");
  // Leads to app/uni2 and through it to perl, the folder that holds this link. Reached by way of
  // uni2, it leads back in the same manner.
  fs::create_directory_symlink("../../uni2", app() / "perl/5.36.0/back");
  expect_pack_error([&] { collect_files(app(), "main.dll"); },
                    "is a symbolic link loop: it leads back to");
}

TEST(CollectFilesCaseTest, NamesThatWindowsTakesForOneFileAreRefused) {
  // Two kinds of clash are covered: two files whose folded paths are equal, and a file whose
  // folded path is a folder of another file. The last row guards against plain prefix matching:
  // "a.txt" begins "a.txt.bak", and the folder "a" begins "ab", without any clash. Creating these
  // pairs needs a file system that tells case apart.
  const struct {
    std::vector<std::string> files;
    std::string message;  // empty: accepted
  } cases[] = {
      {{"README.txt", "readme.TXT"},
       "file names 'README.txt' and 'readme.TXT' differ only in case; on Windows they are one "
       "file, so one would overwrite the other"},
      {{"Dir/A.txt", "dir/a.txt"}, "file names 'Dir/A.txt' and 'dir/a.txt' differ only in case"},
      {{"\xC3\x89t\xC3\xA9.txt", "\xC3\xA9T\xC3\x89.txt"}, "differ only in case"},  // Été, éTÉ
      {{"\xD0\x96.txt", "\xD0\xB6.txt"}, "differ only in case"},                     // Ж, ж
      {{"\xCE\xA3", "\xCF\x82"}, "differ only in case"},                              // Σ, final ς
      {{"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"}, "differ only in case"},          // Deseret
      // Simple folding equates the Kelvin sign with k, one step stricter
      // than NTFS, which keeps them apart: refusing is the safe side.
      {{"K.txt", "\xE2\x84\xAA.txt"}, "differ only in case"},
      {{"Data", "data/x.txt"},
       "'Data' is a file, but 'data/x.txt' needs a folder of that name; on Windows, where case "
       "does not matter, they would clash"},
      {{"LIB/sub/x.dll", "lib/Sub"}, "'lib/Sub' is a file, but 'LIB/sub/x.dll' needs a folder"},
      // Folders that differ in case merge on Windows without loss.
      {{"Dir/a.txt", "dir/b.txt"}, ""},
      // ß has no one-to-one folding, and Windows keeps these apart too.
      {{"Stra\xC3\x9F" "e.txt", "STRASSE.txt"}, ""},
      {{"a.txt", "a.txt.bak", "ab", "a/b"}, ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "app/main.dll", "m");
    for (const std::string& f : c.files) write_file(dir / "app" / f, f);
    if (c.message.empty()) {
      // One more than the listed files, for main.dll.
      EXPECT_EQ(collect_files(dir / "app", "main.dll").size(), c.files.size() + 1) << c.files[0];
    } else {
      expect_pack_error([&] { collect_files(dir / "app", "main.dll"); }, c.message);
    }
  }
}

TEST(CollectFilesLongPathTest, WarnsAboveTheWindowsPathLimit) {
  TempDir dir;
  const fs::path app = dir / "app";
  write_file(app / "main.dll", "m");
  // 172 units join a typical 86-character folder at exactly 259.
  write_file(app / repeat("d", 100) / repeat("f", 71), "");
  // One unit more than the path above: 100 + 1 + 72 = 173, and 86 + 1 + 173 = 260.
  write_file(app / repeat("e", 100) / repeat("g", 72), "");
  std::vector<std::string> warnings;
  collect_files(app, "main.dll", [&](const std::string& w) { warnings.push_back(w); });
  // One warning, so the path that comes to exactly 259 passes without any.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "'" + repeat("e", 100) + "/" + repeat("g", 72) +
                             "' unpacks to a path of about 260 characters (below a typical "
                             "86-character temporary folder); Windows without long-path support "
                             "cannot open paths over 259");
}

TEST(CollectFilesLongPathTest, ListsTenAndCountsTheRest) {
  TempDir dir;
  const fs::path app = dir / "app";
  write_file(app / "main.dll", "m");
  // "0.txt" gives 200 + 1 + 5 = 206 units, well over the 172 that fit, so all twelve would warn.
  for (int i = 0; i < 12; ++i) write_file(app / repeat("d", 200) / (std::to_string(i) + ".txt"), "");
  std::vector<std::string> warnings;
  collect_files(app, "main.dll", [&](const std::string& w) { warnings.push_back(w); });
  // Ten warnings and a closing line for the other 12 - 10 = 2.
  ASSERT_EQ(warnings.size(), 11u);
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_NE(warnings[i].find("unpacks to a path of about"), std::string::npos) << warnings[i];
  }
  EXPECT_EQ(warnings[10], "2 more names may unpack to paths too long for Windows");
}

TEST_F(CollectFilesTest, AppDirMustBeAFolder) {
  expect_pack_error([&] { collect_files(dir_ / "nothing", "a.txt"); }, "does not exist");
  // outside.dll exists but is a file, which must read differently from a missing path.
  expect_pack_error([&] { collect_files(dir_ / "outside.dll", "a.txt"); }, "is not a directory");
}

TEST_F(CollectFilesTest, AppDirMayEndInASlash) {
  // A path that ends in '/' has an empty last component; it must neither change the count nor
  // leave a separator at the front of names.
  const std::vector<PackEntry> entries = collect_files(app().string() + "/", "a/b.txt");
  ASSERT_EQ(entries.size(), 9u);
  EXPECT_EQ(entries[0].name, u"a\\b.txt");
}

TEST_F(CollectFilesTest, AnyUnsuitableNameFailsTheWholeList) {
  // Linux takes any byte but '/' and NUL in a name, so this file can be created. Main itself is
  // fine: one bad name elsewhere is enough to refuse the list.
  write_file(app() / "deep/bad\xFF.txt", "");
  expect_pack_error([&] { collect_files(app(), "a.txt"); }, "deep/bad<0xFF>.txt' is not valid UTF-8");
}

TEST(CollectFilesLengthTest, LongestNameFitsOneMoreDoesNot) {
  // Linux limits one component to 255 bytes, so the long names are nested.
  TempDir dir;
  const std::string folders = repeat(repeat("d", 200) + "/", 4);  // 804 units
  // 1023 - 804 = 219 bytes, and 220 with the "g" added below, both within the limit for one
  // component.
  const std::string fits = folders + repeat("f", 1023 - 804);
  write_file(dir / "ok" / fits, "x");
  const std::vector<PackEntry> entries = collect_files(dir / "ok", fits);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name.size(), 1023u);

  // A short main, so that the refusal comes from the long name met in the walk and not from the
  // check of main.
  write_file(dir / "long" / "main", "x");
  write_file(dir / "long" / (fits + "g"), "x");
  expect_pack_error([&] { collect_files(dir / "long", "main"); }, "1024 UTF-16 units long");
}

}  // namespace
}  // namespace veldor
