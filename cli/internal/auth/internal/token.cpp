#include "cli/internal/auth/internal/token.h"

#include <cstdio>
#include <string>

namespace vexlo::cli::auth::internal {
namespace {

// White space that ends a typed token, besides the line feed that ends the line: the ASCII
// controls from tab to carriage return, the blank and the Unicode spaces.
bool IsBlank(char32_t r) {
  if (r == ' ' || (r >= 0x09 && r <= 0x0d)) return true;
  switch (r) {
    case 0x85:
    case 0xa0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202f:
    case 0x205f:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200a;
  }
}

// The next character of `in` as its bytes and its code point; an invalid sequence is taken one
// byte at a time and is never white space. Empty bytes at the end of input.
struct Char {
  std::string bytes;
  char32_t rune = 0;
};
Char NextChar(std::FILE* in) {
  Char c;
  const int first = std::fgetc(in);
  if (first == EOF) return c;
  c.bytes.push_back(static_cast<char>(first));
  const auto lead = static_cast<unsigned char>(first);
  int more = 0;
  char32_t rune = lead;
  if (lead >= 0xc2 && lead <= 0xdf) {
    more = 1, rune = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    more = 2, rune = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    more = 3, rune = lead & 0x07;
  } else if (lead >= 0x80) {
    c.rune = 0xfffd;
    return c;
  }
  for (int i = 0; i < more; ++i) {
    const int next = std::fgetc(in);
    if (next == EOF || (next & 0xc0) != 0x80) {
      if (next != EOF) std::ungetc(next, in);
      c.rune = 0xfffd;
      return c;
    }
    c.bytes.push_back(static_cast<char>(next));
    rune = (rune << 6) | (static_cast<char32_t>(next) & 0x3f);
  }
  c.rune = rune;
  return c;
}

}  // namespace

std::string ReadToken(std::FILE* in) {
  std::string token;
  for (;;) {
    const Char c = NextChar(in);
    if (c.bytes.empty() || c.rune == '\n') return token;
    if (IsBlank(c.rune)) {
      if (!token.empty()) return token;
      continue;  // blanks before the token
    }
    token += c.bytes;
  }
}

}  // namespace vexlo::cli::auth::internal
