// libFuzzer's mutations of compressed bytes mostly give frames the decoder
// rejects, which reach little of the record parsing and unpacking. Half the
// time this mutator works on the record stream instead: it decodes the
// input's frame, changes the records (names with separators, dots, device
// and drive forms, odd sizes, a missing end record or bytes behind it, or
// libFuzzer's own byte mutations), and compresses the result again with
// varied frame options and block ends around the reader's 131072-byte
// output boundary.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <zstd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "payload/format.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace {

// Record streams larger than this are left to the byte mutations.
const size_t max_stream = 1u << 20;
const uint64_t block = 131072;

typedef std::minstd_rand Random;

size_t pick(Random& random, size_t count) { return static_cast<size_t>(random() % count); }

bool decode_first_frame(const uint8_t* data, size_t size, std::string* stream) {
  if (size < 3 || memcmp(data, payload_magic, 3) != 0) return false;
  static ZSTD_DCtx* context = ZSTD_createDCtx();
  ZSTD_DCtx_reset(context, ZSTD_reset_session_only);
  ZSTD_inBuffer input{data + 3, size - 3, 0};
  stream->assign(max_stream, '\0');
  ZSTD_outBuffer output{&(*stream)[0], stream->size(), 0};
  size_t result = ZSTD_decompressStream(context, &output, &input);
  stream->resize(output.pos);
  return !ZSTD_isError(result) && result == 0;
}

struct Record {
  std::u16string name;  // empty: the end record
  std::string size_field;
  std::string content;
};

// Splits a record stream into records as far as it parses; whatever does
// not parse is kept as the tail.
std::vector<Record> split_records(const std::string& stream, std::string* tail) {
  std::vector<Record> records;
  size_t at = 0;
  for (;;) {
    size_t start = at;
    Record r;
    bool named = false;
    while (at + 2 <= stream.size()) {
      uint16_t unit = load_le16(reinterpret_cast<const unsigned char*>(&stream[at]));
      at += 2;
      if (unit == 0) {
        named = true;
        break;
      }
      r.name.push_back(static_cast<char16_t>(unit));
    }
    if (!named) {
      *tail = stream.substr(start);
      return records;
    }
    if (r.name.empty()) {
      records.push_back(r);
      *tail = stream.substr(at);
      return records;
    }
    if (at + 8 > stream.size()) {
      *tail = stream.substr(start);
      return records;
    }
    r.size_field = stream.substr(at, 8);
    at += 8;
    uint64_t size = load_le64(reinterpret_cast<const unsigned char*>(r.size_field.data()));
    if (size > stream.size() - at) {
      *tail = stream.substr(start);
      return records;
    }
    r.content = stream.substr(at, size);
    at += size;
    records.push_back(r);
  }
}

std::string join_records(const std::vector<Record>& records, const std::string& tail) {
  std::string out;
  for (const Record& r : records) {
    for (char16_t unit : r.name) {
      unsigned char bytes[2];
      store_le16(bytes, unit);
      out.append(reinterpret_cast<const char*>(bytes), 2);
    }
    out.append(2, '\0');
    if (!r.name.empty()) out += r.size_field + r.content;
  }
  return out + tail;
}

std::string size_field(uint64_t size) {
  unsigned char bytes[8];
  store_le64(bytes, size);
  return std::string(reinterpret_cast<const char*>(bytes), 8);
}

std::u16string interesting_name(Random& random) {
  static const std::u16string names[] = {
      u"main.dll", u"a\\b\\c.txt", u"a\\b", u"a", u"..\\escape.dll", u"a\\..\\..\\x",
      u"sub\\..\\x", u"..", u".", u"...", u".\\x", u"a/../../x", u"nul", u"sub\\con.txt",
      u"COM1", u"lpt9.log", u"a/b", u"\\lead", u"trail\\", u"a\\\\b", u"dots.", u"space ",
      u"C:\\abs.dll", u"C:rel", u"\\\\server\\share\\x", u"\\\\?\\C:\\x", u"a:stream",
      u"<>|", u"d\u00e9j\u00e0\\\u00fc.txt", u"\xD800", u"deep\\1\\2\\3\\4\\5\\6\\7\\8\\f",
      std::u16string(1023, u'n'), std::u16string(1024, u'n'), std::u16string(1022, u'n') + u"\\x",
  };
  return names[pick(random, sizeof names / sizeof names[0])];
}

uint64_t interesting_size(Random& random, uint64_t current) {
  static const uint64_t sizes[] = {0, 1, 2, 7, 8, 32767, 32768, 32769, 65536,
                                   block - 12, block - 4, block, block + 1, 2 * block};
  switch (pick(random, 4)) {
    case 0: return sizes[pick(random, sizeof sizes / sizeof sizes[0])];
    case 1: return current + 1;
    case 2: return current > 0 ? current - 1 : 0;
    default: return random() % 200000;
  }
}

