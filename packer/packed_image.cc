/*
 * Turns a ready launcher stub into a Windows executable by adding two sections, one for resources
 * and one for the payload, and by filling in the stub's place record, which tells the launcher
 * where the payload lies. inspect_stub checks the stub first, and write_image relies on those
 * checks without repeating them. The file is written front to back, with the payload streamed
 * through PayloadSection, which counts its length and feeds the checksum and the optional hash.
 * Those results are known only at the end, so the patched stub is written over the start of the
 * file last.
 */
#include "packed_image.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <tuple>

#include "byte_order.h"
#include "error.h"
#include "payload/format.h"
#include "pe_image.h"
#include "sha256.h"

namespace fs = std::filesystem;

namespace veldor {
namespace {

// Offsets of the PE/COFF headers' fields that packing reads or writes.
constexpr size_t file_header_sections = 6;
// The file header offsets count from the "PE\0\0" signature, not from the COFF header behind it:
// the section count, at 2 in that header, is at 4 + 2 = 6 here.
constexpr size_t file_header_symbol_table = 12;
constexpr size_t file_header_optional_size = 20;
constexpr size_t optional_header_offset = 4 + pe_coff_header_size;  // from "PE\0\0"
// The `opt_` offsets count from the start of the optional header.
constexpr size_t opt_magic = 0;
constexpr size_t opt_initialized_data = 8;
constexpr size_t opt_section_alignment = 32;
constexpr size_t opt_file_alignment = 36;
constexpr size_t opt_image_size = 56;
constexpr size_t directory_size = 8;
// An index into the data directories, not an offset: its entry begins 4 * 8 = 32 bytes into the
// table.
constexpr size_t certificate_directory = 4;

// These count from the start of one section header.
constexpr size_t section_virtual_size = 8;
constexpr size_t section_rva = 12;
constexpr size_t section_raw_size = 16;
constexpr size_t section_raw_offset = 20;
constexpr size_t section_characteristics = 36;
// Initialised data, readable; neither writable nor executable.
constexpr uint32_t read_only_data = 0x00000040 | 0x40000000;
// inspect_stub demands free room for this many headers, and write_image fills exactly these; the
// two must change together.
constexpr size_t sections_added = 2;
// Padded to the full width of the name field, so that it can be compared and copied as eight bytes
// without a terminator.
constexpr char resource_section_name[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};

constexpr size_t resource_directory_size = 16;
constexpr size_t resource_entry_size = 8;
constexpr size_t resource_data_entry_size = 16;
constexpr size_t resource_data_alignment = 8;

// Rounds up to a multiple: with 512, 513 becomes 1024, while 0 and 512 stay as they are. The
// 64-bit type keeps sums of 32-bit header fields from wrapping. `alignment` must not be zero.
uint64_t align_up(uint64_t value, uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// `value & (value - 1)` clears the lowest set bit, so nothing remains of a power of two: 512 gives
// 0, but 768 gives 512. Zero has to be excluded separately.
bool is_power_of_two(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

[[noreturn]] void unusable(const std::string& why) {
  throw PackError("the launcher stub is unusable: " + why);
}

bool all_zero(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

// Passes the payload through to the executable, counting it into the
// checksum on the way: it is too large to hold and read back.
// The payload as it is compressed, which ends the packing with an error as
// soon as it passes `max_length`: a payload too large for any executable
// is refused without compressing the rest of it.
class PayloadSection : public ByteSink {
 public:
  // `file_offset` is where the payload begins in the executable; the checksum needs it because the
  // position decides which half of a word a byte belongs to. `hash` may be null. The sink,
  // checksum and hash are not owned and must outlive this object.
  PayloadSection(ByteSink& out, PeChecksum& checksum, uint64_t file_offset, Sha256* hash,
                 uint64_t max_length)
      : out_(out), checksum_(checksum), hash_(hash), offset_(file_offset), max_length_(max_length) {}
  void write(const void* data, size_t size) override {
    // Checked before anything is passed on, so no byte beyond the limit reaches the output. A
    // payload of exactly `max_length_` bytes is accepted.
    if (length_ + size > max_length_) {
      throw PackError("the payload passed " + std::to_string(max_length_) +
                      " bytes, too large for a Windows executable, whose image must stay "
                      "below 4 GiB");
    }
    out_.write(data, size);
    // Uses the length before this part is added to it. For a payload at 1024 whose first part had
    // 3 bytes, the next part is counted from 1027, an odd offset.
    checksum_.add(offset_ + length_, data, size);
    if (hash_ != nullptr) hash_->add(data, size);
    length_ += size;
  }
  uint64_t length() const { return length_; }

 private:
  ByteSink& out_;
  PeChecksum& checksum_;
  Sha256* hash_;
  const uint64_t offset_;
  const uint64_t max_length_;
  uint64_t length_ = 0;
};

// Writes in blocks of up to 4096 bytes, so long padding needs no buffer of its own size. A count
// of zero writes nothing.
void write_zeros(ByteSink& out, uint64_t count) {
  static const char zeros[4096] = {};
  while (count > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, sizeof zeros));
    out.write(zeros, n);
    count -= n;
  }
}

// Fills in one header inside `image`, which must already reach past it. The relocation and line
// number fields are left alone; they are zero because inspect_stub accepts only zeroed room.
void put_section_header(std::string& image, size_t at, const char (&name)[8], uint32_t virtual_size,
                        uint32_t rva, uint32_t raw_size, uint32_t raw_offset) {
  std::memcpy(&image[at], name, sizeof name);
  put_le32(image, at + section_virtual_size, virtual_size);
  put_le32(image, at + section_rva, rva);
  put_le32(image, at + section_raw_size, raw_size);
  put_le32(image, at + section_raw_offset, raw_offset);
  put_le32(image, at + section_characteristics, read_only_data);
}

}  // namespace

// Works out every position first and writes afterwards. Offsets within the tree count from the
// section's start, but the data entries hold RVAs, so the section's final address must be known
// here. The list is taken by value because it gets sorted.
std::string resource_section(std::vector<Resource> resources, uint32_t section_rva) {
  const auto key = [](const Resource& r) { return std::tie(r.type, r.id, r.language); };
  std::sort(resources.begin(), resources.end(),
            [&](const Resource& a, const Resource& b) { return key(a) < key(b); });
  // After sorting, equal keys are neighbours, so comparing each resource with the one before it
  // finds every duplicate.
  for (size_t i = 1; i < resources.size(); ++i) {
    if (key(resources[i - 1]) == key(resources[i])) {
      throw PackError("two resources of type " + std::to_string(resources[i].type) + " with id " +
                      std::to_string(resources[i].id) + " and language " +
                      std::to_string(resources[i].language));
    }
  }

  // The tree: types, their ids, their languages, each level sorted by
  // number as the loader's binary search expects. Directories first, then
  // the data entries, then the data.
  struct Id {
    uint16_t id;
    std::vector<size_t> languages;  // indexes into `resources`
  };
  struct Type {
    uint16_t type;
    std::vector<Id> ids;
  };
  // Grouping needs to look only at the last type and the last id, because the sorted order keeps
  // equal ones together.
  std::vector<Type> types;
  for (size_t i = 0; i < resources.size(); ++i) {
    const Resource& r = resources[i];
    if (types.empty() || types.back().type != r.type) types.push_back({r.type, {}});
    std::vector<Id>& ids = types.back().ids;
    if (ids.empty() || ids.back().id != r.id) ids.push_back({r.id, {}});
    ids.back().languages.push_back(i);
  }

  const auto directory_bytes = [](size_t entries) {
    return resource_directory_size + entries * resource_entry_size;
  };
  // For a single resource the root is at 0, its type directory at 24, its id directory at 48, the
  // data entry at 72 and the data at 88: each directory takes 16 bytes plus 8 per entry.
  size_t next = directory_bytes(types.size());
  // `type_dirs` runs parallel to `types`. `id_dirs` is one flat list over all types, in the order
  // in which the loops below visit the ids.
  std::vector<size_t> type_dirs, id_dirs;
  for (const Type& t : types) {
    type_dirs.push_back(next);
    next += directory_bytes(t.ids.size());
  }
  for (const Type& t : types) {
    for (const Id& id : t.ids) {
      id_dirs.push_back(next);
      next += directory_bytes(id.languages.size());
    }
  }
  const size_t data_entries = next;
  next += resources.size() * resource_data_entry_size;
  std::vector<size_t> data_at;
  for (const Resource& r : resources) {
    // Padding goes before a resource, not after it: 5 bytes at 88 end at 93, and the next resource
    // starts at 96.
    next = align_up(next, resource_data_alignment);
    data_at.push_back(next);
    next += r.data.size();
  }
  // The sum is made in 64 bits and checked before any cast, so the 32-bit offsets and RVAs written
  // below cannot be cut short.
  if (section_rva + uint64_t{next} > std::numeric_limits<uint32_t>::max()) {
    throw PackError("the resources do not fit into an executable");
  }

  // Starting from zeros leaves the fields that are not written, such as time stamps, code pages
  // and the count of named entries, at zero, along with the padding.
  std::string out(next, '\0');
  // Writes the count of numbered entries and returns the position of the first entry, right behind
  // the directory's fixed part.
  const auto put_directory = [&](size_t at, size_t entries) {
    put_le16(out, at + 14,
             static_cast<uint16_t>(entries));  // numbered entries only
    return at + resource_directory_size;
  };
  const auto put_entry = [&](size_t at, uint16_t number, uint32_t target) {
    put_le32(out, at, number);
    put_le32(out, at + 4, target);
  };
  size_t entry = put_directory(0, types.size());
  // Runs on across all types instead of restarting for each, to match the flat `id_dirs`.
  size_t id_dir = 0;
  for (size_t t = 0; t < types.size(); ++t, entry += resource_entry_size) {
    // The flag marks the target as a further directory. Language entries are written without it,
    // since they lead to a data entry.
    put_entry(entry, types[t].type, static_cast<uint32_t>(type_dirs[t]) | pe_resource_subdirectory);
    size_t id_entry = put_directory(type_dirs[t], types[t].ids.size());
    for (const Id& id : types[t].ids) {
      put_entry(id_entry, id.id, static_cast<uint32_t>(id_dirs[id_dir]) | pe_resource_subdirectory);
      id_entry += resource_entry_size;
      // The increment belongs here, after the id's entry has used the same index; moving it
      // earlier would link the id to the next directory.
      size_t language_entry = put_directory(id_dirs[id_dir++], id.languages.size());
      for (size_t index : id.languages) {
        // The sorted index also numbers the data entries, so entry and data belong to the same
        // resource without another table.
        const size_t data_entry = data_entries + index * resource_data_entry_size;
        put_entry(language_entry, resources[index].language, static_cast<uint32_t>(data_entry));
        language_entry += resource_entry_size;
        put_le32(out, data_entry, static_cast<uint32_t>(section_rva + data_at[index]));
        put_le32(out, data_entry + 4, static_cast<uint32_t>(resources[index].data.size()));
      }
    }
  }
  for (size_t i = 0; i < resources.size(); ++i) {
    std::memcpy(&out[data_at[i]], resources[i].data.data(), resources[i].data.size());
  }
  return out;
}

// Adds up 16-bit little-endian words. Carries collect in the 64-bit sum until value() folds them,
// so parts may be added in any order, but each byte of the file may be added only once. Zeros
// change nothing and may be left out.
void PeChecksum::add(uint64_t file_offset, const void* data, size_t size) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  // A part that starts at an odd offset begins with the high byte of a word.
  if (size > 0 && file_offset % 2 == 1) {
    // For the bytes 0x12 and 0x34 added separately from offset 0, the first counts as 0x0012 and
    // the second as 0x3400, together 0x3412, the same as in one part.
    sum_ += uint64_t{*p} << 8;
    ++p;
    --size;
  }
  uint64_t sum = 0;
  for (; size >= 2; p += 2, size -= 2) sum += uint64_t{p[0]} | uint64_t{p[1]} << 8;
  // A last single byte is the low half of its word; the part that follows it in the file starts at
  // an odd offset and supplies the high half.
  if (size == 1) sum += *p;
  sum_ += sum;
}

uint32_t PeChecksum::value(uint64_t file_length) const {
  // Folds a copy, so the collected sum stays usable. 0x1FFFF becomes 0xFFFF + 1 = 0x10000 and then
  // 0 + 1 = 1. The file length is added after the folding, so the result can exceed 16 bits.
  uint64_t sum = sum_;
  while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + file_length);
}

