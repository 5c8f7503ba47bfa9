/*
 * Checks building digests from text and bytes, the order in which bad input is reported, and the
 * stability of the shared errors. The cases cover both letter cases, wrong lengths, undefined
 * kinds and malformed hexadecimal text.
 */
#include "crypto/hashes/hashes.h"

#include <gtest/gtest.h>

namespace vexlo::crypto::hashes {
namespace {

// Upper case on purpose: the digest is expected back in lower case, because its text is encoded
// anew from the decoded bytes.
const std::string k64(64, 'A');

TEST(Hashes, FromString) {
  struct Case {
    std::string text;
    HashType type;
    std::string want;  // String(), or the error text (request-id prefix stripped)
  } cases[] = {
      {k64, HashType::SHA256, "sha256: " + std::string(64, 'a')},
      {"d41d8cd98f00b204e9800998ecf8427e", HashType::MD5, "md5: d41d8cd98f00b204e9800998ecf8427e"},
      {std::string(40, '0'), HashType::SHA256,
       "hashes: The data provided is of an improper length for the specified hashType"},
      {"0a", HashType::unknown, "hashes: The specified hashType is undefined"},
      {"0a", static_cast<HashType>(9), "hashes: The specified hashType is undefined"},
      {"abc", HashType::SHA1, "hex: odd length hex string"},
      {"zz", HashType::SHA1, "hex: invalid byte: U+007A 'z'"},
      {"0g", HashType::SHA1, "hex: invalid byte: U+0067 'g'"},
  };
  for (const auto& c : cases) {
    auto h = NewHashFromString(c.text, c.type);
    if (h) {
      EXPECT_EQ(h->String(), c.want) << c.text;
    } else {
      std::string msg = h.error().message();
      // The kind and length errors begin with a request id in angle brackets that cannot be
      // written into the table, so it is cut off up to "> ". The decoder's errors have no such
      // prefix and pass unchanged.
      if (msg.starts_with("<")) msg = msg.substr(msg.find("> ") + 2);
      EXPECT_EQ(msg, c.want) << c.text;
    }
  }
}

TEST(Hashes, InferAndModuleErrorsAreStable) {
  auto sha = NewHashFromStringInfer(k64);
  ASSERT_TRUE(sha);
  EXPECT_EQ(sha->Type(), HashType::SHA256);
  EXPECT_EQ(NewHashFromStringInfer(std::string(40, 'b'))->Type(), HashType::SHA1);
  auto crc = NewHashFromStringInfer("01020304");
  ASSERT_FALSE(crc);
  EXPECT_TRUE(crc.error().Is(ErrUnknownHashType()));
  // The message includes the request id, so equality shows that both calls report the same error
  // object's text and not a newly made one.
  EXPECT_EQ(crc.error().message(), ErrUnknownHashType().message());
  EXPECT_EQ(ErrUnknownHashType().message().front(), '<');
}

TEST(Hashes, BytesEqualAndKinds) {
  const std::string bytes(32, '\x01');
  auto a = NewHashFromBytes(bytes, HashType::SHA256);
  auto b = NewHashFromBytes(bytes, HashType::SHA3_256);
  ASSERT_TRUE(a && b);
  // The bytes are identical and only the kind differs, which is enough to make two digests
  // unequal.
  EXPECT_FALSE(a->Equal(*b));
  EXPECT_TRUE(a->Equal(*NewHashFromString(a->HexString(), HashType::SHA256)));
  EXPECT_TRUE(b->String().starts_with("sha3-256: "));
  EXPECT_EQ(a->Bytes("x"), "x" + bytes);
  EXPECT_EQ(String(HashType::CRC32C), "crc32c");
  EXPECT_EQ(String(static_cast<HashType>(42)), "unknown");
  EXPECT_TRUE(NewHashFromBytes(bytes, HashType::unknown).error().Is(ErrUnknownHashType()));
}

}  // namespace
}  // namespace vexlo::crypto::hashes