void mutate_records(std::vector<Record>& records, std::string& tail, Random& random) {
  bool has_end = !records.empty() && records.back().name.empty();
  size_t files = records.size() - (has_end ? 1 : 0);
  switch (pick(random, 8)) {
    case 0: {  // a new record with an interesting name
      Record r{interesting_name(random), {}, {}};
      r.content.assign(random() % 64, static_cast<char>('a' + pick(random, 26)));
      r.size_field = size_field(r.content.size());
      records.insert(records.begin() + static_cast<long>(pick(random, files + 1)), r);
      break;
    }
    case 1:  // an interesting name for an existing record
      if (files > 0) records[pick(random, files)].name = interesting_name(random);
      break;
    case 2:  // a name joined to another record's, as a directory
      if (files > 1) {
        Record& r = records[pick(random, files)];
        r.name = records[pick(random, files)].name + u"\\" + r.name;
      }
      break;
    case 3:  // content and size field changed together
      if (files > 0) {
        Record& r = records[pick(random, files)];
        uint64_t size = interesting_size(random, r.content.size());
        if (size > 300000) size = 300000;
        r.content.resize(size, static_cast<char>(random()));
        r.size_field = size_field(size);
      }
      break;
    case 4:  // a size field that no longer matches its content
      if (files > 0) records[pick(random, files)].size_field = size_field(interesting_size(random, 0));
      break;
    case 5:  // the end record dropped, or bytes behind it
      if (has_end && pick(random, 2) == 0) {
        records.pop_back();
      } else {
        tail.append(1 + pick(random, 8), static_cast<char>(random()));
      }
      break;
    case 6:  // a record repeated, so a name comes twice
      if (files > 0) records.insert(records.begin(), records[pick(random, files)]);
      break;
    default:  // many small files in a few directories
      for (size_t i = 0, n = 1 + pick(random, 40); i < n; ++i) {
        Record r{u"d" + std::u16string(1, static_cast<char16_t>(u'0' + pick(random, 4))) + u"\\f" +
                     std::u16string(1, static_cast<char16_t>(u'a' + pick(random, 26))),
                 size_field(0), {}};
        records.insert(records.begin() + static_cast<long>(pick(random, files + 1)), r);
      }
      break;
  }
}

bool compress(const std::string& stream, Random& random, std::string* frame) {
  static ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_reset(context, ZSTD_reset_session_and_parameters);
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 1 + static_cast<int>(pick(random, 5)));
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, static_cast<int>(pick(random, 2)));
  ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, 10 + static_cast<int>(pick(random, 18)));
  bool content_size = pick(random, 2) == 0;
  ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, content_size);
  if (content_size) ZSTD_CCtx_setPledgedSrcSize(context, stream.size());

  // Block ends near the reader's output boundaries, or anywhere.
  std::vector<size_t> ends;
  for (size_t i = 0, n = pick(random, 4); i < n && !stream.empty(); ++i) {
    size_t end = pick(random, 2) == 0
                     ? static_cast<size_t>(block * (1 + pick(random, 2))) + pick(random, 33) - 16
                     : pick(random, stream.size());
    if (end > 0 && end < stream.size() && (ends.empty() || end > ends.back())) ends.push_back(end);
  }
  frame->assign(ZSTD_compressBound(stream.size()) + 64 * (ends.size() + 1), '\0');
  ZSTD_outBuffer output{&(*frame)[0], frame->size(), 0};
  size_t start = 0;
  ends.push_back(stream.size());
  for (size_t i = 0; i < ends.size(); ++i) {
    ZSTD_EndDirective directive = i + 1 == ends.size() ? ZSTD_e_end : ZSTD_e_flush;
    ZSTD_inBuffer input{stream.data() + start, ends[i] - start, 0};
    size_t remaining;
    do {
      remaining = ZSTD_compressStream2(context, &output, &input, directive);
      if (ZSTD_isError(remaining)) return false;
    } while (remaining != 0);
    start = ends[i];
  }
  frame->resize(output.pos);
  return true;
}

std::string payload_around(const std::string& frame, Random& random) {
  std::string out(reinterpret_cast<const char*>(payload_magic), payload_magic_size);
  out += frame;
  switch (pick(random, 4)) {
    case 0:  // the frame alone, as the input's end, perhaps cut short
      if (pick(random, 2) == 0) out.resize(out.size() - std::min(out.size() - 3, 1 + pick(random, 8)));
      break;
    case 1:  // a second frame behind the first
      out += frame;
      break;
    default: {
      out.append(payload_padding_size(out.size()), '\0');
      unsigned char trailer[8];
      store_le64(trailer, out.size());
      out.append(reinterpret_cast<const char*>(trailer), 8);
      break;
    }
  }
  return out;
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,
                                          unsigned int seed) {
  Random random(seed);
  std::string stream;
  if (pick(random, 2) == 0 || !decode_first_frame(data, size, &stream)) {
    return LLVMFuzzerMutate(data, size, max_size);
  }
  std::string tail;
  std::vector<Record> records = split_records(stream, &tail);
  if (pick(random, 3) == 0) {
    // libFuzzer's byte mutations (and dictionary), on decoded bytes.
    std::string bytes = join_records(records, tail);
    size_t room = bytes.size() + 256;
    bytes.resize(room);
    bytes.resize(LLVMFuzzerMutate(reinterpret_cast<uint8_t*>(&bytes[0]), room - 256, room));
    stream = bytes;
  } else {
    mutate_records(records, tail, random);
    stream = join_records(records, tail);
  }
  std::string frame;
  if (stream.size() > max_stream || !compress(stream, random, &frame)) {
    return LLVMFuzzerMutate(data, size, max_size);
  }
  std::string out = payload_around(frame, random);
  if (out.size() > max_size) return LLVMFuzzerMutate(data, size, max_size);
  memcpy(data, out.data(), out.size());
  return out.size();
}
