/*
 * Checks how answers are decoded and what messages show of them. JSON text goes through
 * DecodeAnswer and comes back either as a record or, when malformed, wrongly typed or nested too
 * deeply, as an error. The remaining tests pin the redaction layer by layer: RedactPassword treats
 * what stands before the query, RedactURL also the query and fragment, RedactURLsIn finds URLs
 * inside other text, and FormatActions and QuoteBody build on these. Expected strings are compared
 * in full, so a change of message wording shows up here.
 */
#include "intake/httpintake/client/internal/answer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexlo::intake::httpintake::client::internal {
namespace {

TEST(AnswerTest, DecodesTheRecord) {
  // "UPLOADURL" and "Headers" differ from the record's names in letter case only and must still
  // match. "expectedAttributes" and "somethingNew" match no name and are passed over whatever type
  // they hold. The words after the closing brace would be a syntax error if the parser ran in
  // strict mode.
  Result<AnswerRecord> r = DecodeAnswer(R"({
    "fileActions": [{
      "filePath": "a.bin",
      "expectedAttributes": {"size": "3"},
      "UPLOADURL": "https://up.example/b?sig=1",
      "fileField": "file",
      "method": "POST",
      "fields": {"key": "k1", "policy": "p"},
      "Headers": {"X-Goog-Meta": "m"},
      "action": "UPLOAD",
      "somethingNew": [1, 2]
    }],
    "message": "ok"
  } trailing words are not read)");
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->FileActions.size(), 1u);
  const FileActionRecord& a = r->FileActions[0];
  EXPECT_EQ(a.FilePath, "a.bin");
  EXPECT_EQ(a.UploadURL, "https://up.example/b?sig=1");
  EXPECT_EQ(a.FileField, "file");
  EXPECT_EQ(a.Method, "POST");
  EXPECT_EQ(a.Fields, (StringPairs{{"key", "k1"}, {"policy", "p"}}));
  EXPECT_EQ(a.Headers, (StringPairs{{"X-Goog-Meta", "m"}}));
  EXPECT_EQ(a.Action, "UPLOAD");
  EXPECT_EQ(r->Message, "ok");
}

TEST(AnswerTest, Shapes) {
  struct Case {
    std::string body;
    size_t actions;
    std::string message;
  };
  // A null answer gives an empty record and not an error. The "actions" count is the array's
  // length: an empty object still yields a record with empty members, so the last body counts 2.
  const std::vector<Case> cases = {
      {"{}", 0, ""},
      {"null", 0, ""},
      {R"({"fileActions": null, "message": "asset unknown"})", 0, "asset unknown"},
      {R"({"fileActions": [], "message": null})", 0, ""},
      {R"({"fileActions": [{}, {"action": "UPLOAD"}]})", 2, ""},
  };
  for (const Case& c : cases) {
    Result<AnswerRecord> r = DecodeAnswer(c.body);
    ASSERT_TRUE(r) << c.body << ": " << r.error().message();
    EXPECT_EQ(r->FileActions.size(), c.actions) << c.body;
    EXPECT_EQ(r->Message, c.message) << c.body;
  }
}

TEST(AnswerTest, Failures) {
  // The first two bodies fail in the JSON parser, whose exception Decode turns into an error. The
  // others are valid JSON of the wrong shape and fail a type check, at the top level, in a member,
  // in an action or in a map value: numbers are not converted to strings.
  const std::vector<std::string> bodies = {
      "",
      "{\"fileActions\": [",
      "[1, 2]",
      R"({"fileActions": {"action": "UPLOAD"}})",
      R"({"fileActions": [{"method": 1}]})",
      R"({"fileActions": [{"fields": {"a": 1}}]})",
      R"({"message": 42})",
  };
  for (const std::string& b : bodies) {
    Result<AnswerRecord> r = DecodeAnswer(b);
    EXPECT_FALSE(r) << b;
  }
}

