/*
 * Tests the executable writer at two levels. The tests up to the fixture call the library
 * directly: they feed a payload callback and settings to write_packed_image or build_executable,
 * and most then store the image in a temporary folder and hand it to an external Python reader,
 * whose lines come back as a PeFacts. The fixture tests below them run the veldor-pack program
 * itself on a small application folder and judge its exit code, its messages and the file it
 * leaves. Expected checksums and section ends also come from that reader, so the writer is not
 * measured by its own arithmetic. Bytes the reader does not report are found through the raw
 * offset of the .payinfo section.
 */
#include "packed_image.h"
#include "sha256.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "error.h"
#include "manifest.h"
#include "payload/format.h"
#include "payload_writer.h"
#include "report.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace veldor {
namespace {

using test::TempDir;
using test::read_file;
using test::write_file;

// Goes from the highest byte down, shifting as it goes: 78 56 34 12 gives 0x12345678. The cast to
// unsigned char keeps a byte of 0x80 or more from being sign-extended over the bits already
// gathered. The four bytes must exist, as nothing checks the length.
uint32_t le32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// What tests/host/read_pe.py, built on pefile, reads from an executable.
struct PeFacts {
  // Sizes and offsets are kept as 64-bit values, so that sums made with them in the checks do not
  // wrap at 4 GiB.
  struct Section {
    std::string name;
    uint32_t characteristics = 0;
    uint64_t rva = 0, virtual_size = 0, raw_offset = 0, raw_size = 0;
  };
  struct Res {
    int type = 0, id = 0, language = 0;
    std::string data;
  };
  // Values stay the text the reader printed, so a check must use the same spelling: machine is
  // compared with "0x8664" but subsystem with "3". A lookup with at() throws for a name that was
  // not printed, which fails the test.
  std::map<std::string, std::string> header;
  // Text as well, compared directly with the "checksum" entry of the header map; the reader has to
  // print both in one form.
  std::string computed_checksum;
  std::string sections_end;
  std::vector<Section> sections;
  std::vector<Res> resources;
  // Set only when the reader prints a place line; the four values below mean nothing while it is
  // false.
  bool has_place = false;
  uint64_t place_rva = 0, place_length = 0, place_offset = 0, place_flags = 0;
  std::vector<uint64_t> version_fixed;  // file MS, LS, product MS, LS, type
  std::map<std::string, std::string> version_strings;  // "table/key" -> UTF-8
  std::string translation;                              // "0x409 0x4b0"

