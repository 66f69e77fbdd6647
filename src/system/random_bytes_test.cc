#include "system/random_bytes.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <set>

// Draws of the run folder's 8 bytes: no two alike, and every one of the 64
// bits seen both set and clear, which a generator that is missing, stuck or
// fills only part of the buffer fails.
TEST(RandomBytes, EveryBitOfEveryDrawVaries) {
  const int draws = 64;
  std::set<uint64_t> seen;
  uint64_t ever_set = 0, ever_clear = 0;
  for (int i = 0; i < draws; ++i) {
    unsigned char bytes[8];
    memset(bytes, 0xA5, sizeof bytes);
    ASSERT_TRUE(random_bytes(bytes, sizeof bytes));
    uint64_t value = 0;
    memcpy(&value, bytes, sizeof value);
    seen.insert(value);
    ever_set |= value;
    ever_clear |= ~value;
  }
  EXPECT_EQ(seen.size(), (size_t)draws);
  EXPECT_EQ(ever_set, ~(uint64_t)0);
  EXPECT_EQ(ever_clear, ~(uint64_t)0);
}
