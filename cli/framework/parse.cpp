/*
 * Turns the text of boolean and integer flags into values, or into an error that carries one fixed
 * reason. Both functions accept the whole text or nothing, so blanks and trailing characters are
 * refused.
 */
#include "cli/framework/parse.h"

#include <limits>

namespace vexlo::cli::framework {

Result<bool> ParseBool(std::string_view text) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (auto t : kTrue) {
    if (text == t) return true;
  }
  for (auto f : kFalse) {
    if (text == f) return false;
  }
  return Fail(base::errors::New(std::string(kNotTrueOrFalse)));
}

Result<int64_t> ParseInt(std::string_view text) {
  auto fail = [](std::string_view why) { return Fail(base::errors::New(std::string(why))); };
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return fail(kNotAnInteger);
  unsigned base = 10;
  // A lone "0" skips this and is read as decimal. A prefix with nothing after it, such as "0x",
  // ends at the empty check below.
  if (s.size() > 1 && s[0] == '0') {
    switch (s[1]) {
      case 'x':
      case 'X':
        base = 16;
        s.remove_prefix(2);
        break;
      case 'o':
      case 'O':
        base = 8;
        s.remove_prefix(2);
        break;
      case 'b':
      case 'B':
        base = 2;
        s.remove_prefix(2);
        break;
      default:
        base = 8;
        s.remove_prefix(1);
        break;
    }
    if (s.empty()) return fail(kNotAnInteger);
  }
  // The negative side holds one more value, so the magnitude limit depends on the sign.
  const uint64_t limit = neg ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                             : uint64_t(std::numeric_limits<int64_t>::max());
  uint64_t v = 0;
  bool overflow = false;
  for (char c : s) {
    unsigned d;
    if (c >= '0' && c <= '9')
      d = unsigned(c - '0');
    else if (c >= 'a' && c <= 'z')
      d = unsigned(c - 'a' + 10);
    else if (c >= 'A' && c <= 'Z')
      d = unsigned(c - 'A' + 10);
    else
      return fail(kNotAnInteger);
    if (d >= base) return fail(kNotAnInteger);
    // After an overflow the loop still checks the remaining characters, so a long number with a
    // bad digit is "not an integer" rather than out of range.
    if (!overflow) {
      // Compares before multiplying, so v can't wrap. At v = 922337203685477580 in base 10, a 7
      // still fits the positive limit and an 8 does not.
      if (v > (limit - d) / base)
        overflow = true;
      else
        v = v * base + d;
    }
  }
  if (overflow) return fail(kOutOfRange);
  // The magnitude 2^63 has no positive int64_t, so the minimum is returned directly instead of by
  // negation.
  if (neg)
    return v == uint64_t(std::numeric_limits<int64_t>::max()) + 1
               ? std::numeric_limits<int64_t>::min()
               : -int64_t(v);
  return int64_t(v);
}

}  // namespace vexlo::cli::framework
