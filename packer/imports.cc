#include "imports.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <map>
#include <optional>
#include <set>

#include "case_folding.h"
#include "error.h"
#include "utf.h"

namespace veldor {
namespace {

constexpr uint32_t import_directory = 1;
constexpr uint32_t delay_import_directory = 13;
constexpr uint64_t import_descriptor_size = 20;
constexpr uint64_t delay_descriptor_size = 32;
// Far more DLLs than any program imports: a longer table is garbage, and
// the bound keeps a hostile file from costing much.
constexpr uint32_t most_descriptors = 4096;
// MAX_PATH: the loader takes no longer name.
constexpr uint64_t longest_dll_name = 260;

// A structural fault: the image gives no names at all.
struct Malformed {};

class ImportReader {
 public:
  explicit ImportReader(const ImageBytes& image) : image_(image) {}

  ImportedDlls read() {
    if (image_.size() < 64 || u16(0) != 0x5A4D) return {};  // no MZ header
    const uint64_t pe = u32(pe_header_pointer);
    if (u32(pe) != 0x00004550) return {};  // "PE\0\0": a DOS program
    const uint64_t coff = pe + 4;
    const uint16_t section_count = u16(coff + 2);
    const uint16_t optional_size = u16(coff + 16);
    const uint64_t opt = coff + pe_coff_header_size;
    if (optional_size < 2) throw Malformed{};
    const uint16_t magic = u16(opt);
    // PE32's stack and heap sizes take 4 bytes each, not 8: its directories
    // lie 16 bytes earlier.
    const bool plus = magic == pe32_plus_magic;
    if (!plus && magic != pe32_magic) throw Malformed{};
    const uint64_t count_field = plus ? pe_opt_directory_count : pe_opt_directory_count - 16;
    const uint64_t directories = plus ? pe_opt_directories : pe_opt_directories - 16;
    if (optional_size < directories) throw Malformed{};
    // A driver's imports are the kernel's, not the user-mode loader's.
    if (u16(opt + pe_opt_subsystem) == pe_subsystem_native) return {};
    const uint64_t image_base = plus ? u64(opt + 24) : u32(opt + 28);
    const uint32_t size_of_headers = u32(opt + pe_opt_headers_size);
    const std::vector<unsigned char> table =
        bytes(opt + optional_size, section_count * pe_section_header_size);
    sections_.emplace(std::string_view(reinterpret_cast<const char*>(table.data()), table.size()),
                      size_of_headers);
    // Cut short: Windows would not load it either.
    if (sections_->section_past(image_.size())) throw Malformed{};

    const uint32_t count = u32(opt + count_field);
    const auto directory_rva = [&](uint32_t index) -> uint32_t {
      if (index >= count || directories + 8 * (index + 1) > optional_size) return 0;
      return u32(opt + directories + 8 * index);
    };
    ImportedDlls dlls;
    dlls.loaded = import_names(directory_rva(import_directory));
    dlls.delayed = delay_names(directory_rva(delay_import_directory), image_base);
    return dlls;
  }

 private:
  std::vector<unsigned char> bytes(uint64_t offset, uint64_t length) const {
    if (offset > image_.size() || length > image_.size() - offset) throw Malformed{};
    std::vector<unsigned char> out(static_cast<size_t>(length));
    if (length > 0) image_.read(offset, out.data(), out.size());
    return out;
  }

  static uint32_t le32(const std::vector<unsigned char>& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
  }

  uint16_t u16(uint64_t offset) const {
    const std::vector<unsigned char> b = bytes(offset, 2);
    return static_cast<uint16_t>(b[0] | b[1] << 8);
  }
  uint32_t u32(uint64_t offset) const { return le32(bytes(offset, 4), 0); }
  uint64_t u64(uint64_t offset) const {
    const std::vector<unsigned char> b = bytes(offset, 8);
    return le32(b, 0) | uint64_t{le32(b, 4)} << 32;
  }

  // The file's bytes from `rva` to the end of its section's file data, at
  // most `most` of them.
  std::vector<unsigned char> at_rva(uint64_t rva, uint64_t most) const {
    const uint64_t length = std::min(most, sections_->bytes_left(rva));
    const std::optional<uint64_t> offset = sections_->file_offset(rva, length);
    if (length == 0 || !offset) throw Malformed{};
    return bytes(*offset, length);
  }

  std::vector<unsigned char> exactly(uint64_t rva, uint64_t length) const {
    std::vector<unsigned char> b = at_rva(rva, length);
    if (b.size() != length) throw Malformed{};
    return b;
  }

