/*
 * Checks the import reader, the DLL name lookups and the import warnings against PE images crafted
 * in memory, DLLs built by the mingw-w64 compiler and the packer program itself. craft_image lays
 * out a valid image and records where its fields are, so that the damage tests can alter a field
 * in place. read_imports parses the bytes through CheckedImage, while the warning tests write
 * images to a TempDir, list them with collect_files and compare whole warning texts. The list
 * tests run the Perl script and compare its output with expected names and with windows_dlls.inc.
 * The last test runs the packer and compares its messages and output files.
 */
#include "imports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "file_list.h"
#include "system.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace veldor {
namespace {

using test::TempDir;
using test::CheckedImage;
using test::put_le16;
using test::put_le32;
using test::read_file;
using test::write_file;

// How the delay-import descriptors give their names: as RVAs with attribute
// bit 0 set (what linkers write now), as addresses with it clear (the old
// form, 32-bit only here), or as RVAs with it clear.
enum class DelayForm { rva, address, unflagged_rva };

// What craft_image is asked to build. The tables below fill it by position, so the order of the
// fields is part of how it is used; a new field belongs at the end, with a default.
struct Image {
  std::vector<std::string> loaded;
  std::vector<std::string> delayed;
  // Decides only the DLL flag in the COFF characteristics; the layout is the same for both.
  bool program = false;
  bool pe32 = false;
  uint16_t subsystem = 3;  // console; 1 is a kernel driver
  DelayForm delay_form = DelayForm::rva;
};

// A PE image built byte by byte: the headers, then one section holding the
// import descriptors, the delay-import descriptors, an empty address table
// and the names. The offsets locate the fields that tests alter.
struct CraftedImage {
  std::string bytes;
  // Both the DOS header's field at 0x3C and the other header offsets derive from this value, so
  // the signature begins right after the 64-byte DOS header.
  size_t pe = 0x40;
  size_t optional;
  size_t optional_size;     // the COFF header's field
  size_t directory_count;
  size_t import_entry;      // data directory 1
  size_t delay_entry;       // data directory 13
  size_t section;           // the section header
  size_t first_import;      // in the file
  size_t first_delay;
  size_t first_name;
  uint32_t section_rva = 0x1000;
  // A multiple of 0x200. As the section starts at section_rva and ends the file, section_rva +
  // section_raw_size is the first RVA past the mapped data, which the damage cases use to place
  // things at the very edge.
  size_t section_raw_size;
};

// Builds the section first, because the headers need its final size, then fills the headers and
// appends the section. For loaded a.dll and b.dll and delayed c.dll the section holds import
// descriptors at 0, delay descriptors at 60, the address table at 124 and names from 140, so the
// RVA of "a.dll" is 0x1000 + 140 = 0x108C.
CraftedImage craft_image(const Image& wanted) {
  CraftedImage c;
  const size_t headers = 0x200;
  const uint32_t rva = c.section_rva;
  const uint32_t image_base = 0x10000000;
  const uint16_t optional_size = wanted.pe32 ? 224 : 240;
  // Offset of the data directories in the optional header. The 64-bit form has them 16 bytes later
  // because its four stack and heap sizes take 8 bytes each instead of 4.
  const size_t directories = wanted.pe32 ? 96 : 112;
  c.optional = c.pe + 24;
  c.optional_size = c.pe + 4 + 16;
  c.directory_count = c.optional + directories - 4;
  c.import_entry = c.optional + directories + 8 * 1;
  c.delay_entry = c.optional + directories + 8 * 13;
  c.section = c.optional + optional_size;

  // The extra descriptor in each table stays all zero and ends it: two imported DLLs take 20 * 3 =
  // 60 bytes, one delayed DLL 32 * 2 = 64.
  const size_t delays = 20 * (wanted.loaded.size() + 1);
  const size_t thunks = delays + 32 * (wanted.delayed.size() + 1);
  const size_t names = thunks + 16;
  // Starts at the size of everything before the names, zero-filled, so the terminating descriptors
  // and the empty address table need no writing. Names are only appended, which keeps the offsets
  // computed above valid.
  std::string section(names, '\0');
  const auto add_name = [&](const std::string& name) {
    // The RVA has to be taken before the append, while the section's size is still the offset
    // where the name will start.
    const uint32_t at = static_cast<uint32_t>(rva + section.size());
    section += name + '\0';
    return at;
  };
  for (size_t i = 0; i < wanted.loaded.size(); ++i) {
    const size_t d = 20 * i;
    // The lookup table and the address table (d + 16) share one zero entry: the DLL is imported
    // without any function. The address field must still be nonzero, because a descriptor without
    // it ends the table.
    put_le32(section, d, static_cast<uint32_t>(rva + thunks));
    put_le32(section, d + 12, add_name(wanted.loaded[i]));
    put_le32(section, d + 16, static_cast<uint32_t>(rva + thunks));
  }
  for (size_t i = 0; i < wanted.delayed.size(); ++i) {
    const size_t d = delays + 32 * i;
    const uint32_t name = add_name(wanted.delayed[i]);
    put_le32(section, d, wanted.delay_form == DelayForm::rva ? 1 : 0);
    // The old form stores the address at the preferred base. With one loaded a.dll and one delayed
    // b.dll the name is at RVA 0x107E, so the field holds 0x1000107E, and a reader has to subtract
    // the image base again.
    put_le32(section, d + 4, wanted.delay_form == DelayForm::address ? image_base + name : name);
    // The module handle's slot is the second 8 bytes of the 16-byte zero area, apart from the
    // empty address table in the first 8.
    put_le32(section, d + 8, static_cast<uint32_t>(rva + thunks + 8));
    put_le32(section, d + 12, static_cast<uint32_t>(rva + thunks));
    put_le32(section, d + 16, static_cast<uint32_t>(rva + thunks));
  }
  c.first_import = headers;
  c.first_delay = headers + delays;
  c.first_name = headers + names;
  // Rounds up to the file alignment of 0x200 written below: 158 bytes of tables and names become
  // 512. The zero padding also means that the last byte of the file belongs to no name.
  c.section_raw_size = (section.size() + 0x1FF) / 0x200 * 0x200;
  section.resize(c.section_raw_size, '\0');

  std::string& b = c.bytes;
  b.assign(headers, '\0');
  b[0] = 'M';
  b[1] = 'Z';
  put_le32(b, 0x3C, static_cast<uint32_t>(c.pe));
  // The explicit length keeps both zero bytes. Without it the string would end after "PE", and
  // replacing four bytes by two would shift all that follows.
  b.replace(c.pe, 4, std::string("PE\0\0", 4));
  put_le16(b, c.pe + 4, wanted.pe32 ? 0x014C : 0x8664);
  put_le16(b, c.pe + 6, 1);
  put_le16(b, c.optional_size, optional_size);
  // The two values differ in 0x2000, the flag that marks an image as a DLL.
  put_le16(b, c.pe + 22, wanted.program ? 0x0022 : 0x2022);
  put_le16(b, c.optional, wanted.pe32 ? 0x10B : 0x20B);
  // The base is a 4-byte field at 28 in the 32-bit form and an 8-byte field at 24 in the 64-bit
  // one, whose upper half stays zero here. Both end at 32, so the fields from there up to the
  // subsystem share their offsets.
  if (wanted.pe32) {
    put_le32(b, c.optional + 28, image_base);
  } else {
    put_le32(b, c.optional + 24, image_base);
  }
  put_le32(b, c.optional + 32, 0x1000);
  put_le32(b, c.optional + 36, 0x200);
  // The size of the loaded image, in whole pages of 0x1000: a section of 512 bytes takes one page
  // after the headers' page, which gives 0x2000.
  put_le32(b, c.optional + 56,
           static_cast<uint32_t>(rva + (c.section_raw_size + 0xFFF) / 0x1000 * 0x1000));
  put_le32(b, c.optional + 60, static_cast<uint32_t>(headers));
  put_le16(b, c.optional + 68, wanted.subsystem);
  put_le32(b, c.directory_count, 16);
  // With no names the directory entry stays zero, which means that the image has no such table, as
  // opposed to a table holding only its terminator.
  if (!wanted.loaded.empty()) {
    put_le32(b, c.import_entry, rva);
    put_le32(b, c.import_entry + 4, static_cast<uint32_t>(delays));
  }
  if (!wanted.delayed.empty()) {
    put_le32(b, c.delay_entry, static_cast<uint32_t>(rva + delays));
    put_le32(b, c.delay_entry + 4, static_cast<uint32_t>(thunks - delays));
  }
  b.replace(c.section, 6, ".idata");
  put_le32(b, c.section + 8, static_cast<uint32_t>(c.section_raw_size));
  put_le32(b, c.section + 12, rva);
  put_le32(b, c.section + 16, static_cast<uint32_t>(c.section_raw_size));
  put_le32(b, c.section + 20, static_cast<uint32_t>(headers));
  put_le32(b, c.section + 36, 0xC0000040);  // initialized, readable, writable data
  // Lands at file offset 0x200, the raw data pointer just written, because the headers were given
  // exactly that length.
  b += section;
  return c;
}

// A 64-bit console-subsystem DLL with RVA-form delay imports, all by the defaults of Image.
std::string dll(std::vector<std::string> loaded, std::vector<std::string> delayed = {}) {
  return craft_image({std::move(loaded), std::move(delayed)}).bytes;
}

std::string program(std::vector<std::string> loaded) {
  Image wanted{std::move(loaded), {}};
  wanted.program = true;
  return craft_image(wanted).bytes;
}

// Each crafted or compiled image is parsed through CheckedImage, so the name comparisons double as
// a check on the reader's bounds.
ImportedDlls read_imports(const std::string& bytes) { return imported_dlls(CheckedImage(bytes)); }

using Names = std::vector<std::string>;

struct ReadCase {
  const char* label;
  Image image;
  Names loaded;
  Names delayed;
};

// GoogleTest calls this when it reports a parameter; without it a failure would print the struct's
// raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.label; }

class ImportTableTest : public testing::TestWithParam<ReadCase> {};

TEST_P(ImportTableTest, GivesTheNamesInTableOrder) {
  // Both lists are compared in full and in order, so a name put in the wrong list or read twice
  // fails as well.
  const ImportedDlls dlls = read_imports(craft_image(GetParam().image).bytes);
  EXPECT_EQ(dlls.loaded, GetParam().loaded);
  EXPECT_EQ(dlls.delayed, GetParam().delayed);
}

Image pe32_program(Names loaded, Names delayed, DelayForm form) {
  Image wanted{std::move(loaded), std::move(delayed)};
  wanted.program = true;
  wanted.pe32 = true;
  wanted.delay_form = form;
  return wanted;
}

Image driver(Names loaded) {
  Image wanted{std::move(loaded), {}};
  wanted.subsystem = 1;
  return wanted;
}

// Distinct names, so that a comparison of thousands of them also notices a skipped or repeated
// descriptor.
Names numbered(size_t count) {
  Names names;
  for (size_t i = 0; i < count; ++i) names.push_back("d" + std::to_string(i) + ".dll");
  return names;
}

// Several cases sit on either side of a limit. A name of 256 + 4 = 260 characters is read, one of
// 261 is not, and it takes the valid "a.dll" before it away too. 4095 imports are read, while 4096
// give no names at all, not the first 4095. The 32-bit cases cover both the address and the RVA
// form of the delay table, and "unflagged_rvas" has the attribute bit clear in a 64-bit image,
// whose name field is still read as an RVA.
const ReadCase read_cases[] = {
    {"none", {}, {}, {}},
    {"loaded", {{"KERNEL32.dll", "libstdc++-6.dll"}, {}}, {"KERNEL32.dll", "libstdc++-6.dll"}, {}},
    {"delayed", {{}, {"helper.dll"}}, {}, {"helper.dll"}},
    {"both", {{"a.dll", "b.dll"}, {"c.dll", "a.dll"}}, {"a.dll", "b.dll"}, {"c.dll", "a.dll"}},
    {"pe32_program_old_delay_form", pe32_program({"a.dll"}, {"b.dll"}, DelayForm::address),
     {"a.dll"}, {"b.dll"}},
    {"pe32_program_rva_delay_form", pe32_program({"a.dll"}, {"b.dll"}, DelayForm::rva),
     {"a.dll"}, {"b.dll"}},
    {"unflagged_rvas", {{}, {"b.dll"}, false, false, 3, DelayForm::unflagged_rva}, {}, {"b.dll"}},
    // The loader takes names up to MAX_PATH; a longer one is garbage.
    {"longest_name", {{std::string(256, 'n') + ".dll"}, {}}, {std::string(256, 'n') + ".dll"}, {}},
    {"name_too_long", {{"a.dll", std::string(257, 'n') + ".dll"}, {}}, {}, {}},
    {"many_imports", {numbered(4095), {}}, numbered(4095), {}},
    {"too_many_imports", {numbered(4096), {}}, {}, {}},
    {"driver", driver({"ntoskrnl.exe", "HAL.dll"}), {}, {}},
};

// The labels become part of the test names, so they must be unique within the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, ImportTableTest, testing::ValuesIn(read_cases),
                         [](const auto& info) { return std::string(info.param.label); });

