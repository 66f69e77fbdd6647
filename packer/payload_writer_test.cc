/*
 * Tests the payload writer by taking its output apart again. Most tests write small trees into a
 * temporary folder, pack them into a StringSink, let check_layout verify the magic, padding and
 * trailer and return the bare frame, then decode that frame and compare it with a record stream
 * built by hand. Others look at the frame plan and the compressor's parameters directly, without
 * packing. The helpers report through non-fatal failures and return something usable, so a test
 * runs on after a broken payload and shows further differences.
 */
#include "payload_writer.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <sys/stat.h>
#include <zstd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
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

// An entry at the file's present size, as collect_files would list it.
PackEntry entry(const fs::path& source, const std::u16string& name) {
  // Without an identity, add_file skips its replaced-file check and compares sizes alone, so these
  // entries can be built without collect_files.
  return {source, name, fs::file_size(source), std::nullopt};
}

CompressionSettings at_level(int level, bool checksum = true, int workers = 1) {
  CompressionSettings settings;
  settings.level = level;
  settings.checksum = checksum;
  settings.workers = workers;
  return settings;
}

// Holds the whole payload in memory, so a test can cut it up and compare it by offset.
class StringSink : public ByteSink {
 public:
  void write(const void* data, size_t size) override {
    bytes.append(static_cast<const char*>(data), size);
  }
  std::string bytes;
};

using test::u64le;

// The record stream spelled out byte by byte, independently of the writer.
std::string record(const std::u16string& name, const std::string& content) {
  // A name takes two bytes per unit plus a two-byte zero, then come the eight-byte size and the
  // content: u"one" with "first file" gives 6 + 2 + 8 + 10 = 26 bytes.
  std::string out;
  for (char16_t unit : name) {
    // Low byte first: the unit 0x00E9 becomes E9 00.
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
  }
  out += std::string(2, '\0');
  return out + u64le(content.size()) + content;
}

// Built by count, since a string made from a literal of zeros would stop at the first one and be
// empty.
const std::string end_record(2, '\0');

// Where the two strings part, or npos; keeps failures readable for
// megabyte-sized streams.
size_t first_difference(const std::string& a, const std::string& b) {
  // The four-iterator form stops at the end of the shorter string. When one string is a prefix of
  // the other, the result is the shorter length, not npos, so a missing tail still counts as a
  // difference.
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
  // Zero is the decoder's sign that the frame is complete and flushed, so the loop starts from
  // another value.
  size_t remaining = 1;
  while (remaining != 0) {
    ZSTD_outBuffer out{block.data(), block.size(), 0};
    remaining = ZSTD_decompressStream(dctx, &out, &in);
    if (ZSTD_isError(remaining)) {
      ADD_FAILURE() << "libzstd: " << ZSTD_getErrorName(remaining);
      break;
    }
    decoded.append(block.data(), out.pos);
    // With the input used up and nothing produced, another call would change nothing and the loop
    // would not end; the frame must have been cut short.
    if (remaining != 0 && out.pos == 0 && in.pos == in.size) {
      ADD_FAILURE() << "libzstd: frame ends early";
      break;
    }
  }
  // The decoder stops at the end of the first frame, so input left over shows that the caller
  // passed more than one frame. Being non-fatal, the check still lets the context be freed below.
  EXPECT_EQ(in.pos, in.size) << "the frame has trailing bytes";
  ZSTD_freeDCtx(dctx);
  return decoded;
}

