// --list, --verify and --extract, run as a user runs them, on executables
// the packer wrote and on ones built here with payloads the packer would
// never write.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "file_io.h"
#include "packed_image.h"
#include "payload/format.h"
#include "payload_writer.h"
#include "report.h"
#include "sha256.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace veldor {
namespace {

using test::run;
using test::RunResult;
using test::write_file;

std::string payload_of(const fs::path& exe);

// An application folder: the main DLL, nested and non-ASCII names, an
// empty file.
void make_app(const fs::path& app) {
  test::copy_test_dll(test::TestDll::run_code, app / "main.dll");
  // The sizes used here return as plain numbers in unpacked_size and in the expected listings, so
  // they must be changed together.
  write_file(app / "data" / "deep" / "more" / "notes.txt", test::text_like(300000, 1));
  // Each é takes two bytes in UTF-8, so the content is 2 + 1 + 2 + 1 = 6 bytes long.
  write_file(app / "données" / "été.txt", "été\n");
  write_file(app / "empty.txt", "");
  write_file(app / "日本語.bin", test::noise(70000, 2));
}

// Packs with main.dll as the main DLL; `extra` goes behind the fixed arguments.
RunResult pack(const fs::path& app, const fs::path& exe, std::vector<std::string> extra = {}) {
  std::vector<std::string> argv = {VELDOR_PACK_EXE, app.string(), "--main", "main.dll",
                                   "-o", exe.string(), "-q"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return run(argv);
}

// Adds nothing to the arguments, so that a test controls the whole command line, including wrong
// ones.
RunResult pack_cli(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {VELDOR_PACK_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv);
}

// Where the payload lies in an executable the packer wrote: the .payload
// section's file data, found by reading the section table directly.
struct PayloadPlace {
  uint64_t offset;
  uint64_t size;
  uint64_t place_record;  // the .payinfo section's file offset
};

uint32_t le32(const std::string& b, size_t at) {
  // The step through unsigned char matters where char is signed: a byte of 0x80 would otherwise
  // widen to 0xFFFFFF80 and overwrite the higher bytes. The bytes 00 04 00 00 give 0x400.
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

PayloadPlace place_of(const std::string& exe) {
  // The file header's field at 0x3C holds the offset of the PE signature, from which the other
  // positions are counted.
  const size_t pe = le32(exe, 0x3C);
  const size_t sections = static_cast<unsigned char>(exe[pe + 6]) |
                          static_cast<unsigned char>(exe[pe + 7]) << 8;
  const size_t optional = static_cast<unsigned char>(exe[pe + 20]) |
                          static_cast<unsigned char>(exe[pe + 21]) << 8;
  // Zeroed, so a section that is not found leaves its offset at 0.
  PayloadPlace place{};
  for (size_t i = 0; i < sections; ++i) {
    // The section table follows the 4-byte signature, the 20-byte COFF header and the optional
    // header, with 40 bytes per section. For a signature at 128 and an optional header of 240
    // bytes, the first entry is at 392 and the second at 432.
    const size_t at = pe + 24 + optional + 40 * i;
    const std::string name = exe.substr(at, 8);
    // The name fills all eight bytes of its field, so there is no NUL behind it to strip.
    if (name == std::string(".payload", 8)) {
      place.offset = le32(exe, at + 20);
      // Takes the section's virtual size, which is the length of the data itself; the raw size
      // next to it is rounded up to the file alignment, and its padding would spoil a hash over
      // the payload.
      place.size = le32(exe, at + 8);
    }
    if (name == std::string(".payinfo", 8)) place.place_record = le32(exe, at + 20);
  }
  return place;
}

std::string payload_of(const fs::path& exe) {
  const std::string bytes = test::read_file(exe);
  const PayloadPlace place = place_of(bytes);
  return bytes.substr(place.offset, place.size);
}

// An executable whose payload holds `records` (name, content) exactly as
// given, in that order, whatever the packer would make of the names.
void pack_records(const fs::path& exe, const std::vector<std::pair<std::u16string, std::string>>& records,
                  const test::TempDir& scratch) {
  std::vector<PackEntry> entries;
  for (size_t i = 0; i < records.size(); ++i) {
    // These files stay in `scratch` after the call, numbered from source0; a test that lists that
    // folder has to expect them.
    const fs::path source = scratch / ("source" + std::to_string(i));
    write_file(source, records[i].second);
    entries.push_back({source, records[i].first, records[i].second.size(), std::nullopt});
  }
  // Calls the library directly instead of the command line, so the names do not pass through the
  // listing of a folder, which would limit them to what a folder can hold.
  build_executable(embedded_stub(), {}, [&](ByteSink& sink) {
    return write_payload(sink, entries, CompressionSettings{});
  }, exe);
}

class InspectTest : public ::testing::Test {
 protected:
  void SetUp() override { make_app(app_); }
  uint64_t unpacked_size() const {
    // The DLL's size is taken from disk because it depends on how the test DLL was built. The
    // other numbers are the sizes make_app writes; the empty file adds nothing.
    return fs::file_size(app_ / "main.dll") + 300000 + 6 + 70000;
  }
  test::TempDir dir_;
  // Initialised from dir_, so it must stay declared after it.
  const fs::path app_ = dir_ / "app";
};

TEST_F(InspectTest, ListShowsSettingsAndFilesInPayloadOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> lines;  // each must appear
  };
  // The expected lines include the padding after the label, so they fix the column layout as well
  // as the values. Changing the label width in listing_text breaks them.
  const Case cases[] = {
      {"defaults",
       {},
       {"execution level   requireAdministrator\n", "windowed          no\n",
        "options           none\n", "unpack base       {TEMP} (the default)\n",
        "content checksum  yes\n", "in 5 files\n"}},
      {"no wildcards, progress, no checksum",
       {"--no-wildcards", "--progress", "--no-checksum", "--execution-level", "asInvoker"},
       {"execution level   asInvoker\n", "options           --no-wildcards, --progress\n",
        "content checksum  no\n"}},
      {"windowed with an icon",
       {"--windowed", "--icon", "icon.ico", "--unpack-dir", "{PROGRAM_DIR}\\run"},
       {"windowed          yes\n", "unpack base       {PROGRAM_DIR}\\run\n"}},
      {"cache",
       {"--cache", "--name", "Kept.App"},
       {"options           --cache (label 'Kept.App', key ",
        "unpack base       {CACHE_DIR}\\veldor-onefile (the default)\n"}},
  };
  write_file(dir_ / "icon.ico", test::ico_file({{32, test::png_icon_image(32, 32, 3)}}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path exe = dir_ / "out.exe";
    std::vector<std::string> options = c.options;
    // The table cannot know the temporary folder, so the bare icon name stands for the file made
    // above and is replaced by its full path here.
    for (std::string& o : options) {
      if (o == "icon.ico") o = (dir_ / "icon.ico").string();
    }
    // An assertion rather than an expectation: out.exe is reused by the cases, and a failed pack
    // could leave the previous case's program to be listed.
    ASSERT_EQ(pack(app_, exe, options).exit_code, 0);
    const RunResult listed = pack_cli({"--list", exe.string()});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    for (const std::string& line : c.lines) {
      EXPECT_NE(listed.out.find(line), std::string::npos) << line << "\n" << listed.out;
    }
    // Main first, then the others bytewise by their path.
    const size_t main_at = listed.out.find("  main.dll\n");
    // The two leading spaces are the gap behind the size column, so the match begins at the start
    // of a name.
    const size_t notes_at = listed.out.find("  data\\deep\\more\\notes.txt\n");
    const size_t empty_at = listed.out.find("             0  empty.txt\n");
    // A missing main.dll or notes.txt line fails here as well: find then returns npos, the largest
    // size_t, which is less than nothing.
    EXPECT_LT(main_at, notes_at);
    EXPECT_LT(notes_at, empty_at);
    // Sizes are right-aligned in 14 columns: eight spaces and the six digits of 300000.
    EXPECT_NE(listed.out.find("        300000  data\\deep\\more\\notes.txt\n"), std::string::npos);
  }
}

TEST_F(InspectTest, CacheKeyIsTheFirstHalfOfThePayloadsHash) {
  const fs::path exe = dir_ / "kept.exe";
  ASSERT_EQ(pack(app_, exe, {"--cache"}).exit_code, 0);
  // The payload is found through the section table and hashed here, so the expected key does not
  // depend on the reader under test.
  const std::string payload = payload_of(exe);
  Sha256 hash;
  hash.add(payload.data(), payload.size());
  const Sha256::Digest digest = hash.finish();
  std::string key;
  // Sixteen of the digest's 32 bytes make a key of 32 hex digits.
  for (size_t i = 0; i < 16; ++i) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    key += two;
  }
  const RunResult listed = pack_cli({"--list", exe.string(), "--json"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_NE(listed.out.find("\"key\": \"" + key + "\""), std::string::npos) << listed.out;
}

// The JSON parsed by Python's own reader: names as stored, sizes as
// integers, in payload order; a name UTF-8 cannot hold comes out escaped.
TEST_F(InspectTest, JsonIsWhatAScriptReads) {
  const fs::path exe = dir_ / "out.exe";
  ASSERT_EQ(pack(app_, exe, {"--no-wildcards"}).exit_code, 0);
  const fs::path json = dir_ / "list.json";
  const RunResult listed = pack_cli({"--list", exe.string(), "--json"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  write_file(json, listed.out);
  // Python prints the parsed values in its own notation: null comes out as None, true as True, and
  // a backslash inside a name is doubled.
  const RunResult checked = run(
      {VELDOR_PYTHON, "-c",
       "import json,sys\n"
       "d=json.load(open(sys.argv[1],encoding='utf-8'))\n"
       "print([(f['name'],f['size']) for f in d['files']])\n"
       "print(d['no_wildcards'], d['cache'], d['payload_size']>0, d['unpacked_size'])\n",
       json.string()});
  ASSERT_EQ(checked.exit_code, 0) << checked.err;
  // Four backslashes in this source are two in the expected output, which is how Python shows the
  // single one in the name. The last number is the sum of the five file sizes.
  EXPECT_EQ(checked.out,
            "[('main.dll', " + std::to_string(fs::file_size(app_ / "main.dll")) +
                "), ('data\\\\deep\\\\more\\\\notes.txt', 300000), ('donn\u00e9es\\\\\u00e9t\u00e9.txt', "
                "6), ('empty.txt', 0), ('\u65e5\u672c\u8a9e.bin', 70000)]\n"
                "True None True " +
                std::to_string(fs::file_size(app_ / "main.dll") + 300000 + 6 + 70000) + "\n");

  const fs::path odd = dir_ / "odd.exe";
  pack_records(odd, {{u"main.dll", "x"}, {std::u16string(u"lone") + char16_t(0xD800), "y"}}, dir_);
  const RunResult odd_listed = pack_cli({"--list", odd.string(), "--json"});
  ASSERT_EQ(odd_listed.exit_code, 0) << odd_listed.err;
  EXPECT_NE(odd_listed.out.find("{\"name\": \"lone\\ud800\", \"size\": 1}"), std::string::npos)
      << odd_listed.out;
}

// --unpack-dir-variable's name goes into the place record, where the
// launcher reads it, and --list shows it; without one the field is zeros.
TEST_F(InspectTest, TheUnpackDirVariableIsInThePlaceRecordAndListed) {
  const fs::path named = dir_ / "named.exe";
  ASSERT_EQ(pack(app_, named, {"--unpack-dir-variable", "App_Unpack_Dir2"}).exit_code, 0);
  const fs::path plain = dir_ / "plain.exe";
  ASSERT_EQ(pack(app_, plain).exit_code, 0);

  const std::string bytes = test::read_file(named);
  const PayloadPlace place = place_of(bytes);
  // The field has a fixed width of attached_unpack_dir_variable_units UTF-16 units, two bytes
  // each. All of it is compared, so leftovers behind the name would show.
  const std::string field = bytes.substr(
      place.place_record + attached_unpack_dir_variable_offset, 2 * attached_unpack_dir_variable_units);
  std::string expected(2 * attached_unpack_dir_variable_units, '\0');
  const std::string name = "App_Unpack_Dir2";
  // Writes the ASCII name as little-endian UTF-16: the low byte goes to the even position and the
  // high byte stays zero, so 'A' is stored as 41 00. The units behind the name remain zero.
  for (size_t i = 0; i < name.size(); ++i) expected[2 * i] = name[i];
  EXPECT_EQ(field, expected);
  const std::string plain_bytes = test::read_file(plain);
  EXPECT_EQ(plain_bytes.substr(place_of(plain_bytes).place_record + attached_unpack_dir_variable_offset,
                               2 * attached_unpack_dir_variable_units),
            std::string(2 * attached_unpack_dir_variable_units, '\0'));

  const RunResult listed = pack_cli({"--list", named.string()});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  // The leading line feed ties the match to the start of a line.
  EXPECT_NE(listed.out.find("\nunpack variable   App_Unpack_Dir2 (when set, names the unpack "
                            "base; not when elevated)\n"),
            std::string::npos)
      << listed.out;
  const RunResult plain_listed = pack_cli({"--list", plain.string()});
  EXPECT_NE(plain_listed.out.find("\nunpack variable   none\n"), std::string::npos)
      << plain_listed.out;

  const fs::path json = dir_ / "list.json";
  // Python prints the string for the first program and None, from JSON null, for the second.
  for (const auto& [exe, shown] : {std::pair{named, std::string("App_Unpack_Dir2")},
                                   std::pair{plain, std::string("None")}}) {
    const RunResult json_listed = pack_cli({"--list", exe.string(), "--json"});
    ASSERT_EQ(json_listed.exit_code, 0) << json_listed.err;
    write_file(json, json_listed.out);
    const RunResult checked =
        run({VELDOR_PYTHON, "-c",
             "import json,sys\n"
             "print(json.load(open(sys.argv[1],encoding='utf-8'))['unpack_dir_variable'])\n",
             json.string()});
    ASSERT_EQ(checked.exit_code, 0) << checked.err;
    EXPECT_EQ(checked.out, shown + "\n");
  }

  // A name the launcher would not read: --verify says so.
  std::string damaged = bytes;
  // Unit 3 is the first underscore: A, p and p are units 0 to 2. Twice 3 is its low byte, so the
  // name becomes App-Unpack_Dir2. The PE checksum no longer fits either, but verify_program tests
  // the variable first.
  damaged[place.place_record + attached_unpack_dir_variable_offset + 2 * 3] = '-';
  const fs::path bad = dir_ / "bad.exe";
  write_file(bad, damaged);
  const RunResult verified = pack_cli({"--verify", bad.string()});
  EXPECT_EQ(verified.exit_code, 1);
  EXPECT_NE(verified.err.find("has a damaged place record: its unpack base's variable "
                              "'App-Unpack_Dir2' is no name the launcher reads"),
            std::string::npos)
      << verified.err;
  // The undamaged program passes, so the failure above comes from the one changed byte.
  const RunResult sound = pack_cli({"--verify", named.string()});
  EXPECT_EQ(sound.exit_code, 0) << sound.err;
}

// Each fault named by --verify (and --list, which reads the same records).
TEST_F(InspectTest, VerifyNamesWhatIsWrong) {
  const fs::path sound = dir_ / "sound.exe";
  // Packed with --cache so that the place record holds a payload hash to damage and the sound case
  // reports all three checks.
  ASSERT_EQ(pack(app_, sound, {"--cache"}).exit_code, 0);
  const std::string bytes = test::read_file(sound);
  const PayloadPlace place = place_of(bytes);
  // Makes sure that the payload was found and is long enough for the middle byte and the one eight
  // before the end to lie well inside it.
  ASSERT_GT(place.size, 1000u);

  struct Case {
    const char* name;
    // A function, so that a case's bytes are built only when its turn comes.
    std::function<std::string()> make;  // the executable's bytes
    const char* error;                  // empty: sound
    bool list_fails;
  };
  // Works on a copy; `bytes` stays sound for the other cases.
  const auto changed = [&](uint64_t at, char value) {
    std::string b = bytes;
    b[at] = value;
    return b;
  };
  // Flipping a bit is sure to change the byte, whatever it was; a fixed value could happen to
  // equal it.
  const auto flipped = [&](uint64_t at) { return changed(at, static_cast<char>(bytes[at] ^ 0x10)); };
  // list_fails is true where reading the headers or the payload already fails, and false where
  // only verify_program's own checks notice. The flag case sets the second byte of a little-endian
  // field to 1, which is bit 8, hence 0x00000100.
  const Case cases[] = {
      {"sound", [&] { return bytes; }, "", false},
      {"a payload byte flipped", [&] { return flipped(place.offset + place.size / 2); },
       "has a damaged payload: zstd: ", true},
      {"the payload header", [&] { return changed(place.offset, 'X'); },
       "has a damaged payload: it does not begin with the payload header", true},
      {"cut short", [&] { return bytes.substr(0, place.offset + place.size / 2); },
       "is cut short: section ", true},
      {"a byte of the launcher's code", [&] { return flipped(0x400 + 100); },
       "has a wrong checksum in its PE header: ", false},
      {"the hash the kept folder is named by",
       [&] { return flipped(place.place_record + attached_payload_hash_offset + 3); },
       "its SHA-256 is not the hash its --cache folder is named by", false},
      {"an unknown launcher flag",
       [&] { return changed(place.place_record + attached_place_flags_offset + 1, 1); },
       "sets launcher flags this packer does not know: 0x00000100", false},
      {"the unpacked size",
       [&] { return flipped(place.place_record + attached_stream_size_offset); },
       "has a damaged place record: it gives the unpacked stream as ", false},
      {"the trailer", [&] { return flipped(place.offset + place.size - 8); },
       "the bytes behind its frame are not the padding and trailer it ends with", true},
      {"not packed at all", [&] { return std::string(embedded_stub()); },
       "is a launcher with nothing packed into it", true},
      {"a DLL", [&] { return test::read_file(test::test_dll(test::TestDll::run_code)); },
       "is not a packed program: it has no launcher place record", true},
      {"not a program", [&] { return std::string("MZ") + std::string(100, 'x'); },
       "is not a Windows program: it has no PE header", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path exe = dir_ / "case.exe";
    write_file(exe, c.make());
    const RunResult verified = pack_cli({"--verify", exe.string()});
    const RunResult listed = pack_cli({"--list", exe.string()});
    if (*c.error == 0) {
      EXPECT_EQ(verified.exit_code, 0) << verified.err;
      // rfind with position 0 can match only at the start, so a result of 0 means that the output
      // begins with this text.
      EXPECT_EQ(verified.out.rfind("'" + exe.string() + "' is sound: 5 files, " +
                                       human_size(unpacked_size()) + " from a payload of ",
                                   0),
                0u)
          << verified.out;
      EXPECT_NE(verified.out.find("its PE checksum, content checksum and --cache hash match\n"),
                std::string::npos)
          << verified.out;
      EXPECT_EQ(listed.exit_code, 0);
      continue;
    }
    EXPECT_EQ(verified.exit_code, 1);
    // The summary must not appear for a faulty program: standard output stays empty and the fault
    // goes to standard error.
    EXPECT_EQ(verified.out, "");
    EXPECT_EQ(verified.err.rfind("veldor-pack: error: '" + exe.string() + "' ", 0), 0u)
        << verified.err;
    EXPECT_NE(verified.err.find(c.error), std::string::npos) << verified.err;
    // A single line feed means that the fault is reported in one line, with nothing after it.
    EXPECT_EQ(std::count(verified.err.begin(), verified.err.end(), '\n'), 1) << verified.err;
    EXPECT_EQ(listed.exit_code, c.list_fails ? 1 : 0) << listed.err;
  }
}

// Records the packer never writes, which the launcher refuses: --verify
// and --list refuse them the same way.
TEST_F(InspectTest, VerifyRefusesRecordsTheLauncherRefuses) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::u16string, std::string>> records;
    const char* error;
  };
  // In the cases with records a sound main.dll comes first, so the refusal can only be about the
  // second one. The case without records reads without a fault and is refused by verify_program's
  // own count of files.
  const Case cases[] = {
      {"a '..' part", {{u"main.dll", "m"}, {u"..\\x", "x"}}, "holds the name '..\\x', which the launcher refuses"},
      {"a device name", {{u"main.dll", "m"}, {u"sub\\CON.txt", "x"}}, "holds the name 'sub\\CON.txt'"},
      {"a drive", {{u"main.dll", "m"}, {u"C:\\x", "x"}}, "holds the name 'C:\\x'"},
      {"a slash", {{u"main.dll", "m"}, {u"a/b", "x"}}, "holds the name 'a/b'"},
      {"twice, case aside", {{u"main.dll", "m"}, {u"MAIN.DLL", "x"}}, "holds the name 'MAIN.DLL' twice"},
      {"no files", {}, "holds no files: the launcher has no main DLL to load"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path exe = dir_ / "crafted.exe";
    pack_records(exe, c.records, dir_);
    // The name refusals come out of reading the payload, before the payload hash and PE checksum
    // are compared.
    const RunResult verified = pack_cli({"--verify", exe.string()});
    EXPECT_EQ(verified.exit_code, 1);
    EXPECT_NE(verified.err.find(c.error), std::string::npos) << verified.err;
  }
}

TEST_F(InspectTest, VerifyAgainstNamesEachDifference) {
  const fs::path exe = dir_ / "out.exe";
  ASSERT_EQ(pack(app_, exe).exit_code, 0);
  // The unchanged folder comes first, as proof that the differences found later stem from the
  // edits below.
  const RunResult same = pack_cli({"--verify", exe.string(), "--against", app_.string()});
  EXPECT_EQ(same.exit_code, 0) << same.err;
  EXPECT_NE(same.out.find("; it holds exactly the files of '" + app_.string() + "'\n"),
            std::string::npos)
      << same.out;

  // One byte in the middle of a file, its size kept.
  std::string notes = test::read_file(app_ / "data" / "deep" / "more" / "notes.txt");
  // Only the content comparison can notice this change, since the name and the size still agree.
  notes[150000] = static_cast<char>(notes[150000] ^ 1);
  write_file(app_ / "data" / "deep" / "more" / "notes.txt", notes);
  write_file(app_ / "added.txt", "new");
  fs::remove(app_ / "empty.txt");
  write_file(app_ / "données" / "été.txt", "longer now\n");
  const RunResult differ = pack_cli({"--verify", exe.string(), "--against", app_.string()});
  EXPECT_EQ(differ.exit_code, 1);
  // The first three lines follow the payload's order, since they are found while it is decoded;
  // what only the folder holds is added at the end by finish. The text "longer now" with its line
  // feed is 11 bytes, against the 6 that were packed.
  EXPECT_EQ(differ.out,
            "'data\\deep\\more\\notes.txt': same size, other content\n"
            "'données\\été.txt': 6 bytes packed, 11 in APP_DIR\n"
            "'empty.txt': only in the executable\n"
            "'added.txt': only in APP_DIR\n");
  // The differences go to standard output and this closing error to standard error, with one file
  // counted per line above.
  EXPECT_EQ(differ.err, "veldor-pack: error: '" + exe.string() + "' differs from '" +
                            app_.string() + "' in 4 files\n");

  // The folder is read as packing reads it: a link out of it is refused.
  fs::create_symlink("/etc/hostname", app_ / "link");
  // The folder is listed before the program is opened, so the link ends the run without any
  // comparison.
  const RunResult link = pack_cli({"--verify", exe.string(), "--against", app_.string()});
  EXPECT_EQ(link.exit_code, 1);
  EXPECT_NE(link.err.find("is a symbolic link that leads out of APP_DIR"), std::string::npos)
      << link.err;
}

// Every file back, byte for byte, folders as recorded.
TEST_F(InspectTest, ExtractGivesBackTheFolder) {
  const fs::path exe = dir_ / "out.exe";
  ASSERT_EQ(pack(app_, exe).exit_code, 0);
  // An existing empty folder and a missing one have to give the same result.
  for (const bool exists : {false, true}) {
    SCOPED_TRACE(exists ? "into an empty folder" : "into a new folder");
    const fs::path out = dir_ / (exists ? "empty" : "new");
    if (exists) fs::create_directories(out);
    const RunResult extracted = pack_cli({"--extract", exe.string(), "-o", out.string()});
    ASSERT_EQ(extracted.exit_code, 0) << extracted.err;
    // The summary of --extract is expected on standard error, unlike that of --verify.
    EXPECT_EQ(extracted.err, "extracted 5 files (" + human_size(unpacked_size()) + ") from '" +
                                 exe.string() + "' into '" + out.string() + "'\n");
    // Comparing the program with its own output covers content, sizes, missing files and extra
    // ones in one step.
    const RunResult against = pack_cli({"--verify", exe.string(), "--against", out.string()});
    EXPECT_EQ(against.exit_code, 0) << against.out << against.err;
    // These two are read directly, so they do not rely on the comparison in --verify being right.
    EXPECT_EQ(test::read_file(out / "empty.txt"), "");
    EXPECT_EQ(test::read_file(out / "données" / "été.txt"), "été\n");
  }
}

TEST_F(InspectTest, ExtractTakesOnlyANewOrEmptyFolder) {
  const fs::path exe = dir_ / "out.exe";
  ASSERT_EQ(pack(app_, exe).exit_code, 0);
  const fs::path full = dir_ / "full";
  write_file(full / "mine.txt", "keep me");
  const RunResult refused = pack_cli({"--extract", exe.string(), "-o", full.string()});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "veldor-pack: error: -o '" + full.string() +
                             "' is not empty: --extract writes only into a new or empty folder\n");
  // The refusal must not touch what was there: neither new files nor a clean-up of the folder are
  // acceptable.
  EXPECT_EQ(test::list_dir(full), std::vector<std::string>{"mine.txt"});
  EXPECT_EQ(test::read_file(full / "mine.txt"), "keep me");

  write_file(dir_ / "a_file", "x");
  // The target exists but is a regular file, which gets a message of its own.
  const RunResult file = pack_cli({"--extract", exe.string(), "-o", (dir_ / "a_file").string()});
  EXPECT_EQ(file.exit_code, 1);
  EXPECT_NE(file.err.find("is not a folder"), std::string::npos) << file.err;

  // A damaged program makes no folder at all.
  write_file(dir_ / "damaged.exe", std::string(embedded_stub()));
  const RunResult damaged =
      pack_cli({"--extract", (dir_ / "damaged.exe").string(), "-o", (dir_ / "never").string()});
  EXPECT_EQ(damaged.exit_code, 1);
  // extract_program reads the headers before it makes the folder, so a launcher without a payload
  // fails while nothing exists yet.
  EXPECT_FALSE(fs::exists(dir_ / "never"));
}

// A payload whose names lead out: nothing is written outside DIR, and
// whatever was written before the refused name is gone again.
TEST_F(InspectTest, ExtractNeverWritesOutsideAndLeavesNothingOnFailure) {
  // Covers a step up at the start and one hidden behind a folder, a drive, a device name with and
  // without an extension, and a colon inside a name.
  const std::u16string hostile[] = {u"..\\x", u"sub\\..\\..\\x", u"C:\\x", u"CON", u"a:b",
                                    u"sub\\NUL.txt"};
  for (const std::u16string& name : hostile) {
    // Copies unit by unit, which is enough because these names are plain ASCII.
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    // A new root for each name, so that the exact listings below see nothing from an earlier one.
    const test::TempDir root;
    const fs::path exe = root / "hostile.exe";
    // The refused name comes last, so that a file and nested folders precede it in the payload and
    // there can be something to clear away.
    pack_records(exe,
                 {{u"main.dll", "m"}, {u"sub\\deep\\first.txt", "written first"}, {name, "evil"}},
                 root);
    for (const bool exists : {false, true}) {
      // Makes only the parent. In the first round "dir" is left for the extraction to create, in
      // the second it already exists and must survive, empty.
      fs::create_directories(root / "out");
      const fs::path out = root / "out" / "dir";
      if (exists) fs::create_directories(out);
      const RunResult extracted = pack_cli({"--extract", exe.string(), "-o", out.string()});
      EXPECT_EQ(extracted.exit_code, 1);
      EXPECT_EQ(std::count(extracted.err.begin(), extracted.err.end(), '\n'), 1) << extracted.err;
      // This wording belongs to the payload reader. Extraction's own refusal says "cannot be
      // written on this system", so the name is stopped before it gets there.
      EXPECT_NE(extracted.err.find("which the launcher refuses"), std::string::npos)
          << extracted.err;
      // Only what the test put there: the folder it made, or nothing.
      EXPECT_EQ(test::list_dir(root / "out"),
                exists ? std::vector<std::string>{"dir"} : std::vector<std::string>{});
      if (exists) {
        EXPECT_EQ(test::list_dir(out), std::vector<std::string>{});
      }
      // The three source files are the ones pack_records left behind, one per record. A file that
      // had escaped upwards into the root would show up as an extra entry.
      EXPECT_EQ(test::list_dir(root.path()),
                (std::vector<std::string>{"hostile.exe", "out", "source0", "source1", "source2"}));
      // Clears the way so that the second round begins without the folder of the first.
      fs::remove_all(root / "out");
    }
  }
}

// A link planted in DIR while it is written (another user's, or a race) is
// not followed, for a folder on the way or the file itself.
TEST_F(InspectTest, ExtractFolderFollowsNoLinks) {
  // Stands for a place that the extraction has no business with; its one file shows whether
  // anything was added or overwritten.
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside);
  write_file(outside / "target", "theirs");
  // Used directly because the links must be planted after the folder is made and before a file is
  // created in it, a moment the command line does not offer.
  ExtractFolder folder(dir_ / "out");
  fs::create_directory_symlink(outside, dir_ / "out" / "sub");
  fs::create_symlink(outside / "target", dir_ / "out" / "file");
  // First the link is a folder on the way to the file, then it is the file's own name; the two
  // fail at different steps and so with different messages.
  test::expect_pack_error([&] { folder.create_file({"sub", "x"}); }, "cannot make the folder of");
  test::expect_pack_error([&] { folder.create_file({"file"}); }, "cannot create");
  // An error alone would not be enough: a followed link could have left an x in here or emptied
  // the target first.
  EXPECT_EQ(test::list_dir(outside), std::vector<std::string>{"target"});
  EXPECT_EQ(test::read_file(outside / "target"), "theirs");
}

// Needs no fixture, since x.exe is not created: the expected errors concern the options and not
// the file.
TEST(InspectOptionsTest, EachCommandTakesOnlyItsOwnOptions) {
  // Covers an option of another command, a missing required one, two commands at once, options
  // that need another option or command beside them, and a surplus argument.
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--list", "x.exe", "-o", "y"}, "-o cannot be used with --list"},
      {{"--verify", "x.exe", "--json"}, "--json cannot be used with --verify"},
      {{"--extract", "x.exe"}, "missing -o DIR"},
      {{"--list", "x.exe", "--verify", "x.exe"}, "--list and --verify exclude each other"},
      {{"--verify", "x.exe", "--follow-links"}, "--follow-links belongs to --verify --against"},
      {{"app", "--main", "m.dll", "-o", "x.exe", "--json"}, "--json belongs to --list"},
      {{"--list", "x.exe", "extra"}, "unexpected argument 'extra'"},
  };
  for (const auto& c : cases) {
    const RunResult result = pack_cli(c.args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace veldor
