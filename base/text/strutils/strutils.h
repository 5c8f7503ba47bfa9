// Text helpers shared by messages and output: the quoted form of a text used in error
// messages ("%q"), the escaped form of a text from the network, ASCII case and trimming, and
// UTF-8 decoding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vexlo::base::text {

// The text in double quotes with `"` and `\` escaped, \a \b \f \n \r \t \v for those control
// characters, other control bytes and invalid UTF-8 bytes as \xNN, C1 controls as \u00NN, the
// invisible characters that reorder or hide text as \uNNNN (below), and every other character
// kept as it is.
std::string Quote(std::string_view s);

// A text that came from the network (an RPC status message, an HTTP answer's body or header)
// as a message shows it without quotes: every control character escaped as Quote escapes it,
// so that the text cannot drive the terminal — \a \b \f \n \r \v, other C0 controls and
// DEL as \xNN, C1 controls (U+0080 to U+009F) as \u00NN, bytes that are not valid UTF-8 as
// \xNN — nor read as another text: the bidi controls (U+061C, U+200E, U+200F, U+202A to
// U+202E, U+2066 to U+2069), the zero-width characters (U+200B to U+200D, U+2060, U+FEFF) and
// the line and paragraph separators (U+2028, U+2029) as \uNNNN. Everything else is kept as it
// is: tab, quotes, the backslash and every other character of valid UTF-8, letters of any
// script among them.
//
//   EscapeControls("\x1b[2Jgone\n") == R"(\x1b[2Jgone\n)"
//   EscapeControls("\u202eexe.yara") == R"(\u202eexe.yara)"
std::string EscapeControls(std::string_view s);

// Appends `s` to `out` as a JSON string: `"` and `\` escaped, \n \r \t for those control
// characters and \u00xx for the other ones, DEL and the C1 controls (so that a string shown on
// a terminal cannot drive it), the characters that EscapeControls shows as \uNNNN as \uNNNN
// too (so that it cannot read as another; U+2028 and U+2029 among them), "<", ">" and "&" as
// \u003c, \u003e and \u0026 (safe inside HTML), each byte that is no part of valid
// UTF-8 as \ufffd, and every other character as it is.
void AppendHTMLSafeJSONString(std::string& out, std::string_view s);

// The ASCII white space: blank, tab, line feed, vertical tab, form feed and carriage return
// (what isspace() takes in the C locale).
inline constexpr std::string_view kSpaces = " \t\n\v\f\r";

// `s` with its ASCII letters in lower or upper case; every other byte, UTF-8 included, as it is.
std::string Lower(std::string_view s);
std::string Upper(std::string_view s);

// `s` without the bytes of `cut` at both ends, or only at its end. The result views `s`.
std::string_view Trim(std::string_view s, std::string_view cut = kSpaces);
std::string_view TrimRight(std::string_view s, std::string_view cut = kSpaces);

inline constexpr char32_t kRuneError = 0xFFFD;

// Decodes the UTF-8 sequence at the start of `s` (not empty). Returns the code point and sets
// `size` to the bytes taken; an invalid or truncated sequence yields kRuneError with size 1.
char32_t DecodeRune(std::string_view s, size_t& size);

// True when `s` is valid UTF-8 (no surrogates, no overlong forms).
bool ValidUTF8(std::string_view s);

// Appends the UTF-8 encoding of `r` to `out`.
void AppendRune(std::string& out, char32_t r);

}  // namespace vexlo::base::text

namespace vexlo {
using base::text::Quote;
}