// One alteration of an intact image. The function gets the whole CraftedImage, because it needs
// the recorded offsets as well as the bytes.
struct Damage {
  const char* label;
  std::function<void(CraftedImage&)> change;
  Names loaded;  // what is still read
  Names delayed;
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.label; }

class DamagedImportTableTest : public testing::TestWithParam<Damage> {};

TEST_P(DamagedImportTableTest, GivesNoNamesOrWhatIsIntact) {
  CraftedImage image = craft_image({{"a.dll", "b.dll"}, {"c.dll"}});
  // Proves that the image is readable before the change; otherwise the many cases that expect no
  // names could pass for the wrong reason.
  ASSERT_EQ(read_imports(image.bytes).loaded, Names({"a.dll", "b.dll"}));
  GetParam().change(image);
  const ImportedDlls dlls = read_imports(image.bytes);
  EXPECT_EQ(dlls.loaded, GetParam().loaded);
  EXPECT_EQ(dlls.delayed, GetParam().delayed);
}

// Two outcomes have to be told apart. A malformed part drops both lists, even when the other table
// is intact: an unmapped delay table also loses a.dll and b.dll. A table that is absent or ends
// early costs only its own names: with two directories, entry 1 (imports) is still there and entry
// 13 (delay imports) is not. For the cut table the start is 0x1000 + 0x200 - 8 = 0x11F8, which
// leaves 8 bytes for a 20-byte descriptor.
const Damage damages[] = {
    {"empty", [](CraftedImage& c) { c.bytes.clear(); }, {}, {}},
    {"text", [](CraftedImage& c) { c.bytes = "This is a text file that only happens to be long enough to be read."; },
     {}, {}},
    {"no_mz", [](CraftedImage& c) { c.bytes[1] = 'X'; }, {}, {}},
    {"dos_program", [](CraftedImage& c) { c.bytes[c.pe] = 'N'; }, {}, {}},
    {"pe_offset_past_end", [](CraftedImage& c) { put_le32(c.bytes, 0x3C, 0xFFFFFFF0); }, {}, {}},
    {"unknown_magic", [](CraftedImage& c) { put_le16(c.bytes, c.optional, 0x0107); }, {}, {}},
    {"no_optional_header", [](CraftedImage& c) { put_le16(c.bytes, c.optional_size, 0); }, {}, {}},
    {"short_optional_header", [](CraftedImage& c) { put_le16(c.bytes, c.optional_size, 100); }, {}, {}},
    // The entries the optional header leaves out are absent, not garbage.
    {"two_directories", [](CraftedImage& c) { put_le32(c.bytes, c.directory_count, 2); }, {"a.dll", "b.dll"}, {}},
    {"one_directory", [](CraftedImage& c) { put_le32(c.bytes, c.directory_count, 1); }, {}, {}},
    {"section_past_end", [](CraftedImage& c) { put_le32(c.bytes, c.section + 20, 0x7FFFFF00); }, {}, {}},
    {"truncated", [](CraftedImage& c) { c.bytes.resize(c.bytes.size() - 1); }, {}, {}},
    {"many_sections", [](CraftedImage& c) { put_le16(c.bytes, c.pe + 6, 0xFFFF); }, {}, {}},
    {"import_table_unmapped", [](CraftedImage& c) { put_le32(c.bytes, c.import_entry, 0x9000); }, {}, {}},
    {"import_table_rva_wraps", [](CraftedImage& c) { put_le32(c.bytes, c.import_entry, 0xFFFFFFF0); }, {}, {}},
    {"import_table_cut_by_section_end",
     [](CraftedImage& c) { put_le32(c.bytes, c.import_entry, c.section_rva + static_cast<uint32_t>(c.section_raw_size) - 8); },
     {}, {}},
    {"delay_table_unmapped", [](CraftedImage& c) { put_le32(c.bytes, c.delay_entry, 0x9000); }, {}, {}},
    {"name_unmapped", [](CraftedImage& c) { put_le32(c.bytes, c.first_import + 20 + 12, 0x70000000); }, {}, {}},
    {"delay_name_unmapped", [](CraftedImage& c) { put_le32(c.bytes, c.first_delay + 4, 0x70000000); }, {}, {}},
    {"name_without_end",
     [](CraftedImage& c) {
       // The file's last byte is the section's last byte, zero until now. Once it is 'x', a name
       // starting there reaches the end of the section without a terminator.
       c.bytes.back() = 'x';
       // Points the first descriptor's name at that byte, RVA 0x1000 + 0x200 - 1 = 0x11FF.
       put_le32(c.bytes, c.first_import + 12, c.section_rva + static_cast<uint32_t>(c.section_raw_size) - 1);
     },
     {}, {}},
    {"empty_name", [](CraftedImage& c) { c.bytes[c.first_name] = '\0'; }, {}, {}},
    // The loader stops at a descriptor without a name or without an address
    // table.
    {"second_descriptor_without_name", [](CraftedImage& c) { put_le32(c.bytes, c.first_import + 20 + 12, 0); },
     {"a.dll"}, {"c.dll"}},
    {"second_descriptor_without_addresses", [](CraftedImage& c) { put_le32(c.bytes, c.first_import + 20 + 16, 0); },
     {"a.dll"}, {"c.dll"}},
    {"no_import_table", [](CraftedImage& c) { put_le32(c.bytes, c.import_entry, 0); }, {}, {"c.dll"}},
    {"driver", [](CraftedImage& c) { put_le16(c.bytes, c.optional + 68, 1); }, {}, {}},
};

