#include "payload/image_offset.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "win32.h"

namespace {

// Read-only data with a recognisable pattern, and uninitialised data, in
// this test program's own image.
extern const unsigned char marked_bytes[4096];
const unsigned char marked_bytes[4096] = {'m', 'a', 'r', 'k', 'e', 'd', 1, 2, 3, 4, 5, 6, 7, 8, 9};
unsigned char zeroed_bytes[8192];

std::vector<unsigned char> read_own_file(uint64_t offset, size_t count) {
  FILE* file = _wfopen(own_program_path().c_str(), L"rb");
  std::vector<unsigned char> bytes(count);
  if (file == NULL) return {};
  if (_fseeki64(file, (long long)offset, SEEK_SET) != 0 ||
      fread(bytes.data(), 1, count, file) != count) {
    bytes.clear();
  }
  fclose(file);
  return bytes;
}

TEST(ImageFileOffset, FindsFileBytesOfTheLoadedImage) {
  const void* image = GetModuleHandleW(NULL);
  uint64_t offset = 0;
  ASSERT_TRUE(image_file_offset(image, marked_bytes, sizeof marked_bytes, &offset));
  std::vector<unsigned char> in_file = read_own_file(offset, sizeof marked_bytes);
  ASSERT_EQ(in_file.size(), sizeof marked_bytes);
  EXPECT_EQ(memcmp(in_file.data(), marked_bytes, sizeof marked_bytes), 0);

  // A piece in the middle lies at the same distance in the file.
  uint64_t middle = 0;
  ASSERT_TRUE(image_file_offset(image, marked_bytes + 100, 10, &middle));
  EXPECT_EQ(middle, offset + 100);
}

TEST(ImageFileOffset, RefusesBytesTheFileDoesNotHold) {
  const unsigned char* image = (const unsigned char*)GetModuleHandleW(NULL);
  uint64_t offset = 12345;
  // Uninitialised data has no bytes in the file.
  EXPECT_FALSE(image_file_offset(image, zeroed_bytes, sizeof zeroed_bytes, &offset));
  // The headers belong to no section.
  EXPECT_FALSE(image_file_offset(image, image + 16, 16, &offset));
  // An address below the image.
  EXPECT_FALSE(image_file_offset(image + 4096, image, 1, &offset));
  // A length that runs past the end of every section.
  EXPECT_FALSE(image_file_offset(image, marked_bytes, 1ull << 40, &offset));
  EXPECT_EQ(offset, 12345u);
}

}  // namespace
