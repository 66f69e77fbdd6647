/*
 * Takes a packed 64-bit Windows executable apart from its raw bytes and reports what was packed
 * into it and with which settings. Control runs from the MZ and PE headers to the section table,
 * then to the place record that locates the payload, and last to the manifest in the resources.
 * The section map built on the way turns loaded addresses into file offsets, so it has to exist
 * before the record or the resources are followed. A failed check throws Refused with a sentence
 * fragment, which leaves here as a ProgramFault. The PackedProgram methods then derive effective
 * values from the stored fields.
 */
#include "packed_program.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "byte_order.h"
#include "error.h"
#include "packed_image.h"

namespace veldor {
namespace {

// Far larger than any manifest the packer writes; a larger one is not read.
constexpr uint64_t most_manifest_bytes = 1 << 16;

// The reason, as read_packed_program throws it.
struct Refused {
  std::string reason;
};

class Reader {
 public:
  explicit Reader(const ImageBytes& image) : image_(image) {}

  PackedProgram read() {
    PackedProgram program;
    // The MZ header is 64 bytes long and ends with the PE pointer read next, so the size test
    // keeps that read inside the file.
    if (image_.size() < 64 || text(0, 2) != "MZ") {
      throw Refused{"is not a Windows program: it does not start with an MZ header"};
    }
    const uint64_t pe = u32(pe_header_pointer);
    // The bounds test comes first so that a wild pointer is reported as a missing PE header, not
    // as a file cut short. The explicit length 4 keeps the two zero bytes, at which a plain
    // literal would end.
    if (!in_file(pe, 4 + pe_coff_header_size) || text(pe, 4) != std::string("PE\0\0", 4)) {
      throw Refused{"is not a Windows program: it has no PE header"};
    }
    const uint64_t coff = pe + 4;
    const uint16_t section_count = u16(coff + 2);
    const uint16_t optional_size = u16(coff + 16);
    const uint64_t opt = coff + pe_coff_header_size;
    // An optional header that reaches the directories also holds the fixed fields read below, so
    // those reads need no checks of their own.
    if (u16(coff) != pe_machine_x86_64 || optional_size < pe_opt_directories ||
        !in_file(opt, optional_size) || u16(opt) != pe32_plus_magic) {
      throw Refused{"is not a packed program: it is no 64-bit (PE32+) x86-64 image"};
    }
    program.windowed = u16(opt + pe_opt_subsystem) == pe_subsystem_windows_gui;
    program.checksum_field_offset = opt + pe_opt_checksum;
    program.stored_checksum = u32(opt + pe_opt_checksum);
    const std::string table = text(opt + optional_size, uint64_t{section_count} * pe_section_header_size);
    sections_.emplace(table, u32(opt + pe_opt_headers_size));
    // Checked before the place record is read, so a truncated file is reported as cut short and
    // not as having a damaged record.
    if (const std::optional<size_t> past = sections_->section_past(image_.size())) {
      throw Refused{"is cut short: section " + std::to_string(*past) +
                    "'s data lies past the end of the file"};
    }

    read_place(table, program);
    const uint32_t directory_count = u32(opt + pe_opt_directory_count);
    // Both the declared count and the header's real size must cover the eight-byte resource entry.
    // Without it, or with a zero address, execution_level keeps its initial value.
    if (directory_count > pe_resource_directory &&
        optional_size >= pe_opt_directories + 8 * (pe_resource_directory + 1)) {
      const uint32_t resources = u32(opt + pe_opt_directories + 8 * pe_resource_directory);
      if (resources != 0) program.execution_level = manifest_level(resources);
    }
    return program;
  }

 private:
  // Subtracting instead of adding keeps a huge offset or length from wrapping round. In a 100-byte
  // file, offset 90 with length 20 fails because 20 exceeds the 10 bytes left.
  bool in_file(uint64_t offset, uint64_t length) const {
    return offset <= image_.size() && length <= image_.size() - offset;
  }
  // Every read of the image passes through here, so the bounds check also covers u16, u32 and
  // at_rva, and comes before the allocation.
  std::string text(uint64_t offset, uint64_t length) const {
    if (!in_file(offset, length)) throw Refused{"is cut short: its headers end early"};
    std::string out(static_cast<size_t>(length), '\0');
    if (length > 0) image_.read(offset, out.data(), out.size());
    return out;
  }
  uint16_t u16(uint64_t offset) const { return get_le16(text(offset, 2), 0); }
  uint32_t u32(uint64_t offset) const { return get_le32(text(offset, 4), 0); }

