// Payload streams for the decode-stream tests. The host build writes each as
// a file (it has the compressor); the Windows tests read the files and check
// them against this same table, so layout and expectation cannot drift apart.
#ifndef VELDOR_TESTS_STREAM_FIXTURES_H
#define VELDOR_TESTS_STREAM_FIXTURES_H

#include <stdint.h>

#include <string>
#include <vector>

struct FixtureRecord {
  std::u16string name;
  uint64_t size;
};

enum class FixtureDamage {
  none,
  header_byte_0,
  header_byte_1,
  header_byte_2,
  reserved_block_type,  // the first block header is not a valid block
  wrong_checksum,       // the frame's content checksum is altered
  truncated_frame,      // the frame is cut off in its middle
};

struct StreamFixture {
  std::string id;
  std::vector<FixtureRecord> records;
  bool end_record = true;
  // Decoded bytes that follow the end record inside the frame.
  uint64_t bytes_after_end = 0;
  bool checksum = false;
  // Without the padding and trailer, the decoder's input ends with the frame.
  bool trailer = true;
  // Stream offsets at which the compressor ends a block, to control where a
  // block crosses the reader's 131072-byte output boundary.
  std::vector<uint64_t> block_ends;
  // The window the frame header declares, as a power of two; 0 keeps what
  // the compressor chose.
  int declared_window_log = 0;
  FixtureDamage damage = FixtureDamage::none;
  // The launcher's message for a stream that must fail, empty for a good one.
  std::string failure;
};

// Content of record `index` at `offset`: varied enough that a misplaced
// byte shows, regular enough to compress.
inline unsigned char fixture_byte(size_t index, uint64_t offset) {
  return (unsigned char)(offset * 131 + index * 7 + (offset >> 11));
}

