// SHA-256 of content given piece by piece, as the objects commands hash what they send and
// what they receive on the same pass that moves it.
//
//   Sha256 sha;
//   sha.Update(piece);           // as often as needed
//   std::string hex = sha.HexDigest();   // lower-case hexadecimal, 64 digits
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>

namespace vexlo::cli::objects::internal {

class Sha256 {
 public:
  Sha256();
  void Update(std::string_view data);
  // The digest of everything given so far, as lower-case hexadecimal. Ends the hash: call it
  // once.
  std::string HexDigest();

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md_;
};

// True when `text` is 64 hexadecimal digits of either case: the text form of a SHA-256.
bool IsSha256Hex(std::string_view text);

}  // namespace vexlo::cli::objects::internal
