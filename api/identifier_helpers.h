// Conversions between hash text, typed digests and ObjectId.
//
//   auto id = vexlo::api::ObjectIdFromInferredHash("D41D8CD98F00B204E9800998ECF8427E");
//   // id->md5() == "d41d8cd98f00b204e9800998ecf8427e"
//
//   auto typed = vexlo::api::TypedIdentifier(id ? &*id : nullptr);
//   // typed->hash->String() == "md5: d41d8cd98f00b204e9800998ecf8427e"
//
// An absent object id (a null pointer) behaves as one with no member chosen. Nothing here
// prints or logs; every failure comes back as an error value, the digest module's and the
// hexadecimal decoder's errors unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "api/identifier.pb.h"
#include "base/errors/errors.h"
#include "crypto/hashes/hashes.h"

namespace vexlo::api {

// An object id from hash text of either case, its kind taken from the decoded length: 16 bytes
// md5, 20 sha1, 32 sha256 (never sha3_256). Other lengths fail with ErrUnknownHashType; text
// that is not hexadecimal with the decoder's error. The member holds lower-case hex.
Result<dravenlok::api::ObjectId> ObjectIdFromInferredHash(std::string_view text);

// An object id with the member of the digest's kind chosen, holding its lower-case hex. A
// crc32c digest, or no digest, fails with the structured error
// "unsupported underlying hash type: <type name>" (code 13, INTERNAL).
Result<dravenlok::api::ObjectId> ObjectIdFromHash(const std::optional<crypto::hashes::Hash>& h);

// What an object id names: a numeric id, or a digest.
struct TypedId {
  int64_t numeric = 0;
  std::optional<crypto::hashes::Hash> hash;
};

// The numeric id when `id` is chosen (the digest none); the digest decoded from the chosen
// hash member (the number 0), failing as the digest module does for text that is not
// hexadecimal or of the wrong length for its kind. With no member chosen, or no object id,
// fails with "api: unknown object identifier type in ObjectId.TypedIdentifier".
Result<TypedId> TypedIdentifier(const dravenlok::api::ObjectId* id);
inline Result<TypedId> TypedIdentifier(const dravenlok::api::ObjectId& id) {
  return TypedIdentifier(&id);
}

// The `id` member's value, else 0.
int64_t Numeric(const dravenlok::api::ObjectId* id);
inline int64_t Numeric(const dravenlok::api::ObjectId& id) { return Numeric(&id); }

// The digest of TypedIdentifier when it reports no error, else none.
std::optional<crypto::hashes::Hash> Hash(const dravenlok::api::ObjectId* id);
inline std::optional<crypto::hashes::Hash> Hash(const dravenlok::api::ObjectId& id) {
  return Hash(&id);
}

}  // namespace vexlo::api