inline const std::vector<StreamFixture>& stream_fixtures() {
  static const std::string header_failure = "Error, couldn't find attached data header.";
  static const std::string decode_failure = "Error, couldn't decode attached data.";
  // Byte offsets in the record stream: a record named by one unit takes
  // 4 bytes of name and 8 of size before its content.
  const uint64_t block = 131072;
  const uint64_t one_unit_record = 4 + 8;
  static const std::vector<StreamFixture> fixtures = [&] {
    std::vector<StreamFixture> f;
    f.push_back({"nested", {{u"main.dll", 1000}, {u"sub\\empty.txt", 0},
                            {u"sub\\deeper\\big.bin", 200000}}});
    // The second name's first unit has one byte in each decoder output.
    f.push_back({"split_name", {{u"a", block - 1 - one_unit_record},
                                {u"split-name.txt", 5}}});
    // The second size field has four bytes in each decoder output.
    f.push_back({"split_size", {{u"a", block - 4 - 4 - one_unit_record},
                                {u"b", 70000}}});
    // The records fill the first output exactly; the end record comes next.
    f.push_back({"exact_block", {{u"a", block - one_unit_record}}});
    // ...and with the end record as the output's last two bytes.
    f.push_back({"exact_block_with_end", {{u"a", block - one_unit_record - 2}}});
    f.push_back({"zero_size_then_name", {{u"empty", 0}, {u"next", 10}, {u"e2", 0}}});
    f.push_back({"max_name", {{std::u16string(1023, u'n'), 3}}});
    // The longest name as folders can hold it: 1023 units in components of
    // at most 250, so the unpacked path passes 260 characters.
    std::u16string long_path;
    for (int i = 0; i < 4; ++i) long_path += std::u16string(250, u'p') + u"\\";
    long_path += std::u16string(1023 - long_path.size(), u'q');
    f.push_back({"long_path", {{long_path, 3}}});
    f.push_back({"non_ascii_name", {{u"d\u00e9j\u00e0\\\U0001F600.txt", 17}}});
    // The most levels a name can hold (511 folders and a file in 1023
    // units), then names that share some of them and none.
    std::u16string deepest;
    for (int i = 0; i < 511; ++i) deepest += u"d\\";
    deepest += u"f";
    f.push_back({"deepest_name", {{deepest, 3}, {u"d\\d\\g", 2}, {u"h", 1}}});
    f.push_back({"first_is_end", {}});
    // Content passes through a 32768-byte buffer: sizes around its multiples.
    f.push_back({"chunk_sizes", {{u"main.dll", 32767}, {u"d1\\d2\\exact.bin", 32768},
                                 {u"d1\\d2\\one_more.bin", 32769},
                                 {u"d1\\two.bin", 65536}, {u"d3\\empty", 0}}});
    // The second record has the first one's name: unpacking it fails.
    f.push_back({"same_name_twice", {{u"main.dll", 5000}, {u"main.dll", 1000}}});
    // Unpacking it fails: the second name needs the file "a" as a directory.
    f.push_back({"file_then_child", {{u"a", 3}, {u"a\\b", 3}}});
    {
      StreamFixture checksummed{"checksum", {{u"main.dll", 300000}}};
      checksummed.checksum = true;
      f.push_back(checksummed);
    }
    {
      // The checksum follows a block that fills the output exactly.
      StreamFixture checksummed{"exact_block_checksummed", {{u"a", block - one_unit_record - 2}}};
      checksummed.checksum = true;
      f.push_back(checksummed);
    }
    {
      // The last block crosses the output boundary and is the frame's last
      // input: the decoder has taken all input and still holds output.
      StreamFixture held{"held_back_output", {{u"a", 140000}}};
      held.trailer = false;
      held.block_ends = {100000};
      f.push_back(held);
    }
    {
      StreamFixture largest_window{"window_2_pow_27", {{u"w", 5000}}};
      largest_window.declared_window_log = 27;
      f.push_back(largest_window);
    }

    auto failing = [&](std::string id, std::vector<FixtureRecord> records,
                       FixtureDamage damage, const std::string& failure) {
      StreamFixture bad{std::move(id), std::move(records)};
      bad.damage = damage;
      bad.failure = failure;
      return bad;
    };
    f.push_back(failing("header_byte_0", {{u"a", 1}}, FixtureDamage::header_byte_0, header_failure));
    f.push_back(failing("header_byte_1", {{u"a", 1}}, FixtureDamage::header_byte_1, header_failure));
    f.push_back(failing("header_byte_2", {{u"a", 1}}, FixtureDamage::header_byte_2, header_failure));
    {
      StreamFixture bad = failing("window_2_pow_28", {{u"a", 1}}, FixtureDamage::none, decode_failure);
      bad.declared_window_log = 28;
      f.push_back(bad);
    }
    f.push_back(failing("corrupt_frame", {{u"a", 1}}, FixtureDamage::reserved_block_type, decode_failure));
    {
      StreamFixture bad = failing("wrong_checksum", {{u"a", 1000}}, FixtureDamage::wrong_checksum, decode_failure);
      bad.checksum = true;
      f.push_back(bad);
    }
    {
      StreamFixture bad = failing("truncated_frame", {{u"a", 300000}}, FixtureDamage::truncated_frame, decode_failure);
      bad.trailer = false;
      f.push_back(bad);
    }
    {
      // As above, with a checksum that does not match.
      StreamFixture bad = failing("exact_block_wrong_checksum",
                                  {{u"a", block - one_unit_record - 2}},
                                  FixtureDamage::wrong_checksum, decode_failure);
      bad.checksum = true;
      f.push_back(bad);
    }
    {
      // Only the decoder calls after the end record see these bytes.
      StreamFixture bad = failing("data_after_end_record", {{u"a", 10}}, FixtureDamage::none,
                                  decode_failure);
      bad.bytes_after_end = 5;
      f.push_back(bad);
    }
    f.push_back(failing("overlong_name", {{std::u16string(1024, u'n'), 3}}, FixtureDamage::none, decode_failure));
    {
      // The decoder meets the padding and trailer, which begin no frame.
      StreamFixture bad = failing("missing_end_record", {{u"a", 10}}, FixtureDamage::none, decode_failure);
      bad.end_record = false;
      f.push_back(bad);
    }
    {
      // Nothing follows the frame: the input is used up with bytes owed.
      StreamFixture bad = failing("missing_end_no_trailer", {{u"a", 10}}, FixtureDamage::none, decode_failure);
      bad.end_record = false;
      bad.trailer = false;
      f.push_back(bad);
    }
    {
      // As above, after a decoder call that filled the whole output block.
      StreamFixture bad = failing("missing_end_after_full_block",
                                  {{u"a", 2 * block - one_unit_record}},
                                  FixtureDamage::none, decode_failure);
      bad.end_record = false;
      bad.trailer = false;
      bad.block_ends = {100000};
      f.push_back(bad);
    }
    return f;
  }();
  return fixtures;
}

#endif  // VELDOR_TESTS_STREAM_FIXTURES_H
