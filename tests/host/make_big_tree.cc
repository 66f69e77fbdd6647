// Writes a large application folder for the end-to-end unpacking test: the
// probe application plus 3,000 files in more than 1,100 directories, more
// than 256 MiB in all, and the hash the probe must report for it.
//
//   make_big_tree PROBE_DIR OUT_DIR
#include <stdint.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tree_hash.h"

namespace fs = std::filesystem;

namespace {

const int file_count = 3000;
const int directory_count = 1150;
const uint64_t total_bytes = 270ull << 20;

// Content that compresses (so the executable stays small) but is not one
// repeated pattern (so matches reach back across the whole window).
void write_content(const fs::path& path, int index, uint64_t size) {
  std::ofstream file(path, std::ios::binary);
  std::vector<char> block(1 << 16);
  uint32_t state = 2166136261u ^ (uint32_t)index;
  for (uint64_t written = 0; written < size;) {
    for (size_t i = 0; i < block.size(); ++i) {
      if (i % 64 == 0) state = state * 1664525u + 1013904223u;
      block[i] = (char)("abcdefgh"[(state >> (i % 29)) & 7]);
    }
    size_t n = (size_t)std::min<uint64_t>(block.size(), size - written);
    file.write(block.data(), (std::streamsize)n);
    written += n;
  }
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

// Directory of file `index`: up to three levels, 1,150 directories in all.
std::string directory_of(int index) {
  int d = index % directory_count;
  char name[64];
  std::snprintf(name, sizeof name, "t%02d/u%03d/v%04d", d % 10, d % 100, d);
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: make_big_tree PROBE_DIR OUT_DIR\n";
    return 1;
  }
  try {
    fs::path probe(argv[1]), out(argv[2]);
    fs::remove_all(out);
    fs::create_directories(out);
    fs::copy(probe, out, fs::copy_options::recursive);
    // Sizes from 0 up, averaging total_bytes / file_count; a few are large.
    uint64_t average = total_bytes / file_count;
    for (int i = 0; i < file_count; ++i) {
      uint64_t size = i % 500 == 7 ? 8 * average : (uint64_t)(i * 7919 % 1000) * average / 600;
      if (i % 97 == 0) size = 0;
      fs::path dir = out / directory_of(i);
      fs::create_directories(dir);
      char name[32];
      std::snprintf(name, sizeof name, "f%04d.bin", i);
      write_content(dir / name, i, size);
    }
    std::ofstream(out.string() + ".hash") << tree_hash(out) << "\n";
  } catch (const std::exception& e) {
    std::cerr << "make_big_tree: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
