// Writes the payload streams of tests/stream_fixtures.h, one file each, for
// the Windows-side decode-stream tests.
#include <zstd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "payload/format.h"
#include "stream_fixtures.h"

namespace {

// Lays out each record as its name in 16-bit units, a zero unit, an eight-byte size and the
// content. A one-unit name with 3 bytes of content takes 2 + 2 + 8 + 3 = 15 bytes.
std::string record_stream(const StreamFixture& fixture) {
  std::string out;
  auto put = [&](const unsigned char* bytes, size_t n) {
    out.append(reinterpret_cast<const char*>(bytes), n);
  };
  for (size_t i = 0; i < fixture.records.size(); ++i) {
    const FixtureRecord& record = fixture.records[i];
    unsigned char buffer[8];
    for (char16_t unit : record.name) {
      store_le16(buffer, unit);
      put(buffer, 2);
    }
    store_le16(buffer, 0);
    put(buffer, 2);
    store_le64(buffer, record.size);
    put(buffer, 8);
    for (uint64_t offset = 0; offset < record.size; ++offset)
      out.push_back(static_cast<char>(fixture_byte(i, offset)));
  }
  // A zero unit where the next name would start is an empty name, which ends the list. Bytes after
  // it are added independently, so a fixture can have either without the other.
  if (fixture.end_record) out.append(2, '\0');
  out.append(fixture.bytes_after_end, 'x');
  return out;
}

// zstd returns errors in the same size_t as its results, so a result has to pass through here
// before it is used as a count.
void check(size_t result, const char* what) {
  if (ZSTD_isError(result))
    throw std::runtime_error(std::string(what) + ": " + ZSTD_getErrorName(result));
}

std::string compress(const StreamFixture& fixture, const std::string& stream) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 3), "level");
  check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, 20), "window");
  // Leaving the content size out also keeps the single-segment flag off, which puts the window
  // byte at offset 5 and the first block at offset 6, where the damage below writes.
  check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0), "content size");
  check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, fixture.checksum), "checksum");

  // This buffer takes the whole frame and never grows, so the 1024 bytes beyond the bound must
  // cover the block headers that the extra flushes add.
  std::string frame(ZSTD_compressBound(stream.size()) + 1024, '\0');
  ZSTD_outBuffer output{frame.data(), frame.size(), 0};
  size_t start = 0;
  // Compresses the stream from `start` to `end`, repeating until zstd has nothing left to write
  // out. The ends must ascend and stay within the stream, because `end - start` is unsigned.
  auto feed = [&](size_t end, ZSTD_EndDirective directive) {
    ZSTD_inBuffer input{stream.data() + start, end - start, 0};
    size_t remaining;
    do {
      remaining = ZSTD_compressStream2(cctx, &output, &input, directive);
      check(remaining, "compress");
    } while (remaining != 0);
    start = end;
  };
  for (uint64_t block_end : fixture.block_ends) feed(block_end, ZSTD_e_flush);
  feed(stream.size(), ZSTD_e_end);
  ZSTD_freeCCtx(cctx);
  frame.resize(output.pos);

  // The damage below relies on the header's layout: magic, descriptor,
  // window byte, then the first block.
  // Descriptor bits: content size (7-6), single segment (5), dictionary (1-0).
  if (frame.size() < 9 || (static_cast<unsigned char>(frame[4]) & 0xE3) != 0)
    throw std::runtime_error("unexpected frame header layout");
  // The upper five bits of the window byte hold the log minus 10: a log of 27 gives 17 << 3 =
  // 0x88. Only the declared window changes, not the blocks.
  if (fixture.declared_window_log != 0)
    frame[5] = static_cast<char>((fixture.declared_window_log - 10) << 3);
  switch (fixture.damage) {
    case FixtureDamage::reserved_block_type:
      // The block header is 24 bits, lowest byte first: 1 for the last block plus 3 << 1 for the
      // type makes 7, and the size bits stay 0.
      frame[6] = 0x07;  // last block, type 3 (reserved)
      frame[7] = 0;
      frame[8] = 0;
      break;
    case FixtureDamage::wrong_checksum:
      // The checksum is the last thing in a frame, so this leaves the blocks intact, provided the
      // fixture has its checksum on.
      frame[frame.size() - 1] = static_cast<char>(frame[frame.size() - 1] ^ 0xFF);
      break;
    case FixtureDamage::truncated_frame:
      frame.resize(frame.size() / 2);
      break;
    default:
      break;
  }
  return frame;
}

