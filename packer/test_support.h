// Helpers shared by the packer's tests: scratch folders, files, and running
// programs with their output captured.
#ifndef VELDOR_PACKER_TEST_SUPPORT_H
#define VELDOR_PACKER_TEST_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "error.h"
#include "pe_image.h"

namespace veldor::test {

// An image that fails the test on any read its reader did not bound-check
// first.
class CheckedImage : public ImageBytes {
 public:
  explicit CheckedImage(std::string bytes) : bytes_(std::move(bytes)) {}
  uint64_t size() const override { return bytes_.size(); }
  void read(uint64_t offset, void* out, size_t length) const override {
    if (offset > bytes_.size() || length > bytes_.size() - offset) {
      ADD_FAILURE() << "read of " << length << " bytes at " << offset << " in " << bytes_.size();
      return;
    }
    MemoryImage(bytes_).read(offset, out, length);
  }

 private:
  std::string bytes_;
};

class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& relative) const { return path_ / relative; }

 private:
  std::filesystem::path path_;
};

// Creates the parent folders as needed.
void write_file(const std::filesystem::path& path, const std::string& content);
std::string read_file(const std::filesystem::path& path);

// Deterministic bytes that compress poorly, so that a file of this size
// spans several zstd blocks in the frame too.
std::string noise(size_t size, unsigned seed);

// Compressible but without long repeats, as text is: words drawn at random
// from a vocabulary. It keeps zstd's match finder busy, unlike noise, which
// zstd skips through.
std::string text_like(size_t size, unsigned seed);

struct RunResult {
  int exit_code = -1;  // -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Runs `argv` with the environment extended by `env` ("NAME=value" each).
RunResult run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

// As run(), but every file the program writes is limited to `bytes`: a
// write beyond fails with EFBIG, as on a full disk.
RunResult run_with_file_size_limit(const std::vector<std::string>& argv, uint64_t bytes);

// As run(), but with standard error on a pseudo-terminal in raw mode (so
// that "\n" arrives unchanged), as when a person watches.
RunResult run_on_terminal(const std::vector<std::string>& argv);

// Real x86-64 DLLs, compiled by the mingw-w64 C compiler on first use and
// kept for the rest of the test run.
enum class TestDll {
  run_code,       // tiny (no C runtime), exports run_code
  other_export,   // tiny, exports something_else only
  with_runtime,   // linked with the C runtime as usual, exports run_code
};
const std::filesystem::path& test_dll(TestDll which);
// Copies the DLL to `to`, creating the parent folders.
void copy_test_dll(TestDll which, const std::filesystem::path& to);

// A small, complete PE32+ DLL for x86-64 built byte by byte: one section
// holding the export directory, exporting `exports` by name in that order.
// The offsets locate the fields that tests alter.
struct CraftedDll {
  std::string bytes;
  size_t e_lfanew = 0x3C;
  size_t pe;                 // "PE\0\0"
  size_t machine;            // COFF header fields
  size_t section_count;
  size_t optional_size;
  size_t characteristics;
  size_t magic;              // optional header fields
  size_t directory_count;
  size_t export_entry;       // data directory 0: RVA, size
  size_t section;            // the section header
  size_t export_directory;   // in the file
  uint32_t section_rva;
  size_t section_raw_size;
  size_t first_name_rva;     // the first entry of the name pointer table
  size_t first_ordinal;      // the first entry of the ordinal table
  size_t first_function;     // the first entry of the address table
};
CraftedDll craft_dll(const std::vector<std::string>& exports);

void put_le16(std::string& bytes, size_t at, uint16_t value);
void put_le32(std::string& bytes, size_t at, uint32_t value);
// `value` as eight little-endian bytes, spelled out independently of the
// payload writer.
std::string u64le(uint64_t value);

// .ico files built byte by byte. An image is a PNG that begins as real
// ones do (the signature, then its IHDR chunk) followed by noise, or a
// bitmap exactly as long as its header, palette, colours and mask take.
std::string png_icon_image(uint32_t width, uint32_t height, unsigned seed);
std::string bitmap_icon_image(uint32_t side, uint16_t bits, unsigned seed);
struct IcoImage {
  uint8_t directory_side;  // the width and height its entry gives, 0 for 256
  std::string bytes;
};
std::string ico_file(const std::vector<IcoImage>& images);

// Runs `f`, which must throw a PackError whose message holds `part`.
template <typename F>
void expect_pack_error(F f, const std::string& part) {
  try {
    f();
    ADD_FAILURE() << "no error, expected one with: " << part;
  } catch (const PackError& e) {
    EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
  }
}

// Names of everything directly inside `dir`, sorted, in UTF-8.
std::vector<std::string> list_dir(const std::filesystem::path& dir);

}  // namespace veldor::test

#endif  // VELDOR_PACKER_TEST_SUPPORT_H
