// Floor (b): creates the payload's directories and files under TARGET from
// memory, each directory once (parents first) and each file's content in
// 32 KiB writes. Decoding the record stream beforehand is not timed.
//
//   floor_write PAYLOAD TARGET
#include <stdio.h>
#include <zstd.h>

#include <set>
#include <vector>

#include "bench_common.h"

namespace {

// Name is a path below the target, with backslashes. Offset indexes the decoded stream instead of
// pointing into it, so that stream must stay unchanged until the last write.
struct Record {
  std::wstring name;
  size_t offset;
  uint64_t size;
};

// Skips the payload's first 3 bytes and decodes one zstd frame, 1 MiB of output at a time, until
// the decoder returns 0 at the frame's end.
std::string decode_all(const std::string& payload) {
  std::string stream;
  ZSTD_DCtx* decoder = ZSTD_createDCtx();
  ZSTD_inBuffer in = {payload.data() + 3, payload.size() - 3, 0};
  std::vector<char> block(1 << 20);
  for (;;) {
    ZSTD_outBuffer out = {block.data(), block.size(), 0};
    size_t result = ZSTD_decompressStream(decoder, &out, &in);
    if (ZSTD_isError(result)) exit(102);
    stream.append(block.data(), out.pos);
    if (result == 0) break;
    // No output and no input left means the frame is cut short; without this exit the loop would
    // never end.
    if (out.pos == 0 && in.pos == in.size) exit(103);
  }
  ZSTD_freeDCtx(decoder);
  return stream;
}

// Each record is a zero-terminated name in little-endian 16-bit units, an 8-byte size, then the
// content. An empty name ends the list.
std::vector<Record> parse(const std::string& stream) {
  std::vector<Record> records;
  const unsigned char* p = (const unsigned char*)stream.data();
  size_t at = 0;
  for (;;) {
    std::wstring name;
    for (;;) {
      wchar_t unit = (wchar_t)(p[at] | (p[at + 1] << 8));
      at += 2;
      if (unit == 0) break;
      name += unit;
    }
    if (name.empty()) return records;
    uint64_t size = 0;
    // Lowest byte comes first, so the loop runs from the top: bytes 00 80 and six zeros give
    // 32768.
    for (int i = 7; i >= 0; --i) size = (size << 8) | p[at + i];
    at += 8;
    records.push_back({name, at, size});
    at += (size_t)size;
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 100;
  std::string payload = read_whole_file(argv[1]);
  std::string stream = decode_all(payload);
  payload.clear();
  payload.shrink_to_fit();
  std::vector<Record> records = parse(stream);
  std::wstring target = argv[2];

  // Every directory once, a parent before its children.
  std::vector<std::wstring> dirs;
  std::set<std::wstring> seen;
  for (const Record& r : records) {
    // For a\b\c.txt this yields a, then a\b; the file's own name is never taken as a directory.
    for (size_t slash = r.name.find(L'\\'); slash != std::wstring::npos;
         slash = r.name.find(L'\\', slash + 1)) {
      std::wstring dir = r.name.substr(0, slash);
      if (seen.insert(dir).second) dirs.push_back(target + L"\\" + dir);
    }
  }
  // Paths are joined before the clock starts, so the timed part holds no string building.
  std::vector<std::wstring> files;
  for (const Record& r : records) files.push_back(target + L"\\" + r.name);

  uint64_t begin = now_100ns();
  // Fails if the target already exists, so each run needs a fresh one.
  if (!CreateDirectoryW(target.c_str(), NULL)) return 104;
  for (const std::wstring& dir : dirs) {
    if (!CreateDirectoryW(dir.c_str(), NULL)) return 105;
  }
  const size_t chunk = 32768;
  for (size_t i = 0; i < records.size(); ++i) {
    HANDLE file = CreateFileW(files[i].c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, NULL,
                              CREATE_ALWAYS, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) return 106;
    const char* data = stream.data() + records[i].offset;
    for (uint64_t left = records[i].size; left > 0;) {
      // 70000 bytes go out as 32768, 32768 and 4464; an empty file gets no write.
      DWORD n = left < chunk ? (DWORD)left : (DWORD)chunk;
      DWORD written = 0;
      if (!WriteFile(file, data, n, &written, NULL) || written != n) return 107;
      data += n;
      left -= n;
    }
    CloseHandle(file);
  }
  uint64_t end = now_100ns();

  Stamps stamps;
  stamps.add("begin", begin);
  stamps.add("end", end);
  stamps.add("files", records.size());
  stamps.add("dirs", dirs.size());
  stamps.flush();
  return 0;
}
