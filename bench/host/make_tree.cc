// Writes one of the benchmark's application trees, the same bytes on every
// machine: small (about 20 files, 2 MiB), medium (about 1,500 files in 150
// folders, 84 MiB) or large (about 3,000 files in 300 folders, 300 MiB).
// A mix of compressible text and code, binaries that compress about 2:1,
// already-compressed data, many small files, a few large ones and some empty
// ones. Prints a one-line JSON summary.
//
//   make_tree small|medium|large OUT_DIR
#include <stdint.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// splitmix64: small, fast, and the same everywhere.
struct Random {
  // Advances by a fixed odd step on each draw, so the whole sequence follows from the seed alone.
  // An added or dropped draw shifts every later value from the same generator.
  uint64_t state;
  explicit Random(uint64_t seed) : state(seed) {}
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1; n must not be zero, since it is the divisor.
  uint64_t below(uint64_t n) { return next() % n; }
  // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2^53. The result can
  // be 0 but stays below 1, which fill_text needs to keep its word index in range.
  double unit() { return (double)(next() >> 11) / 9007199254740992.0; }
};

// The values index by_kind and the rows of extensions, so kind_count must stay last and a new kind
// needs its own row.
enum Kind { text, binary, packed, kind_count };

// A file with a set path and size. It counts towards the profile's total but is left out of the
// scaling.
struct LargeFile {
  const char* path;
  Kind kind;
  uint64_t size;
};

struct Profile {
  const char* name;
  int files;
  // Length of the candidate list, which includes the top folder "". A candidate exists on disk
  // only if a file lands in it or below it.
  int dirs;
  uint64_t total;
  std::vector<LargeFile> large;
};

const uint64_t KiB = 1024, MiB = 1024 * 1024;

// Counts leave room for the two files the benchmark adds (its application
// library and a runner program).
const Profile profiles[] = {
    {"small", 18, 5, 2 * MiB,
     {{"bin/core.dll", binary, 900 * KiB}, {"data/assets.pak", packed, 300 * KiB}}},
    {"medium", 1498, 150, 84 * MiB,
     {{"bin/libcore.dll", binary, 12 * MiB},
      {"data/assets.pak", packed, 8 * MiB},
      {"data/catalog.json", text, 6 * MiB}}},
    {"large", 2998, 300, 300 * MiB,
     {{"bin/libcore.dll", binary, 40 * MiB},
      {"bin/libgfx.dll", binary, 24 * MiB},
      {"data/assets.pak", packed, 32 * MiB},
      {"data/catalog.json", text, 16 * MiB}}},
};

// word() draws with below(30), so that bound has to change together with this list.
const char* syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "te", "vo", "zi", "an",
                           "el", "or", "un", "is", "qu", "br", "st", "th", "ch", "pl",
                           "gr", "tr", "ex", "im", "ob", "re", "de", "co", "mp", "ut"};

// Both bounds are inclusive, and max_syllables must not be below min_syllables. Takes one draw for
// the length and one for each syllable.
std::string word(Random& random, int min_syllables, int max_syllables) {
  int n = min_syllables + (int)random.below(max_syllables - min_syllables + 1);
  std::string w;
  for (int i = 0; i < n; ++i) w += syllables[random.below(30)];
  return w;
}

// Shared by every text file, as identifiers are shared across a code base.
std::vector<std::string> vocabulary() {
  // Its own fixed seed keeps the vocabulary independent of the tree being made and of the main
  // generator's position.
  Random random(0x766F636162ull);
  std::vector<std::string> words;
  for (int i = 0; i < 4096; ++i) words.push_back(word(random, 1, 4));
  return words;
}

// Built at the first call and kept, so that later text files don't pay for the 4096 words again.
const std::vector<std::string>& shared_words() {
  static const std::vector<std::string> words = vocabulary();
  return words;
}

// Code-like lines: indentation, a skewed choice of shared words,
// punctuation.
void fill_text(Random& random, std::string& out, uint64_t size) {
  const std::vector<std::string>& words = shared_words();
  // The plain space is listed three times so that it is drawn 3 times in 12. The draw below uses
  // below(12), which must match the length.
  static const char* joins[] = {" ", " ", " ", ", ", ".", "(", ") ", " = ", ": ", "_", "->", " + "};
  while (out.size() < size) {
    out.append(4 * random.below(4), ' ');
    int tokens = 3 + (int)random.below(10);
    for (int t = 0; t < tokens; ++t) {
      double u = random.unit();
      // Cubing favours the front of the list: u = 0.5 gives 0.125 * 4096 = index 512, so about
      // half of the draws come from the first 512 words. This repetition is what makes the text
      // compressible.
      out += words[(size_t)(u * u * u * words.size())];
      out += joins[random.below(12)];
    }
    out += random.below(6) == 0 ? ";\n" : "\n";
  }
  // The last line usually runs past the requested size; cutting it gives the exact byte count that
  // the totals rely on.
  out.resize(size);
}