std::string decode_with_cli(const std::string& frame) {
  const std::string zstd = VELDOR_ZSTD_CLI;
  // A missing tool fails the test instead of skipping it, so the second decoder cannot drop out of
  // the comparison unnoticed.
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

ZSTD_frameHeader frame_header(const std::string& frame) {
  ZSTD_frameHeader header{};
  // zstd returns 0 for a complete header, the size it needs for one cut short, and an error code
  // otherwise, so comparing with 0 covers both failures.
  EXPECT_EQ(ZSTD_getFrameHeader(&header, frame.data(), frame.size()), 0u);
  return header;
}

// Checks the header, padding and trailer around the frame, and the frame's
// header; returns the frame's bytes.
std::string check_layout(const std::string& payload, bool checksum = true) {
  EXPECT_GE(payload.size(), 3u + 8u);
  // The expectation above does not stop the function, and the offsets below would wrap on anything
  // shorter than the 3-byte magic and 8-byte trailer.
  if (payload.size() < 11) return {};
  EXPECT_EQ(payload.substr(0, 3), "JXQ");

  // Finds the frame's end from its own block headers, without help from the trailer, so the two
  // can be checked against each other.
  const size_t frame_size = ZSTD_findFrameCompressedSize(payload.data() + 3, payload.size() - 3);
  EXPECT_FALSE(ZSTD_isError(frame_size)) << ZSTD_getErrorName(frame_size);
  // Also rules out a frame that leaves no room for the trailer, which would make the padding's
  // length wrap below zero.
  if (ZSTD_isError(frame_size) || 3 + frame_size + 8 > payload.size()) return {};
  const std::string frame = payload.substr(3, frame_size);

  // The trailer is the last eight bytes and holds its own offset. For a 60-byte frame the padding
  // starts at 63 and is one byte long, the trailer lies at 64 and holds 64.
  const size_t trailer_at = payload.size() - 8;
  const std::string padding = payload.substr(3 + frame_size, trailer_at - 3 - frame_size);
  EXPECT_LT(padding.size(), 8u);
  EXPECT_EQ(padding, std::string(padding.size(), '\0'));
  EXPECT_EQ(payload.substr(trailer_at), u64le(trailer_at));
  EXPECT_EQ(trailer_at % 8, 0u);

  const ZSTD_frameHeader header = frame_header(frame);
  EXPECT_EQ(header.frameType, ZSTD_frame);
  // The writer turns the content size flag off, so the header must not state a size even though
  // the compressor was given the exact length.
  EXPECT_EQ(header.frameContentSize, ZSTD_CONTENTSIZE_UNKNOWN);
  EXPECT_LE(header.windowSize, 1ull << 27);
  EXPECT_EQ(header.checksumFlag, checksum ? 1u : 0u);
  EXPECT_EQ(header.dictID, 0u);
  return frame;
}

// Compares sizes and the first differing offset, so a failure prints two numbers and not the
// streams themselves.
void expect_stream(const std::string& decoded, const std::string& expected, const char* by) {
  EXPECT_EQ(decoded.size(), expected.size()) << by;
  EXPECT_EQ(first_difference(decoded, expected), std::string::npos) << by;
}

TEST(PayloadWriterTest, RecordsInTheGivenOrderThenTheEnd) {
  TempDir dir;
  write_file(dir / "one", "first file");
  write_file(dir / "two", "");
  write_file(dir / "three", test::noise(200 * 1024, 3));
  // The entries are deliberately out of name order, which shows that the writer keeps the order it
  // is given. They also cover an empty file, a name outside ASCII and content larger than the
  // others by far.
  const std::vector<PackEntry> entries = {entry(dir / "three", u"c\\three"),
                                          entry(dir / "one", u"one"),
                                          entry(dir / "two", u"\u00E9\\two")};

  StringSink sink;
  const uint64_t length = write_payload(sink, entries, at_level(3));
  EXPECT_EQ(length, sink.bytes.size());

  const std::string frame = check_layout(sink.bytes);
  const std::string expected = record(u"c\\three", read_file(dir / "three")) +
                               record(u"one", "first file") + record(u"\u00E9\\two", "") +
                               end_record;
  expect_stream(decode_with_library(frame), expected, "libzstd");
}

// Between the listing and the reading, another process of the user's swaps
// a listed file: for a link to a file of the packing user's, another file of
// the same size, or a FIFO (which would hang a read). Only the very file
// listed is packed; the same file rewritten in place is still that file.
TEST(PayloadWriterTest, OnlyTheFileListedIsRead) {
  // Each swap runs after collect_files has listed the folder and before write_payload opens the
  // files, the window in which a listed path can come to mean something else.
  const struct {
    const char* what;
    void (*swap)(const fs::path& listed, const fs::path& elsewhere);
    const char* fault;  // null: packs
  } cases[] = {
      {"a link to another file",
       [](const fs::path& listed, const fs::path& elsewhere) {
         fs::remove(listed);
         fs::create_symlink(elsewhere, listed);
       },
       "was replaced while being packed"},
      {"another file moved in",
       [](const fs::path& listed, const fs::path& elsewhere) { fs::rename(elsewhere, listed); },
       "was replaced while being packed"},
      {"a FIFO",
       [](const fs::path& listed, const fs::path&) {
         fs::remove(listed);
         ASSERT_EQ(::mkfifo(listed.c_str(), 0600), 0);
       },
       "is not a regular file"},
      {"the same file rewritten",
       [](const fs::path& listed, const fs::path&) { write_file(listed, "listed-2"); }, nullptr},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "app/main.dll", "m");
    write_file(dir / "app/data.txt", "listed-1");
    // As long as "listed-1", eight bytes, so the size check passes for the swapped file and the
    // identity check has to catch it.
    write_file(dir / "secret.txt", "secret!!");
    // Unlike entry(), this listing records the file's identity, which add_file compares after
    // opening the file.
    const std::vector<PackEntry> entries = collect_files(dir / "app", "main.dll");
    c.swap(dir / "app/data.txt", dir / "secret.txt");
    StringSink sink;
    if (c.fault == nullptr) {
      EXPECT_NO_THROW(write_payload(sink, entries, at_level(1))) << c.what;
      continue;
    }
    try {
      write_payload(sink, entries, at_level(1));
      // Reached when nothing was thrown. The failure is non-fatal, so the remaining cases still
      // run.
      ADD_FAILURE() << c.what << ": packed";
    } catch (const PackError& e) {
      EXPECT_NE(std::string(e.what()).find(c.fault), std::string::npos) << c.what << ": " << e.what();
    }
  }
}