// Objects and arrays nest up to kMaxAnswerNesting levels; deeper is an answer that does not
// decode, however deep, where it is and whatever follows it.
TEST(AnswerTest, DeepNestingIsRefused) {
  auto repeat = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string kAction = R"("fileActions": [{"action": "NO_ACTION_ALREADY_EXISTS"}])";
  // An answer whose member "x" holds `n` levels of arrays, or of objects, below the answer.
  auto arrays = [&](int n) {
    // The answer's own object takes one level, so n = 511 opens exactly 512 and n = 512 is refused
    // when the innermost array opens. The action follows "x", so finding it shows that reading
    // went on past the nested value.
    return R"({"x": )" + repeat("[", n) + repeat("]", n) + ", " + kAction + "}";
  };
  auto objects = [&](int n) {
    return R"({"x": )" + repeat(R"({"a": )", n) + "1" + repeat("}", n) + ", " + kAction + "}";
  };
  struct Case {
    std::string name, body;
    bool reads;
  };
  // The last body is 6 bytes of prefix, 600 opening brackets and 94 closing ones. The limit is hit
  // long before the missing end, so the error names the nesting and not the broken syntax.
  const Case kCases[] = {
      {"arrays at the limit", arrays(511), true},
      {"arrays one deeper", arrays(512), false},
      {"100000 arrays", arrays(100000), false},
      {"objects at the limit", objects(511), true},
      {"objects one deeper", objects(512), false},
      {"cut short past the limit", arrays(600).substr(0, 700), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Result<AnswerRecord> r = DecodeAnswer(c.body);
    if (c.reads) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->FileActions.size(), 1u);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "the answer nests deeper than 512 levels");
  }
}

TEST(AnswerTest, FormatActionsHidesTheSignature) {
  FileActionRecord a{.FileField = "file",
                     .Method = "POST",
                     .UploadURL = "https://up.example/b?X-Goog-Signature=secret#frag",
                     .Fields = {{"z", "1"}, {"a", "2"}},
                     .Action = "UPLOAD"};
  FileActionRecord b{.Action = "NO_ACTION_ALREADY_EXISTS"};
  // Fields are given as z, a and shown as a, z because FormatMap sorts its own copy. The second
  // action has no URL, and an empty one gains no "?REDACTED".
  EXPECT_EQ(FormatActions({a, b}),
            "[{FileField:file Method:POST FilePath: UploadURL:https://up.example/b?REDACTED "
            "Fields:map[a:2 z:1] Headers:map[] Action:UPLOAD} {FileField: Method: FilePath: "
            "UploadURL: Fields:map[] Headers:map[] Action:NO_ACTION_ALREADY_EXISTS}]");
}

// Every part of an answer that a message quotes goes through the URL redaction.
TEST(AnswerTest, FormatActionsHidesSignedURLsInEveryPart) {
  // UploadURL is the only member that RedactURL takes whole. The others are free text searched by
  // RedactURLsIn, which is why the URL after "see " is found too.
  FileActionRecord a{.FilePath = "see http://h/f?sig=s3cr3t",
                     .Fields = {{"redirect", "https://h/ok?sig=s3cr3t"}},
                     .Headers = {{"x-target", "https://h/t?sig=s3cr3t"}},
                     .Action = "https://h/a?sig=s3cr3t"};
  EXPECT_EQ(FormatActions({a}),
            "[{FileField: Method: FilePath:see http://h/f?REDACTED UploadURL: "
            "Fields:map[redirect:https://h/ok?REDACTED] Headers:map[x-target:https://h/t?REDACTED] "
            "Action:https://h/a?REDACTED}]");
}

TEST(AnswerTest, RedactURL) {
  EXPECT_EQ(RedactURL("https://h/p?a=1&sig=2"), "https://h/p?REDACTED");
  EXPECT_EQ(RedactURL("https://h/p"), "https://h/p");
  // The fragment is cut off before the query is looked for, so the "?" inside it does not count as
  // a query and no "?REDACTED" appears.
  EXPECT_EQ(RedactURL("https://h/p#x?y"), "https://h/p");
  EXPECT_EQ(RedactURL(""), "");
  // A password goes as a proxy address's does; an "@" in the query is no user-info.
  EXPECT_EQ(RedactURL("http://u:PASS@h:8/p?sig=1"), "http://u:REDACTED@h:8/p?REDACTED");
  // Without a colon there is no telling a user name from a secret, so the whole user-info is
  // hidden.
  EXPECT_EQ(RedactURL("https://PASS@h/p"), "https://REDACTED@h/p");
  // The password itself holds "@" and "/". The last "@" before the query ends the user-info, so
  // nothing of "p@ss/w@rd" may remain.
  EXPECT_EQ(RedactURL("https://u:p@ss/w@rd@h/p?a=b@c"), "https://u:REDACTED@h/p?REDACTED");
  EXPECT_EQ(RedactURL("https://h/p?cred=svc@example.com"), "https://h/p?REDACTED");
}

