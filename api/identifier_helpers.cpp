/*
 * Converts between digests and the members of an ObjectId, in both directions. Text goes through
 * the digest module first and the resulting digest's kind picks the member; the way back decodes
 * the chosen member again, and Hash builds on that result.
 */
#include "api/identifier_helpers.h"

#include "base/errors/base_error.h"

namespace vexlo::api {

using crypto::hashes::HashType;
using dravenlok::api::ObjectId;

Result<ObjectId> ObjectIdFromInferredHash(std::string_view text) {
  auto h = crypto::hashes::NewHashFromStringInfer(text);
  if (!h) return Fail(h.error());
  return ObjectIdFromHash(*h);
}

Result<ObjectId> ObjectIdFromHash(const std::optional<crypto::hashes::Hash>& h) {
  ObjectId id;
  // A missing digest is treated as the unknown kind, so h is dereferenced only in cases where it
  // holds a value.
  switch (h ? h->Type() : HashType::unknown) {
    case HashType::MD5:
      id.set_md5(h->HexString());
      return id;
    case HashType::SHA1:
      id.set_sha1(h->HexString());
      return id;
    case HashType::SHA256:
      id.set_sha256(h->HexString());
      return id;
    case HashType::SHA3_256:
      id.set_sha3_256(h->HexString());
      return id;
    default:
      break;
  }
  // "<nil>" names the missing digest, the way a type name is printed for nothing at all.
  std::string_view type_name = h ? h->TypeName() : std::string_view("<nil>");
  auto err = base::errors::NewBase("unsupported underlying hash type: {}", type_name);
  err->WithCode(13);
  return Fail(Error(std::move(err)));
}

Result<TypedId> TypedIdentifier(const ObjectId* id) {
  // The member fixes the kind, so the text is checked against that kind's length and not inferred
  // from it.
  auto digest = [](const std::string& text, HashType t) -> Result<TypedId> {
    auto h = crypto::hashes::NewHashFromString(text, t);
    if (!h) return Fail(h.error());
    return TypedId{0, *std::move(h)};
  };
  switch (id ? id->identifier_case() : ObjectId::IDENTIFIER_NOT_SET) {
    case ObjectId::kSha256:
      return digest(id->sha256(), HashType::SHA256);
    case ObjectId::kSha1:
      return digest(id->sha1(), HashType::SHA1);
    case ObjectId::kMd5:
      return digest(id->md5(), HashType::MD5);
    case ObjectId::kSha3256:
      return digest(id->sha3_256(), HashType::SHA3_256);
    case ObjectId::kId:
      // A chosen id of 0 succeeds here, unlike an object id with no member chosen, which fails
      // below.
      return TypedId{id->id(), std::nullopt};
    case ObjectId::IDENTIFIER_NOT_SET:
      break;
  }
  return Fail(base::errors::New("api: unknown object identifier type in ObjectId.TypedIdentifier"));
}

int64_t Numeric(const ObjectId* id) {
  return id && id->identifier_case() == ObjectId::kId ? id->id() : 0;
}

// None covers both a failed conversion and a numeric id; callers that must tell them apart need
// TypedIdentifier.
std::optional<crypto::hashes::Hash> Hash(const ObjectId* id) {
  auto typed = TypedIdentifier(id);
  if (!typed) return std::nullopt;
  return typed->hash;
}

}  // namespace vexlo::api