namespace {

// The facts of the launcher stub that packing relies on, checked once.
struct StubLayout {
  uint32_t nt_offset = 0;        // "PE\0\0"
  uint32_t optional_offset = 0;  // the PE32+ optional header
  uint32_t section_table = 0;    // first section header
  // The count in the stub, before the two new sections.
  uint16_t sections = 0;
  uint32_t section_alignment = 0;
  uint32_t file_alignment = 0;
  // Rounded up to the section alignment, so the resource section can start right there.
  uint32_t image_end = 0;          // first RVA past every section
  uint32_t place_file_offset = 0;  // the place record's bytes in the file
};

// Refuses a stub that write_image could not extend by appending and patching. The order matters:
// earlier checks ensure that the fields read later lie inside the stub.
StubLayout inspect_stub(std::string_view stub) {
  StubLayout layout;
  if (stub.size() < pe_header_pointer + 4 || stub.substr(0, 2) != "MZ")
    unusable("not a Windows image");
  layout.nt_offset = get_le32(stub, pe_header_pointer);
  // Widened to 64 bits so that an offset close to 4 GiB cannot wrap around in the bounds check
  // below.
  const uint64_t nt = layout.nt_offset;
  if (nt + optional_header_offset > stub.size() ||
      stub.substr(nt, 4) != std::string_view("PE\0\0", 4)) {
    unusable("not a Windows image");
  }
  if (get_le16(stub, nt + 4) != pe_machine_x86_64) unusable("not an x86-64 image");
  layout.sections = get_le16(stub, nt + file_header_sections);
  const uint16_t optional_size = get_le16(stub, nt + file_header_optional_size);
  layout.optional_offset = static_cast<uint32_t>(nt + optional_header_offset);
  const uint64_t opt = layout.optional_offset;
  // The optional header must reach through the certificate directory, which makes five entries or
  // 40 bytes behind the start of the directories.
  const uint64_t needed = pe_opt_directories + (certificate_directory + 1) * directory_size;
  if (optional_size < needed || opt + optional_size > stub.size() ||
      get_le16(stub, opt + opt_magic) != pe32_plus_magic ||
      get_le32(stub, opt + pe_opt_directory_count) <= certificate_directory) {
    unusable("not a PE32+ image");
  }
  if (get_le32(stub, nt + file_header_symbol_table) != 0) unusable("it carries a symbol table");
  // write_image changes the subsystem only when a windowed program is wanted and otherwise keeps
  // the stub's value, so that value must be the console one.
  if (get_le16(stub, opt + pe_opt_subsystem) != pe_subsystem_windows_console) {
    unusable("it is not a console program");
  }
  layout.section_alignment = get_le32(stub, opt + opt_section_alignment);
  layout.file_alignment = get_le32(stub, opt + opt_file_alignment);
  if (!is_power_of_two(layout.file_alignment) || layout.file_alignment < 512 ||
      !is_power_of_two(layout.section_alignment) ||
      layout.section_alignment < layout.file_alignment) {
    unusable("its alignments are not ones a loader accepts");
  }
  const uint64_t resources = opt + pe_opt_directories + pe_resource_directory * directory_size;
  if (!all_zero(stub.substr(resources, directory_size))) unusable("it has resources already");
  const uint64_t certificates = opt + pe_opt_directories + certificate_directory * directory_size;
  // A signature covers the file's contents, which packing changes.
  if (!all_zero(stub.substr(certificates, directory_size))) unusable("it is signed");

  layout.section_table = static_cast<uint32_t>(opt + optional_size);
  const uint64_t table_end =
      layout.section_table + uint64_t{layout.sections} * pe_section_header_size;
  const uint64_t headers_size = get_le32(stub, opt + pe_opt_headers_size);
  // Both new headers must fit between the end of the section table and the end of the headers.
  // That way the stub's own sections keep their file offsets and addresses.
  const uint64_t added_end = table_end + sections_added * pe_section_header_size;
  if (added_end > headers_size || headers_size > stub.size() ||
      !all_zero(stub.substr(table_end, added_end - table_end))) {
    unusable("its headers have no room for two more sections");
  }

  // Both ends start behind the headers and grow with each section; they are where the appended
  // data will go in the file and in memory.
  uint64_t file_end = headers_size;
  uint64_t image_end = align_up(headers_size, layout.section_alignment);
  int places = 0;
  for (uint16_t i = 0; i < layout.sections; ++i) {
    const uint64_t at = layout.section_table + uint64_t{i} * pe_section_header_size;
    const std::string_view name = stub.substr(at, 8);
    const uint64_t virtual_size = get_le32(stub, at + section_virtual_size);
    const uint64_t rva = get_le32(stub, at + section_rva);
    const uint64_t raw_size = get_le32(stub, at + section_raw_size);
    const uint64_t raw_offset = get_le32(stub, at + section_raw_offset);
    // Gaps between sections are accepted, but a section that starts before the previous one's
    // rounded end is not.
    if (rva < image_end) unusable("its sections overlap or are out of order");
    // Takes the larger of the two sizes. At 0x1000 with 0x1234 bytes and an alignment of 0x1000,
    // the end is 0x2234, rounded up to 0x3000.
    image_end = align_up(rva + std::max(virtual_size, raw_size), layout.section_alignment);
    // A section without bytes in the file, such as uninitialised data, has no file range to check.
    if (raw_size > 0) {
      if (raw_offset < headers_size || raw_offset + raw_size > stub.size()) {
        unusable("a section lies outside the file");
      }
      file_end = std::max(file_end, raw_offset + raw_size);
    }
    if (name == std::string_view(attached_data_section, 8) ||
        name == std::string_view(resource_section_name, 8)) {
      unusable("it has a payload or resources attached already");
    }
    if (name == std::string_view(attached_place_section, 8)) {
      ++places;
      // Only bytes that are both in the file and within the section's size in memory count as the
      // record.
      const std::string_view place = raw_size > 0
                                         ? stub.substr(raw_offset, std::min(raw_size, virtual_size))
                                         : std::string_view();
      if (place.size() < attached_info_size ||
          place.substr(0, sizeof attached_place_tag) !=
              std::string_view(reinterpret_cast<const char*>(attached_place_tag),
                               sizeof attached_place_tag)) {
        unusable("its payload place record is damaged");
      }
      // Everything behind the tag must still be zero. write_image depends on this: it writes no
      // terminators and leaves unused fields untouched.
      if (!all_zero(place.substr(sizeof attached_place_tag,
                                 attached_info_size - sizeof attached_place_tag))) {
        unusable("it has a payload attached already");
      }
      layout.place_file_offset = static_cast<uint32_t>(raw_offset);
    }
  }
  // Exactly one record is accepted, so there is no doubt which one gets patched.
  if (places != 1) unusable("it has no payload place record");
  // The resource section is appended at the stub's very end, so that end must be aligned and
  // belong to the last section or the headers.
  if (file_end != stub.size() || stub.size() % layout.file_alignment != 0) {
    unusable("it has bytes behind its last section");
  }
  if (image_end > std::numeric_limits<uint32_t>::max()) unusable("its sections end beyond 4 GiB");
  layout.image_end = static_cast<uint32_t>(image_end);
  return layout;
}

// Expects `layout` to come from inspect_stub for the same stub, and `out` to be empty, since
// offsets count from its start. Returns the length of the finished file. An error can come after
// much has been written, so the caller must discard the output then.
uint64_t write_image(std::string_view stub, const StubLayout& layout,
                     const std::vector<Resource>& resources,
                     const std::function<uint64_t(ByteSink&)>& write_payload, SeekableSink& out,
                     Subsystem subsystem, const LauncherSettings& launcher,
                     uint64_t max_image_size) {
  const uint64_t file_alignment = layout.file_alignment;
  const uint64_t section_alignment = layout.section_alignment;
  PeChecksum checksum;

  // The stub as it is for now; its fixed headers overwrite it at the end.
  out.write(stub.data(), stub.size());

  const uint32_t resources_rva = layout.image_end;
  std::string resource_bytes = resource_section(resources, resources_rva);
  // Kept before the padding is added: the section header and the directory give this size, while
  // the file holds the padded one.
  const uint64_t resources_size = resource_bytes.size();
  resource_bytes.resize(align_up(resources_size, file_alignment), '\0');
  const uint64_t resources_offset = stub.size();
  out.write(resource_bytes.data(), resource_bytes.size());
  checksum.add(resources_offset, resource_bytes.data(), resource_bytes.size());

  // Addresses follow the section alignment and file offsets the smaller file alignment, so the two
  // drift apart. Resources of 0x1234 bytes at 0x5000 put the payload at 0x7000 when sections align
  // to 0x1000.
  const uint64_t payload_rva =
      align_up(resources_rva + std::max<uint64_t>(resources_size, 1), section_alignment);
  const uint64_t payload_offset = resources_offset + resource_bytes.size();
  // Only a kept folder is named by the hash: others skip its cost.
  const bool cache = (launcher.flags & launcher_flag_cache) != 0;
  Sha256 hash;
  // The image, its payload's section rounded up, must end within the limit.
  const uint64_t image_end_limit = max_image_size / section_alignment * section_alignment;
  // With a limit of 0xFFFFFFFF and sections aligned to 0x1000, the image may end at 0xFFFFF000 at
  // most, so its rounded size still fits the 32-bit field. If the resources leave no room, the
  // limit is 0 and the first payload byte ends the packing.
  const uint64_t max_payload = image_end_limit > payload_rva ? image_end_limit - payload_rva : 0;
  PayloadSection payload(out, checksum, payload_offset, cache ? &hash : nullptr, max_payload);
  write_payload(payload);
  // The length comes from the bytes that passed through, not from the callback's return value.
  const uint64_t payload_size = payload.length();
  const uint64_t payload_raw_size = align_up(payload_size, file_alignment);
  // The padding is not added to the checksum, where zeros count for nothing, and it is not part of
  // the payload's length or hash.
  write_zeros(out, payload_raw_size - payload_size);

  const uint64_t image_size = align_up(payload_rva + payload_size, section_alignment);

  // The copy is patched in place and keeps its size, so it later covers exactly the stub's bytes
  // and leaves the sections behind it alone.
  std::string image(stub);
  const uint64_t opt = layout.optional_offset;
  put_le16(image, layout.nt_offset + file_header_sections,
           static_cast<uint16_t>(layout.sections + sections_added));
  // Grows by the padded sizes, as both new sections are marked as initialised data.
  put_le32(image, opt + opt_initialized_data,
           static_cast<uint32_t>(get_le32(image, opt + opt_initialized_data) +
                                 resource_bytes.size() + payload_raw_size));
  put_le32(image, opt + opt_image_size, static_cast<uint32_t>(image_size));
  if (subsystem == Subsystem::windows) put_le16(image, opt + pe_opt_subsystem, pe_subsystem_windows_gui);
  const uint64_t resources_entry = opt + pe_opt_directories + pe_resource_directory * directory_size;
  put_le32(image, resources_entry, resources_rva);
  put_le32(image, resources_entry + 4, static_cast<uint32_t>(resources_size));

  // The first free slot behind the stub's own headers. The new ones follow in the order of their
  // addresses, as the loader expects.
  const uint64_t new_headers =
      layout.section_table + uint64_t{layout.sections} * pe_section_header_size;
  put_section_header(image, new_headers, resource_section_name,
                     static_cast<uint32_t>(resources_size), resources_rva,
                     static_cast<uint32_t>(resource_bytes.size()),
                     static_cast<uint32_t>(resources_offset));
  put_section_header(image, new_headers + pe_section_header_size, attached_data_section,
                     static_cast<uint32_t>(payload_size), static_cast<uint32_t>(payload_rva),
                     static_cast<uint32_t>(payload_raw_size),
                     static_cast<uint32_t>(payload_offset));
  put_le32(image, layout.place_file_offset + attached_place_rva_offset,
           static_cast<uint32_t>(payload_rva));
  put_le32(image, layout.place_file_offset + attached_place_flags_offset, launcher.flags);
  // A text that fills the whole field is refused too, because one unit must stay zero to end it.
  // The same holds for the kept folder's label below.
  if (launcher.unpack_base.size() >= attached_unpack_base_units) {
    throw PackError("the unpack folder is longer than the launcher holds");
  }
  for (size_t i = 0; i < launcher.unpack_base.size(); ++i) {
    put_le16(image, layout.place_file_offset + attached_unpack_base_offset + 2 * i,
             launcher.unpack_base[i]);
  }
  if (!launcher.unpack_dir_variable.empty()) {
    const std::string name(launcher.unpack_dir_variable.begin(),
                           launcher.unpack_dir_variable.end());
    // Converting to `char` and back exposes units that do not fit: 0x0141 would be cut to 0x41,
    // the letter A, and pass as a different name. An empty variable skips this and leaves the
    // field zero.
    if (std::u16string(name.begin(), name.end()) != launcher.unpack_dir_variable ||
        !is_unpack_dir_variable_name(name.c_str())) {
      throw PackError("the unpack folder's variable is no name the launcher reads");
    }
    for (size_t i = 0; i < launcher.unpack_dir_variable.size(); ++i) {
      put_le16(image, layout.place_file_offset + attached_unpack_dir_variable_offset + 2 * i,
               launcher.unpack_dir_variable[i]);
    }
  }
  // The exact length, without the padding that the section's size in the file includes.
  put_le64(image, layout.place_file_offset + attached_place_length_offset, payload_size);
  put_le64(image, layout.place_file_offset + attached_stream_size_offset, launcher.stream_size);
  // Cut to what the launcher holds, never inside a surrogate pair.
  size_t title_units = std::min(launcher.window_title.size(), attached_window_title_units - 1);
  // Looks at the last unit kept, and only if the title is really being cut. If it is the first
  // half of a pair, its second half would be lost, so it goes as well.
  if (title_units > 0 && title_units < launcher.window_title.size() &&
      launcher.window_title[title_units - 1] >= 0xD800 &&
      launcher.window_title[title_units - 1] < 0xDC00) {
    --title_units;
  }
  for (size_t i = 0; i < title_units; ++i) {
    put_le16(image, layout.place_file_offset + attached_window_title_offset + 2 * i,
             launcher.window_title[i]);
  }
  if (cache) {
    // The digest is complete only after write_payload has run. Without the cache flag, the hash
    // and label fields stay zero.
    const Sha256::Digest digest = hash.finish();
    std::memcpy(&image[layout.place_file_offset + attached_payload_hash_offset], digest.data(),
                digest.size());
    // Unlike the title, a label that is too long is refused and not shortened.
    if (launcher.cache_label.empty() ||
        launcher.cache_label.size() >= attached_cache_label_units) {
      throw PackError("the kept folder's label must have 1 to " +
                      std::to_string(attached_cache_label_units - 1) + " characters");
    }
    for (size_t i = 0; i < launcher.cache_label.size(); ++i) {
      put_le16(image, layout.place_file_offset + attached_cache_label_offset + 2 * i,
               launcher.cache_label[i]);
    }
  }

  const uint64_t file_length = payload_offset + payload_raw_size;
  // The checksum is defined with its own field counted as zero, so the stub's old value must be
  // cleared before summing.
  put_le32(image, opt + pe_opt_checksum, 0);
  // The stub's bytes enter the sum only here, in their final form; counting them at the first
  // write as well would add them twice.
  checksum.add(0, image.data(), image.size());
  put_le32(image, opt + pe_opt_checksum, checksum.value(file_length));
  // Must come after the last patch, since it replaces the unpatched stub written at the beginning.
  out.write_at(0, image.data(), image.size());
  return file_length;
}

}  // namespace