  // The place record, and from it where the payload lies.
  void read_place(const std::string& table, PackedProgram& program) const {
    std::optional<std::string> place;
    // The step is one header, so dividing the position by the header size gives the index into
    // sections(), which must keep the table's order. The first section with a matching name is the
    // one used.
    for (size_t at = 0; at + pe_section_header_size <= table.size(); at += pe_section_header_size) {
      if (table.compare(at, 8, attached_place_section, 8) != 0) continue;
      const PeSection& s = sections_->sections()[at / pe_section_header_size];
      // Loaded, the section is its file data zero-filled to its size in
      // memory: that is what the launcher reads.
      place = text(s.raw_offset, std::min(s.raw_size, s.virtual_size));
      // Padding to at least attached_info_size lets the fixed offsets below be read without
      // checks; fields that a short record lacks read as zero.
      place->resize(std::max<size_t>(place->size(), attached_info_size), '\0');
      break;
    }
    if (!place || place->compare(0, sizeof attached_place_tag,
                                 reinterpret_cast<const char*>(attached_place_tag),
                                 sizeof attached_place_tag) != 0) {
      throw Refused{"is not a packed program: it has no launcher place record"};
    }
    const uint32_t rva = get_le32(*place, attached_place_rva_offset);
    program.flags = get_le32(*place, attached_place_flags_offset);
    program.payload_size = load_le64(
        reinterpret_cast<const unsigned char*>(place->data() + attached_place_length_offset));
    // Only both fields being zero means an empty launcher. A zero length with a nonzero address
    // falls through to the damaged-record refusal.
    if (rva == 0 && program.payload_size == 0) {
      throw Refused{"is a launcher with nothing packed into it"};
    }
    const std::optional<uint64_t> offset = sections_->file_offset(rva, program.payload_size);
    if (!offset || program.payload_size < payload_magic_size) {
      throw Refused{"has a damaged place record: its payload would lie outside the file's data"};
    }
    program.payload_offset = *offset;
    program.unpack_base = units_until_zero(*place, attached_unpack_base_offset,
                                           attached_unpack_base_units);
    std::memcpy(program.payload_hash.data(), place->data() + attached_payload_hash_offset,
                payload_hash_size);
    program.cache_label = units_until_zero(*place, attached_cache_label_offset,
                                           attached_cache_label_units);
    program.stream_size = load_le64(
        reinterpret_cast<const unsigned char*>(place->data() + attached_stream_size_offset));
    program.window_title = units_until_zero(*place, attached_window_title_offset,
                                            attached_window_title_units);
    program.unpack_dir_variable = units_until_zero(*place, attached_unpack_dir_variable_offset,
                                                   attached_unpack_dir_variable_units);
  }

  // A text field of the record, as the launcher copies it: up to its first
  // zero unit, and never its last unit.
  static std::u16string units_until_zero(const std::string& place, size_t offset, size_t units) {
    std::u16string out;
    // The bound leaves out the last unit: a field of 4 units holding "abcd" gives "abc".
    for (size_t i = 0; i + 1 < units; ++i) {
      const char16_t unit = get_le16(place, offset + 2 * i);
      if (unit == 0) break;
      out += unit;
    }
    return out;
  }

  // The bytes of `length` at `rva`, in one section's file data.
  std::string at_rva(uint64_t rva, uint64_t length) const {
    const std::optional<uint64_t> offset = sections_->file_offset(rva, length);
    if (!offset) throw Refused{"has a damaged resource section"};
    return text(*offset, length);
  }

  // The resource tree's first entry of a directory, or the one with `id`:
  // where it leads, relative to the tree's start.
  std::optional<uint32_t> entry_of(uint32_t root, uint32_t directory, std::optional<uint32_t> id) const {
    const std::string head = at_rva(uint64_t{root} + directory, 16);
    // Named and numbered entries are counted separately. The sum is taken in 32 bits, as two
    // 16-bit counts can reach 131070.
    const uint32_t entries = uint32_t{get_le16(head, 12)} + get_le16(head, 14);
    if (entries == 0) return std::nullopt;
    const std::string list = at_rva(uint64_t{root} + directory + 16, uint64_t{entries} * 8);
    for (uint32_t i = 0; i < entries; ++i) {
      // Without an id the first entry wins. The returned offset still carries the subdirectory
      // bit, which manifest_level tests and strips.
      if (!id || get_le32(list, 8 * i) == *id) return get_le32(list, 8 * i + 4);
    }
    return std::nullopt;
  }

