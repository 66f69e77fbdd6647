#include "payload/stream.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "base/fail.h"
#include "child_process.h"
#include "fixture_files.h"
#include "win32.h"

namespace {

std::u16string current_name() {
  std::u16string name;
  for (const wchar_t* p = record_name; *p != L'\0'; ++p) name.push_back((char16_t)*p);
  return name;
}

// Reads content in pieces of a varying size, so that reads start and end at
// every kind of position relative to the decoder's output.
void expect_content(size_t index, uint64_t size) {
  static const size_t piece_sizes[] = {1, 7, 4099, 32768, 65537};
  std::vector<unsigned char> piece(65537);
  uint64_t offset = 0;
  for (size_t turn = 0; offset < size; ++turn) {
    uint64_t want = piece_sizes[turn % 5];
    if (want > size - offset) want = size - offset;
    read_exact(piece.data(), want);
    for (uint64_t i = 0; i < want; ++i) {
      if (piece[i] != fixture_byte(index, offset + i)) {
        FAIL() << "record " << index << " differs at offset " << offset + i;
      }
    }
    offset += want;
  }
}

// The frame handed out in pieces of one size, each copied into the same
// buffer, as the parent reads its own file: nothing may rely on an earlier
// piece's bytes staying where they were.
struct PieceFeed {
  const unsigned char* next;
  size_t left;
  size_t piece_size;
  // Pieces to hand out before reading fails with `read_error`; 0: never.
  size_t pieces_before_failure;
  uint32_t read_error;
};
PieceFeed piece_feed;
std::vector<unsigned char> piece_buffer;

bool next_piece(ZSTD_inBuffer* input, uint32_t* read_error) {
  if (piece_feed.pieces_before_failure != 0 && --piece_feed.pieces_before_failure == 0) {
    *read_error = piece_feed.read_error;
    return false;
  }
  if (piece_feed.left == 0) return false;
  size_t n = piece_feed.left < piece_feed.piece_size ? piece_feed.left : piece_feed.piece_size;
  piece_buffer.assign(piece_feed.next, piece_feed.next + n);
  input->src = piece_buffer.data();
  input->size = n;
  input->pos = 0;
  piece_feed.next += n;
  piece_feed.left -= n;
  return true;
}

// How a test hands the payload to the stream: piece size 0 is the whole
// payload in memory; otherwise the frame in pieces of that size, decoded
// ahead on a thread or not.
struct Feeding {
  size_t piece_size;
  bool read_ahead;
};

void open_fixture(const std::vector<unsigned char>& bytes, Feeding feeding) {
  if (feeding.piece_size == 0) {
    open_payload_bytes(bytes.data(), bytes.size());
    return;
  }
  size_t frame = bytes.size() > 3 ? bytes.size() - 3 : 0;
  piece_feed = {bytes.data() + 3, frame, feeding.piece_size, 0, 0};
  piece_buffer.reserve(feeding.piece_size);
  open_payload_pieces(bytes.data(), bytes.size(), next_piece, feeding.read_ahead);
}

// Whole; byte by byte (every decoder call starved of input), by the reader
// and ahead of it; an odd size; the parent's own piece size.
const Feeding feedings[] = {{0, false}, {1, false}, {1, true}, {4099, true}, {1 << 18, true}};

class GoodStream : public testing::TestWithParam<std::tuple<std::string, Feeding>> {};

// What the stream tells of its progress: every figure, in order.
std::vector<uint64_t> handed_out_figures;
void note_handed_out(uint64_t handed_out) { handed_out_figures.push_back(handed_out); }

TEST_P(GoodStream, YieldsExactlyTheWrittenRecords) {
  const StreamFixture& fixture = stream_fixture(std::get<0>(GetParam()));
  const Feeding feeding = std::get<1>(GetParam());
  std::vector<unsigned char> bytes = read_stream_fixture(fixture.id);
  ASSERT_GT(bytes.size(), 3u);
  handed_out_figures.clear();
  stream_progress = note_handed_out;
  open_fixture(bytes, feeding);
  // Also when an assertion ends the test early: the next test opens again.
  struct Closer {
    ~Closer() {
      close_payload();
      stream_progress = nullptr;
    }
  } closer;
  if (feeding.piece_size == 0) {
    EXPECT_EQ(payload_stream.input_window.size, bytes.size() - 3);
    EXPECT_EQ(payload_stream.input_window.pos, 0u);
  }

  for (size_t i = 0; i < fixture.records.size(); ++i) {
    read_file_name();
    ASSERT_EQ(current_name(), fixture.records[i].name) << "record " << i;
    unsigned char size_bytes[8];
    read_exact(size_bytes, 8);
    ASSERT_EQ(load_le64(size_bytes), fixture.records[i].size) << "record " << i;
    expect_content(i, fixture.records[i].size);
  }
  read_file_name();
  EXPECT_EQ(record_name[0], L'\0');
  finish_payload();
  EXPECT_TRUE(payload_stream.frame_done);

  // The progress counts every decoded byte handed out, rising to all of them.
  uint64_t decoded = fixture.bytes_after_end + (fixture.end_record ? 2 : 0);
  for (const auto& record : fixture.records) decoded += 2 * (record.name.size() + 1) + 8 + record.size;
  ASSERT_FALSE(handed_out_figures.empty());
  EXPECT_TRUE(std::is_sorted(handed_out_figures.begin(), handed_out_figures.end()));
  EXPECT_EQ(handed_out_figures.back(), decoded);

  if (feeding.piece_size == 0) {
    // The decoder stops at the frame's end: padding and trailer stay unread.
    size_t frame_size = ZSTD_findFrameCompressedSize(bytes.data() + 3, bytes.size() - 3);
    ASSERT_FALSE(ZSTD_isError(frame_size));
    EXPECT_LE(payload_stream.input_window.pos, frame_size);
  }
}

std::string id_name(const testing::TestParamInfo<std::string>& info) { return info.param; }

std::string id_and_feeding_name(const testing::TestParamInfo<std::tuple<std::string, Feeding>>& info) {
  const Feeding& feeding = std::get<1>(info.param);
  if (feeding.piece_size == 0) return std::get<0>(info.param) + "_whole";
  return std::get<0>(info.param) + "_pieces_of_" + std::to_string(feeding.piece_size) +
         (feeding.read_ahead ? "_read_ahead" : "");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GoodStream,
                         testing::Combine(testing::ValuesIn(stream_fixture_ids(false)),
                                          testing::ValuesIn(feedings)),
                         id_and_feeding_name);

// Reads every record and the frame's end, as the launcher does.
void read_to_the_end() {
  static unsigned char content[32768];
  for (;;) {
    read_file_name();
    if (record_name[0] == L'\0') break;
    unsigned char size_bytes[8];
    read_exact(size_bytes, 8);
    for (uint64_t left = load_le64(size_bytes); left > 0;) {
      uint64_t chunk = left < sizeof content ? left : sizeof content;
      read_exact(content, chunk);
      left -= chunk;
    }
  }
  finish_payload();
}

// Reads the fixture the way the launcher does, to its end record; the
// argument is the fixture's id, then a blank and the piece size (0: whole),
// read ahead when not 0.
CHILD_CASE(read_stream) {
  size_t blank = argument.find(' ');
  std::vector<unsigned char> bytes = read_stream_fixture(argument.substr(0, blank));
  size_t piece_size = std::stoul(argument.substr(blank + 1));
  open_fixture(bytes, {piece_size, piece_size != 0});
  read_to_the_end();
  close_payload();
  return 0;
}

class BadStream : public testing::TestWithParam<std::string> {};

TEST_P(BadStream, EndsWithItsMessageAndStatus2) {
  const StreamFixture& fixture = stream_fixture(GetParam());
  for (size_t piece_size : {0, 4099}) {
    ProcessResult result =
        run_child_case("read_stream", fixture.id + " " + std::to_string(piece_size));
    EXPECT_EQ(result.exit_code, 2u) << piece_size;
    EXPECT_EQ(result.out, fixture.failure + "\r\n") << piece_size;
    EXPECT_EQ(result.err, "") << piece_size;
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, BadStream, testing::ValuesIn(stream_fixture_ids(true)), id_name);

// Reads a fixture ahead in pieces of 16 bytes until reading a
// piece fails with the argument, a system code or "early" for a file that
// ends before its payload; a failure's cleanup says on which thread the
// report ran.
DWORD reader_thread = 0;

void say_which_thread_reports() {
  printf("cleanup on the %s thread\n", GetCurrentThreadId() == reader_thread ? "reader's" : "decoding");
}

CHILD_CASE(piece_read_fails) {
  std::vector<unsigned char> bytes = read_stream_fixture("checksum");
  open_fixture(bytes, {16, true});
  piece_feed.pieces_before_failure = 3;
  piece_feed.read_error = argument == "early" ? input_ended_early : (uint32_t)std::stoul(argument);
  reader_thread = GetCurrentThreadId();
  set_failure_cleanup(say_which_thread_reports);
  read_to_the_end();
  return 0;
}

// The decoding thread reads the pieces; what it cannot read is reported by
// the reader, whose failure cleanup may then stop what it was doing.
TEST(PayloadStream, APieceThatCannotBeReadIsReportedOnTheReadersThread) {
  ProcessResult fault = run_child_case("piece_read_fails", "30");
  EXPECT_EQ(fault.exit_code, 2u);
  EXPECT_EQ(fault.err.rfind("Error, couldn't decode attached data. ([Error 30] ", 0), 0u) << fault.err;
  EXPECT_EQ(fault.out, "cleanup on the reader's thread\r\n");

  ProcessResult early = run_child_case("piece_read_fails", "early");
  EXPECT_EQ(early.exit_code, 2u);
  EXPECT_EQ(early.out, "Error, couldn't decode attached data.\r\ncleanup on the reader's thread\r\n");
}

CHILD_CASE(open_short_payload) {
  static const unsigned char two_bytes[] = {'J', 'X'};
  open_payload_bytes(two_bytes, sizeof two_bytes);
  return 0;
}

CHILD_CASE(read_from_bare_header) {
  static const unsigned char header_only[] = {'J', 'X', 'Q'};
  open_payload_bytes(header_only, sizeof header_only);
  read_file_name();
  return 0;
}

TEST(PayloadStream, PayloadsWithoutAFrameFail) {
  ProcessResult short_payload = run_child_case("open_short_payload");
  EXPECT_EQ(short_payload.exit_code, 2u);
  EXPECT_EQ(short_payload.out, "Error, couldn't find attached data header.\r\n");

  ProcessResult bare_header = run_child_case("read_from_bare_header");
  EXPECT_EQ(bare_header.exit_code, 2u);
  EXPECT_EQ(bare_header.out, "Error, couldn't decode attached data.\r\n");
}

}  // namespace