  // Returns the first section of that name, or null when there is none. The pointer leads into
  // `sections`, so it is good only while this PeFacts lives and the vector is not changed.
  const Section* section(const std::string& name) const {
    for (const Section& s : sections) {
      if (s.name == name) return &s;
    }
    return nullptr;
  }
};

// Takes two digits a byte: "4A58" gives "JX". The bound i + 1 < size leaves out a single digit at
// the end, and std::stoi throws where a pair does not start with a hex digit.
std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

// Runs the reader and sorts its output into a PeFacts, one fact a line, the first word naming the
// kind. Lines of an unknown kind are passed over. A failed run is recorded with EXPECT, because
// ASSERT cannot be used in a function that returns a value; the facts then come back incomplete,
// so callers must check a section pointer or a count before using it.
PeFacts read_pe(const fs::path& exe) {
  const test::RunResult r = test::run({VELDOR_PYTHON, VELDOR_READ_PE, exe.string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  PeFacts facts;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string kind;
    in >> kind;
    if (kind == "header") {
      std::string name, value;
      in >> name >> value;
      facts.header[name] = value;
    } else if (kind == "computed_checksum") {
      in >> facts.computed_checksum;
    } else if (kind == "sections_end") {
      in >> facts.sections_end;
    } else if (kind == "section") {
      // Two of the fields are hexadecimal and go through strings, since the stream reads plain
      // decimal; the base 16 conversions accept a 0x prefix or none.
      PeFacts::Section s;
      std::string characteristics, rva;
      in >> s.name >> characteristics >> rva >> s.virtual_size >> s.raw_offset >> s.raw_size;
      s.characteristics = static_cast<uint32_t>(std::stoul(characteristics, nullptr, 16));
      s.rva = std::stoull(rva, nullptr, 16);
      facts.sections.push_back(s);
    } else if (kind == "place") {
      // Unlike a section's RVA, the numbers on this line are read as decimal.
      facts.has_place = true;
      in >> facts.place_rva >> facts.place_length >> facts.place_offset >> facts.place_flags;
    } else if (kind == "version_fixed") {
      uint64_t v = 0;
      // Ends at the first value that is missing, so the vector's size tells whether there were
      // five. The tests assert that size before they index it.
      for (int i = 0; i < 5 && in >> v; ++i) facts.version_fixed.push_back(v);
    } else if (kind == "version_string") {
      std::string table, key, hex;
      in >> table >> key >> hex;
      // A word read with >> can never be empty, so the reader prints "-" for an empty text. Texts
      // travel as hex because they may hold spaces, which would split them into several words.
      facts.version_strings[table + "/" + key] = hex == "-" ? "" : from_hex(hex);
    } else if (kind == "version_translation") {
      std::string language, code_page;
      in >> language >> code_page;
      facts.translation = language + " " + code_page;
    } else if (kind == "resource") {
      PeFacts::Res res;
      size_t size = 0;
      std::string hex;
      in >> res.type >> res.id >> res.language >> size >> hex;
      res.data = from_hex(hex);
      // The length is printed beside the bytes, so data cut short on its way here is not taken for
      // a smaller resource.
      EXPECT_EQ(res.data.size(), size);
      facts.resources.push_back(res);
    }
  }
  return facts;
}

// The sum of the flags for readable memory (0x40000000) and initialised data (0x40). Checks
// compare the whole value, so an added write or execute bit fails them too.
constexpr uint32_t read_only_data = 0x40000040;

// The payload is in a section of its own that is initialised, read-only,
// neither writable nor executable data, exactly where the place record says;
// the checksum is right.
void expect_payload_attached(const fs::path& exe, const std::string& payload) {
  // The ASSERT lines below leave only this function; the calling test goes on after them with the
  // failure recorded.
  const PeFacts pe = read_pe(exe);
  const std::string image = read_file(exe);
  ASSERT_TRUE(pe.has_place);
  EXPECT_EQ(pe.place_length, payload.size());
  // Has to come before the comparison: std::string::compare throws when the start lies past the
  // end of the image.
  ASSERT_LE(pe.place_offset + payload.size(), image.size());
  // Compared inside EXPECT_TRUE, so a failure prints the sentence below and not the payload's
  // binary bytes.
  EXPECT_TRUE(image.compare(pe.place_offset, payload.size(), payload) == 0)
      << "the place record does not point at the payload";
  const PeFacts::Section* section = pe.section(".payload");
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(section->rva, pe.place_rva);
  // The virtual size is the payload's exact length. The size in the file may be larger, as it is
  // rounded up to the file alignment.
  EXPECT_EQ(section->virtual_size, payload.size());
  EXPECT_EQ(section->characteristics, read_only_data);
  EXPECT_EQ(pe.header.at("checksum"), pe.computed_checksum);
  // SizeOfImage must cover the attached sections as well; the end it is held against is worked out
  // by the reader from the section table.
  EXPECT_EQ(pe.header.at("size_of_image"), pe.sections_end);
}

// An image as tests write it: into memory, then into a file for the reader.
class MemorySink : public SeekableSink {
 public:
  // Each write lands at the end, while write_at only changes bytes that are already there, so the
  // length is the sum of what was written in order.
  void write(const void* data, size_t size) override {
    bytes.append(static_cast<const char*>(data), size);
  }
  void write_at(uint64_t offset, const void* data, size_t size) override {
    // Patching may not lengthen the image. A failed ASSERT returns from this method without
    // throwing, so the writer carries on with its patch left out and the test ends as failed.
    ASSERT_LE(offset + size, bytes.size());
    bytes.replace(offset, size, static_cast<const char*>(data), size);
  }
  std::string bytes;
};

// Makes the callback that write_packed_image calls for the payload. The text is captured by copy,
// so a temporary such as the one in payload_of("JXQ payload") may be gone by the time the callback
// runs.
std::function<uint64_t(ByteSink&)> payload_of(const std::string& payload) {
  return [payload](ByteSink& sink) {
    // In uneven pieces, as the compressor hands them on.
    for (size_t at = 0; at < payload.size(); at += 777) {
      // The last piece is what remains: 4096 bytes go out as five pieces of 777 and one of 211. As
      // 777 is odd, every second piece starts at an odd distance from the payload's start, which a
      // running checksum has to cope with.
      sink.write(payload.data() + at, std::min<size_t>(777, payload.size() - at));
    }
    // The writer is told the length by this return value, so it must equal the bytes handed to the
    // sink.
    return uint64_t{payload.size()};
  };
}

TEST(PeChecksumTest, SumsWordsWithEndAroundCarryPlusTheLength) {
  // In the first case the odd last byte counts as a word with a zero high byte: 0x0201 + 0x0003 is
  // 0x0204, and the length 3 makes it 0x0207. The length is added after folding and is not itself
  // folded in.
  const struct {
    std::string bytes;
    uint32_t expected;
  } cases[] = {
      {std::string("\x01\x02\x03", 3), 0x0201 + 0x0003 + 3},
      // 0xFFFF + 0x0002 carries out once: 0x0002 after folding.
      {std::string("\xFF\xFF\x02\x00", 4), 0x0002 + 4},
      {"", 0},
  };
  for (const auto& c : cases) {
    PeChecksum sum;
    sum.add(0, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(sum.value(c.bytes.size()), c.expected) << c.bytes.size() << " bytes";
  }
}

TEST(PeChecksumTest, PartsInAnyOrderAndAtOddOffsetsGiveTheWholeSum) {
  // An odd length, so the last word of the whole has only its low byte.
  const std::string bytes = test::noise(100001, 3);
  PeChecksum whole;
  whole.add(0, bytes.data(), bytes.size());
  PeChecksum parts;
  // Parts start at the odd offsets 1, 777, 4097 and 50001, where the first byte is the high half
  // of a word whose low half is in another part. Three parts are a single byte: 0, 1 and 4096.
  const size_t cuts[] = {0, 1, 2, 777, 4096, 4097, 50001, bytes.size()};
  // Goes from the last part to the first, so 50001 to the end is added before anything else.
  // Stopping at i > 0 keeps i - 1 from wrapping.
  for (size_t i = std::size(cuts) - 1; i > 0; --i) {
    parts.add(cuts[i - 1], bytes.data() + cuts[i - 1], cuts[i] - cuts[i - 1]);
  }
  EXPECT_EQ(parts.value(bytes.size()), whole.value(bytes.size()));
}

TEST(ResourceSectionTest, EveryResourceReadsBackWithAnIndependentReader) {
  // Several types, ids and languages, given out of order, of odd sizes: the
  // tree must be sorted at every level and every data entry must point at
  // its own bytes.
  const std::vector<Resource> given = {
      {16, 1, 0x0409, "version " + test::noise(301, 1)},
      {3, 2, 0, test::noise(1001, 2)},
      {24, 1, 0x0409, manifest_xml("Some.Name")},
      {3, 1, 0, test::noise(7, 3)},
      {14, 1, 0x0409, "group"},
      {3, 1, 0x0407, "German"},
  };
  TempDir dir;
  MemorySink sink;
  // The section is tested through a whole image and not alone, because its data entries hold RVAs
  // that only fit the place the writer gave it.
  write_packed_image(embedded_stub(), given, payload_of("JXQ payload"), sink);
  write_file(dir / "app.exe", sink.bytes);
  const PeFacts pe = read_pe(dir / "app.exe");

  // Only `expected` is sorted, while `found` keeps the reader's order, so equality proves the
  // order in the file too. Tuples compare type, then id, then language, as the directory's levels
  // do: 3/1/0, 3/1/0x0407, 3/2/0, 14, 16, 24.
  std::vector<std::tuple<int, int, int, std::string>> expected, found;
  for (const Resource& r : given) expected.emplace_back(r.type, r.id, r.language, r.data);
  for (const PeFacts::Res& r : pe.resources) found.emplace_back(r.type, r.id, r.language, r.data);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected) << "pefile lists resources in directory order, which must be sorted";
  const PeFacts::Section* rsrc = pe.section(".rsrc");
  ASSERT_NE(rsrc, nullptr);
  EXPECT_EQ(rsrc->characteristics, read_only_data);
  EXPECT_EQ(pe.header.at("checksum"), pe.computed_checksum);
}

TEST(ResourceSectionTest, TwoResourcesUnderOneNameAreRefused) {
  try {
    // The two differ in their data only, so it is the three numbers that make a duplicate.
    // ADD_FAILURE below does not throw and is reached only when the call returns.
    resource_section({{3, 1, 0, "a"}, {3, 1, 0, "b"}}, 0x1000);
    ADD_FAILURE() << "accepted";
  } catch (const PackError& e) {
    EXPECT_EQ(std::string(e.what()), "two resources of type 3 with id 1 and language 0");
  }
}

// A payload too large for the image ends the packing as soon as it passes
// the limit, not after the whole application is compressed; one that fits
// is written whole. (The limit is 4 GiB; here it is lowered to 4 MiB.)
TEST(PackedImageTest, APayloadPastTheImageLimitStopsThePackingAtOnce) {
  // With chunks of 64 KiB, 16 of them make 1 MiB, which fits with the stub, and 1000 make 62.5
  // MiB, far past the limit.
  const uint64_t limit = uint64_t{4} << 20;
  const std::string chunk = test::noise(64 << 10, 3);
  for (const uint64_t chunks : {uint64_t{16}, uint64_t{1000}}) {
    uint64_t offered = 0;
    const auto write_chunks = [&](ByteSink& sink) {
      for (uint64_t i = 0; i < chunks; ++i) {
        // Counted before the write, so a chunk whose write throws is included. That is why the
        // bound at the end allows one chunk more than the limit.
        offered += chunk.size();
        sink.write(chunk.data(), chunk.size());
      }
      return offered;
    };
    MemorySink sink;
    if (chunks == 16) {
      // This round proves that the lowered limit does not refuse a payload that fits; without it,
      // a writer that refuses everything would pass.
      EXPECT_NO_THROW(write_packed_image(embedded_stub(), {manifest_resource("A")}, write_chunks,
                                         sink, Subsystem::console, {}, limit));
      continue;
    }
    try {
      write_packed_image(embedded_stub(), {manifest_resource("A")}, write_chunks, sink,
                         Subsystem::console, {}, limit);
      ADD_FAILURE() << "a payload past the limit was written";
    } catch (const PackError& e) {
      // Looks only for the part of the message that names the cause, leaving the rest of its
      // wording open.
      EXPECT_NE(std::string(e.what()).find("too large for a Windows executable"), std::string::npos)
          << e.what();
    }
    // At most 4194304 + 65536 bytes may have been offered. A writer that checked the size only at
    // the end would have taken all 65536000.
    EXPECT_LE(offered, limit + chunk.size()) << "compression went on past the limit";
  }
}

TEST(PackedImageTest, PayloadOfAnyLengthLiesWhereThePlaceRecordSays) {
  // Three lengths around the file alignment of 4096: 3 is the bare "JXQ" and far less than one
  // unit, 4096 fills a unit exactly and needs no padding, and 100003 ends inside a unit.
  for (size_t length : {size_t{3}, size_t{4096}, size_t{100003}}) {
    // The length must be at least 3, or the unsigned subtraction wraps to a huge size.
    const std::string payload = "JXQ" + test::noise(length - 3, 9);
    TempDir dir;
    MemorySink sink;
    const uint64_t written = write_packed_image(
        embedded_stub(), {manifest_resource("A")}, payload_of(payload), sink);
    // The returned length has to count the headers, the padding and both attached sections, not
    // just the payload.
    EXPECT_EQ(written, sink.bytes.size());
    write_file(dir / "app.exe", sink.bytes);
    SCOPED_TRACE(length);
    expect_payload_attached(dir / "app.exe", payload);
  }
}

// UTF-16LE units with a zero unit behind them, as the launcher reads a
// text field of `units` units (all zeros for an empty text).
std::string text_field(const std::u16string& text, size_t units) {
  // Starts as zeros, so the terminator and the unused rest need no further step. The text must be
  // shorter than `units` to leave a zero unit behind it; a text longer than `units` would be
  // written past the end of the string, as nothing checks it.
  std::string field(2 * units, '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    // Low byte first: U+2615 becomes 15 26.
    field[2 * i] = static_cast<char>(text[i] & 0xFF);
    field[2 * i + 1] = static_cast<char>(text[i] >> 8);
  }
  return field;
}

// The progress window's title, cut to the units the launcher holds with
// its terminating zero, and never between the halves of a surrogate pair.
TEST(PackedImageTest, WindowTitleIsCutToWhatTheLauncherHolds) {
  // The longest title that still leaves one unit for the zero behind it.
  const std::u16string most(attached_window_title_units - 1, u't');
  // In the last case the emoji takes two units, so the title has exactly as many units as the
  // field and is one too long. Cutting only the last unit would leave the first half of the pair
  // alone, so both halves go and the stored title is one unit shorter than `most`.
  const struct {
    std::u16string given, stored;
  } cases[] = {
      {u"", u""},
      {u"Caf\u00E9 \u2615", u"Caf\u00E9 \u2615"},
      {most, most},
      {most + u"tail", most},
      {std::u16string(attached_window_title_units - 2, u'a') + u"\U0001F600",
       std::u16string(attached_window_title_units - 2, u'a')},
  };
  for (const auto& c : cases) {
    LauncherSettings launcher;
    launcher.flags = launcher_flag_progress;
    launcher.window_title = c.given;
    MemorySink sink;
    write_packed_image(embedded_stub(), {manifest_resource("A")}, payload_of("JXQ" + test::noise(64, 1)),
                       sink, Subsystem::windows, launcher);
    TempDir dir;
    write_file(dir / "app.exe", sink.bytes);
    const PeFacts pe = read_pe(dir / "app.exe");
    const PeFacts::Section* info = pe.section(".payinfo");
    ASSERT_NE(info, nullptr);
    // Compares the whole field and not just the title, so anything left behind the terminating
    // zero shows as well. The offset counts from the start of the section's bytes in the file.
    EXPECT_EQ(sink.bytes.substr(info->raw_offset + attached_window_title_offset,
                                2 * attached_window_title_units),
              text_field(c.stored, attached_window_title_units))
        << c.given.size();
  }
}

// The launcher's flags, its unpack base behind the place record and, for a
// program that keeps its folder, the payload's SHA-256 and the folder's
// label, then the record stream's length and the unpack base's variable;
// zeros where there is none.
TEST(PackedImageTest, LauncherSettingsGoBesideThePlaceRecord) {
  const std::string payload = "JXQ" + test::noise(100, 3);
  // Hashed here over the payload in one piece, while the writer sees it in the pieces of
  // payload_of; the two must agree.
  Sha256 sha;
  sha.add(payload.data(), payload.size());
  const Sha256::Digest payload_hash = sha.finish();
  // The values stand in the order flags, unpack base, cache label, stream size, window title,
  // variable; where the last is left out, it stays empty. The texts of `units - 1` characters are
  // the longest that fit with their zero. The stream size 0x0123456789ABCDEF has eight different
  // bytes, so a wrong byte order or a value cut to 32 bits would be seen.
  const LauncherSettings cases[] = {
      {0, u"", u"", 0, u""},
      {launcher_flag_no_wildcards, u"{PROGRAM_DIR}\\caf\u00E9", u"", 1, u""},
      {0, std::u16string(attached_unpack_base_units - 1, u'x'), u"", 0x0123456789ABCDEFull, u""},
      {launcher_flag_cache | launcher_flag_progress, u"", u"greeter", 1717986918, u""},
      {launcher_flag_cache | launcher_flag_no_wildcards, u"{TEMP}",
       std::u16string(attached_cache_label_units - 1, u'g'), 0, u""},
      {0, u"", u"", 0, u"", u"APP_UNPACK_DIR"},
      {launcher_flag_cache, u"{HOME}", u"app", 7, u"",
       std::u16string(attached_unpack_dir_variable_units - 1, u'v')},
  };
  for (const LauncherSettings& launcher : cases) {
    TempDir dir;
    MemorySink sink;
    write_packed_image(embedded_stub(), {manifest_resource("A")}, payload_of(payload), sink,
                       Subsystem::console, launcher);
    write_file(dir / "app.exe", sink.bytes);
    SCOPED_TRACE(std::to_string(launcher.flags) + " " + std::to_string(launcher.unpack_base.size()));
    const PeFacts pe = read_pe(dir / "app.exe");
    ASSERT_TRUE(pe.has_place);
    EXPECT_EQ(pe.place_flags, launcher.flags);
    const PeFacts::Section* info = pe.section(".payinfo");
    ASSERT_NE(info, nullptr);
    const std::string base = text_field(launcher.unpack_base, attached_unpack_base_units);
    // A shorter rest of the file would compare as unequal, so this also fails when the field is
    // cut off.
    EXPECT_TRUE(sink.bytes.compare(info->raw_offset + attached_unpack_base_offset, base.size(),
                                   base) == 0);
    // Only the cache flag decides whether the hash is stored. A program without it must have zeros
    // there, even though its payload could be hashed just the same.
    const bool cache = (launcher.flags & launcher_flag_cache) != 0;
    const std::string hash = cache ? std::string(payload_hash.begin(), payload_hash.end())
                                   : std::string(payload_hash_size, '\0');
    EXPECT_EQ(sink.bytes.substr(info->raw_offset + attached_payload_hash_offset, payload_hash_size),
              hash);
    const std::string label = text_field(launcher.cache_label, attached_cache_label_units);
    EXPECT_EQ(sink.bytes.substr(info->raw_offset + attached_cache_label_offset, label.size()),
              label);
    EXPECT_EQ(sink.bytes.substr(info->raw_offset + attached_stream_size_offset, 8),
              test::u64le(launcher.stream_size));
    // Compared over the full field, so the cases without a variable prove that it is all zeros.
    const std::string variable =
        text_field(launcher.unpack_dir_variable, attached_unpack_dir_variable_units);
    EXPECT_EQ(sink.bytes.substr(info->raw_offset + attached_unpack_dir_variable_offset,
                                variable.size()),
              variable);
    // Filling in the settings must leave the place record, the checksum and the payload right, so
    // the general checks run for each case.
    expect_payload_attached(dir / "app.exe", payload);
  }
  // Texts the launcher cannot hold, and a kept folder without a label.
  const LauncherSettings refused[] = {
      {0, std::u16string(attached_unpack_base_units, u'x'), u"", 0, u""},
      {launcher_flag_cache, u"", u"", 0, u""},
      {launcher_flag_cache, u"", std::u16string(attached_cache_label_units, u'g'), 0, u""},
      // Names the launcher would not read.
      {0, u"", u"", 0, u"", std::u16string(attached_unpack_dir_variable_units, u'v')},
      {0, u"", u"", 0, u"", u"APP-DIR"},
      {0, u"", u"", 0, u"", u"VELDOR_ONEFILE_PARENT"},
      // U+0141 would narrow to 'A'.
      {0, u"", u"", 0, u"", u"\u0141PP"},
  };
  for (const LauncherSettings& launcher : refused) {
    MemorySink sink;
    EXPECT_THROW(write_packed_image(embedded_stub(), {manifest_resource("A")}, payload_of(payload),
                                    sink, Subsystem::console, launcher),
                 PackError);
  }
}

TEST(PackedImageTest, TheStubsOwnSectionsAreCarriedUnchanged) {
  const std::string_view stub = embedded_stub();
  MemorySink sink;
  write_packed_image(stub, {manifest_resource("A")}, payload_of("JXQ"), sink);
  TempDir dir;
  write_file(dir / "stub.exe", std::string(stub));
  write_file(dir / "app.exe", sink.bytes);
  const PeFacts before = read_pe(dir / "stub.exe");
  const PeFacts after = read_pe(dir / "app.exe");
  // The two added sections are .rsrc and .payload. It is an ASSERT because the checks below rely
  // on both being there.
  ASSERT_EQ(after.sections.size(), before.sections.size() + 2);
  // Walks the stub's sections and looks each up by name in the result, so that moved, renamed or
  // altered ones are told apart in the messages.
  for (const PeFacts::Section& s : before.sections) {
    const PeFacts::Section* same = after.section(s.name);
    ASSERT_NE(same, nullptr) << s.name;
    EXPECT_EQ(same->rva, s.rva) << s.name;
    EXPECT_EQ(same->raw_offset, s.raw_offset) << s.name;
    EXPECT_EQ(same->characteristics, s.characteristics) << s.name;
    // The .payinfo section is where the writer fills in the place record and the settings, so its
    // bytes have to differ. A section with no raw size has no bytes in the file to compare.
    if (s.name == ".payinfo" || s.raw_size == 0) continue;
    EXPECT_TRUE(sink.bytes.compare(s.raw_offset, s.raw_size, stub.substr(s.raw_offset, s.raw_size)) ==
                0)
        << s.name << " changed";
  }
  // Code and data of the launcher come first; what is attached follows them.
  EXPECT_GT(after.section(".rsrc")->rva, before.section(".reloc")->rva);
  EXPECT_GT(after.section(".payload")->rva, after.section(".rsrc")->rva);
}

// Offsets in the stub for the damage the next test does, found the way a
// loader finds them.
struct StubOffsets {
  // Four of these are file offsets; `sections` is the number of entries in the section table.
  // `place` stays 0 when no .payinfo section is found.
  size_t pe, optional, table, sections, place;
};
// Reads without any bounds check, so it is for the undamaged stub only. The test takes these
// offsets once, before it alters its copies.
StubOffsets offsets_of(const std::string& stub) {
  StubOffsets o{};
  // The DOS header holds the offset of the PE signature at 0x3C. The optional header follows the
  // 4-byte signature and the 20-byte file header, hence the 24 below.
  o.pe = le32(stub, 0x3C);
  o.optional = o.pe + 24;
  // The 16-bit section count is 2 bytes into the file header, behind the signature. The size of
  // the optional header, used next, is 16 bytes into it. With a PE offset of 0x80 and an optional
  // header of 240 bytes, the section table would start at 0x80 + 24 + 240 = 0x188.
  o.sections = static_cast<unsigned char>(stub[o.pe + 6]) | (static_cast<unsigned char>(stub[o.pe + 7]) << 8);
  o.table = o.optional + (static_cast<unsigned char>(stub[o.pe + 20]) |
                          (static_cast<unsigned char>(stub[o.pe + 21]) << 8));
  for (size_t i = 0; i < o.sections; ++i) {
    // Each table entry takes 40 bytes: an 8-byte name, which ".payinfo" fills with no zero behind
    // it, and at 20 the offset of the section's bytes in the file.
    if (stub.compare(o.table + 40 * i, 8, ".payinfo") == 0) o.place = le32(stub, o.table + 40 * i + 20);
  }
  return o;
}

TEST(PackedImageTest, AnUnusableStubIsRefusedAndNothingIsWritten) {
  const std::string good(embedded_stub());
  const StubOffsets o = offsets_of(good);
  // Needed before the damage below: with 0 here, the place_tag case would change the file's first
  // byte and be refused as no Windows image, for the wrong reason.
  ASSERT_NE(o.place, 0u) << "the stub has no .payinfo section";
  // Each case harms one thing in a good stub, so that the reason given can only come from that.
  // From the PE offset, 4 is the machine (0x14C is 32-bit x86) and 12 the symbol table's offset.
  // From the optional header, 0 is the magic (0x10B is PE32), 36 the file alignment, where 3000 is
  // no power of two, and 60 the size of the headers.
  const struct {
    const char* label;
    // Data directories start at 112 in a PE32+ optional header and take 8 bytes each: index 2,
    // resources, is at 16, and index 4, the signature, at 32 with its size 4 further on. The
    // no_room case declares headers that end one 40-byte entry behind the table, which is enough
    // for one more section but not for two.
    std::function<void(std::string&)> damage;
    std::string reason;
  } cases[] = {
      {"empty", [](std::string& s) { s.clear(); }, "not a Windows image"},
      {"no_mz", [](std::string& s) { s[0] = 'X'; }, "not a Windows image"},
      {"pe_offset_outside", [](std::string& s) { test::put_le32(s, 0x3C, 0x7FFFFFF0); },
       "not a Windows image"},
      {"x86", [&](std::string& s) { test::put_le16(s, o.pe + 4, 0x14C); }, "not an x86-64 image"},
      {"pe32", [&](std::string& s) { test::put_le16(s, o.optional, 0x10B); }, "not a PE32+ image"},
      {"symbols", [&](std::string& s) { test::put_le32(s, o.pe + 12, 0x1000); },
       "it carries a symbol table"},
      {"file_alignment", [&](std::string& s) { test::put_le32(s, o.optional + 36, 3000); },
       "its alignments are not ones a loader accepts"},
      {"resources", [&](std::string& s) { test::put_le32(s, o.optional + 112 + 16, 0x5000); },
       "it has resources already"},
      {"signed", [&](std::string& s) { test::put_le32(s, o.optional + 112 + 32 + 4, 0x100); },
       "it is signed"},
      {"no_room",
       [&](std::string& s) { test::put_le32(s, o.optional + 60, uint32_t(o.table + 40 * o.sections + 40)); },
       "its headers have no room for two more sections"},
      {"place_renamed", [&](std::string& s) {
         for (size_t i = 0; i < o.sections; ++i) {
           // Turns the name into ".qayinfo". The section and its bytes stay, so the writer must be
           // finding the record by the section's name.
           if (s.compare(o.table + 40 * i, 8, ".payinfo") == 0) s[o.table + 40 * i + 1] = 'q';
         }
       }, "it has no payload place record"},
      {"place_tag", [&](std::string& s) { s[o.place] ^= 1; }, "its payload place record is damaged"},
      {"place_filled", [&](std::string& s) { test::put_le32(s, o.place + 8, 0x9000); },
       "it has a payload attached already"},
      {"trailing_bytes", [](std::string& s) { s += "overlay"; },
       "it has bytes behind its last section"},
      {"truncated", [](std::string& s) { s.resize(s.size() - 4096); }, "a section lies outside the file"},
  };
  for (const auto& c : cases) {
    // The damage is done in place, so each case needs its own copy of the good stub.
    std::string stub = good;
    c.damage(stub);
    TempDir dir;
    // Becomes true if the payload callback is called at all. Compressing an application can take
    // long, so an unusable stub has to be found first.
    bool payload_asked = false;
    try {
      build_executable(stub, {manifest_resource("A")},
                       [&](ByteSink&) {
                         payload_asked = true;
                         return uint64_t{0};
                       },
                       dir / "app.exe");
      ADD_FAILURE() << c.label << ": accepted";
    } catch (const PackError& e) {
      // The whole message is compared, so a case that is refused by some other check fails here.
      EXPECT_EQ(std::string(e.what()), "the launcher stub is unusable: " + c.reason) << c.label;
    }
    EXPECT_FALSE(payload_asked) << c.label << ": compressed before the stub was checked";
    // An empty folder shows that neither the output nor a temporary file beside it was left.
    EXPECT_EQ(test::list_dir(dir.path()), std::vector<std::string>{}) << c.label;
  }
}

// veldor-pack as a user runs it.
class PackedExecutableTest : public testing::Test {
 protected:
  // Builds the folder that the tests pack: a library at the top, one in a subfolder, noise that
  // hardly compresses and a file of no bytes. It is made anew for each test, in that test's own
  // folder.
  void SetUp() override {
    test::copy_test_dll(test::TestDll::run_code, dir_ / "app/main.dll");
    test::copy_test_dll(test::TestDll::with_runtime, dir_ / "app/lib/helper.dll");
    write_file(dir_ / "app/lib/data.bin", test::noise(20000, 4));
    write_file(dir_ / "app/empty.txt", "");
  }

  // Runs veldor-pack with an empty environment but for its own temporary
  // folder, which must end empty: it needs no tools from PATH.
  test::RunResult pack(const std::vector<std::string>& args) {
    // A new folder for each run, removed when this method returns; what a failed run leaves in one
    // cannot disturb the next.
    TempDir tmp;
    std::vector<std::string> argv = {"/usr/bin/env", "-i", "TMPDIR=" + tmp.path().string(),
                                     VELDOR_PACK_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    const test::RunResult r = test::run(argv);
    // Checked whatever the exit code is, so it also holds for the runs that are meant to fail.
    EXPECT_EQ(test::list_dir(tmp.path()), std::vector<std::string>{});
    return r;
  }

  fs::path app() const { return dir_ / "app"; }

  // Holds the input under "app" and the outputs beside it. Outputs must not go into "app", or a
  // later run in the same test would pack them too.
  TempDir dir_;
};

TEST_F(PackedExecutableTest, ExecutableHasTheRequiredImageProperties) {
  const fs::path exe = dir_ / "demo.exe";
  const test::RunResult r = pack({app(), "--main", "main.dll", "-o", exe, "--name", "Demo.App"});
  ASSERT_EQ(r.exit_code, 0) << r.err;

  const PeFacts pe = read_pe(exe);
  EXPECT_EQ(pe.header.at("machine"), "0x8664");
  EXPECT_EQ(pe.header.at("subsystem"), "3") << "a console program";
  // 2 MiB, set in the stub's header and to be kept by the packer.
  EXPECT_EQ(pe.header.at("stack_reserve"), "0x200000");
  // High-entropy VA, dynamic base, NX compatible, terminal-server aware.
  EXPECT_EQ(std::stoul(pe.header.at("dll_characteristics"), nullptr, 16) & 0x160, 0x160u);
  // Sections start on page boundaries in the file too, so that the loader
  // can map the payload instead of reading all of it at every start.
  EXPECT_EQ(pe.header.at("file_alignment"), "0x1000");
  // No symbols, and no build time, which would make equal inputs give
  // different bytes.
  EXPECT_EQ(pe.header.at("symbols"), "0");
  EXPECT_EQ(pe.header.at("timestamp"), "0");
  EXPECT_EQ(pe.header.at("checksum"), pe.computed_checksum);

  struct stat st;
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  // A process can read its umask only by setting it, so it is set to 0 and put back at once. With
  // a umask of 022 the file must have mode 0755. The mask 07777 takes in the setuid, setgid and
  // sticky bits, so those must be clear.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 07777, 0777 & ~mask);
}

TEST_F(PackedExecutableTest, ManifestIsResourceOneWithTheGivenOrDerivedName) {
  // Without --name the name comes from the output file: "My Tool.EXE" loses its extension,
  // whatever its case, and the space becomes an underscore. `details` is what the expected
  // manifest is built from.
  const struct {
    std::string file;
    std::vector<std::string> extra;
    std::string name;
    ManifestDetails details;
  } cases[] = {
      {"demo.exe", {"--name", "Given.Name-1"}, "Given.Name-1", {}},
      {"My Tool.EXE", {}, "My_Tool", {}},
      {"sharp.exe", {"--dpi-aware", "--windowed"}, "sharp", {"1.0.0.0", true}},
      // The identity's version follows the file version, not the product's.
      {"versioned.exe", {"--file-version", "3.1.4.1", "--product-version", "9.9.9.9"}, "versioned",
       {"3.1.4.1", false}},
  };
  for (const auto& c : cases) {
    const fs::path exe = dir_ / c.file;
    std::vector<std::string> args = {app(), "--main", "main.dll", "-o", exe};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const test::RunResult r = pack(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const PeFacts pe = read_pe(exe);
    // Type 24 is a manifest. Searched for by type, since the versioned case adds a version
    // resource and the manifest's position in the list then depends on sorting.
    const auto manifest = std::find_if(pe.resources.begin(), pe.resources.end(),
                                       [](const auto& resource) { return resource.type == 24; });
    ASSERT_NE(manifest, pe.resources.end()) << c.file;
    EXPECT_EQ(manifest->id, 1) << c.file;
    EXPECT_EQ(manifest->language, 0x0409) << c.file;
    // The entire text is compared with one built in this process. None of the cases passes
    // --execution-level, so the expected level is the default, requireAdministrator.
    EXPECT_EQ(manifest->data, manifest_xml(c.name, "requireAdministrator", c.details)) << c.file;
  }
}

TEST_F(PackedExecutableTest, ExecutableHoldsThePayloadOfPayloadOnly) {
  const fs::path exe = dir_ / "demo.exe";
  const fs::path bin = dir_ / "demo.bin";
  const test::RunResult packed =
      pack({app(), "--main", "lib/helper.dll", "-o", exe, "--level", "7"});
  ASSERT_EQ(packed.exit_code, 0) << packed.err;
  // Both runs take the same folder, main library and level; another level could compress to other
  // bytes, and the comparison below would fail for that alone.
  ASSERT_EQ(pack({"--payload-only", app(), "--main", "lib/helper.dll", "-o", bin, "--level", "7"})
                .exit_code,
            0);
  expect_payload_attached(exe, read_file(bin));
  // The summary gives both sizes.
  const std::string sizes = "into '" + exe.string() + "': " + human_size(fs::file_size(exe)) +
                            " with a payload of " + human_size(fs::file_size(bin)) + " (";
  EXPECT_NE(packed.err.find(sizes), std::string::npos) << packed.err;
}

// The summary says a program asks for administrator rights when that is
// only the default, and not when the packer was told a level.
TEST_F(PackedExecutableTest, TheSummarySaysWhenTheDefaultAsksForAdministratorRights) {
  const std::string note = "it asks for administrator rights at every start";
  const struct {
    std::vector<std::string> level;
    bool noted;
  } cases[] = {
      {{}, true},
      {{"--execution-level", "requireAdministrator"}, false},
      {{"--execution-level", "asInvoker"}, false},
  };
  for (const auto& c : cases) {
    // Each round writes the same file, replacing the one before it.
    std::vector<std::string> args = {app(), "--main", "main.dll", "-o", dir_ / "level.exe"};
    args.insert(args.end(), c.level.begin(), c.level.end());
    const test::RunResult r = pack(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find(note) != std::string::npos, c.noted) << r.err;
  }
  const test::RunResult payload_only =
      pack({"--payload-only", app(), "--main", "main.dll", "-o", dir_ / "level.bin"});
  EXPECT_EQ(payload_only.err.find(note), std::string::npos) << "a payload asks for nothing";
}

// The launcher's progress line counts unpacked bytes: the packer records how
// many the record stream holds, and for a payload given as it is, none.
TEST_F(PackedExecutableTest, TheRecordStreamsLengthIsRecordedForTheProgressLine) {
  const fs::path exe = dir_ / "progress.exe";
  ASSERT_EQ(pack({app(), "--main", "main.dll", "-o", exe, "--progress"}).exit_code, 0);
  ASSERT_EQ(pack({"--payload-only", app(), "--main", "main.dll", "-o", dir_ / "p.bin"}).exit_code, 0);
  const fs::path linked = dir_ / "linked.exe";
  ASSERT_EQ(pack({"--from-payload", dir_ / "p.bin", "-o", linked}).exit_code, 0);
  // The expected length is counted in this process from the same folder and main library that were
  // packed, so it does not depend on what the program printed.
  const uint64_t stream = record_stream_size(collect_files(app(), "main.dll"));
  // The second file holds a payload made from the same folder, yet its expected length is 0: with
  // --from-payload the packer has only the compressed bytes and does not unpack them to count.
  for (const auto& c : {std::make_pair(exe, stream), std::make_pair(linked, uint64_t{0})}) {
    const PeFacts pe = read_pe(c.first);
    const PeFacts::Section* info = pe.section(".payinfo");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(read_file(c.first).substr(info->raw_offset + attached_stream_size_offset, 8),
              test::u64le(c.second))
        << c.first;
  }
}

// Only the payload's head is checked: what follows is attached as it is.
TEST_F(PackedExecutableTest, FromPayloadAttachesTheBytesUnchanged) {
  ASSERT_EQ(pack({"--payload-only", app(), "--main", "main.dll", "-o", dir_ / "real.bin"}).exit_code,
            0);
  // A real head followed by noise. The packer has to accept it by the head alone; if it tried to
  // unpack the rest, this run would fail.
  const std::string payload =
      read_file(dir_ / "real.bin").substr(0, payload_head_size) + test::noise(10001, 5);
  write_file(dir_ / "given.bin", payload);
  const fs::path exe = dir_ / "given.exe";
  const test::RunResult r = pack({"--from-payload", dir_ / "given.bin", "-o", exe});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  expect_payload_attached(exe, payload);
  const std::string summary = "veldor-pack: linked the payload '" + (dir_ / "given.bin").string() +
                              "' (" + human_size(payload.size()) + ") into '" + exe.string() +
                              "': " + human_size(fs::file_size(exe)) + "; packed in ";
  // Only the start is compared, up to "packed in "; what the program prints after that is left
  // open.
  EXPECT_EQ(r.err.substr(0, summary.size()), summary) << r.err;
}

TEST_F(PackedExecutableTest, PackingTwiceGivesIdenticalBytes) {
  std::vector<std::string> images;
  // The folders differ but the file name is the same on purpose: without --name the manifest's
  // name is derived from the output's file name, so two different names would give different
  // bytes.
  for (const char* out : {"first/app.exe", "second/app.exe"}) {
    fs::create_directories((dir_ / out).parent_path());
    const test::RunResult r = pack({app(), "--main", "main.dll", "-o", dir_ / out});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    images.push_back(read_file(dir_ / out));
  }
  EXPECT_EQ(images[0].size(), images[1].size());
  // Compared as a truth value, so a difference is reported in one sentence and not as two whole
  // executables. The sizes above give a first hint.
  EXPECT_TRUE(images[0] == images[1]) << "the two executables differ";
}

using test::IcoImage;
using test::bitmap_icon_image;
using test::ico_file;
using test::png_icon_image;

TEST_F(PackedExecutableTest, IconAndVersionReadBackWithAnIndependentReader) {
  // Sizes and kinds at the edges of what an icon holds: 0 in the directory
  // for a PNG of 256 pixels or more, a palette, a bitmap with a mask row
  // padded to 32 bits, a bitmap with a V5 header.
  std::string v5_bitmap = bitmap_icon_image(24, 8, 8);
  // Puts 84 zero bytes behind the 40-byte header, which makes the 124 bytes of a V5 header and
  // moves the pixels behind it.
  v5_bitmap.insert(40, std::string(124 - 40, '\0'));
  // The header's size is its first field, little-endian, and both 40 and 124 fit its low byte, so
  // one byte is enough to change it.
  v5_bitmap[0] = 124;
  // The first value is the width byte in the icon's directory and the second the image. A byte
  // cannot hold 256, so 0 stands for it, and for the PNG of 512 pixels as well.
  const std::vector<IcoImage> images = {
      {16, bitmap_icon_image(16, 32, 1)}, {48, png_icon_image(48, 48, 2)},
      {0, png_icon_image(256, 256, 3)},   {0, png_icon_image(512, 512, 4)},
      {20, bitmap_icon_image(20, 4, 5)},  {1, bitmap_icon_image(1, 1, 6)},
      {0, bitmap_icon_image(256, 24, 7)}, {24, v5_bitmap}};
  write_file(dir_ / "app.ico", ico_file(images));
  const fs::path exe = dir_ / "app.exe";
  // A non-BMP character (two UTF-16 units) and one beyond Latin-1.
  const std::string product = "Caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x82\xAC";
  const test::RunResult r =
      pack({app(), "--main", "main.dll", "-o", exe, "--icon", dir_ / "app.ico", "--file-version",
            "1.2.3.4", "--product-version", "65535.0.7.8", "--version-string",
            "ProductName=" + product, "--version-string", "CompanyName=Veldor Ltd",
            "--version-string", "ProductVersion=7.8 beta", "--version-string", "Comments="});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const PeFacts pe = read_pe(exe);

  std::map<int, std::string> icons;
  std::string group;
  for (const PeFacts::Res& res : pe.resources) {
    // Type 3 is a single icon image and type 14 the group that lists them. Images are kept by id,
    // as the loop below expects ids from 1 in the order of the .ico file.
    if (res.type == 3) icons[res.id] = res.data;
    if (res.type == 14 && res.id == 1) group = res.data;
  }
  // Also protects the loop below, where operator[] would add an empty entry for an id that is
  // missing.
  ASSERT_EQ(icons.size(), images.size());
  for (size_t i = 0; i < images.size(); ++i) EXPECT_EQ(icons[int(i) + 1], images[i].bytes) << i;
  // The group: the file's directory with resource ids for file offsets.
  const std::string ico = ico_file(images);
  // Both directories have a 6-byte header, but a group entry takes 14 bytes and a file entry 16,
  // as a 2-byte id stands in place of the 4-byte file offset. Eight images make 6 + 14 * 8 = 118
  // bytes.
  ASSERT_EQ(group.size(), 6 + 14 * images.size());
  EXPECT_EQ(group.substr(0, 6), ico.substr(0, 6));
  for (size_t i = 0; i < images.size(); ++i) {
    // The first 12 bytes of an entry, from the width to the image's length, are the same in both;
    // only the steps of 14 and 16 differ.
    EXPECT_EQ(group.substr(6 + 14 * i, 12), ico.substr(6 + 16 * i, 12)) << i;
    // The id is little-endian, so image 0 ends in 01 00. The fixed zero for the high byte is right
    // for ids below 256.
    EXPECT_EQ(group.substr(6 + 14 * i + 12, 2), std::string(1, char(i + 1)) + '\0') << i;
  }

  ASSERT_EQ(pe.version_fixed.size(), 5u);
  // Two parts of a version share a 32-bit value, the first in the high half: 1.2 gives 0x00010002
  // and 3.4 gives 0x00030004. The product's 65535.0 uses the largest part there is and gives
  // 0xFFFF0000.
  EXPECT_EQ(pe.version_fixed[0], 0x00010002u);
  EXPECT_EQ(pe.version_fixed[1], 0x00030004u);
  EXPECT_EQ(pe.version_fixed[2], 0xFFFF0000u);
  EXPECT_EQ(pe.version_fixed[3], 0x00070008u);
  EXPECT_EQ(pe.version_fixed[4], 1u) << "an application";
  // The table's name is the language 0x0409 and the code page 0x04B0 as hex digits, the same pair
  // as in the translation below. The maps are compared whole, so a string nobody asked for fails
  // the test, and "Comments=" must be stored as an empty text, not left out.
  const std::map<std::string, std::string> strings = {
      {"040904B0/ProductName", product},
      {"040904B0/CompanyName", "Veldor Ltd"},
      {"040904B0/ProductVersion", "7.8 beta"},  // given as text: kept
      {"040904B0/Comments", ""},
      {"040904B0/FileVersion", "1.2.3.4"},  // only a number was given
  };
  EXPECT_EQ(pe.version_strings, strings);
  EXPECT_EQ(pe.translation, "0x0409 0x04b0") << "Explorer shows no strings without it";
  EXPECT_EQ(pe.header.at("checksum"), pe.computed_checksum);
}

// Explorer's file properties show the product version: a file version
// given alone stands for it, as a number and as text.
TEST_F(PackedExecutableTest, FileVersionAloneIsTheProductVersionToo) {
  const fs::path exe = dir_ / "app.exe";
  const test::RunResult r =
      pack({app(), "--main", "main.dll", "-o", exe, "--file-version", "1.2.3.4"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const PeFacts pe = read_pe(exe);
  ASSERT_EQ(pe.version_fixed.size(), 5u);
  EXPECT_EQ(pe.version_fixed[0], 0x00010002u);
  EXPECT_EQ(pe.version_fixed[1], 0x00030004u);
  // The product version was not given, so these two must repeat the file version above.
  EXPECT_EQ(pe.version_fixed[2], 0x00010002u);
  EXPECT_EQ(pe.version_fixed[3], 0x00030004u);
  const std::map<std::string, std::string> strings = {
      {"040904B0/FileVersion", "1.2.3.4"}, {"040904B0/ProductVersion", "1.2.3.4"}};
  EXPECT_EQ(pe.version_strings, strings);
}

TEST_F(PackedExecutableTest, ExecutionLevelAndWindowedMarkTheImage) {
  // Subsystem 3 is a console program and 2 one with windows. The cases combine both options, as
  // neither may change what the other sets.
  const struct {
    std::vector<std::string> extra;
    std::string level;
    std::string subsystem;
  } cases[] = {
      {{}, "requireAdministrator", "3"},
      {{"--execution-level", "asInvoker"}, "asInvoker", "3"},
      {{"--execution-level", "highestAvailable", "--windowed"}, "highestAvailable", "2"},
      {{"--windowed"}, "requireAdministrator", "2"},
  };
  for (const auto& c : cases) {
    const fs::path exe = dir_ / "app.exe";
    std::vector<std::string> args = {app(), "--main", "main.dll", "-o", exe};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const test::RunResult r = pack(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const PeFacts pe = read_pe(exe);
    EXPECT_EQ(pe.header.at("subsystem"), c.subsystem) << c.level;
    // With no icon and no version given, the manifest is the only resource, so index 0 below must
    // be it.
    ASSERT_EQ(pe.resources.size(), 1u);
    EXPECT_NE(pe.resources[0].data.find("<requestedExecutionLevel level=\"" + c.level + "\""),
              std::string::npos)
        << pe.resources[0].data;
    EXPECT_EQ(pe.header.at("checksum"), pe.computed_checksum);
  }
}

TEST_F(PackedExecutableTest, UnusableIconIsOneErrorAndNothingIsWritten) {
  // Two images, so that cutting off the last byte harms only the second one, while the directory
  // and the first image stay whole.
  const std::string good =
      ico_file({{16, png_icon_image(16, 16, 1)}, {32, bitmap_icon_image(32, 32, 2)}});
  // An image with the bytes at `at` replaced, in an .ico that says 32x32.
  const auto changed = [](std::string image, size_t at, const std::string& bytes) {
    // Replaces as many bytes as it is given, so the image keeps its length and the directory still
    // fits it.
    image.replace(at, bytes.size(), bytes);
    return ico_file({{32, image}});
  };
  const std::string png = png_icon_image(32, 32, 3);
  const std::string bitmap = bitmap_icon_image(32, 32, 4);
  // Keeps 100 bytes, but the next line makes its header claim 124, so the header itself runs past
  // the image's end.
  std::string v5_bitmap_cut = bitmap.substr(0, 100);
  v5_bitmap_cut[0] = 124;
  const struct {
    const char* label;
    // In a PNG the low byte of the first chunk's length is at 11 (it must be 13) and its type at
    // 12; 23 bytes end one short of the height's last byte. In a bitmap the height is at 8, the
    // planes at 12 and the bits per pixel at 14. The height covers colours and mask, so 32 pixels
    // need 64; C0 FF FF FF is -64.
    std::string ico;
    // The byte counts include a mask of one bit a pixel, its rows padded to 4 bytes. A 32x32
    // bitmap at 32 bits takes 40 + 4096 + 32 * 4 = 4264. A 16x16 one at 8 bits takes 40 + 1024 for
    // the palette + 256 + 16 * 4 = 1384. Each of these two cases gives one byte less.
    std::string message;
  } cases[] = {
      {"bitmap_file", "BM" + test::noise(200, 1), "is not an .ico file"},
      {"cursor_file", std::string("\0\0\2\0\1\0", 6) + good.substr(6), "is not an .ico file"},
      {"no_images", std::string("\0\0\1\0\0\0", 6), "is not an .ico file"},
      {"directory_cut", good.substr(0, 20), "is cut short"},
      {"image_cut", good.substr(0, good.size() - 1), "is cut short"},
      {"image_unknown", ico_file({{16, png_icon_image(16, 16, 1)}, {16, "GIF89a" + test::noise(100, 2)}}),
       "image 2 is neither a PNG nor a bitmap"},
      {"png_signature_and_zeros", ico_file({{32, png.substr(0, 8) + std::string(100000, '\0')}}),
       "image 1 is a PNG that does not start with its IHDR header"},
      {"png_cut_in_its_header", ico_file({{32, png.substr(0, 23)}}),
       "image 1 is a PNG that does not start with its IHDR header"},
      {"png_chunk_length", changed(png, 11, "\x0E"), "image 1 is a PNG that does not start with its IHDR header"},
      {"png_first_chunk_other", changed(png, 12, "IDAT"), "image 1 is a PNG that does not start with its IHDR header"},
      {"png_wider", ico_file({{32, png_icon_image(48, 32, 5)}}),
       "image 1 is a PNG of 48x32 pixels, but the icon's directory says 32x32"},
      {"png_lower", ico_file({{16, png_icon_image(16, 16, 5)}, {32, png_icon_image(32, 31, 6)}}),
       "image 2 is a PNG of 32x31 pixels, but the icon's directory says 32x32"},
      {"png_under_256_for_0", ico_file({{0, png_icon_image(255, 256, 7)}}),
       "image 1 is a PNG of 255x256 pixels, but the icon's directory says 256x256 (0 in the "
       "directory: 256 or more)"},
      {"png_beyond_its_format", ico_file({{0, png_icon_image(256, 0x80000000, 7)}}),
       "image 1 is a PNG of 256x2147483648 pixels, but the icon's directory says 256x256 (0 in "
       "the directory: 256 or more)"},
      {"bitmap_narrower", ico_file({{32, bitmap_icon_image(24, 32, 8)}}),
       "image 1 is a bitmap 24 pixels wide, but the icon's directory says 32"},
      {"bitmap_for_0_not_256", ico_file({{0, bitmap_icon_image(128, 32, 8)}}),
       "image 1 is a bitmap 128 pixels wide, but the icon's directory says 256"},
      {"bitmap_without_mask_height", changed(bitmap, 8, "\x20"),
       "image 1 is a bitmap 32 pixels high; for the icon's directory's height 32 it must be 64 "
       "(colours, then mask)"},
      {"bitmap_top_down", changed(bitmap, 8, "\xC0\xFF\xFF\xFF"),
       "image 1 is a bitmap -64 pixels high; for the icon's directory's height 32 it must be 64 "
       "(colours, then mask)"},
      {"bitmap_two_planes", changed(bitmap, 12, "\x02"), "image 1 is a bitmap of 2 planes, not 1"},
      {"bitmap_7_bits", changed(bitmap, 14, "\x07"),
       "image 1 is a bitmap of 7 bits per pixel, not 1, 4, 8, 16, 24 or 32"},
      {"bitmap_one_byte_short", ico_file({{32, bitmap.substr(0, bitmap.size() - 1)}}),
       "image 1 is cut short: a 32x32 bitmap of 32 bits per pixel takes 4264 bytes with its "
       "palette and mask, the image has 4263"},
      {"bitmap_palette_short",
       ico_file({{16, bitmap_icon_image(16, 8, 9).substr(0, 40 + 1024 + 319)}}),
       "image 1 is cut short: a 16x16 bitmap of 8 bits per pixel takes 1384 bytes with its "
       "palette and mask, the image has 1383"},
      {"bitmap_v5_header_cut", ico_file({{32, v5_bitmap_cut}}),
       "image 1 is cut short: its bitmap header takes 124 bytes, the image has 100"},
  };
  for (const auto& c : cases) {
    // A folder of its own for each case, so the listing at the end shows what this run left there
    // and nothing else.
    TempDir out;
    write_file(out / "app.ico", c.ico);
    const test::RunResult r =
        pack({app(), "--main", "main.dll", "-o", out / "app.exe", "--icon", out / "app.ico"});
    EXPECT_EQ(r.exit_code, 1) << c.label;
    // The complete error output is compared, so a second message or a warning fails the test.
    EXPECT_EQ(r.err, "veldor-pack: error: --icon '" + (out / "app.ico").string() + "' " +
                         c.message + "\n")
        << c.label;
    EXPECT_EQ(test::list_dir(out.path()), std::vector<std::string>{"app.ico"}) << c.label;
  }
  // For a file that does not exist only its name is looked for, as the rest of the text is not
  // fixed here.
  const test::RunResult missing =
      pack({app(), "--main", "main.dll", "-o", dir_ / "app.exe", "--icon", dir_ / "none.ico"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("none.ico"), std::string::npos) << missing.err;
  EXPECT_FALSE(fs::exists(dir_ / "app.exe"));
}

TEST_F(PackedExecutableTest, ExistingOutputIsReplaced) {
  const fs::path exe = dir_ / "app.exe";
  write_file(exe, "an older build");
  ASSERT_EQ(pack({app(), "--main", "main.dll", "-o", exe}).exit_code, 0);
  // The first two bytes of the old content were "an", so "MZ" proves that the file was replaced.
  EXPECT_EQ(read_file(exe).substr(0, 2), "MZ");
  // Nothing may remain beside the new file, such as a temporary output or a kept copy of the old
  // one.
  EXPECT_EQ(test::list_dir(dir_.path()), (std::vector<std::string>{"app", "app.exe"}));
}

}  // namespace
}  // namespace veldor
