// Typed digests: a digest that knows its kind (md5, sha1, sha256, sha3-256, crc32c), built
// from raw bytes or hexadecimal text and checked against the kind's size. This module computes
// no digest itself.
//
//   auto h = NewHashFromString(text, HashType::SHA256);
//   if (h) fmt::print("{}", h->String());  // "sha256: 9f86d0..."
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/errors.h"

namespace vexlo::crypto::hashes {

enum class HashType : int { unknown = 0, MD5 = 1, SHA1 = 2, SHA256 = 3, SHA3_256 = 4, CRC32C = 5 };

// "md5", "sha1", "sha256", "sha3-256", "crc32c"; "unknown" for any other number.
std::string_view String(HashType t);
// The digest size in bytes of a kind, none for a kind without an entry.
std::optional<size_t> HashSize(HashType t);

// A digest value; it never changes after it is built.
class Hash {
 public:
  // `buffer` with the digest bytes appended.
  std::string Bytes(std::string buffer = {}) const { return buffer + sum_; }
  bool Equal(const Hash& other) const { return t_ == other.t_ && sum_ == other.sum_; }
  const std::string& HexString() const { return hex_; }
  // "<kind>: <hex>"
  std::string String() const;
  HashType Type() const { return t_; }
  // The name of the digest's value type ("SHA256Hash", ...).
  std::string_view TypeName() const;

 private:
  friend Result<Hash> NewHashFromBytes(std::string_view bytes, HashType t);
  std::string sum_;
  std::string hex_;
  HashType t_ = HashType::unknown;
};

// Structured errors made once at start (code 3, INVALID_ARGUMENT).
const Error& ErrUnknownHashType();   // "hashes: The specified hashType is undefined"
const Error& ErrTypeSizeMismatch();  // "hashes: The data provided is of an improper length..."

Result<Hash> NewHashFromBytes(std::string_view bytes, HashType t);
// Hex text of either case; a decoding failure is returned as the decoder reports it.
Result<Hash> NewHashFromString(std::string_view text, HashType t);
// The kind from the decoded length: 16 md5, 20 sha1, 32 sha256; anything else unknown.
Result<Hash> NewHashFromStringInfer(std::string_view text);

// Hexadecimal decoding: "hex: odd length hex string", "hex: invalid byte: U+0067 'g'".
Result<std::string> DecodeHex(std::string_view text);
std::string EncodeHex(std::string_view bytes);

}  // namespace vexlo::crypto::hashes