TEST(AnswerTest, RedactPassword) {
  // Unlike RedactURL, this keeps query and fragment as they are, including the "@" in each.
  EXPECT_EQ(RedactPassword("https://u:PASS@h/p?q=a@b#f@g"), "https://u:REDACTED@h/p?q=a@b#f@g");
  EXPECT_EQ(RedactPassword("https://h/p?q=a@b"), "https://h/p?q=a@b");
  // The colon before a port must not be read as the start of a password when there is no "@".
  EXPECT_EQ(RedactPassword("https://h:443"), "https://h:443");
}

TEST(AnswerTest, RedactURLsIn) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"", ""},
      {"no url here ?a=1", "no url here ?a=1"},
      {R"({"uploadUrl":"https://h/p?sig=1&b=2","x":"http://g/?t=3"})",
       R"({"uploadUrl":"https://h/p?REDACTED","x":"http://g/?REDACTED"})"},
      {R"({"uploadUrl":"HTTPS://h/p?sig=1"})", R"({"uploadUrl":"HTTPS://h/p?REDACTED"})"},
      {R"({"uploadUrl":"https:\/\/h\/p?sig=1\u0026b=2"})",
       R"({"uploadUrl":"https:\/\/h\/p?REDACTED"})"},
      {R"({"fileActions":[{"uploadUrl":"https://h/p?X-Goog-Signature=abc)",
       R"({"fileActions":[{"uploadUrl":"https://h/p?REDACTED)"},
      {"<a href=https://h/p?s=1>link</a> https://h/q#f?s=2 end",
       "<a href=https://h/p?REDACTED>link</a> https://h/q end"},
      {"https://h/plain and https:/not-a-url?x=1", "https://h/plain and https:/not-a-url?x=1"},
      {R"({"uploadUrl":"http://u:PASS@h/p?sig=1"} see https://v:PASS@g/)",
       R"({"uploadUrl":"http://u:REDACTED@h/p?REDACTED"} see https://v:REDACTED@g/)"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactURLsIn(c.text), c.want) << c.text;
}

// A quoted body: bounded, its signed URLs redacted, its controls escaped, and what is left
// out counted.
TEST(AnswerTest, QuoteBody) {
  const std::string k4(kMaxQuotedBody, 'x');
  const std::string k3(kMaxQuotedBody - 1, 'x');
  // The numbers count bytes of the original text, not of the redacted one. With k3 (4095 bytes)
  // and a two-byte character, the cut at 4096 moves back to 4095 and leaves 2. With a lone first
  // byte of a three-byte character and size 5000, it leaves 5000 - 4095 = 905. The URL case is
  // 4075 + 25 = 4100 bytes: the cut comes first, at 4096, and the half signature that remains is
  // still redacted.
  struct Case {
    std::string name, text;
    size_t size;  // 0: the text's
    bool read_whole;
    std::string want;
  } cases[] = {
      {"empty", "", 0, true, ""},
      {"short", "disk full", 0, true, "disk full"},
      {"controls", "\x1b]0;owned\a\x1b[2J\tline\r\n\xc2\x9b\x7f\xff", 0, true,
       R"(\x1b]0;owned\a\x1b[2J)"
       "\t"
       R"(line\r\n\u009b\x7f\xff)"},
      {"a signed URL", "<Url>https://b/o?X-Sig=SECRET</Url>", 0, true,
       "<Url>https://b/o?REDACTED</Url>"},
      {"exactly the bound", k4, 0, true, k4},
      {"one byte more", k4 + "y", 0, true, k4 + "\u2026 (1 more byte)"},
      {"kept, the rest counted", k4, 10000, true, k4 + "\u2026 (5904 more bytes)"},
      {"reading stopped", k4, kMaxReadBody, false, k4 + "\u2026 (at least 1044480 more bytes)"},
      {"a character across the bound", k3 + "\xc3\xa9", 0, true, k3 + "\u2026 (2 more bytes)"},
      {"a character cut where the kept text ends", k3 + "\xe6", 5000, true,
       k3 + "\u2026 (905 more bytes)"},
      {"a URL across the bound", k3.substr(20) + " https://b/o?X-Sig=SECRET", 0, true,
       k3.substr(20) + " https://b/o?REDACTED\u2026 (4 more bytes)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuoteBody(c.text, c.size == 0 ? c.text.size() : c.size, c.read_whole), c.want)
        << c.name;
  }
}

}  // namespace
}  // namespace vexlo::intake::httpintake::client::internal