  // The manifest's requestedExecutionLevel: type 24, its first name and
  // language, as the loader takes it for an executable.
  std::optional<std::string> manifest_level(uint32_t root) const {
    std::optional<uint32_t> at = entry_of(root, 0, resource_type_manifest);
    // The type was looked up in the root; these two rounds go down through name and language. Each
    // must start from a subdirectory, and what remains must be a data entry.
    for (int level = 0; level < 2 && at; ++level) {
      if ((*at & pe_resource_subdirectory) == 0) return std::nullopt;
      at = entry_of(root, *at & ~pe_resource_subdirectory, std::nullopt);
    }
    if (!at || (*at & pe_resource_subdirectory) != 0) return std::nullopt;
    const std::string data_entry = at_rva(uint64_t{root} + *at, 16);
    const uint32_t size = get_le32(data_entry, 4);
    // A manifest over the limit only leaves the level unknown, whereas an address outside the
    // sections' data makes at_rva refuse the whole program.
    if (size > most_manifest_bytes) return std::nullopt;
    // Unlike the tree's offsets, the address in a data entry is relative to the image, so root is
    // not added.
    const std::string manifest = at_rva(get_le32(data_entry, 0), size);
    const size_t element = manifest.find("requestedExecutionLevel");
    if (element == std::string::npos) return std::nullopt;
    const size_t end = manifest.find('>', element);
    const size_t attribute = manifest.find("level=", element);
    // With no closing '>', end is npos and does not limit the attribute. The last test makes sure
    // a character follows "level=", since it is read as the quote.
    if (attribute == std::string::npos || attribute > end || attribute + 7 > manifest.size()) {
      return std::nullopt;
    }
    const char quote = manifest[attribute + 6];
    const size_t close = manifest.find(quote, attribute + 7);
    if ((quote != '"' && quote != '\'') || close == std::string::npos) return std::nullopt;
    // For level="asInvoker" found at 30, the quote is at 36, the value starts at 37 and the
    // closing quote is at 46, so 46 - 30 - 7 = 9 characters are taken.
    return manifest.substr(attribute + 7, close - attribute - 7);
  }

  // Held by reference, so the image must outlive the reader.
  const ImageBytes& image_;
  // Empty until read() has found the section table; read_place and at_rva dereference it
  // unchecked.
  std::optional<SectionMap> sections_;
};

}  // namespace

// A stored base wins; otherwise the cache flag picks between the two defaults. The placeholders in
// braces are returned unexpanded.
std::u16string PackedProgram::effective_unpack_base() const {
  if (!unpack_base.empty()) return unpack_base;
  return (flags & launcher_flag_cache) != 0 ? u"{CACHE_DIR}\\veldor-onefile" : u"{TEMP}";
}

// A unit above 0x7F gives no name at all, because narrowing it to a char would yield a different
// one.
std::optional<std::string> PackedProgram::effective_unpack_dir_variable() const {
  std::string name;
  for (const char16_t unit : unpack_dir_variable) {
    if (unit > 0x7F) return std::nullopt;
    name += static_cast<char>(unit);
  }
  if (!is_unpack_dir_variable_name(name.c_str())) return std::nullopt;
  return name;
}

// Uses the first half of the payload hash, two lowercase digits a byte with the high half first,
// so 0x3F becomes "3f". The key therefore has payload_hash_size characters.
std::string PackedProgram::kept_key() const {
  static const char digits[] = "0123456789abcdef";
  std::string key;
  for (size_t i = 0; i < payload_hash_size / 2; ++i) {
    key += digits[payload_hash[i] >> 4];
    key += digits[payload_hash[i] & 0xF];
  }
  return key;
}

PackedProgram read_packed_program(const ImageBytes& image) {
  try {
    return Reader(image).read();
  } catch (const Refused& refused) {
    throw ProgramFault(refused.reason);
  }
}

}  // namespace veldor
