/*
 * Checks the hash against known digests and the text check against near misses. Both tests are
 * tables, one row for each input.
 */
#include "cli/internal/objects/internal/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace vexlo::cli::objects::internal {
namespace {

TEST(Sha256, DigestOfPieces) {
  struct Case {
    std::vector<std::string> pieces;
    std::string hex;
  };
  // The first two rows share the digest of no data, so empty pieces must count for nothing. The
  // last two show that the way "abc" is split does not matter.
  const Case kCases[] = {
      {{}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {{"", ""}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {{"abc"}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {{"a", "", "bc"}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const Case& c : kCases) {
    // Each row needs a new object, because HexDigest ends the hash.
    Sha256 sha;
    for (const std::string& p : c.pieces) sha.Update(p);
    EXPECT_EQ(sha.HexDigest(), c.hex);
  }
}

TEST(Sha256, IsSha256Hex) {
  const std::string digits(64, 'a');
  struct Case {
    std::string text;
    bool want;
  };
  // The rows ending in "g" and in a space keep the length at 64, so only the character test can
  // reject them.
  const Case kCases[] = {
      {"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", true},
      {"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", true},
      {"Ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015aD", true},
      {digits.substr(1), false},        // 63 digits
      {digits + "a", false},            // 65
      {digits.substr(1) + "g", false},  // a letter beyond f
      {digits.substr(1) + " ", false},
      {"900150983cd24fb0d6963f7d28e17f72", false},  // an md5
      {"", false},
  };
  for (const Case& c : kCases) EXPECT_EQ(IsSha256Hex(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace vexlo::cli::objects::internal