// Puts the magic before the frame and, if asked, zero padding and the trailer behind it. Frame
// damage is already done in compress(), so the trailer's length matches the damaged frame.
std::string payload(const StreamFixture& fixture, const std::string& stream) {
  std::string out(reinterpret_cast<const char*>(payload_magic), payload_magic_size);
  out += compress(fixture, stream);
  if (fixture.trailer) {
    out.append(payload_padding_size(out.size()), '\0');
    unsigned char trailer[8];
    // The length is taken before the trailer is appended: it counts magic, frame and padding, but
    // not these eight bytes.
    store_le64(trailer, out.size());
    out.append(reinterpret_cast<const char*>(trailer), 8);
  }
  switch (fixture.damage) {
    // Header damage comes last and replaces bytes in place, so the stored length still holds.
    case FixtureDamage::header_byte_0: out[0] = '?'; break;
    case FixtureDamage::header_byte_1: out[1] = '?'; break;
    case FixtureDamage::header_byte_2: out[2] = '?'; break;
    default: break;
  }
  return out;
}

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// A payload of the given files, unchecked: the packer refuses a main file
// that is no DLL with run_code, which the launcher must handle all the same.
void write_file_payload(const std::string& out_path, int count, char** specs) {
  std::string stream;
  for (int i = 0; i < count; ++i) {
    std::string spec = specs[i];
    size_t equals = spec.find('=');
    if (equals == std::string::npos) throw std::runtime_error("expected NAME=PATH: " + spec);
    std::string content = read_file(spec.substr(equals + 1));
    unsigned char buffer[8];
    for (char c : spec.substr(0, equals)) {
      // The cast stops a byte above 0x7F from being sign-extended: 0xE9 becomes the unit 0x00E9,
      // not 0xFFE9.
      store_le16(buffer, static_cast<unsigned char>(c));
      stream.append(reinterpret_cast<const char*>(buffer), 2);
    }
    store_le16(buffer, 0);
    stream.append(reinterpret_cast<const char*>(buffer), 2);
    store_le64(buffer, content.size());
    stream.append(reinterpret_cast<const char*>(buffer), 8);
    stream += content;
  }
  stream.append(2, '\0');
  StreamFixture checksummed;
  checksummed.checksum = true;
  std::ofstream file(out_path, std::ios::binary);
  std::string bytes = payload(checksummed, stream);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + out_path);
}

}  // namespace

int main(int argc, char** argv) {
  // At least one NAME=PATH is required: "--files OUT" alone makes argc 3 and ends in the usage
  // text.
  if (argc >= 4 && std::string(argv[1]) == "--files") {
    try {
      write_file_payload(argv[2], argc - 3, argv + 3);
      return 0;
    } catch (const std::exception& e) {
      std::cerr << "make_stream_fixtures: " << e.what() << "\n";
      return 1;
    }
  }
  if (argc != 2) {
    std::cerr << "usage: make_stream_fixtures OUT_DIR\n"
                 "       make_stream_fixtures --files OUT.payload NAME=PATH...\n";
    return 1;
  }
  try {
    std::filesystem::path dir(argv[1]);
    std::filesystem::create_directories(dir);
    // The first failure ends the run, and payloads written before it stay in the folder.
    for (const StreamFixture& fixture : stream_fixtures()) {
      std::ofstream file(dir / (fixture.id + ".payload"), std::ios::binary);
      std::string bytes = payload(fixture, record_stream(fixture));
      file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      if (!file) throw std::runtime_error("cannot write " + fixture.id);
    }
  } catch (const std::exception& e) {
    std::cerr << "make_stream_fixtures: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