INSTANTIATE_TEST_SUITE_P(Table, DamagedImportTableTest, testing::ValuesIn(damages),
                         [](const auto& info) { return std::string(info.param.label); });

// Every cut a download or copy could make gives no names, never a read past
// the end.
TEST(ImportReadingTest, EveryTruncationGivesNoNames) {
  const std::string image = dll({"a.dll", "b.dll"}, {"c.dll"});
  // Stops one short of the full size, since the whole image does give names. Cuts that remove only
  // padding count too: the section header still claims 512 bytes, so even 1023 of the 1024 bytes
  // must give nothing.
  for (size_t length = 0; length < image.size(); ++length) {
    const ImportedDlls dlls = read_imports(image.substr(0, length));
    EXPECT_TRUE(dlls.loaded.empty() && dlls.delayed.empty()) << length << " of " << image.size();
  }
}

// Any byte may be damaged: the reader gives an answer, and CheckedImage
// reports any read outside the image.
TEST(ImportReadingTest, DamagedBytesNeverLeadOutsideTheImage) {
  const std::string image = dll({"a.dll", "b.dll"}, {"c.dll"});
  const ImportedDlls intact = read_imports(image);
  size_t changed = 0;
  for (size_t at = 0; at < image.size(); ++at) {
    // With 1024 offsets this makes 3072 images. Many of them equal the original, because much of
    // the file is zero already, and damage to fields the reader ignores changes nothing; hence a
    // count of changed answers instead of an expectation for each byte.
    for (const unsigned char value : {0x00, 0x7F, 0xFF}) {
      std::string damaged = image;
      damaged[at] = static_cast<char>(value);
      const ImportedDlls dlls = read_imports(damaged);
      if (dlls.loaded != intact.loaded || dlls.delayed != intact.delayed) ++changed;
    }
  }
  // Not vacuous: damage to the fields read changes the answer.
  EXPECT_GT(changed, 50u);
}