// With no entries the stream is the two zero bytes of the end record, and it must still come
// wrapped in a full frame, padding and trailer.
TEST(PayloadWriterTest, NoFilesGivesOnlyTheEndRecord) {
  StringSink sink;
  write_payload(sink, {}, at_level(19));
  const std::string frame = check_layout(sink.bytes);
  EXPECT_EQ(decode_with_library(frame), end_record);
}

TEST(PayloadWriterTest, SameInputSameBytes) {
  TempDir dir;
  // 600 KiB in all, half hard to compress and half a single run. That is above the 512 KiB from
  // which zstd hands the stream to its workers, so threaded compression is part of what must
  // repeat exactly.
  write_file(dir / "f", test::noise(300 * 1024, 9) + std::string(300 * 1024, 'a'));
  StringSink first;
  StringSink second;
  write_payload(first, {entry(dir / "f", u"f")}, at_level(5));
  write_payload(second, {entry(dir / "f", u"f")}, at_level(5));
  EXPECT_EQ(first.bytes.size(), second.bytes.size());
  EXPECT_EQ(first_difference(first.bytes, second.bytes), std::string::npos);
}

TEST(PayloadWriterTest, FileWhoseSizeChangesIsAnError) {
  // The kernel reports a size of 0 for this file but then produces text: the
  // size field already written would not match the content.
  StringSink sink;
  const PackEntry status = entry("/proc/self/status", u"status");
  // Uses the writer directly, without finish(), so the error has to come from add_file itself. The
  // listed size of 0 skips the copy loop, and the one-byte read after it then finds text.
  PayloadWriter writer(sink, at_level(1), record_stream_size({status}));
  try {
    writer.add_file(status);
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
  // Noise around a long run of one byte gives the compressor both incompressible and highly
  // repetitive parts in one file.
  const std::string big = test::noise(150 * 1024, 1) + std::string(100 * 1024, 'z') +
                          test::noise(60 * 1024, 2);
  write_file(app / "readme.txt", "read me\n");
  test::copy_test_dll(test::TestDll::run_code, app / "bin/app.dll");
  write_file(app / "data/empty.dat", "");
  write_file(app / "data/deep/er/leaf.txt", "leaf");
  write_file(app / "big/blob.bin", big);
  write_file(app / "\xC3\xA9t\xC3\xA9/caf\xC3\xA9.txt", "accents");

  const fs::path out = dir / "out" / "payload.bin";
  // The output path is already taken, so the run must replace the old file; the listing below then
  // shows that nothing else was left beside it.
  write_file(out, "an older payload");
  const test::RunResult r =
      test::run({VELDOR_PACK_EXE, "--payload-only", app, "--main", "bin\\app.dll", "-o", out,
                 "--level", std::to_string(GetParam()), "-q"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(test::list_dir(dir / "out"), std::vector<std::string>{"payload.bin"});

  struct stat st;
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  // The process's mask can be read only by setting it, so it is set to 0 and put back at once. A
  // mask of 022 makes the expected mode 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);

  // The file named by --main comes first although "big" sorts before "bin"; the rest follow in
  // name order, with the accented folder last. The separators are stored as backslashes.
  const std::string expected = record(u"bin\\app.dll", read_file(app / "bin/app.dll")) +
                               record(u"big\\blob.bin", big) +
                               record(u"data\\deep\\er\\leaf.txt", "leaf") +
                               record(u"data\\empty.dat", "") +
                               record(u"readme.txt", "read me\n") +
                               record(u"\u00E9t\u00E9\\caf\u00E9.txt", "accents") + end_record;
  const std::string frame = check_layout(read_file(out));
  expect_stream(decode_with_library(frame), expected, "libzstd");
  expect_stream(decode_with_cli(frame), expected, "zstd tool");
}

// Gives the cases readable names such as level19 in place of an index.
INSTANTIATE_TEST_SUITE_P(Levels, PayloadOnlyTest, testing::Values(1, 19, 22),
                         [](const auto& info) { return "level" + std::to_string(info.param); });

TEST(FramePlanTest, WindowIsTheSmallestPowerOfTwoHoldingTheStream) {
  const struct {
    uint64_t stream_size;
    int window_log;
  } cases[] = {
      {0, 10},
      {2, 10},  // no files: the end record alone
      {1024, 10},
      {1025, 11},
      {3100, 12},
      {4096, 12},
      {4097, 13},
      {(uint64_t{1} << 20) + 1, 21},
      {uint64_t{1} << 27, 27},
      // Larger streams keep the launcher's largest window.
      {(uint64_t{1} << 27) + 1, 27},
      {uint64_t{1} << 40, 27},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(window_log_for(c.stream_size), c.window_log) << c.stream_size;
    // With the default cap the plan must use the same window. For 3100 bytes, 2^11 = 2048 is too
    // small, so both give 12.
    EXPECT_EQ(plan_frame(c.stream_size).window_log, c.window_log) << c.stream_size;
  }
}

TEST(FramePlanTest, LargeStreamsGetLongDistanceMatchingInFixedJobs) {
  const uint64_t mib = uint64_t{1} << 20;
  // 16 MiB itself is in this list because the threshold is exclusive: one byte more changes the
  // plan.
  for (const uint64_t size : {uint64_t{0}, 600 * uint64_t{1024}, 16 * mib}) {
    const FramePlan plan = plan_frame(size);
    EXPECT_FALSE(plan.long_distance) << size;
    EXPECT_EQ(plan.job_size, 0) << size;
    EXPECT_EQ(plan.overlap_log, 0) << size;
  }
  for (const uint64_t size : {16 * mib + 1, 40 * mib, 64 * mib + 1, 4096 * mib}) {
    const FramePlan plan = plan_frame(size);
    EXPECT_TRUE(plan.long_distance) << size;
    EXPECT_EQ(plan.job_size, 4 << 20) << size;
    // zstd's overlap is the window >> (9 - overlapLog).
    ASSERT_GE(plan.overlap_log, 1) << size;
    ASSERT_LE(plan.overlap_log, 9) << size;
    // Here the shift is known to be in range, thanks to the two assertions. At 16 MiB + 1 the
    // window is 2^25 and the overlap value 9 - (25 - 22) = 6, so 2^25 >> 3 = 4 MiB; at 2^27 the
    // value is 4 and the shift 5, again 4 MiB.
    EXPECT_EQ((uint64_t{1} << plan.window_log) >> (9 - plan.overlap_log), 4 * mib) << size;
  }
}

TEST(FramePlanTest, AWindowCapHoldsForEveryStreamAndKeepsTheOverlapInRange) {
  const uint64_t mib = uint64_t{1} << 20;
  for (int cap = min_window_log; cap <= payload_max_window_log; ++cap) {
    for (const uint64_t size : {uint64_t{3000}, 16 * mib + 1, 4096 * mib}) {
      const FramePlan plan = plan_frame(size, cap);
      // The cap can lower the window but not raise it: 3000 bytes keep 2^12 under a cap of 27 and
      // drop to 2^10 under a cap of 10.
      EXPECT_EQ(plan.window_log, std::min(cap, window_log_for(size))) << cap << " " << size;
      if (plan.long_distance) {
        // zstd refuses an overlap outside 1..9.
        EXPECT_GE(plan.overlap_log, 1) << cap;
        EXPECT_LE(plan.overlap_log, 9) << cap;
        // At most, not exactly, 4 MiB: a window capped below 2^22 overlaps whole. With a cap of 10
        // the formula gives 21, which the plan limits to 9, and the overlap is the full 1 KiB.
        EXPECT_LE((uint64_t{1} << plan.window_log) >> (9 - plan.overlap_log), 4 * mib) << cap;
      }
    }
  }
  // The stream is smaller than its 4096-byte window, so it sets the figure; in the next check the
  // capped window of 2^23 does.
  EXPECT_EQ(unpack_memory(3000, 12), 3000u);
  EXPECT_EQ(unpack_memory(64 * mib, 23), 8 * mib);
}

TEST(PayloadWriterTest, EveryWindowCapPacksALargeStream) {
  // Above 16 MiB, in jobs, where a small window meets the job overlap.
  TempDir dir;
  // 18 MiB in all, so the stream is over the threshold whatever the cap, and uncapped it gets a
  // window of 2^25.
  write_file(dir / "f", test::noise(1 << 20, 7) + std::string(16 << 20, 'z') + test::noise(1 << 20, 7));
  const std::vector<PackEntry> entries = {entry(dir / "f", u"f")};
  const uint64_t stream = record_stream_size(entries);
  for (int cap = min_window_log; cap <= payload_max_window_log; ++cap) {
    CompressionSettings settings = at_level(1, true, 2);
    settings.max_window_log = cap;
    StringSink sink;
    write_payload(sink, entries, settings);
    const std::string frame = check_layout(sink.bytes);
    EXPECT_EQ(frame_header(frame).windowSize, uint64_t{1} << std::min(cap, window_log_for(stream)))
        << cap;
    // Decoding matters here as well as the header: a match reaching further back than a small
    // declared window would make the decoder fail.
    EXPECT_EQ(decode_with_library(frame).size(), stream) << cap;
  }
}

TEST(RecordStreamSizeTest, MatchesTheDecodedStream) {
  TempDir dir;
  write_file(dir / "a", "alpha");
  write_file(dir / "b", "");
  write_file(dir / "c", test::noise(70000, 8));
  // The lists cover no files, one empty file and several names. The surrogate pair counts as two
  // units, so its name has four: 2 * (4 + 1) + 8 + 70000 = 70018 bytes for that record.
  const std::vector<std::vector<PackEntry>> lists = {
      {},
      {entry(dir / "b", u"b")},
      {entry(dir / "a", u"dir\\a.txt"), entry(dir / "c", u"\xD834\xDD1E\\c"),
       entry(dir / "b", u"\u00E9")},
  };
  for (const std::vector<PackEntry>& entries : lists) {
    StringSink sink;
    write_payload(sink, entries, at_level(1));
    EXPECT_EQ(decode_with_library(check_layout(sink.bytes)).size(), record_stream_size(entries))
        << entries.size() << " files";
  }
}

TEST(PayloadWriterTest, FrameDeclaresTheFittedWindowAndTheChecksum) {
  TempDir dir;
  // Sizes that give a minimal window, a middle one, and one (above 512 KiB)
  // that zstd compresses with workers.
  const size_t sizes[] = {0, 3000, 200 * 1024, 700 * 1024};
  for (const size_t size : sizes) {
    for (const bool checksum : {true, false}) {
      // Subtracting the half keeps the total equal to `size` even when it is odd. The ten-unit
      // name adds 22 + 8 bytes and the end record 2, so a size of 3000 makes a stream of 3032 and
      // a window of 2^12.
      write_file(dir / "f", test::noise(size / 2, 4) + std::string(size - size / 2, 'q'));
      const std::vector<PackEntry> entries = {entry(dir / "f", u"data\\f.bin")};
      StringSink sink;
      write_payload(sink, entries, at_level(1, checksum, 2));
      const std::string frame = check_layout(sink.bytes, checksum);
      const uint64_t stream = record_stream_size(entries);
      const ZSTD_frameHeader header = frame_header(frame);
      EXPECT_EQ(header.windowSize, uint64_t{1} << window_log_for(stream)) << size;
      // The window must hold the whole stream, which lets a match reach back to the first byte.
      EXPECT_GE(header.windowSize, stream) << size;
      // libzstd verifies the checksum while decoding.
      EXPECT_EQ(decode_with_library(frame).size(), stream) << size;
    }
  }
}

TEST(PayloadWriterTest, LargeStreamsFindRepeatsFarBack) {
  // A block, 20 MiB of text-like filler, the block again: without
  // long-distance matching level 1 stores the second copy in full.
  TempDir dir;
  const std::string block = test::noise(1 << 20, 11);
  const std::string filler = test::text_like(20 << 20, 12);
  write_file(dir / "once", block + filler);
  write_file(dir / "twice", block + filler + block);
  const auto payload = [&](const char* file, int workers) {
    StringSink sink;
    write_payload(sink, {entry(dir / file, u"f")}, at_level(1, true, workers));
    // Moved explicitly, because returning a member of a local object would otherwise copy the
    // whole payload.
    return std::move(sink.bytes);
  };
  const std::string once = payload("once", 2);
  const std::string twice = payload("twice", 2);
  // The block is noise, so storing it again would cost about its full 1 MiB. The limit allows a
  // sixteenth of that, 64 KiB, which only matches reaching back over the filler can meet.
  EXPECT_LT(twice.size(), once.size() + block.size() / 16)
      << "the repeated block cost " << twice.size() - once.size() << " bytes";
  // Good compression proves little if the far matches are wrong, so the repeated block is also
  // decoded and compared.
  expect_stream(decode_with_library(check_layout(twice)),
                record(u"f", block + filler + block) + end_record, "libzstd");
}

TEST(PayloadWriterTest, ProgressRisesToTheWholeStream) {
  TempDir dir;
  write_file(dir / "a", test::noise(3 << 20, 13));
  write_file(dir / "b", "small");
  const std::vector<PackEntry> entries = {entry(dir / "a", u"a"), entry(dir / "b", u"b")};
  for (const int workers : {1, 2}) {
    std::vector<uint64_t> seen;
    StringSink sink;
    write_payload(sink, entries, at_level(1, true, workers),
                  [&](uint64_t done) { seen.push_back(done); });
    // Fatal, because back() on an empty vector below would be undefined.
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << workers;
    // Progress counts bytes of the record stream, not of the files, so the last report includes
    // the names, size fields and end record.
    EXPECT_EQ(seen.back(), record_stream_size(entries)) << workers;
  }
}

TEST(PayloadWriterTest, ListedSizeMustStillHold) {
  TempDir dir;
  write_file(dir / "f", "four");
  // The file has four bytes, so the two values cover a file that has grown and one that has shrunk
  // since it was listed. add_file sees the mismatch on opening, before it writes the record's name
  // and size.
  for (const uint64_t listed : {uint64_t{3}, uint64_t{5}}) {
    const PackEntry stale{dir / "f", u"f", listed, std::nullopt};
    StringSink sink;
    try {
      write_payload(sink, {stale}, at_level(1));
      ADD_FAILURE() << "accepted a listed size of " << listed;
    } catch (const PackError& e) {
      EXPECT_NE(std::string(e.what()).find("changed size while being packed"), std::string::npos)
          << e.what();
    }
  }
}

struct FreeCCtx {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
using CCtx = std::unique_ptr<ZSTD_CCtx, FreeCCtx>;

int parameter(ZSTD_CCtx* cctx, ZSTD_cParameter which) {
  // Starts at a value none of the checked parameters should have, so a failed read shows up in the
  // comparisons as well.
  int value = -1;
  EXPECT_FALSE(ZSTD_isError(ZSTD_CCtx_getParameter(cctx, which, &value))) << which;
  return value;
}

TEST(ConfigureCompressorTest, SetsTheLevelFlagsPlanAndWorkers) {
  const uint64_t mib = uint64_t{1} << 20;
  // Asked of the library, since the largest worker count depends on how zstd was built.
  const int most_workers = ZSTD_cParam_getBounds(ZSTD_c_nbWorkers).upperBound;
  // The overlap column is 9 - (window_log - 22) for streams in jobs: 6 at 2^25, 4 at 2^27. The
  // worker cap is 1 + input / context in whole numbers, with the input limited to the window: the
  // 90 MiB stream at level 19 holds one context of a little over 80 MiB, so four workers become
  // two.
  const struct {
    const char* label;
    CompressionSettings settings;
    uint64_t stream_size;
    int window_log, long_distance, job_size, overlap_log, workers;
  } cases[] = {
      {"small", at_level(19, true, 1), 3000, 12, ZSTD_ps_disable, 0, 0, 1},
      {"at the threshold", at_level(3, false, 2), 16 * mib, 24, ZSTD_ps_disable, 0, 0, 2},
      {"above it", at_level(3, true, 2), 16 * mib + 1, 25, ZSTD_ps_enable, 4 << 20, 6, 2},
      {"largest window", at_level(1, false, 3), 1024 * mib, 27, ZSTD_ps_enable, 4 << 20, 4, 3},
      // Contexts beyond the first within the input's size: a level 12
      // context is larger than this stream, two level 19 ones fit in a
      // window, a level 22 one never does.
      {"level 12 in jobs", at_level(12, true, 2), 16 * mib + 1, 25, ZSTD_ps_enable, 4 << 20, 6,
       1},
      {"level 19 in jobs", at_level(19, true, 4), 90 * mib, 27, ZSTD_ps_enable, 4 << 20, 4, 2},
      {"level 22 in jobs", at_level(22, false, 8), 1024 * mib, 27, ZSTD_ps_enable, 4 << 20, 4,
       1},
      // One job uses one context whatever the count.
      {"level 22 in one job", at_level(22, true, 2), 16 * mib, 24, ZSTD_ps_disable, 0, 0, 2},
      {"no workers asked", at_level(5, true, 0), 100, 10, ZSTD_ps_disable, 0, 0, 1},
      {"too many workers", at_level(5, true, 1 << 20), 100, 10, ZSTD_ps_disable, 0, 0,
       most_workers},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const CCtx cctx(ZSTD_createCCtx());
    configure_compressor(cctx.get(), c.settings, c.stream_size);
    ZSTD_CCtx* x = cctx.get();
    EXPECT_EQ(parameter(x, ZSTD_c_compressionLevel), c.settings.level);
    EXPECT_EQ(parameter(x, ZSTD_c_windowLog), c.window_log);
    EXPECT_EQ(parameter(x, ZSTD_c_enableLongDistanceMatching), c.long_distance);
    EXPECT_EQ(parameter(x, ZSTD_c_jobSize), c.job_size);
    EXPECT_EQ(parameter(x, ZSTD_c_overlapLog), c.overlap_log);
    EXPECT_EQ(parameter(x, ZSTD_c_nbWorkers), c.workers);
    EXPECT_EQ(parameter(x, ZSTD_c_checksumFlag), c.settings.checksum ? 1 : 0);
    EXPECT_EQ(parameter(x, ZSTD_c_contentSizeFlag), 0);
  }
}

// Compresses `stream` on a context set up by configure_compressor alone:
// all of it at once, then the end (a first call that ends the frame would
// take its length as the pledge). The error code on failure.
// `workers`, unless 0, is set on the context afterwards, past the cap.
std::string compress_configured(const std::string& stream, uint64_t pledged,
                                const CompressionSettings& settings, size_t* error = nullptr,
                                int workers = 0) {
  const CCtx cctx(ZSTD_createCCtx());
  configure_compressor(cctx.get(), settings, pledged);
  // Set after configure_compressor, so it overrides the capped count and leaves the other
  // parameters as they were.
  if (workers != 0) {
    EXPECT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_nbWorkers, workers)));
  }
  // Large enough for the whole frame, because `out` is never emptied between calls; if it filled
  // up, the loop below could not finish.
  std::string frame(ZSTD_compressBound(stream.size()) + 1024, '\0');
  ZSTD_inBuffer in{stream.data(), stream.size(), 0};
  ZSTD_outBuffer out{frame.data(), frame.size(), 0};
  for (const ZSTD_EndDirective directive : {ZSTD_e_continue, ZSTD_e_end}) {
    for (;;) {
      const size_t r = ZSTD_compressStream2(cctx.get(), &out, &in, directive);
      if (ZSTD_isError(r)) {
        if (error != nullptr) *error = r;
        return {};
      }
      // The two directives finish differently: continuing is done once the input is consumed,
      // though output may still be held back, while ending is done when zstd reports nothing left
      // to flush.
      if (directive == ZSTD_e_end ? r == 0 : in.pos == in.size) break;
    }
  }
  frame.resize(out.pos);
  return frame;
}

TEST(ConfigureCompressorTest, AloneGivesThePayloadsFrame) {
  // The benchmark times compression alone on a context set up this way, so
  // it must be all the writer sets: one job, the workers' path (above
  // 512 KiB), and long-distance matching in jobs (above 16 MiB).
  TempDir dir;
  const struct {
    size_t size;
    bool checksum;
  } cases[] = {{3000, true}, {700 * 1024, false}, {(16 << 20) + 4096, true}};
  for (const auto& [size, checksum] : cases) {
    write_file(dir / "f", test::text_like(size - size / 4, 21) + test::noise(size / 4, 22));
    const std::vector<PackEntry> entries = {entry(dir / "f", u"app\\f.bin")};
    const CompressionSettings settings = at_level(1, checksum, 2);
    StringSink sink;
    write_payload(sink, entries, settings);
    const std::string frame = check_layout(sink.bytes, settings.checksum);
    // The input for the second compression comes from decoding the first, so both compress the
    // very same bytes and a difference must lie in how the context was set up.
    const std::string stream = decode_with_library(frame);
    ASSERT_EQ(stream.size(), record_stream_size(entries)) << size;
    EXPECT_EQ(first_difference(compress_configured(stream, stream.size(), settings), frame),
              std::string::npos)
        << size;
  }
}

TEST(ConfigureCompressorTest, BytesDoNotDependOnTheWorkersOrTheirCap) {
  // Above 16 MiB, where the stream is cut into jobs for the workers (below,
  // it is one job, and the count cannot show). The payload, compressed by
  // as many of three workers as the memory cap leaves (all at level 1, one
  // at level 12), must be the frame that any count set past the cap gives.
  TempDir dir;
  write_file(dir / "f", test::text_like(16 << 20, 5) + test::noise(1 << 20, 6));
  const std::vector<PackEntry> entries = {entry(dir / "f", u"f")};
  const uint64_t size = record_stream_size(entries);
  // A premise of the test: without jobs the comparisons below would pass whatever the worker count
  // did.
  ASSERT_TRUE(plan_frame(size).long_distance);
  const struct {
    int level, capped_workers;
  } cases[] = {{1, 3}, {12, 1}};
  for (const auto& [level, capped_workers] : cases) {
    const CompressionSettings settings = at_level(level, true, 3);
    // This context is used just to read back the count the cap leaves; write_payload configures
    // its own.
    const CCtx cctx(ZSTD_createCCtx());
    configure_compressor(cctx.get(), settings, size);
    ASSERT_EQ(parameter(cctx.get(), ZSTD_c_nbWorkers), capped_workers) << level;
    StringSink sink;
    write_payload(sink, entries, settings);
    const std::string frame = check_layout(sink.bytes);
    const std::string stream = decode_with_library(frame);
    for (const int workers : {1, 2, 3}) {
      // The payload was already compressed with this count, so the comparison would show nothing
      // new.
      if (workers == capped_workers) continue;
      EXPECT_EQ(first_difference(compress_configured(stream, size, settings, nullptr, workers),
                                 frame),
                std::string::npos)
          << "level " << level << ", " << workers << " workers";
    }
  }
}

TEST(ConfigureCompressorTest, HoldsTheCompressorToTheStreamSize) {
  const std::string stream = test::text_like(5000, 23);
  // One byte either side of the true length of 5000. A pledge too small is exceeded by the data,
  // and one too large is still unmet when the frame is ended; both must give an error code.
  for (const uint64_t pledged : {stream.size() - 1, stream.size() + 1}) {
    size_t error = 0;
    EXPECT_EQ(compress_configured(stream, pledged, at_level(1), &error), "") << pledged;
    EXPECT_TRUE(ZSTD_isError(error)) << pledged;
  }
  // The control: with the exact length the same helper returns a frame, so the empty results above
  // come from the pledge.
  EXPECT_NE(compress_configured(stream, stream.size(), at_level(1)), "");
}

// A given payload's head: the magic, then a frame header the launcher's
// decoder takes (its window at most 2^27).
TEST(PayloadHeadTest, OnlyTheMagicAndAFrameTheLauncherDecodesPass) {
  const std::string magic = "JXQ";
  const std::string frame_magic = "\x28\xB5\x2F\xFD";
  // Frame header descriptor 0 (no content size, no checksum), then the
  // window descriptor: 2^(10 + exponent).
  const auto window = [&](int log) {
    // The exponent sits above three low bits, left zero here so that the window is an exact power
    // of two: for 27, (27 - 10) << 3 = 136.
    return frame_magic + std::string(1, '\0') + std::string(1, static_cast<char>((log - 10) << 3));
  };
  const struct {
    const char* what;
    std::string head;
    const char* fault;  // null: passes
  } cases[] = {
      {"empty", "", "does not begin with \"JXQ\""},
      {"a DLL", "MZ\x90", "does not begin with \"JXQ\""},
      {"the magic in another case", "jxq" + window(20), "does not begin with \"JXQ\""},
      {"the magic alone", magic, "no zstd frame follows"},
      {"the magic and text", magic + "hello, world", "no zstd frame follows"},
      {"a frame header cut short", magic + frame_magic + std::string(1, '\0'), "no zstd frame follows"},
      {"a skippable frame", magic + "\x50\x2A\x4D\x18" + std::string(4, '\0'), "no zstd frame follows"},
      {"a window of 2^27", magic + window(27), nullptr},
      {"a window of 2^28", magic + window(28), "needs a window of 256 MiB, more than 128 MiB"},
      {"a frame as the packer writes it",
       magic + compress_configured(test::text_like(3000, 5), 3000, at_level(3)).substr(0, 18),
       nullptr},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> fault = payload_head_fault(c.head);
    if (c.fault == nullptr) {
      // The dereference is evaluated just when the check fails, which is when `fault` holds a
      // text.
      EXPECT_FALSE(fault) << c.what << ": " << *fault;
    } else {
      // Fatal, since the next line reads through `fault`.
      ASSERT_TRUE(fault) << c.what;
      EXPECT_NE(fault->find(c.fault), std::string::npos) << c.what << ": " << *fault;
    }
  }
}

}  // namespace
}  // namespace veldor
