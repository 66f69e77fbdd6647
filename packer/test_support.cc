/*
 * Supplies test fixtures: temporary folders, whole-file reads and writes, repeatable pseudo-random
 * content, and hand-built PNG, bitmap, ICO and DLL bytes. The bitmap, ICO and DLL builders start
 * from zero-filled strings and patch fields in place with put_le16 and put_le32, so a field not
 * written stays zero. Filler comes from a seeded generator, so equal arguments give equal bytes in
 * each run. craft_dll also returns where its fields lie, which lets a caller change one
 * afterwards.
 */
#include "test_support.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

#include "system.h"

namespace fs = std::filesystem;

namespace veldor::test {

TempDir::TempDir() {
  const fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = base / ("veldor-pack-test." + std::to_string(random_number()));
    // create_directory returns false when the folder already exists, so a name already taken leads
    // to another number; other errors throw at once.
    if (fs::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder in " + base.string());
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ignored);
}

void write_file(const fs::path& path, const std::string& content) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  // A failed open, write or final flush each leaves the stream in a failed state, so one check
  // after close() covers them all.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The standard fixes mt19937's sequence, so a seed gives the same bytes on every platform. They
// hardly compress.
std::string noise(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

// Draws from 20000 made-up words of 3 to 10 letters and a blank; their repetition makes the result
// compressible, unlike noise(). The last word may be cut short to meet the size.
std::string text_like(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::vector<std::string> words(20000);
  for (std::string& word : words) {
    const size_t length = 3 + generator() % 8;
    for (size_t i = 0; i < length; ++i) word += static_cast<char>('a' + generator() % 26);
    word += ' ';
  }
  std::string out;
  // The last word overshoots by at most 10 characters, so the string never has to grow again.
  out.reserve(size + 16);
  while (out.size() < size) out += words[generator() % words.size()];
  out.resize(size);
  return out;
}

// Overwrites in place and never extends: the string must already reach beyond the last byte
// written. 0x20B is stored as 0B 02.
void put_le16(std::string& bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8);
}

void put_le32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string png_icon_image(uint32_t width, uint32_t height, unsigned seed) {
  // The length is given because the literal holds zero bytes, which would otherwise end it early.
  std::string png("\x89PNG\r\n\x1a\n" "\0\0\0\x0DIHDR", 16);
  for (uint32_t side : {width, height}) {
    // PNG stores numbers with the high byte first: 256 becomes 00 00 01 00.
    for (int shift = 24; shift >= 0; shift -= 8) png += static_cast<char>(side >> shift & 0xFF);
  }
  png += std::string("\x08\x06\0\0\0", 5);  // 8-bit RGBA, no interlace
  // Only the first 29 bytes, up to the end of the IHDR data, are well formed; the image is not
  // meant to be decoded.
  return png + noise(300, seed);                 // the CRC, more chunks
}

std::string bitmap_icon_image(uint32_t side, uint16_t bits, unsigned seed) {
  std::string header(40, '\0');
  put_le32(header, 0, 40);
  put_le32(header, 4, side);
  put_le32(header, 8, 2 * side);  // colours, then mask
  put_le16(header, 12, 1);
  put_le16(header, 14, bits);
  // Four bytes for each colour: 8 bits give 4 << 8 = 1024 bytes. Deeper images have no palette.
  const size_t palette = bits <= 8 ? 4u << bits : 0;
  // Each row is padded to 32 bits, for the colours and for the one-bit mask. Side 16 at 32 bits
  // takes 16 + 1 words a row, so 17 * 4 * 16 = 1088 bytes.
  const size_t rows = ((side * bits + 31) / 32 + (side + 31) / 32) * 4 * side;
  return header + noise(palette + rows, seed);
}

std::string ico_file(const std::vector<IcoImage>& images) {
  std::string ico(6 + 16 * images.size(), '\0');
  put_le16(ico, 2, 1);
  put_le16(ico, 4, static_cast<uint16_t>(images.size()));
  for (size_t i = 0; i < images.size(); ++i) {
    const size_t entry = 6 + 16 * i;
    // The format has a single byte for each side and reads 0 as 256.
    ico[entry] = static_cast<char>(images[i].directory_side);
    ico[entry + 1] = static_cast<char>(images[i].directory_side);
    put_le16(ico, entry + 4, 1);   // planes
    put_le16(ico, entry + 6, 32);  // bits per pixel
    put_le32(ico, entry + 8, static_cast<uint32_t>(images[i].bytes.size()));
    // The current size is where this image will start, so it must be taken before the append. With
    // two images the first starts at 6 + 32 = 38.
    put_le32(ico, entry + 12, static_cast<uint32_t>(ico.size()));
    ico += images[i].bytes;
  }
  return ico;
}

std::string u64le(uint64_t value) {
  std::string out;
  for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// Builds a 64-bit DLL whose only section is its export table. The section starts at 0x200 in the
// file and 0x1000 in memory, so a file offset is the RVA less 0xE00. Names keep the caller's
// order, so the name table is sorted only if the exports are.
CraftedDll craft_dll(const std::vector<std::string>& exports) {
  CraftedDll d;
  const size_t headers_size = 0x200;
  const uint32_t rva = 0x1000;
  // The headers follow one another: the optional header starts at 0x58 and the section header at
  // 0x148, ending at 0x170, within the 0x200 bytes set aside.
  d.pe = 0x40;
  d.machine = d.pe + 4;
  d.section_count = d.machine + 2;
  d.optional_size = d.machine + 16;
  d.characteristics = d.machine + 18;
  const size_t optional = d.machine + 20;
  const uint16_t optional_size = 240;  // PE32+ with 16 data directories
  d.magic = optional;
  d.directory_count = optional + 108;
  d.export_entry = optional + 112;
  d.section = optional + optional_size;
  d.export_directory = headers_size;
  d.section_rva = rva;

  // The section: directory, address table, name pointers, ordinals, names.
  const size_t n = exports.size();
  // The tables follow the 40-byte directory. Two exports put addresses at 40, name pointers at 48,
  // ordinals at 56 and strings at 60.
  const size_t functions = 40;
  const size_t name_pointers = functions + 4 * n;
  const size_t ordinals = name_pointers + 4 * n;
  size_t strings = ordinals + 2 * n;
  std::string section(strings, '\0');
  std::vector<uint32_t> name_rvas;
  for (const std::string& e : exports) {
    // Taken before the name is appended, so it points at the first character.
    name_rvas.push_back(static_cast<uint32_t>(rva + section.size()));
    section += e + '\0';
  }
  const uint32_t dll_name_rva = static_cast<uint32_t>(rva + section.size());
  section += std::string("crafted.dll") + '\0';
  // Rounds up to the file alignment: 513 bytes become 1024.
  const size_t raw_size = (section.size() + 0x1FF) / 0x200 * 0x200;
  section.resize(raw_size, '\0');
  put_le32(section, 12, dll_name_rva);
  put_le32(section, 16, 1);  // ordinal base
  put_le32(section, 20, static_cast<uint32_t>(n));
  put_le32(section, 24, static_cast<uint32_t>(n));
  put_le32(section, 28, static_cast<uint32_t>(rva + functions));
  put_le32(section, 32, static_cast<uint32_t>(rva + name_pointers));
  put_le32(section, 36, static_cast<uint32_t>(rva + ordinals));
  for (size_t i = 0; i < n; ++i) {
    // These addresses lie past the section while it is no larger than 0x1000 bytes. One inside the
    // export directory's range would be read as a forwarder to another DLL.
    put_le32(section, functions + 4 * i, 0x2000 + 0x10 * static_cast<uint32_t>(i));
    put_le32(section, name_pointers + 4 * i, name_rvas[i]);
    // The table holds indexes without the ordinal base, so index 0 is exported as ordinal 1.
    put_le16(section, ordinals + 2 * i, static_cast<uint16_t>(i));
  }
  // Offsets within the section become file offsets by adding the size of the headers before it.
  d.first_function = headers_size + functions;
  d.first_name_rva = headers_size + name_pointers;
  d.first_ordinal = headers_size + ordinals;
  d.section_raw_size = raw_size;

  std::string& b = d.bytes;
  b.assign(headers_size, '\0');
  b[0] = 'M';
  b[1] = 'Z';
  put_le32(b, d.e_lfanew, static_cast<uint32_t>(d.pe));
  b.replace(d.pe, 4, std::string("PE\0\0", 4));
  put_le16(b, d.machine, 0x8664);
  put_le16(b, d.section_count, 1);
  put_le16(b, d.optional_size, optional_size);
  put_le16(b, d.characteristics, 0x2022);  // executable image, large address aware, DLL
  put_le16(b, d.magic, 0x20B);
  put_le32(b, optional + 32, 0x1000);  // section alignment
  put_le32(b, optional + 36, 0x200);   // file alignment
  put_le32(b, optional + 56, 0x3000);  // size of image
  put_le32(b, optional + 60, static_cast<uint32_t>(headers_size));
  put_le16(b, optional + 68, 3);       // console subsystem
  put_le32(b, d.directory_count, 16);
  put_le32(b, d.export_entry, rva);
  put_le32(b, d.export_entry + 4, static_cast<uint32_t>(section.size()));
  b.replace(d.section, 6, ".edata");
  put_le32(b, d.section + 8, static_cast<uint32_t>(raw_size));   // virtual size
  put_le32(b, d.section + 12, rva);
  put_le32(b, d.section + 16, static_cast<uint32_t>(raw_size));  // raw size
  put_le32(b, d.section + 20, static_cast<uint32_t>(headers_size));
  put_le32(b, d.section + 36, 0x40000040);  // initialized, readable data
  // The headers fill exactly headers_size bytes, so the section lands at the raw data offset
  // written above.
  b += section;
  return d;
}

std::vector<std::string> list_dir(const fs::path& dir) {
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    names.push_back(path_to_utf8(e.path().filename()));
  }
  // directory_iterator promises no order; sorting lets tests compare the names directly.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace veldor::test
