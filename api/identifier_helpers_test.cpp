/*
 * Exercises the conversions in both directions with tables of cases: text to object id, digest to
 * object id, and object id back to a number or digest. Failures are matched by error identity
 * where the digest module has an error of its own, and by message text where the error comes from
 * the decoder or from the conversion itself. The last test also holds Numeric and Hash to the
 * result of TypedIdentifier for the same input.
 */
#include "api/identifier_helpers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/errors/base_error.h"
#include "base/text/strutils/strutils.h"

namespace vexlo::api {
namespace {

using crypto::hashes::HashType;
using dravenlok::api::ObjectId;

// The expected values are in lower case; passing them through Upper gives input that shows the
// conversion to lower case.
const std::string kMD5 = "d41d8cd98f00b204e9800998ecf8427e";
const std::string kSHA1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
// Also used as sha3-256 text, since both kinds take 64 hex digits and only the form of the text
// matters.
const std::string kSHA256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

using base::text::Upper;

TEST(ObjectIdFromInferredHash, ChoosesTheMemberByLength) {
  struct Case {
    const char* name;
    std::string text;
    ObjectId::IdentifierCase member;
    std::string hex;
  };
  const std::vector<Case> cases = {
      {"md5, upper case", Upper(kMD5), ObjectId::kMd5, kMD5},
      {"sha1", kSHA1, ObjectId::kSha1, kSHA1},
      {"64 digits are sha256, never sha3-256", Upper(kSHA256), ObjectId::kSha256, kSHA256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = ObjectIdFromInferredHash(c.text);
    ASSERT_TRUE(id.has_value()) << id.error().message();
    EXPECT_EQ(id->identifier_case(), c.member);
    // Falls through to sha256 for any other member; a wrong choice of member is already reported
    // by the check above.
    const std::string& got = c.member == ObjectId::kMd5    ? id->md5()
                             : c.member == ObjectId::kSha1 ? id->sha1()
                                                           : id->sha256();
    EXPECT_EQ(got, c.hex);
  }
}

TEST(ObjectIdFromInferredHash, Refuses) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<Error> sentinel;  // the digest module's error, when it is one of its own
    std::string message;            // else the decoder's text
  };
  // The first three decode to 4, 28 and 0 bytes, lengths from which no kind is inferred. The 63
  // digits never get that far, because the decoder refuses an odd count, and zz fails on its first
  // character.
  const std::vector<Case> cases = {
      {"crc32c length", "0a0b0c0d", crypto::hashes::ErrUnknownHashType(), ""},
      {"56 digits", std::string(56, 'a'), crypto::hashes::ErrUnknownHashType(), ""},
      {"empty", "", crypto::hashes::ErrUnknownHashType(), ""},
      {"odd length", std::string(63, 'a'), std::nullopt, "hex: odd length hex string"},
      {"not hexadecimal", "zz", std::nullopt, "hex: invalid byte: U+007A 'z'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = ObjectIdFromInferredHash(c.text);
    ASSERT_FALSE(id.has_value());
    // Is compares the error's identity, so its wording may change without breaking these cases.
    if (c.sentinel) {
      EXPECT_TRUE(id.error().Is(*c.sentinel)) << id.error().message();
    } else {
      EXPECT_EQ(id.error().message(), c.message);
    }
  }
}

TEST(ObjectIdFromHash, EveryKind) {
  struct Case {
    HashType type;
    std::string hex;
    ObjectId::IdentifierCase member;
  };
  // The kind is given and not inferred, which is the only way the same 64 digits can end up in the
  // sha3_256 member.
  const std::vector<Case> cases = {
      {HashType::MD5, kMD5, ObjectId::kMd5},
      {HashType::SHA1, kSHA1, ObjectId::kSha1},
      {HashType::SHA256, kSHA256, ObjectId::kSha256},
      {HashType::SHA3_256, kSHA256, ObjectId::kSha3256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(crypto::hashes::String(c.type)));
    auto h = crypto::hashes::NewHashFromString(Upper(c.hex), c.type);
    ASSERT_TRUE(h.has_value());
    auto id = ObjectIdFromHash(*h);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(id->identifier_case(), c.member);
    // The id names the same digest again.
    auto back = TypedIdentifier(*id);
    ASSERT_TRUE(back.has_value());
    ASSERT_TRUE(back->hash.has_value());
    EXPECT_TRUE(back->hash->Equal(*h));
    EXPECT_EQ(back->numeric, 0);
  }
}

TEST(ObjectIdFromHash, UnsupportedKinds) {
  // Building the crc32c digest has to succeed, so that the refusal tested below comes from
  // ObjectIdFromHash.
  auto crc = crypto::hashes::NewHashFromString("0a0b0c0d", HashType::CRC32C);
  ASSERT_TRUE(crc.has_value());
  struct Case {
    const char* name;
    std::optional<crypto::hashes::Hash> hash;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"crc32c", *crc, "unsupported underlying hash type: CRC32CHash"},
      {"no digest", std::nullopt, "unsupported underlying hash type: <nil>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = ObjectIdFromHash(c.hash);
    ASSERT_FALSE(id.has_value());
    // The code can be read only from the structured error type, so a plain error with the same
    // text would fail here.
    auto* base = id.error().As<base::errors::BaseError>();
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->code(), 13u);
    // The structured error's text carries its request id in front.
    EXPECT_TRUE(id.error().message().ends_with("> " + c.text)) << id.error().message();
  }
}

TEST(TypedIdentifier, ByChosenMember) {
  struct Case {
    const char* name;
    std::optional<ObjectId> id;  // none: no object id at all
    int64_t numeric;
    std::string hash;  // the digest's String(), empty for none
    std::optional<Error> sentinel;
    std::string error;  // empty when the result is no error
  };
  // Applies a setter to a fresh ObjectId, so each case has at most the one member it names.
  auto with = [](auto set) {
    ObjectId id;
    set(id);
    return std::optional<ObjectId>(id);
  };
  const std::string unknown = "api: unknown object identifier type in ObjectId.TypedIdentifier";
  // An error text that is not empty marks a case as failing, and with a sentinel the text is not
  // compared, hence the bare dash. Setting id to 0 still chooses the member, so that case
  // succeeds, while an ObjectId with nothing chosen fails.
  const std::vector<Case> cases = {
      {"sha1", with([&](ObjectId& i) { i.set_sha1(kSHA1); }), 0, "sha1: " + kSHA1, {}, ""},
      {"sha1 of the wrong length", with([&](ObjectId& i) { i.set_sha1(kSHA256); }), 0, "",
       crypto::hashes::ErrTypeSizeMismatch(), "-"},
      {"md5 not hexadecimal",
       with([](ObjectId& i) { i.set_md5("xy"); }),
       0,
       "",
       {},
       "hex: invalid byte: U+0078 'x'"},
      {"sha3-256",
       with([&](ObjectId& i) { i.set_sha3_256(Upper(kSHA256)); }),
       0,
       "sha3-256: " + kSHA256,
       {},
       ""},
      {"number", with([](ObjectId& i) { i.set_id(77); }), 77, "", {}, ""},
      {"number 0", with([](ObjectId& i) { i.set_id(0); }), 0, "", {}, ""},
      {"nothing chosen", ObjectId(), 0, "", {}, unknown},
      {"no object id", std::nullopt, 0, "", {}, unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Points into the case, or is null to stand for an absent object id.
    const ObjectId* id = c.id ? &*c.id : nullptr;
    auto typed = TypedIdentifier(id);
    if (!c.error.empty()) {
      ASSERT_FALSE(typed.has_value());
      if (c.sentinel) {
        EXPECT_TRUE(typed.error().Is(*c.sentinel)) << typed.error().message();
      } else {
        EXPECT_EQ(typed.error().message(), c.error);
      }
      // The two shortcuts drop the error: where TypedIdentifier fails, they give none and 0.
      EXPECT_FALSE(Hash(id).has_value());
      EXPECT_EQ(Numeric(id), 0);
      continue;
    }
    ASSERT_TRUE(typed.has_value()) << typed.error().message();
    EXPECT_EQ(typed->numeric, c.numeric);
    // For a digest both numbers are 0, so Numeric alone does not show which kind of id was chosen.
    EXPECT_EQ(Numeric(id), c.numeric);
    if (c.hash.empty()) {
      EXPECT_FALSE(typed->hash.has_value());
      EXPECT_FALSE(Hash(id).has_value());
    } else {
      ASSERT_TRUE(typed->hash.has_value());
      EXPECT_EQ(typed->hash->String(), c.hash);
      ASSERT_TRUE(Hash(id).has_value());
      EXPECT_EQ(Hash(id)->String(), c.hash);
    }
  }
}

}  // namespace
}  // namespace vexlo::api