  std::string name_at(uint64_t rva) const {
    const std::vector<unsigned char> b = at_rva(rva, longest_dll_name + 1);
    const auto end = std::find(b.begin(), b.end(), 0);
    if (end == b.end() || end == b.begin()) throw Malformed{};
    return std::string(b.begin(), end);
  }

  // The loader's own rule: the table ends at a descriptor without a name
  // or without an address table.
  std::vector<std::string> import_names(uint32_t rva) const {
    std::vector<std::string> names;
    if (rva == 0) return names;
    for (uint32_t i = 0;; ++i) {
      if (i == most_descriptors) throw Malformed{};
      const std::vector<unsigned char> d =
          exactly(rva + i * import_descriptor_size, import_descriptor_size);
      const uint32_t name = le32(d, 12);
      if (name == 0 || le32(d, 16) == 0) return names;
      names.push_back(name_at(name));
    }
  }

  std::vector<std::string> delay_names(uint32_t rva, uint64_t image_base) const {
    std::vector<std::string> names;
    if (rva == 0) return names;
    for (uint32_t i = 0;; ++i) {
      if (i == most_descriptors) throw Malformed{};
      const std::vector<unsigned char> d =
          exactly(rva + i * delay_descriptor_size, delay_descriptor_size);
      uint64_t name = le32(d, 4);
      if (name == 0) return names;
      // Old descriptors (attribute bit 0 clear) hold addresses, not RVAs;
      // some linkers clear the bit yet write RVAs.
      if ((le32(d, 0) & 1) == 0 && image_base != 0 && name >= image_base) name -= image_base;
      names.push_back(name_at(name));
    }
  }

