/*
 * Feeds DLL images to main_library_fault and checks that sound ones give nothing and faulty ones
 * give the expected reason. craft_dll builds a small image together with the offsets of its
 * fields, so that a test can patch one field and leave the rest valid. fault_of hands the bytes to
 * the check through CheckedImage. A table of single faults is followed by tests on compiled DLLs,
 * on truncated copies and on images with one damaged byte. The last test goes through
 * check_main_library instead, with real files on disk.
 */
#include "pe_image.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "error.h"
#include "test_support.h"

namespace veldor {
namespace {

using test::CraftedDll;
using test::TestDll;
using test::craft_dll;
using test::CheckedImage;
using test::put_le16;
using test::put_le32;

std::optional<std::string> fault_of(const std::string& bytes) {
  return main_library_fault(CheckedImage(bytes));
}

// In the third list, run_codf has the length of run_code and differs in its last letter, and
// run_cod is a prefix of it. A comparison that stopped early would take one of them for the entry.
TEST(MainLibraryTest, CraftedDllsExportingRunCodePass) {
  for (const std::vector<std::string>& exports :
       std::vector<std::vector<std::string>>{{"run_code"},
                                             {"alpha", "run_code", "zeta"},
                                             {"run_codf", "run_cod", "run_code"}}) {
    EXPECT_EQ(fault_of(craft_dll(exports).bytes), std::nullopt) << exports.size();
  }
}

// One row of the fault table: a change applied to a valid DLL and a part of the reason it must
// lead to. The label ends up in the test's name, so it has to be unique and made of letters,
// digits and underscores.
struct Mutation {
  const char* label;
  std::function<void(CraftedDll&)> change;
  std::string reason_part;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Mutation's namespace.
// Without it, a failure would print the struct's raw bytes.
void PrintTo(const Mutation& m, std::ostream* os) { *os << m.label; }

class MainLibraryFaultTest : public testing::TestWithParam<Mutation> {};

TEST_P(MainLibraryFaultTest, GivesTheReason) {
  // Each row starts from its own fresh DLL, so changes never add up. run_code is the second export
  // here, index 1, and some rows count on that: its 2-byte ordinal is at first_ordinal + 2 and its
  // 4-byte address at first_function + 4.
  CraftedDll dll = craft_dll({"alpha", "run_code"});
  GetParam().change(dll);
  const std::optional<std::string> fault = fault_of(dll.bytes);
  // Stops here when the DLL was accepted, since the next line dereferences the fault.
  ASSERT_TRUE(fault) << "accepted";
  EXPECT_NE(fault->find(GetParam().reason_part), std::string::npos) << *fault;
}

// Numbers added to an offset select a field of the PE structure there. In a section header, 16 is
// the size of the file data and 20 its file offset. In the export directory, 24 is the number of
// names, and 28, 32 and 36 are the RVAs of the address, name and ordinal tables. The optional
// header sizes sit on the limits: 100 ends before the 112 bytes of fixed fields, while 112 holds
// those but no data directory. Values such as 0xFFFFFFF0 would wrap round if an offset and a
// length were added in 32 bits.
const Mutation mutations[] = {
    {"empty", [](CraftedDll& d) { d.bytes.clear(); }, "does not start with an MZ header"},
    {"text", [](CraftedDll& d) { d.bytes = "just some text, long enough to pass 64 bytes of header size"; },
     "does not start with an MZ header"},
    {"no_mz", [](CraftedDll& d) { d.bytes[0] = 'Z'; }, "does not start with an MZ header"},
    {"pe_offset_past_end", [](CraftedDll& d) { put_le32(d.bytes, d.e_lfanew, 0xFFFFFFF0); },
     "malformed PE file: the PE header offset 0xFFFFFFF0 points past the end"},
    {"pe_offset_near_end",
     [](CraftedDll& d) { put_le32(d.bytes, d.e_lfanew, static_cast<uint32_t>(d.bytes.size() - 10)); },
     "points past the end of the file"},
    {"no_pe_signature", [](CraftedDll& d) { d.bytes[d.pe + 1] = 'X'; }, "no PE signature at offset 0x00000040"},
    {"x86", [](CraftedDll& d) { put_le16(d.bytes, d.machine, 0x014C); }, "is built for x86 (machine 0x014C), not x86-64"},
    {"arm64", [](CraftedDll& d) { put_le16(d.bytes, d.machine, 0xAA64); }, "ARM64"},
    {"unknown_machine", [](CraftedDll& d) { put_le16(d.bytes, d.machine, 0x1234); }, "machine 0x1234, not x86-64"},
    {"program", [](CraftedDll& d) { put_le16(d.bytes, d.characteristics, 0x0022); }, "is a program, not a DLL"},
    {"pe32", [](CraftedDll& d) { put_le16(d.bytes, d.magic, 0x10B); }, "32-bit (PE32) image"},
    {"unknown_magic", [](CraftedDll& d) { put_le16(d.bytes, d.magic, 0x0107); }, "unknown optional header magic 0x0107"},
    {"no_optional_header", [](CraftedDll& d) { put_le16(d.bytes, d.optional_size, 0); }, "there is no optional header"},
    {"short_optional_header", [](CraftedDll& d) { put_le16(d.bytes, d.optional_size, 100); }, "too short for PE32+"},
    {"optional_header_without_directories", [](CraftedDll& d) { put_le16(d.bytes, d.optional_size, 112); },
     "too short for the data directories"},
    {"no_data_directories", [](CraftedDll& d) { put_le32(d.bytes, d.directory_count, 0); }, "has no export table"},
    {"no_export_table", [](CraftedDll& d) { put_le32(d.bytes, d.export_entry, 0); }, "has no export table"},
    {"export_table_unmapped", [](CraftedDll& d) { put_le32(d.bytes, d.export_entry, 0x9000); },
     "the export directory (RVA 0x00009000) is outside the file's data"},
    {"export_table_cut_by_section_end",
     [](CraftedDll& d) { put_le32(d.bytes, d.export_entry, d.section_rva + static_cast<uint32_t>(d.section_raw_size) - 20); },
     "the export directory"},
    {"export_table_rva_wraps", [](CraftedDll& d) { put_le32(d.bytes, d.export_entry, 0xFFFFFFF0); },
     "the export directory"},
    {"many_sections", [](CraftedDll& d) { put_le16(d.bytes, d.section_count, 0xFFFF); },
     "the section table lies past the end of the file"},
    {"section_data_past_end", [](CraftedDll& d) { put_le32(d.bytes, d.section + 20, 0x7FFFFF00); },
     "section 1's data lies past the end of the file"},
    {"section_huge", [](CraftedDll& d) { put_le32(d.bytes, d.section + 16, 0xFFFFFFFF); },
     "section 1's data lies past the end of the file"},
    {"truncated_section", [](CraftedDll& d) { d.bytes.resize(d.bytes.size() - 1); }, "(is it truncated?)"},
    {"no_names", [](CraftedDll& d) { put_le32(d.bytes, d.export_directory + 24, 0); }, "it exports no names"},
    {"name_count_huge", [](CraftedDll& d) { put_le32(d.bytes, d.export_directory + 24, 0x40000000); },
     "the export name table"},
    {"name_table_unmapped", [](CraftedDll& d) { put_le32(d.bytes, d.export_directory + 32, 0x00FFFFFF); },
     "the export name table (RVA 0x00FFFFFF) is outside"},
    {"name_unmapped", [](CraftedDll& d) { put_le32(d.bytes, d.first_name_rva, 0x70000000); },
     "an export name (RVA 0x70000000) is outside the file's data"},
    {"name_without_end",
     [](CraftedDll& d) {
       // The last byte of the section, and not zero: the name runs off it.
       const uint32_t last = d.section_rva + static_cast<uint32_t>(d.section_raw_size) - 1;
       // The index counts from export_directory while the RVA above counts from section_rva, so
       // both mean the same byte only as long as the export directory opens the section.
       d.bytes[d.export_directory + d.section_raw_size - 1] = 'x';
       put_le32(d.bytes, d.first_name_rva, last);
     },
     "an export name runs past its section"},
    {"ordinal_beyond_functions", [](CraftedDll& d) { put_le16(d.bytes, d.first_ordinal + 2, 7); },
     "run_code's ordinal 7 is beyond the 2 exported functions"},
    {"ordinal_table_unmapped", [](CraftedDll& d) { put_le32(d.bytes, d.export_directory + 36, 0x00800000); },
     "the export ordinal table"},
    {"function_table_unmapped", [](CraftedDll& d) { put_le32(d.bytes, d.export_directory + 28, 0x00800000); },
     "the export address table"},
    {"function_address_zero", [](CraftedDll& d) { put_le32(d.bytes, d.first_function + 4, 0); },
     "run_code's address is zero"},
};

// The last argument names each instance by its label, giving
// Table/MainLibraryFaultTest.GivesTheReason/x86 rather than a bare index that would shift when a
// row is inserted.
INSTANTIATE_TEST_SUITE_P(Table, MainLibraryFaultTest, testing::ValuesIn(mutations),
                         [](const auto& info) { return std::string(info.param.label); });

// The whole reason is compared, not a part of it. The cases cover the singular and the plural, the
// cut after five names, and a line break in a name, which must come out escaped so that the
// message stays on one line.
TEST(MainLibraryTest, NamesWhatADllExportsInstead) {
  const struct {
    std::vector<std::string> exports;
    std::string reason;
  } cases[] = {
      {{"something_else"}, "does not export run_code; it exports 1 name: something_else"},
      // Names are compared exactly, as GetProcAddress does.
      {{"Run_Code", "run_code_", "run_cod"},
       "does not export run_code; it exports 3 names: Run_Code, run_code_, run_cod"},
      {{"a", "b", "c", "d", "e", "f", "g"},
       "does not export run_code; it exports 7 names: a, b, c, d, e, ..."},
      {{"bad\nname"}, "does not export run_code; it exports 1 name: bad<U+000A>name"},
  };
  for (const auto& c : cases) {
    // An accepted DLL fails here too, because an empty optional never equals a string.
    EXPECT_EQ(fault_of(craft_dll(c.exports).bytes), c.reason);
  }
}

// These images come from files rather than from craft_dll, so the check is not tested against that
// builder's layout alone.
TEST(MainLibraryTest, CompiledDlls) {
  EXPECT_EQ(fault_of(test::read_file(test::test_dll(TestDll::run_code))), std::nullopt);
  EXPECT_EQ(fault_of(test::read_file(test::test_dll(TestDll::with_runtime))), std::nullopt);
  EXPECT_EQ(fault_of(test::read_file(test::test_dll(TestDll::other_export))),
            "does not export run_code; it exports 1 name: something_else");
}

// Every cut a download or copy could make is refused, never read past.
TEST(MainLibraryTest, EveryTruncationIsRefused) {
  const std::string images[] = {craft_dll({"run_code"}).bytes,
                                test::read_file(test::test_dll(TestDll::run_code))};
  for (const std::string& image : images) {
    // The full image must pass first. Otherwise the refusals below could come from some other
    // fault and would prove nothing about the cut.
    ASSERT_EQ(fault_of(image), std::nullopt);
    // Runs from the empty file to one byte short of the whole. Losing just the last byte is
    // noticed because a section's data reaches the end of the file, so a test image with extra
    // bytes after its last section would break this test.
    for (size_t length = 0; length < image.size(); ++length) {
      EXPECT_NE(fault_of(image.substr(0, length)), std::nullopt) << length << " of " << image.size();
    }
  }
}

// Any byte of the headers and export tables may be damaged: the parser
// gives an answer, and CheckedImage reports any read outside the image.
TEST(MainLibraryTest, DamagedBytesNeverLeadOutsideTheImage) {
  const CraftedDll dll = craft_dll({"alpha", "run_code"});
  size_t refused = 0;
  for (size_t at = 0; at < dll.bytes.size(); ++at) {
    // Zero, the largest positive signed byte and all bits set push sizes, counts and offsets to
    // their extremes. Where the byte already has that value the image is unchanged and passes, so
    // not every round can be a refusal.
    for (const unsigned char value : {0x00, 0x7F, 0xFF}) {
      // Copies the sound image each time, so that exactly one byte is damaged at once.
      std::string damaged = dll.bytes;
      damaged[at] = static_cast<char>(value);
      if (fault_of(damaged)) ++refused;
    }
  }
  // The checks are not vacuous: damage to the fields they read is refused.
  EXPECT_GT(refused, 100u);
}

// The path on disk and the name to show differ on purpose: the message must carry the second, with
// its backslash as given.
TEST(MainLibraryTest, CheckNamesTheFileAsGiven) {
  test::TempDir dir;
  test::write_file(dir / "notes.txt", "not a library");
  try {
    check_main_library(dir / "notes.txt", "docs\\notes.txt");
    // FAIL returns from the test and throws nothing, so it cannot end up in the handler below.
    FAIL() << "accepted";
  } catch (const PackError& e) {
    EXPECT_EQ(std::string(e.what()),
              "--main 'docs\\notes.txt' is not a Windows DLL: it does not start with an MZ header");
  }
  EXPECT_NO_THROW(check_main_library(test::test_dll(TestDll::run_code), "main.dll"));
}

}  // namespace
}  // namespace veldor