// Machine-code-like pages: common opcode bytes among random operands, short
// repeats from nearby, string tables and zero padding.
void fill_binary(Random& random, std::string& out, uint64_t size) {
  static const unsigned char opcodes[16] = {0x48, 0x89, 0x8B, 0xE8, 0x00, 0xFF, 0x0F, 0x83,
                                            0xC3, 0x4C, 0x8D, 0x85, 0x74, 0x75, 0x24, 0x44};
  while (out.size() < size) {
    // Out of ten pages, on average one is zeros, two are string tables and seven are code-like.
    uint64_t page_type = random.below(10);
    size_t start = out.size();
    if (page_type == 0) {
      out.append(4096, '\0');
    } else if (page_type <= 2) {
      // Needs a string of its own: fill_text compares the whole length of its output with the
      // size, so it would add nothing to an `out` already past 4096 bytes and then cut it down.
      std::string strings;
      fill_text(random, strings, 4096);
      for (char& c : strings)
        if (c == '\n') c = '\0';
      out += strings;
    } else {
      while (out.size() - start < 4096) {
        // The 64-byte minimum keeps the copy source inside the buffer. With 72 bytes written, back
        // is 16 + below(24), that is 16 to 39.
        if (out.size() - start > 64 && random.below(8) == 0) {
          size_t length = 8 + random.below(40);
          size_t back = 16 + random.below(std::min<size_t>(out.size() - 48, 60000));
          // The source moves along as `out` grows, so a length above `back` repeats bytes this
          // same copy has just written.
          for (size_t i = 0; i < length; ++i) out += out[out.size() - back];
        } else {
          // One draw serves eight bytes. Bit 8 makes the choice: low bits 0x110 take opcodes[1],
          // 0x89, while 0x046 gives the operand 0x46 >> 1 = 0x23.
          uint64_t r = random.next();
          for (int i = 0; i < 8; ++i, r >>= 8)
            out += (char)((r & 0x100) ? opcodes[(r >> 4) & 15] : (unsigned char)(r >> 1));
        }
      }
    }
  }
  out.resize(size);
}

// Plain random bytes, which zstd can't shrink, play the part of compressed data. Unlike the other
// two fills it overwrites `out` from the start. The last step copies only what remains: 13 bytes
// go as 8 and 5.
void fill_packed(Random& random, std::string& out, uint64_t size) {
  out.resize((size_t)size);
  for (size_t i = 0; i < out.size(); i += 8) {
    uint64_t r = random.next();
    std::memcpy(&out[i], &r, std::min<size_t>(8, out.size() - i));
  }
}

// Rows follow the order of Kind. An extension listed twice, such as ".dll", is drawn twice as
// often.
const char* extensions[kind_count][5] = {{".py", ".json", ".txt", ".xml", ".js"},
                                         {".dll", ".pyd", ".bin", ".dll", ".so"},
                                         {".png", ".zip", ".jpg", ".gz", ".ogg"}};

}  // namespace