// A C++ DLL built by mingw-w64 without -static, the case that started the
// check; compiled once.
const fs::path& cpp_dll() {
  // Static, so that the folder outlives this call and the path returned stays valid for later
  // tests. It is declared before the path because the initializer below builds into it.
  static TempDir dir;
  static const fs::path dll = [] {
    const fs::path source = dir / "app.cc";
    // The code uses std::string and throws, so that the DLL needs both libstdc++ and libgcc. The
    // throw depends on an argument, which keeps the compiler from dropping it.
    write_file(source,
               "#include <stdexcept>\n#include <string>\n"
               "extern \"C\" __declspec(dllexport) int run_code(int argc, void*, const void*) {\n"
               "  std::string s(argc, 'x');\n"
               "  if (argc > 100) throw std::runtime_error(s);\n"
               "  return static_cast<int>(s.size());\n}\n");
    const test::RunResult r = test::run(
        {VELDOR_MINGW_CXX, "-shared", "-s", "-o", dir / "app.dll", source.string()});
    // Throwing leaves the static uninitialized: the calling test fails with the compiler's
    // message, and the next caller tries the build again.
    if (r.exit_code != 0) throw std::runtime_error("cannot build the C++ DLL: " + r.err);
    return dir / "app.dll";
  }();
  return dll;
}

// The toolchain's own copy of one of its runtime DLLs.
fs::path runtime_dll(const std::string& name) {
  const test::RunResult r = test::run({VELDOR_MINGW_CXX, "-print-file-name=" + name});
  return r.out.substr(0, r.out.find('\n'));
}

TEST(ImportReadingTest, CompiledDlls) {
  EXPECT_EQ(read_imports(read_file(test::test_dll(test::TestDll::run_code))).loaded, Names{});
  // What mingw-w64's C runtime needs: all of it Windows'.
  const Names c_runtime = read_imports(read_file(test::test_dll(test::TestDll::with_runtime))).loaded;
  // Keeps the loop below from passing on an empty list.
  EXPECT_FALSE(c_runtime.empty());
  for (const std::string& name : c_runtime) EXPECT_TRUE(is_windows_dll(name)) << name;

  const Names cpp = read_imports(read_file(cpp_dll())).loaded;
  for (const char* name : {"libstdc++-6.dll", "libgcc_s_seh-1.dll"}) {
    EXPECT_NE(std::find(cpp.begin(), cpp.end(), name), cpp.end()) << name;
  }
}

