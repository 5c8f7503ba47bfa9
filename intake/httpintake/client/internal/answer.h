// The answer to an upload-instruction request, read as plain JSON: object keys match the
// record's names without regard to letter case, other keys are ignored, and a null leaves a
// member as it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/errors.h"

namespace vexlo::intake::httpintake::client::internal {

using StringPairs = std::vector<std::pair<std::string, std::string>>;

struct FileActionRecord {
  std::string FileField;  // "fileField"
  std::string Method;     // "method"
  std::string FilePath;   // "filePath", not used
  std::string UploadURL;  // "uploadUrl"
  StringPairs Fields;     // "fields", in the answer's order
  StringPairs Headers;    // "headers", in the answer's order
  std::string Action;     // "action"
};

struct AnswerRecord {
  std::vector<FileActionRecord> FileActions;  // "fileActions"
  std::string Message;                        // "message"
};

// How deeply objects and arrays may nest in an answer: a deeper one is refused as an answer
// that does not decode.
inline constexpr int kMaxAnswerNesting = 512;

// Decodes the first JSON value of `body`; what follows it is not looked at.
Result<AnswerRecord> DecodeAnswer(std::string_view body);

// The actions with their field names and values, for messages; signed URLs without their
// query.
std::string FormatActions(const std::vector<FileActionRecord>& actions);

// `url` with the user-info before its query shown as a proxy address's is (base/net
// RedactProxy: "u:REDACTED@"), and everything else kept.
std::string RedactPassword(std::string_view url);

// `url` with its password redacted as RedactPassword does and its query replaced by
// "REDACTED" (its fragment dropped), so that signed URLs can be shown.
std::string RedactURL(std::string_view url);

// `text` with every http or https URL in it redacted as RedactURL does, for quoting text that
// may hold signed URLs (an answer that could not be decoded). A URL starts at "http://" or
// "https://" (any letter case; JSON's "\/" for a slash counts) and runs to the next quote,
// angle bracket, blank or control byte, or to the end of the text when it was cut.
std::string RedactURLsIn(std::string_view text);

// How many bytes of an answer's body an error message quotes, and how much of a body that is
// read only to be quoted is read (and counted) in all.
inline constexpr size_t kMaxQuotedBody = 4096;
inline constexpr size_t kMaxReadBody = 1 << 20;

// A text from an answer (its body, or a part of it) as an error message quotes it: at most its
// first kMaxQuotedBody bytes (cut at the end of a character), signed URLs redacted as
// RedactURLsIn does, control characters escaped (base/text/strutils EscapeControls), and what
// is left out said: "… (N more bytes)". `text` is what was kept of the answer's first `size`
// bytes; when reading stopped there (`read_whole` false), more may have followed: "… (at least
// N more bytes)".
std::string QuoteBody(std::string_view text, size_t size, bool read_whole);
inline std::string QuoteBody(std::string_view text) { return QuoteBody(text, text.size(), true); }

}  // namespace vexlo::intake::httpintake::client::internal
