/*
 * Checks Sha256 by comparing its digest, as lower-case hex text, with the one expected for known
 * inputs. The cases go through digest_of, which makes a new Sha256 per call because an object is
 * spent once finish has run, and which cuts the input so that add must carry partly filled blocks
 * from one call to the next.
 */
#include "sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace veldor {
namespace {

std::string hex(const Sha256::Digest& digest) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : digest) {
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

// `piece` must be above zero or the loop never advances. 1000000 bytes in pieces of 63 make 15873
// full pieces and a last one of 1 byte.
std::string digest_of(const std::string& input, size_t piece) {
  Sha256 sha;
  for (size_t at = 0; at < input.size(); at += piece) {
    sha.add(input.data() + at, std::min(piece, input.size() - at));
  }
  return hex(sha.finish());
}

// The standard's examples, and lengths around the padding's block edge (55
// and 56 bytes need one and two final blocks), fed whole and in odd pieces.
TEST(Sha256, MatchesTheStandardsDigestsHoweverTheInputIsCut) {
  const struct {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    // 63 and 65 lie one off the 64-byte block, so the fill level at the start of add shifts with
    // each call.
    for (size_t piece : {size_t{1000000}, size_t{1}, size_t{63}, size_t{65}}) {
      if (c.input.empty() && piece != 1000000) continue;
      EXPECT_EQ(digest_of(c.input, piece), c.digest)
          << c.input.size() << " bytes in pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace veldor
