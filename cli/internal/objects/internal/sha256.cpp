/*
 * Wraps one OpenSSL digest context that the constructor starts, Update feeds and HexDigest
 * finishes and turns into text. The check of a digest's text form stands apart and uses no
 * context.
 */
#include "cli/internal/objects/internal/sha256.h"

#include <cstdlib>

#include "crypto/hashes/hashes.h"

namespace vexlo::cli::objects::internal {

Sha256::Sha256() : md_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
  // Without SHA-256 nothing the commands do can be trusted; OpenSSL always has it.
  if (!md_ || EVP_DigestInit_ex(md_.get(), EVP_sha256(), nullptr) != 1) std::abort();
}

void Sha256::Update(std::string_view data) {
  // An empty view may hold a null pointer, and skipping it leaves the digest as it was.
  if (!data.empty()) EVP_DigestUpdate(md_.get(), data.data(), data.size());
}

std::string Sha256::HexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // Sets len to 32 for SHA-256, which becomes 64 digits.
  EVP_DigestFinal_ex(md_.get(), digest, &len);
  return crypto::hashes::EncodeHex(std::string_view(reinterpret_cast<const char*>(digest), len));
}

bool IsSha256Hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    // Plain ranges keep the answer independent of the locale.
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace vexlo::cli::objects::internal
