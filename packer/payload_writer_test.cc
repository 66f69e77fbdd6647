#include "payload_writer.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <sys/stat.h>
#include <zstd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "error.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace veldor {
namespace {

using test::TempDir;
using test::read_file;
using test::write_file;

class StringSink : public ByteSink {
 public:
  void write(const void* data, size_t size) override {
    bytes.append(static_cast<const char*>(data), size);
  }
  std::string bytes;
};

// The record stream spelled out byte by byte, independently of the writer.
std::string u64le(uint64_t v) {
  std::string out;
  for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

std::string record(const std::u16string& name, const std::string& content) {
  std::string out;
  for (char16_t unit : name) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
  }
  out += std::string(2, '\0');
  return out + u64le(content.size()) + content;
}

const std::string end_record(2, '\0');

// Where the two strings part, or npos; keeps failures readable for
// megabyte-sized streams.
size_t first_difference(const std::string& a, const std::string& b) {
  const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  if (ia == a.end() && ib == b.end()) return std::string::npos;
  return static_cast<size_t>(ia - a.begin());
}

std::string decode_with_library(const std::string& frame) {
  // Default parameters: the launcher's decoder refuses windows above 2^27
  // in the same way.
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  std::string decoded;
  std::vector<char> block(ZSTD_DStreamOutSize());
  ZSTD_inBuffer in{frame.data(), frame.size(), 0};
  size_t remaining = 1;
  while (remaining != 0) {
    ZSTD_outBuffer out{block.data(), block.size(), 0};
    remaining = ZSTD_decompressStream(dctx, &out, &in);
    if (ZSTD_isError(remaining)) {
      ADD_FAILURE() << "libzstd: " << ZSTD_getErrorName(remaining);
      break;
    }
    decoded.append(block.data(), out.pos);
    if (remaining != 0 && out.pos == 0 && in.pos == in.size) {
      ADD_FAILURE() << "libzstd: frame ends early";
      break;
    }
  }
  EXPECT_EQ(in.pos, in.size) << "the frame has trailing bytes";
  ZSTD_freeDCtx(dctx);
  return decoded;
}

std::string decode_with_cli(const std::string& frame) {
  const std::string zstd = VELDOR_ZSTD_CLI;
  if (!fs::exists(zstd)) {
    ADD_FAILURE() << "the zstd command-line tool was not found when configuring";
    return {};
  }
  TempDir dir;
  write_file(dir / "frame.zst", frame);
  const test::RunResult r = test::run({zstd, "-d", "-q", "-c", dir / "frame.zst"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

// Checks the header, padding and trailer around the frame, and the frame's
// header; returns the frame's bytes.
std::string check_layout(const std::string& payload) {
  EXPECT_GE(payload.size(), 3u + 8u);
  if (payload.size() < 11) return {};
  EXPECT_EQ(payload.substr(0, 3), "JXQ");

  const size_t frame_size = ZSTD_findFrameCompressedSize(payload.data() + 3, payload.size() - 3);
  EXPECT_FALSE(ZSTD_isError(frame_size)) << ZSTD_getErrorName(frame_size);
  if (ZSTD_isError(frame_size) || 3 + frame_size + 8 > payload.size()) return {};
  const std::string frame = payload.substr(3, frame_size);

  const size_t trailer_at = payload.size() - 8;
  const std::string padding = payload.substr(3 + frame_size, trailer_at - 3 - frame_size);
  EXPECT_LT(padding.size(), 8u);
  EXPECT_EQ(padding, std::string(padding.size(), '\0'));
  EXPECT_EQ(payload.substr(trailer_at), u64le(trailer_at));
  EXPECT_EQ(trailer_at % 8, 0u);

  ZSTD_frameHeader header;
  EXPECT_EQ(ZSTD_getFrameHeader(&header, frame.data(), frame.size()), 0u);
  EXPECT_EQ(header.frameType, ZSTD_frame);
  EXPECT_EQ(header.frameContentSize, ZSTD_CONTENTSIZE_UNKNOWN);
  EXPECT_LE(header.windowSize, 1ull << 27);
  EXPECT_EQ(header.checksumFlag, 0u);
  EXPECT_EQ(header.dictID, 0u);
  return frame;
}

void expect_stream(const std::string& decoded, const std::string& expected, const char* by) {
  EXPECT_EQ(decoded.size(), expected.size()) << by;
  EXPECT_EQ(first_difference(decoded, expected), std::string::npos) << by;
}

TEST(PayloadWriterTest, RecordsInTheGivenOrderThenTheEnd) {
  TempDir dir;
  write_file(dir / "one", "first file");
  write_file(dir / "two", "");
  write_file(dir / "three", test::noise(200 * 1024, 3));
  const std::vector<PackEntry> entries = {
      {dir / "three", u"c\\three"}, {dir / "one", u"one"}, {dir / "two", u"\u00E9\\two"}};

  StringSink sink;
  const uint64_t length = write_payload(sink, entries, 3);
  EXPECT_EQ(length, sink.bytes.size());

  const std::string frame = check_layout(sink.bytes);
  const std::string expected = record(u"c\\three", read_file(dir / "three")) +
                               record(u"one", "first file") + record(u"\u00E9\\two", "") +
                               end_record;
  expect_stream(decode_with_library(frame), expected, "libzstd");
}

TEST(PayloadWriterTest, NoFilesGivesOnlyTheEndRecord) {
  StringSink sink;
  write_payload(sink, {}, 19);
  const std::string frame = check_layout(sink.bytes);
  EXPECT_EQ(decode_with_library(frame), end_record);
}

TEST(PayloadWriterTest, SameInputSameBytes) {
  TempDir dir;
  write_file(dir / "f", test::noise(300 * 1024, 9) + std::string(300 * 1024, 'a'));
  StringSink first;
  StringSink second;
  write_payload(first, {{dir / "f", u"f"}}, 5);
  write_payload(second, {{dir / "f", u"f"}}, 5);
  EXPECT_EQ(first.bytes.size(), second.bytes.size());
  EXPECT_EQ(first_difference(first.bytes, second.bytes), std::string::npos);
}

TEST(PayloadWriterTest, FileWhoseSizeChangesIsAnError) {
  // The kernel reports a size of 0 for this file but then produces text: the
  // size field already written would not match the content.
  StringSink sink;
  PayloadWriter writer(sink, 1);
  try {
    writer.add_file(u"status", "/proc/self/status");
    FAIL() << "accepted";
  } catch (const PackError& e) {
    EXPECT_NE(std::string(e.what()).find("changed size while being packed"), std::string::npos)
        << e.what();
  }
}

// The tool's --payload-only output, decoded by libzstd and by the zstd tool.
class PayloadOnlyTest : public testing::TestWithParam<int> {};

TEST_P(PayloadOnlyTest, DecodesToTheOrderedRecordStream) {
  TempDir dir;
  const fs::path app = dir / "app";
  const std::string big = test::noise(150 * 1024, 1) + std::string(100 * 1024, 'z') +
                          test::noise(60 * 1024, 2);
  write_file(app / "readme.txt", "read me\n");
  write_file(app / "bin/app.dll", "MZ main library");
  write_file(app / "data/empty.dat", "");
  write_file(app / "data/deep/er/leaf.txt", "leaf");
  write_file(app / "big/blob.bin", big);
  write_file(app / "\xC3\xA9t\xC3\xA9/caf\xC3\xA9.txt", "accents");

  const fs::path out = dir / "out" / "payload.bin";
  write_file(out, "an older payload");
  const test::RunResult r =
      test::run({VELDOR_PACK_EXE, "--payload-only", app, "--main", "bin\\app.dll", "-o", out,
                 "--level", std::to_string(GetParam())});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(test::list_dir(dir / "out"), std::vector<std::string>{"payload.bin"});

  struct stat st;
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);

  const std::string expected = record(u"bin\\app.dll", "MZ main library") +
                               record(u"big\\blob.bin", big) +
                               record(u"data\\deep\\er\\leaf.txt", "leaf") +
                               record(u"data\\empty.dat", "") +
                               record(u"readme.txt", "read me\n") +
                               record(u"\u00E9t\u00E9\\caf\u00E9.txt", "accents") + end_record;
  const std::string frame = check_layout(read_file(out));
  expect_stream(decode_with_library(frame), expected, "libzstd");
  expect_stream(decode_with_cli(frame), expected, "zstd tool");
}

INSTANTIATE_TEST_SUITE_P(Levels, PayloadOnlyTest, testing::Values(1, 19, 22),
                         [](const auto& info) { return "level" + std::to_string(info.param); });

}  // namespace
}  // namespace veldor