// Writes to any seekable sink and lets the caller set the image limit, so a limit can be reached
// without gigabytes of payload. The stub is inspected before the first byte is written.
uint64_t write_packed_image(std::string_view stub, const std::vector<Resource>& resources,
                            const std::function<uint64_t(ByteSink&)>& write_payload,
                            SeekableSink& out, Subsystem subsystem,
                            const LauncherSettings& launcher, uint64_t max_image_size) {
  return write_image(stub, inspect_stub(stub), resources, write_payload, out, subsystem,
                     launcher, max_image_size);
}

uint64_t build_executable(std::string_view stub, const std::vector<Resource>& resources,
                          const std::function<uint64_t(ByteSink&)>& write_payload,
                          const fs::path& output, Subsystem subsystem,
                          const LauncherSettings& launcher) {
  // A stub that cannot be used fails before the long compression, and
  // before anything is created beside OUT.
  const StubLayout layout = inspect_stub(stub);
  AtomicOutput out(output);
  const uint64_t length =
      write_image(stub, layout, resources, write_payload, out.sink(), subsystem, launcher,
                  std::numeric_limits<uint32_t>::max());
  // Reached only if write_image returned: an exception on the way, for instance for a payload over
  // the limit, skips the commit.
  out.commit(0777);
  return length;
}

}  // namespace veldor
