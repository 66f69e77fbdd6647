// Checks that the application's main file is something the launcher can
// load and call: a PE32+ DLL for x86-64 that exports run_code by name.
#ifndef VELDOR_PACKER_PE_IMAGE_H
#define VELDOR_PACKER_PE_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_io.h"

namespace veldor {

// Random access to the bytes of an image, so that a large DLL is never read
// whole: the checks touch only headers and the export tables.
class ImageBytes {
 public:
  virtual ~ImageBytes() = default;
  virtual uint64_t size() const = 0;
  // Reads exactly `length` bytes; the caller has checked the range.
  virtual void read(uint64_t offset, void* out, size_t length) const = 0;
};

// An open file read with pread, so that reads need no shared position.
class FileImage : public ImageBytes {
 public:
  explicit FileImage(const std::filesystem::path& path) : file_(path), size_(file_.size()) {}
  uint64_t size() const override { return size_; }
  void read(uint64_t offset, void* out, size_t length) const override {
    file_.read_at(offset, out, length);
  }
  const InputFile& file() const { return file_; }

 private:
  InputFile file_;
  uint64_t size_;
};

class MemoryImage : public ImageBytes {
 public:
  explicit MemoryImage(std::string_view bytes) : bytes_(bytes) {}
  uint64_t size() const override { return bytes_.size(); }
  void read(uint64_t offset, void* out, size_t length) const override;

 private:
  std::string_view bytes_;
};

inline constexpr std::string_view main_entry_name = "run_code";

// The COFF machine of x86-64 images, and the optional header's magic of
// 64-bit (PE32+) and 32-bit (PE32) ones.
inline constexpr uint16_t pe_machine_x86_64 = 0x8664;
inline constexpr uint16_t pe32_plus_magic = 0x20B;
inline constexpr uint16_t pe32_magic = 0x10B;

// Where the PE/COFF headers keep what the readers of images (the check of
// the main DLL, the import check, the reader of packed programs) and the
// writer of executables share: the DOS header's pointer to "PE\0\0", the
// sizes of the COFF header and of a section header, offsets and values in
// the PE32+ optional header, and the resource table's.
inline constexpr size_t pe_header_pointer = 0x3C;
inline constexpr size_t pe_coff_header_size = 20;
inline constexpr size_t pe_section_header_size = 40;
inline constexpr size_t pe_opt_headers_size = 60;
inline constexpr size_t pe_opt_directory_count = 108;
inline constexpr size_t pe_opt_directories = 112;
inline constexpr size_t pe_opt_checksum = 64;
inline constexpr size_t pe_opt_subsystem = 68;
inline constexpr uint16_t pe_subsystem_native = 1;
inline constexpr uint16_t pe_subsystem_windows_gui = 2;
inline constexpr uint16_t pe_subsystem_windows_console = 3;
// The resource table's data directory, and the bit of a resource
// directory entry that leads to a subdirectory rather than to data.
inline constexpr size_t pe_resource_directory = 2;
inline constexpr uint32_t pe_resource_subdirectory = 0x80000000;

// Where an image's RVAs lie in its file: in one section's file data, or in
// the headers, which are mapped at RVA 0. Every reader of an image's tables
// goes through it, so that none reads outside the file.
struct PeSection {
  uint32_t virtual_address;
  uint32_t virtual_size;
  uint32_t raw_size;
  uint32_t raw_offset;
};

class SectionMap {
 public:
  // The section table `table` (`pe_section_header_size` bytes a section).
  SectionMap(std::string_view table, uint64_t size_of_headers);

  const std::vector<PeSection>& sections() const { return sections_; }
  // The first section, counted from 1, whose file data reaches past
  // `file_size`, as a cut-short copy shows; nothing when all lie inside.
  std::optional<size_t> section_past(uint64_t file_size) const;
  // The file offset of `length` bytes at `rva`, all in one section's file
  // data (or in the headers); nothing otherwise.
  std::optional<uint64_t> file_offset(uint64_t rva, uint64_t length) const;
  // How many bytes of file data follow `rva` in its section (or the
  // headers); 0 outside them.
  uint64_t bytes_left(uint64_t rva) const;

 private:
  std::vector<PeSection> sections_;
  uint64_t size_of_headers_;
};

// Why `image` cannot be the main library, worded to follow "--main 'x' ", or
// nothing when it is an x86-64 DLL exporting run_code. Every offset is
// checked against the image, so a malformed file gives a reason, never a
// read outside it.
std::optional<std::string> main_library_fault(const ImageBytes& image);

// As main_library_fault for the file `path`; throws PackError naming the
// file as `shown_as` (what the user gave as --main).
void check_main_library(const std::filesystem::path& path, std::string_view shown_as);

}  // namespace veldor

#endif  // VELDOR_PACKER_PE_IMAGE_H