// Plans the whole tree before writing any of it: folders, then files with raw sizes, then the
// scaling to the profile's total, then the contents. Planning and contents draw from one
// generator, so the order of these steps is part of the result.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: make_tree small|medium|large OUT_DIR\n";
    return 1;
  }
  const Profile* profile = nullptr;
  for (const Profile& p : profiles)
    if (std::strcmp(p.name, argv[1]) == 0) profile = &p;
  if (profile == nullptr) {
    std::cerr << "make_tree: unknown tree " << argv[1] << "\n";
    return 1;
  }
  fs::path out(argv[2]);
  // Deletes whatever OUT_DIR held, so files from an earlier run can't mix with the new tree.
  fs::remove_all(out);
  fs::create_directories(out);
  // The file count goes into the seed, which gives each profile a sequence of its own.
  Random random(0x7472656500ull + profile->files);

  // Folders: "bin" and "data" at the top, the rest nested under earlier
  // ones, mostly under recent ones, so that chains several levels deep form.
  std::vector<std::string> dirs = {"", "bin", "data"};
  std::set<std::string> taken(dirs.begin(), dirs.end());
  while ((int)dirs.size() < profile->dirs) {
    // One time in four any folder may be the parent, otherwise one of the last six: with 20
    // folders, index 14 to 19.
    size_t parent = random.below(4) == 0 ? random.below(dirs.size())
                                         : dirs.size() - 1 - random.below(std::min<size_t>(dirs.size(), 6));
    // A parent with six slashes is already seven levels deep; starting again at the top keeps that
    // as the limit.
    if (std::count(dirs[parent].begin(), dirs[parent].end(), '/') >= 6) parent = 0;
    std::string name = (dirs[parent].empty() ? "" : dirs[parent] + "/") + word(random, 1, 3);
    if (taken.insert(name).second) dirs.push_back(name);
  }

  struct File {
    std::string path;
    Kind kind;
    uint64_t size;
    // While set, size is only a raw draw, until the factor below is applied.
    bool scaled;
  };
  std::vector<File> files;
  std::set<std::string> names;
  uint64_t fixed = 0;
  for (const LargeFile& large : profile->large) {
    files.push_back({large.path, large.kind, large.size, false});
    names.insert(large.path);
    fixed += large.size;
  }
  double raw_scaled = 0;
  while ((int)files.size() < profile->files) {
    const std::string& dir = dirs[random.below(dirs.size())];
    uint64_t roll = random.below(100);
    Kind kind;
    uint64_t size;
    bool scaled = false;
    if (roll < 2) {  // empty
      kind = text;
      size = 0;
    } else if (roll < 40) {  // small
      kind = random.below(4) == 0 ? binary : text;
      size = 1 + random.below(4096);
    } else {  // sized between 4 KiB and 512 KiB, log-uniform, scaled below
      uint64_t k = random.below(20);
      kind = k < 9 ? text : k < 14 ? binary : packed;
      // 128^u runs from 1 to just under 128, so u = 0.5 gives about 4096 * 11.3 = 46,340 bytes.
      size = (uint64_t)(4096.0 * std::pow(128.0, random.unit()));
      scaled = true;
    }
    std::string name = word(random, 1, 3) + extensions[kind][random.below(5)];
    // The index keeps the names of empty files apart, even within one folder.
    if (size == 0) name = "__init__" + std::to_string(files.size()) + ".py";
    std::string path = (dir.empty() ? "" : dir + "/") + name;
    // A path already taken is dropped before its size reaches either sum, and the loop draws a new
    // file.
    if (!names.insert(path).second) continue;
    files.push_back({path, kind, size, scaled});
    if (scaled) raw_scaled += (double)size;
    else fixed += size;
  }
  // The sized files share whatever the target total leaves.
  double factor = ((double)profile->total - (double)fixed) / raw_scaled;
  uint64_t total = 0;
  size_t largest_scaled = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    if (files[i].scaled) {
      // The floor keeps a scaled file above the small ones, which end at 4096 bytes.
      files[i].size = std::max<uint64_t>(4097, (uint64_t)(files[i].size * factor));
      // Index 0 is one of the profile's fixed large files, so the first scaled file must replace
      // it even when smaller. Otherwise the correction below would change a fixed size.
      if (files[largest_scaled].size < files[i].size || !files[largest_scaled].scaled)
        largest_scaled = i;
    }
    total += files[i].size;
  }
  // Rounding and the 4 KiB floor leave a small difference either way.
  files[largest_scaled].size = (uint64_t)((int64_t)files[largest_scaled].size +
                                          ((int64_t)profile->total - (int64_t)total));

  uint64_t by_kind[kind_count] = {};
  std::set<std::string> used_dirs;
  int empty = 0;
  std::string content;
  for (size_t i = 0; i < files.size(); ++i) {
    // Each file takes a single draw from the main generator as its seed, so changing how one kind
    // is filled leaves files of the other kinds as they were.
    Random file_random(random.next());
    content.clear();
    if (files[i].kind == text) fill_text(file_random, content, files[i].size);
    else if (files[i].kind == binary) fill_binary(file_random, content, files[i].size);
    else fill_packed(file_random, content, files[i].size);
    fs::path path = out / files[i].path;
    fs::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary);
    file.write(content.data(), (std::streamsize)content.size());
    if (!file) {
      std::cerr << "make_tree: cannot write " << path << "\n";
      return 1;
    }
    by_kind[files[i].kind] += files[i].size;
    if (files[i].size == 0) ++empty;
    size_t slash = files[i].path.rfind('/');
    std::string dir = slash == std::string::npos ? "" : files[i].path.substr(0, slash);
    // Counts the folder and its ancestors: "a/b/c" adds itself, "a/b" and "a". It can stop at the
    // first one already present, whose ancestors were added with it.
    while (!dir.empty() && used_dirs.insert(dir).second) {
      slash = dir.rfind('/');
      dir = slash == std::string::npos ? "" : dir.substr(0, slash);
    }
  }
  // The top folder is not in `dirs`, and compressed_bytes is the packed kind.
  std::printf(
      "{\"tree\":\"%s\",\"files\":%zu,\"dirs\":%zu,\"bytes\":%llu,\"empty_files\":%d,"
      "\"text_bytes\":%llu,\"binary_bytes\":%llu,\"compressed_bytes\":%llu}\n",
      profile->name, files.size(), used_dirs.size(), (unsigned long long)profile->total, empty,
      (unsigned long long)by_kind[text], (unsigned long long)by_kind[binary],
      (unsigned long long)by_kind[packed]);
  return 0;
}
