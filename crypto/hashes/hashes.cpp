/*
 * Builds typed digests from raw bytes or hexadecimal text and names their kinds. Text is first
 * decoded by DecodeHex, then handed to NewHashFromBytes, the one place that fills a Hash, so every
 * route passes the same check of kind and length. Names, sizes and type names come from one table
 * indexed by the enum's number. Failures of kind and length return shared error objects that
 * callers can match with Is.
 */
#include "crypto/hashes/hashes.h"

#include <array>

#include "base/errors/base_error.h"

namespace vexlo::crypto::hashes {
namespace {

struct Kind {
  std::string_view name;
  std::optional<size_t> size;
  std::string_view type_name;
};

// The position of a row is the number of its HashType, so the order must follow the enum. Row 0
// also serves numbers outside the enum. A new kind needs a row here and a higher bound in KindOf.
constexpr std::array<Kind, 6> kKinds = {{
    {"unknown", std::nullopt, "unknown"},
    {"md5", 16, "MD5Hash"},
    {"sha1", 20, "SHA1Hash"},
    {"sha256", 32, "SHA256Hash"},
    {"sha3-256", 32, "SHA3_256Hash"},
    {"crc32c", 4, "CRC32CHash"},
}};

// An enum can hold any int through a cast, so the range is checked before indexing: 9 or -1 gives
// the "unknown" row, which has no size.
const Kind& KindOf(HashType t) {
  const int n = static_cast<int>(t);
  return n >= 1 && n <= 5 ? kKinds[n] : kKinds[0];
}

Error InvalidByte(char c) {
  return Errorf("hex: invalid byte: U+{:04X} '{}'", static_cast<unsigned char>(c), c);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Error MakeInvalidArgument(std::string_view text) {
  auto e = base::errors::NewBase("{}", text);
  e->WithCode(3);
  return Error(e);
}

}  // namespace

std::string_view String(HashType t) { return KindOf(t).name; }
std::optional<size_t> HashSize(HashType t) { return KindOf(t).size; }

std::string Hash::String() const { return fmt::format("{}: {}", hashes::String(t_), hex_); }
std::string_view Hash::TypeName() const { return KindOf(t_).type_name; }

// Each made once, on first use rather than at start-up (a structured error records a stack
// dump), so every report in one run still shows the same request id.
const Error& ErrUnknownHashType() {
  static const Error kUnknownHashType =
      MakeInvalidArgument("hashes: The specified hashType is undefined");
  return kUnknownHashType;
}

const Error& ErrTypeSizeMismatch() {
  static const Error kTypeSizeMismatch = MakeInvalidArgument(
      "hashes: The data provided is of an improper length for the specified hashType");
  return kTypeSizeMismatch;
}

std::string EncodeHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Read as unsigned so that the shift gives 0 to 15 for bytes above 0x7F too: 0xAF becomes "af".
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

Result<std::string> DecodeHex(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 2);
  size_t i = 0;
  // Written as i + 1 < size because size() - 1 would wrap around on empty text, which decodes to
  // an empty string.
  for (; i + 1 < text.size(); i += 2) {
    const int hi = HexValue(text[i]), lo = HexValue(text[i + 1]);
    if (hi < 0) return Fail(InvalidByte(text[i]));
    if (lo < 0) return Fail(InvalidByte(text[i + 1]));
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  // One character is left over. A bad digit is reported ahead of the odd length: "abz" names the
  // 'z', while "abc" gets the length error.
  if (i < text.size()) {
    if (HexValue(text[i]) < 0) return Fail(InvalidByte(text[i]));
    return Fail(base::errors::New("hex: odd length hex string"));
  }
  return out;
}

Result<Hash> NewHashFromBytes(std::string_view bytes, HashType t) {
  // The kind is checked before the length, so one byte with an undefined kind reports the kind.
  const auto size = HashSize(t);
  if (!size) return Fail(ErrUnknownHashType());
  if (bytes.size() != *size) return Fail(ErrTypeSizeMismatch());
  Hash h;
  h.sum_ = std::string(bytes);
  h.hex_ = EncodeHex(bytes);
  h.t_ = t;
  return h;
}

Result<Hash> NewHashFromString(std::string_view text, HashType t) {
  auto bytes = DecodeHex(text);
  if (!bytes) return Fail(bytes.error());
  return NewHashFromBytes(*bytes, t);
}

Result<Hash> NewHashFromStringInfer(std::string_view text) {
  auto bytes = DecodeHex(text);
  if (!bytes) return Fail(bytes.error());
  // SHA3-256 digests also have 32 bytes, so that length is taken as SHA256, and a caller with the
  // other kind must name it. Four bytes are not taken as CRC32C.
  switch (bytes->size()) {
    case 16:
      return NewHashFromBytes(*bytes, HashType::MD5);
    case 20:
      return NewHashFromBytes(*bytes, HashType::SHA1);
    case 32:
      return NewHashFromBytes(*bytes, HashType::SHA256);
    default:
      return Fail(ErrUnknownHashType());
  }
}

}  // namespace vexlo::crypto::hashes