TEST(WindowsDllTest, Names) {
  // The false entries are mostly near misses of true ones: d3dcompiler_43 beside d3dcompiler_47,
  // or "api-ms" as an API set's bare beginning. "kernel32" without its extension is false here,
  // although import_warnings accepts an import spelled so (windows_dll_without_extension below);
  // the lookup itself takes only full file names.
  const struct {
    const char* name;
    bool windows;
  } cases[] = {
      {"kernel32.dll", true},
      {"KERNEL32.dll", true},
      {"Kernel32.DLL", true},
      {"winspool.drv", true},
      {"msvcrt.dll", true},
      {"msvcp_win.dll", true},
      {"ucrtbase.dll", true},
      {"d3dcompiler_47.dll", true},
      {"xinput1_4.dll", true},
      {"xaudio2_9.dll", true},
      {"api-ms-win-crt-runtime-l1-1-0.dll", true},
      {"API-MS-WIN-CORE-SYNCH-L1-2-0.DLL", true},
      {"api-ms-onecoreuap-settingsync-status-l1-1-0.dll", true},
      {"ext-ms-win-ntuser-window-l1-1-0.dll", true},
      {"api-ms", false},
      {"vcruntime140.dll", false},
      {"msvcp140.dll", false},
      {"msvcr120.dll", false},
      {"concrt140.dll", false},
      {"libstdc++-6.dll", false},
      {"libgcc_s_seh-1.dll", false},
      {"libwinpthread-1.dll", false},
      {"zlib1.dll", false},
      {"wined3d.dll", false},
      {"winex11.drv", false},
      {"d3dx9_43.dll", false},
      {"d3dcompiler_43.dll", false},
      {"xinput1_3.dll", false},
      {"xaudio2_7.dll", false},
      {"kernel32", false},
      {"kernel32.dll.x", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_windows_dll(c.name), c.windows) << c.name;
}

TEST(WindowsDllTest, VisualCppRuntime) {
  // The false entries guard against matching by prefix alone: msvcrt.dll and msvcp_win.dll are in
  // Windows although they begin like msvcr100.dll and msvcp140.dll, and mfplat.dll begins with
  // "mf" as mfc140u.dll does.
  const struct {
    const char* name;
    bool runtime;
  } cases[] = {
      {"VCRUNTIME140.dll", true},     {"vcruntime140_1.dll", true},
      {"MSVCP140.dll", true},         {"msvcp140_atomic_wait.dll", true},
      {"msvcr100.dll", true},         {"concrt140.dll", true},
      {"vcomp140.dll", true},         {"vccorlib140.dll", true},
      {"mfc140u.dll", true},          {"msvcm90.dll", true},
      {"msvcrt.dll", false},          {"msvcp_win.dll", false},
      {"mfplat.dll", false},          {"mfcore.dll", false},
      {"kernel32.dll", false},        {"libstdc++-6.dll", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_visual_cpp_runtime(c.name), c.runtime) << c.name;
}

// The names gen_windows_dlls.pl prints for the folder `wine_dlls`.
Names generated_names(const fs::path& wine_dlls) {
  const test::RunResult r = test::run({VELDOR_PERL, VELDOR_GEN_WINDOWS_DLLS, wine_dlls.string()});
  // EXPECT and not ASSERT, since an ASSERT returns without a value and cannot be used in a
  // function that returns one.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  Names names;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("//", 0) == 0) continue;
    // Testing the length first keeps front() and the substr at size - 2 within the line.
    EXPECT_TRUE(line.size() > 3 && line.front() == '"' && line.substr(line.size() - 2) == "\",")
        << line;
    // Drops the opening quote and the closing quote with its comma: "atl.dll", has 10 characters,
    // and the 7 from position 1 are the name.
    names.push_back(line.substr(1, line.size() - 3));
  }
  return names;
}

TEST(WindowsDllListTest, ScriptKeepsWindowsDllsOnly) {
  TempDir wine;
  for (const char* name :
       {"kernel32.dll", "WINSPOOL.DRV", "hhctrl.ocx", "winex11.drv", "wined3d.dll", "msvcrt.dll",
        "msvcp_win.dll", "msvcp140.dll", "msvcr120.dll", "vcruntime140_1.dll", "concrt140.dll",
        "vcomp.dll", "msvcm90.dll", "atl.dll", "atl100.dll", "d3dx9_43.dll", "d3dx10_43.dll",
        "d3dx11_43.dll", "d3dxof.dll", "d3dcompiler_46.dll", "d3dcompiler_47.dll",
        "xinput1_3.dll", "xinput1_4.dll", "xaudio2_7.dll", "xaudio2_8.dll", "x3daudio1_7.dll",
        "xapofx1_5.dll", "xactengine3_7.dll", "zlib1.dll", "vulkan-1.dll", "notepad.exe",
        "mountmgr.sys", "stdole2.tlb"}) {
    // Empty files are enough for the expected result, so the selection has to work from the names.
    write_file(wine / name, "");
  }
  // Sorted and in lower case, whatever the folder's spelling: WINSPOOL.DRV comes out as
  // winspool.drv. Wine's own files, programs, kernel drivers, type libraries and the separately
  // installed libraries are gone, and of a numbered family only some versions stay, such as
  // xinput1_4 but not xinput1_3.
  EXPECT_EQ(generated_names(wine.path()),
            Names({"atl.dll", "d3dcompiler_47.dll", "d3dxof.dll", "hhctrl.ocx", "kernel32.dll",
                   "msvcp_win.dll", "msvcrt.dll", "winspool.drv", "xaudio2_8.dll",
                   "xinput1_4.dll"}));
}

// windows_dlls.inc is what the script makes of this machine's Wine: a newer
// Wine that implements more of Windows shows here, and the list is made
// again with the script and reviewed.
TEST(WindowsDllListTest, CommittedListIsWhatThisMachinesWineGives) {
  fs::path wine_dlls;
  for (const char* folder : {"/usr/lib/x86_64-linux-gnu/wine/x86_64-windows",
                             "/usr/lib/wine/x86_64-windows", "/usr/lib64/wine/x86_64-windows",
                             "/opt/wine-stable/lib/wine/x86_64-windows"}) {
    // The first folder that exists is taken, so their order decides on a machine with several.
    if (fs::is_directory(folder)) {
      wine_dlls = folder;
      break;
    }
  }
  if (wine_dlls.empty()) GTEST_SKIP() << "no Wine installed here";
  // Only the Wine the list was made from can be held to it: another
  // version's folder differs, and a machine is no fault of the code.
  std::ifstream header(fs::path(VELDOR_GEN_WINDOWS_DLLS).parent_path() / "windows_dlls.inc");
  std::string first_line;
  std::getline(header, first_line);
  const test::RunResult version = test::run({"/bin/sh", "-c", "wine --version 2>/dev/null"});
  std::string installed = version.out.substr(0, version.out.find('\n'));
  // The first line of windows_dlls.inc has to name the Wine version in exactly these words; if
  // that wording changes, the test skips instead of failing. An empty version means that the wine
  // command gave none, its error output being discarded.
  if (installed.empty() || first_line.find("from the DLLs that " + installed) == std::string::npos) {
    GTEST_SKIP() << "the list was made from another Wine than '" << installed << "': " << first_line;
  }
  const Names generated = generated_names(wine_dlls);
  // A floor that stops the test when the script finds next to nothing, before the lists are
  // compared.
  ASSERT_GT(generated.size(), 300u);

  Names committed;
  std::ifstream inc(fs::path(VELDOR_GEN_WINDOWS_DLLS).parent_path() / "windows_dlls.inc");
  for (std::string line; std::getline(inc, line);) {
    // Undoes the same quoting as generated_names. The comparison below includes the order, so an
    // unsorted list fails even if it holds the right names.
    if (line.rfind("//", 0) != 0) committed.push_back(line.substr(1, line.size() - 3));
  }
  EXPECT_EQ(committed, generated)
      << "run: perl packer/gen_windows_dlls.pl " << wine_dlls.string()
      << " > packer/windows_dlls.inc";
  // The built table holds every name, sorted as its search needs.
  for (const std::string& name : generated) EXPECT_TRUE(is_windows_dll(name)) << name;
  for (const fs::directory_entry& e : fs::directory_iterator(wine_dlls)) {
    const std::string name = e.path().filename().string();
    // Files named this way are Wine's own and exist on no Windows machine; accepting one would
    // hide a missing DLL.
    if (name.rfind("wine", 0) == 0) {
      EXPECT_FALSE(is_windows_dll(name)) << name;
    }
  }
}

// Names are written with '/' here, while the expected warnings spell the same path with '\', as in
// plugins\p.dll.
struct PackedFile {
  std::string name;  // '/' separated, relative to APP_DIR
  std::string bytes;
};

struct WarningCase {
  const char* label;
  std::vector<PackedFile> files;  // the first is the main DLL
  Names warnings;
};

void PrintTo(const WarningCase& c, std::ostream* os) { *os << c.label; }

class ImportWarningTest : public testing::TestWithParam<WarningCase> {};

TEST_P(ImportWarningTest, Warns) {
  TempDir dir;
  // Names such as "bin/app.dll" rely on write_file to create the folders, since the temporary
  // folder starts out empty.
  for (const PackedFile& f : GetParam().files) write_file(dir / f.name, f.bytes);
  const std::vector<PackEntry> entries = collect_files(dir.path(), GetParam().files.front().name);
  // The first entry's name is passed as the main DLL's, so this relies on collect_files putting
  // the main DLL first, whatever its name sorts like.
  EXPECT_EQ(import_warnings(entries, entries.front().name), GetParam().warnings);
}

// The exact text for an import packed nowhere. `outcome` is the part that depends on the importer:
// every start fails, or only the loading of that file. Delay imports have other wording and are
// written out in the table.
std::string missing(const std::string& file, const std::string& dll, const std::string& outcome) {
  return "'" + file + "' imports '" + dll +
         "', which is neither in APP_DIR where the loader looks nor part of Windows: " + outcome;
}

// Must stay above warning_cases, which copies it while being initialized: objects in one source
// file are initialized in the order of their definitions.
const std::string every_start = "every start will fail to load it";

// Takes no outcome, unlike missing(), because the machine may have the runtime and the load may
// succeed.
std::string runtime(const std::string& file, const std::string& dll) {
  return "'" + file + "' imports '" + dll +
         "', part of the Visual C++ runtime: the machine needs that runtime installed, or "
         "APP_DIR the runtime's DLLs beside the main DLL";
}

// Two digits, so that the listing's order is the numbers'.
std::string plugin_name(size_t i) { return std::string("p") + char('0' + i / 10) + char('0' + i % 10) + ".dll"; }

// The main DLL comes first, as WarningCase requires, and imports nothing, so the plugins alone
// cause warnings.
std::vector<PackedFile> many_importers(size_t count) {
  std::vector<PackedFile> files = {{"app.dll", dll({})}};
  for (size_t i = 0; i < count; ++i) files.push_back({"plugins/" + plugin_name(i), dll({"libmissing.dll"})});
  return files;
}

// The lines for the first `listed` plugins of many_importers; the line that counts the rest is
// added by with().
Names many_missing(size_t listed) {
  Names lines;
  for (size_t i = 0; i < listed; ++i) {
    lines.push_back(missing("plugins\\" + plugin_name(i), "libmissing.dll",
                            "loading 'plugins\\" + plugin_name(i) + "' will fail"));
  }
  return lines;
}

// Takes the lines by value, so calls can be nested to add several endings in order.
Names with(Names lines, const std::string& last) {
  lines.push_back(last);
  return lines;
}

std::string broken_dll(Names loaded) {
  CraftedImage c = craft_image({std::move(loaded), {}});
  // Moves the import table to an RVA beyond the only section. The image would import a missing DLL
  // if the table could be read, so the absence of a warning shows that a malformed image is passed
  // over.
  put_le32(c.bytes, c.import_entry, 0x9000);
  return c.bytes;
}

Image driver_image(Names loaded) {
  Image wanted{std::move(loaded), {}};
  wanted.subsystem = 1;
  return wanted;
}

// Names are completed as the loader does it: "helper" finds helper.dll, while the final dot in
// "helper." means no extension and finds a file called helper. One DLL named twice in different
// case and once more as a delay import gives a single warning per file, in the first spelling.
// Packing the DLL in a folder that is not searched changes the text to name that place, except for
// the Visual C++ runtime. Thirteen importers give ten lines and "3 more".
const WarningCase warning_cases[] = {
    {"nothing_imported", {{"app.dll", dll({})}}, {}},
    {"packed_dll", {{"app.dll", dll({"helper.dll"})}, {"helper.dll", dll({})}}, {}},
    {"packed_dll_in_another_case", {{"app.dll", dll({"HELPER.DLL"})}, {"Helper.dll", dll({})}}, {}},
    {"packed_beside_main_in_folder", {{"bin/app.dll", dll({"helper.dll"})}, {"bin/helper.dll", dll({})}}, {}},
    {"packed_at_top_for_main_in_folder", {{"bin/app.dll", dll({"helper.dll"})}, {"helper.dll", dll({})}}, {}},
    {"name_without_extension", {{"app.dll", dll({"helper"})}, {"helper.dll", dll({})}}, {}},
    {"name_with_final_dot", {{"app.dll", dll({"helper."})}, {"helper", dll({})}}, {}},
    {"windows_dlls", {{"app.dll", dll({"KERNEL32.dll", "USER32.dll", "WINSPOOL.DRV", "msvcrt.dll"})}}, {}},
    {"windows_dll_without_extension", {{"app.dll", dll({"kernel32"})}}, {}},
    {"api_sets", {{"app.dll", dll({"api-ms-win-crt-runtime-l1-1-0.dll", "EXT-MS-WIN-NTUSER-WINDOW-L1-1-0.DLL"})}}, {}},
    {"visual_cpp_runtime",
     {{"bin/app.dll", dll({"KERNEL32.dll", "VCRUNTIME140.dll", "MSVCP140.dll"})}},
     {runtime("bin\\app.dll", "VCRUNTIME140.dll"), runtime("bin\\app.dll", "MSVCP140.dll")}},
    {"visual_cpp_runtime_packed",
     {{"app.dll", dll({"VCRUNTIME140.dll"})}, {"vcruntime140.dll", dll({})}}, {}},
    // The machine may have the runtime; it is the advice that helps.
    {"visual_cpp_runtime_packed_elsewhere",
     {{"app.dll", dll({"VCRUNTIME140.dll"})}, {"redist/vcruntime140.dll", dll({})}},
     {runtime("app.dll", "VCRUNTIME140.dll")}},
    {"missing", {{"bin/app.dll", dll({"libstdc++-6.dll", "KERNEL32.dll"})}},
     {missing("bin\\app.dll", "libstdc++-6.dll", every_start)}},
    {"missing_without_extension", {{"app.dll", dll({"libnone"})}},
     {missing("app.dll", "libnone", every_start)}},
    {"missing_for_a_dll_every_start_loads",
     {{"app.dll", dll({"core.dll"})}, {"core.dll", dll({"libgcc_s_seh-1.dll"})}},
     {missing("core.dll", "libgcc_s_seh-1.dll", every_start)}},
    {"missing_for_a_plugin",
     {{"app.dll", dll({})}, {"plugins/p.dll", dll({"libfoo.dll"})}},
     {missing("plugins\\p.dll", "libfoo.dll", "loading 'plugins\\p.dll' will fail")}},
    // The main DLL's folder is searched while the main DLL loads, for all
    // that load brings in; a DLL loaded then is taken by its name later.
    {"main_folder_while_every_start_loads",
     {{"bin/app.dll", dll({"top.dll"})}, {"top.dll", dll({"helper.dll"})}, {"bin/helper.dll", dll({})}},
     {}},
    {"main_folder_not_for_a_plugin",
     {{"bin/app.dll", dll({})}, {"plugins/p.dll", dll({"helper.dll"})}, {"bin/helper.dll", dll({})}},
     {"'plugins\\p.dll' imports 'helper.dll', which is packed only as 'bin\\helper.dll', where the "
      "loader does not look: loading 'plugins\\p.dll' will fail"}},
    {"loaded_at_start_for_a_plugin",
     {{"bin/app.dll", dll({"HELPER.dll"})}, {"plugins/p.dll", dll({"helper.dll"})}, {"bin/helper.dll", dll({})}},
     {}},
    {"plugin_beside_its_dll", {{"app.dll", dll({})}, {"plugins/p.dll", dll({"q.dll"})}, {"plugins/q.dll", dll({})}}, {}},
    {"delay_import",
     {{"app.dll", dll({}, {"KERNEL32.dll", "libdelayed.dll"})}},
     {"'app.dll' delay-loads 'libdelayed.dll', which is neither in APP_DIR where the loader looks "
      "nor part of Windows: its first use will fail"}},
    {"delay_import_packed", {{"app.dll", dll({}, {"helper.dll"})}, {"helper.dll", dll({})}}, {}},
    {"delay_import_of_the_runtime",
     {{"app.dll", dll({}, {"vcruntime140_1.dll"})}},
     {"'app.dll' delay-loads 'vcruntime140_1.dll', part of the Visual C++ runtime: the machine "
      "needs that runtime installed, or APP_DIR the runtime's DLLs beside the main DLL"}},
    {"named_once_per_file",
     {{"app.dll", dll({"libfoo.dll", "LIBFOO.DLL"}, {"libfoo.dll"})}, {"other.dll", dll({"libfoo.dll"})}},
     {missing("app.dll", "libfoo.dll", every_start),
      missing("other.dll", "libfoo.dll", "loading 'other.dll' will fail")}},
    {"packed_where_the_loader_does_not_look",
     {{"app.dll", dll({"helper.dll"})}, {"data/helper.dll", dll({})}},
     {"'app.dll' imports 'helper.dll', which is packed only as 'data\\helper.dll', where the "
      "loader does not look: every start will fail to load it"}},
    {"program_beside_its_dll",
     {{"app.dll", dll({})}, {"tools/tool.exe", program({"toolhelp.dll", "KERNEL32.dll"})},
      {"tools/toolhelp.dll", dll({})}},
     {}},
    {"program_missing_a_dll",
     {{"app.dll", dll({})}, {"tools/tool.exe", program({"libmissing.dll"})}},
     {missing("tools\\tool.exe", "libmissing.dll", "loading 'tools\\tool.exe' will fail")}},
    {"pe32_program",
     {{"app.dll", dll({})}, {"x86/tool.exe", craft_image(pe32_program({"libx.dll"}, {}, DelayForm::rva)).bytes}},
     {missing("x86\\tool.exe", "libx.dll", "loading 'x86\\tool.exe' will fail")}},
    {"not_pe_files",
     {{"app.dll", dll({})}, {"readme.txt", "MZ but not much else"}, {"empty.dll", ""},
      {"data.bin", test::noise(5000, 7)}},
     {}},
    {"malformed_table", {{"app.dll", dll({})}, {"broken.dll", broken_dll({"libmissing.dll"})}}, {}},
    {"driver", {{"app.dll", dll({})}, {"drv/x.sys", craft_image(driver_image({"ntoskrnl.exe"})).bytes}}, {}},
    {"ten_of_a_kind", many_importers(10), many_missing(10)},
    {"more_than_ten_of_a_kind", many_importers(13),
     with(many_missing(10),
          "3 more imports of DLLs that are neither packed where the loader looks nor part of "
          "Windows")},
    {"each_kind_counted_apart",
     [] {
       // Eleven imports of one kind use up its ten lines and leave one to count. The single
       // runtime import must still be listed in full, which it would not be if the kinds shared a
       // limit.
       std::vector<PackedFile> files = many_importers(11);
       files.push_back({"vc.dll", dll({"VCRUNTIME140.dll"})});
       return files;
     }(),
     with(with(many_missing(10),
               "1 more imports of DLLs that are neither packed where the loader looks nor part "
               "of Windows"),
          runtime("vc.dll", "VCRUNTIME140.dll"))},
};

INSTANTIATE_TEST_SUITE_P(Table, ImportWarningTest, testing::ValuesIn(warning_cases),
                         [](const auto& info) { return std::string(info.param.label); });

// A file that is gone by the time it is read gives no warning: packing
// reports it.
TEST(ImportWarningsTest, UnreadableFileGivesNoWarning) {
  TempDir dir;
  write_file(dir / "app.dll", dll({}));
  write_file(dir / "gone.dll", dll({"libmissing.dll"}));
  const std::vector<PackEntry> entries = collect_files(dir.path(), "app.dll");
  // The same entries are used before and after the removal. The one warning here shows that
  // gone.dll causes it, so its absence below comes from the file being unreadable.
  ASSERT_EQ(import_warnings(entries, entries.front().name).size(), 1u);
  fs::remove(dir / "gone.dll");
  EXPECT_EQ(import_warnings(entries, entries.front().name), Names{});
}

// Runs the built packer, with `args` following the program's own name; the result has its exit
// code and error output.
test::RunResult pack(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {VELDOR_PACK_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  return test::run(argv);
}

// A plain mingw-w64 build of a C++ main DLL: the packer names the runtime
// DLLs it needs, packs all the same, and writes the same bytes as with -q;
// with the runtime DLLs beside the main DLL it says nothing.
TEST(ImportCheckPackTest, RuntimeLeftOutIsNamedAndChangesNothingElse) {
  TempDir dir;
  write_file(dir / "app/bin/app.dll", read_file(cpp_dll()));
  write_file(dir / "app/data.txt", "data");
  fs::create_directories(dir / "plain");
  fs::create_directories(dir / "quiet");
  // Compared as one block, so the order counts: libgcc before libstdc++. The DLL's Windows imports
  // must add no line.
  const std::string warnings =
      "veldor-pack: warning: " + missing("bin\\app.dll", "libgcc_s_seh-1.dll", every_start) +
      "\nveldor-pack: warning: " + missing("bin\\app.dll", "libstdc++-6.dll", every_start) + "\n";

  // The same OUT name in two folders: the manifest's default name is OUT's.
  const test::RunResult plain =
      pack({dir / "app", "--main", "bin/app.dll", "-o", dir / "plain/app.exe", "--level", "1"});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  // Only the beginning is compared, because progress messages follow the warnings. The two files
  // counted below are app.dll and data.txt.
  EXPECT_EQ(plain.err.substr(0, warnings.size()), warnings);
  EXPECT_NE(plain.err.find("veldor-pack: packed 2 files"), std::string::npos) << plain.err;

  // A warning is not progress: -q keeps it.
  const test::RunResult quiet = pack(
      {dir / "app", "--main", "bin/app.dll", "-o", dir / "quiet/app.exe", "--level", "1", "-q"});
  ASSERT_EQ(quiet.exit_code, 0) << quiet.err;
  EXPECT_EQ(quiet.err, warnings);
  // Compared inside EXPECT_TRUE so that a difference does not print two whole programs.
  EXPECT_TRUE(read_file(dir / "plain/app.exe") == read_file(dir / "quiet/app.exe"));

  // The third DLL is not among the warnings for app.dll; it is packed for what the other two may
  // import in turn, since packed DLLs are checked as well.
  for (const char* name : {"libstdc++-6.dll", "libgcc_s_seh-1.dll", "libwinpthread-1.dll"}) {
    const fs::path from = runtime_dll(name);
    // Catches a name the compiler merely echoed because it has no such file.
    ASSERT_TRUE(fs::is_regular_file(from)) << from;
    write_file(dir / "app/bin" / name, read_file(from));
  }
  const test::RunResult complete = pack(
      {dir / "app", "--main", "bin/app.dll", "-o", dir / "complete.exe", "--level", "1", "-q"});
  EXPECT_EQ(complete.exit_code, 0);
  EXPECT_EQ(complete.err, "");
}

}  // namespace
}  // namespace veldor
