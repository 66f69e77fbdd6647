// The hash of an unpacked application folder that the probe application
// reports and the host-side tree generator expects: 64-bit FNV-1a over each
// file's relative path (backslashes, UTF-16LE), a zero unit, its size (u64
// LE) and its content, files in order of their relative paths' code units.
// Header-only and portable, so both sides hash with the same code.
#ifndef VELDOR_TESTS_TREE_HASH_H
#define VELDOR_TESTS_TREE_HASH_H

#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

struct TreeHash {
  uint64_t value = 14695981039346656037ull;

  void add(const unsigned char* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) value = (value ^ bytes[i]) * 1099511628211ull;
  }
  void add_u16(uint16_t unit) {
    unsigned char bytes[2] = {(unsigned char)unit, (unsigned char)(unit >> 8)};
    add(bytes, 2);
  }
  void add_u64(uint64_t number) {
    for (int i = 0; i < 8; ++i) {
      unsigned char byte = (unsigned char)(number >> (8 * i));
      add(&byte, 1);
    }
  }
};

// Every file below `root`, hashed as described above; returns 16 hex digits.
inline std::string tree_hash(const std::filesystem::path& root) {
  std::vector<std::pair<std::u16string, std::filesystem::path>> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::u16string name;
    for (char16_t unit : std::filesystem::relative(entry.path(), root).generic_u16string())
      name.push_back(unit == u'/' ? u'\\' : unit);
    files.emplace_back(name, entry.path());
  }
  std::sort(files.begin(), files.end());
  TreeHash hash;
  std::vector<char> buffer(1 << 20);
  for (const auto& file : files) {
    for (char16_t unit : file.first) hash.add_u16(unit);
    hash.add_u16(0);
    hash.add_u64(std::filesystem::file_size(file.second));
    std::ifstream in(file.second, std::ios::binary);
    while (in) {
      in.read(buffer.data(), (std::streamsize)buffer.size());
      hash.add((const unsigned char*)buffer.data(), (size_t)in.gcount());
    }
  }
  char text[17];
  snprintf(text, sizeof text, "%016llx", (unsigned long long)hash.value);
  return text;
}

#endif  // VELDOR_TESTS_TREE_HASH_H