  const ImageBytes& image_;
  std::optional<SectionMap> sections_;
};

const char* const windows_dlls[] = {
#include "windows_dlls.inc"
};

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool starts_with(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

// The file the loader looks for: "name" without any dot gains ".dll", and
// a final dot only says that there is no extension.
std::string file_name_of(std::string_view dll) {
  if (dll.find('.') == std::string_view::npos) return std::string(dll) + ".dll";
  if (dll.back() == '.') dll.remove_suffix(1);
  return std::string(dll);
}

std::u16string folder_of(const std::u16string& name) {
  const size_t slash = name.rfind(u'\\');
  return slash == std::u16string::npos ? std::u16string() : name.substr(0, slash);
}

std::u16string base_name_of(const std::u16string& name) {
  const size_t slash = name.rfind(u'\\');
  return slash == std::u16string::npos ? name : name.substr(slash + 1);
}

std::u16string joined(const std::u16string& folder, const std::u16string& name) {
  return folder.empty() ? name : folder + u'\\' + name;
}

std::string shown(const std::u16string& payload_name) {
  return "'" + printable(utf16_to_utf8(payload_name)) + "'";
}

// Packed files by folded payload name, and by folded file name wherever
// they lie.
struct PackedIndex {
  std::map<std::u16string, size_t> by_path;
  std::map<std::u16string, size_t> by_name;
};

}  // namespace

ImportedDlls imported_dlls(const ImageBytes& image) {
  try {
    return ImportReader(image).read();
  } catch (const Malformed&) {
    return {};
  }
}

bool is_windows_dll(std::string_view name) {
  const std::string lower = ascii_lower(name);
  // API sets: the loader maps them to whichever DLL implements them.
  if (starts_with(lower, "api-ms-") || starts_with(lower, "ext-ms-")) return true;
  return std::binary_search(std::begin(windows_dlls), std::end(windows_dlls), lower,
                            [](std::string_view a, std::string_view b) { return a < b; });
}

bool is_visual_cpp_runtime(std::string_view name) {
  const std::string lower = ascii_lower(name);
  for (const char* start : {"vcruntime", "vccorlib", "concrt", "vcomp"}) {
    if (starts_with(lower, start)) return true;
  }
  // msvcp140.dll, msvcr120.dll, mfc140u.dll, msvcm90.dll; not msvcrt.dll,
  // which is Windows'.
  for (const char* start : {"msvcp", "msvcr", "mfc", "mfcm", "msvcm"}) {
    const std::string_view s(start);
    if (starts_with(lower, s) && lower.size() > s.size() && lower[s.size()] >= '0' &&
        lower[s.size()] <= '9') {
      return true;
    }
  }
  return false;
}

std::vector<std::string> import_warnings(const std::vector<PackEntry>& files,
                                         std::u16string_view main_name) {
  PackedIndex index;
  size_t main_index = files.size();
  for (size_t i = 0; i < files.size(); ++i) {
    const std::u16string folded = fold_case(files[i].name);
    index.by_path.emplace(folded, i);
    index.by_name.emplace(base_name_of(folded), i);
    if (files[i].name == main_name) main_index = i;
  }
  const std::u16string main_folder =
      main_index < files.size() ? folder_of(files[main_index].name) : std::u16string();

  std::vector<ImportedDlls> imports(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    try {
      imports[i] = imported_dlls(FileImage(files[i].source));
    } catch (const std::exception&) {
      // Unreadable now: packing it will say why.
    }
  }

  // What every start loads: the main DLL and, through import tables, what
  // it needs.
  std::vector<bool> at_start(files.size(), false);

  // The packed file the loader finds for `dll` imported by file `i`. The
  // launcher adds APP_DIR's top to the search, and loads the main DLL with
  // its folder searched for everything that load brings in. A program's
  // folder is searched for it, and so is a DLL's when it is loaded as the
  // main DLL is.
  const auto found = [&](size_t i, const std::string& dll) -> std::optional<size_t> {
    const std::u16string name = fold_case(utf8_to_utf16_lossy(file_name_of(dll)));
    std::vector<std::u16string> folders = {std::u16string(), fold_case(folder_of(files[i].name))};
    if (at_start[i]) folders.push_back(fold_case(main_folder));
    for (const std::u16string& folder : folders) {
      const auto it = index.by_path.find(joined(folder, name));
      if (it != index.by_path.end()) return it->second;
    }
    return std::nullopt;
  };

  std::deque<size_t> queue;
  if (main_index < files.size()) {
    at_start[main_index] = true;
    queue.push_back(main_index);
  }
  while (!queue.empty()) {
    const size_t i = queue.front();
    queue.pop_front();
    for (const std::string& dll : imports[i].loaded) {
      const std::optional<size_t> f = found(i, dll);
      if (f && !at_start[*f]) {
        at_start[*f] = true;
        queue.push_back(*f);
      }
    }
  }

  // Later loads take a DLL of the same name that is loaded already.
  std::set<std::u16string> loaded_at_start;
  for (size_t i = 0; i < files.size(); ++i) {
    if (at_start[i]) loaded_at_start.insert(fold_case(base_name_of(files[i].name)));
  }

  std::vector<std::string> missing;
  std::vector<std::string> runtime;
  for (size_t i = 0; i < files.size(); ++i) {
    std::set<std::u16string> reported;
    for (const bool delayed : {false, true}) {
      for (const std::string& dll : delayed ? imports[i].delayed : imports[i].loaded) {
        const std::string file_name = file_name_of(dll);
        const std::u16string folded = fold_case(utf8_to_utf16_lossy(file_name));
        if (found(i, dll) || loaded_at_start.count(folded) != 0 || is_windows_dll(file_name) ||
            !reported.insert(folded).second) {
          continue;
        }
        const std::string line = shown(files[i].name) + (delayed ? " delay-loads '" : " imports '") +
                                 printable(dll) + "'";
        if (is_visual_cpp_runtime(file_name)) {
          runtime.push_back(line +
                            ", part of the Visual C++ runtime: the machine needs that runtime "
                            "installed, or APP_DIR the runtime's DLLs beside the main DLL");
          continue;
        }
        const std::string outcome =
            delayed ? "its first use will fail"
            : at_start[i] ? "every start will fail to load it"
                          : "loading " + shown(files[i].name) + " will fail";
        const auto elsewhere = index.by_name.find(folded);
        if (elsewhere != index.by_name.end()) {
          missing.push_back(line + ", which is packed only as " +
                            shown(files[elsewhere->second].name) +
                            ", where the loader does not look: " + outcome);
        } else {
          missing.push_back(line +
                            ", which is neither in APP_DIR where the loader looks nor part of "
                            "Windows: " + outcome);
        }
      }
    }
  }

  std::vector<std::string> warnings;
  const auto listed = [&](const std::vector<std::string>& lines, const std::string& more) {
    for (size_t i = 0; i < lines.size() && i < warnings_listed; ++i) warnings.push_back(lines[i]);
    if (lines.size() > warnings_listed) {
      warnings.push_back(std::to_string(lines.size() - warnings_listed) + " more " + more);
    }
  };
  listed(missing, "imports of DLLs that are neither packed where the loader looks nor part of "
                  "Windows");
  listed(runtime, "imports of the Visual C++ runtime");
  return warnings;
}

}  // namespace veldor
