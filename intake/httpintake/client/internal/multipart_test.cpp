/*
 * Checks the writer's output byte for byte by collecting what reaches the sink in a string. Fixed
 * short boundaries make the expected form predictable, while RandomBoundary is tested separately
 * for its format and for not repeating.
 */
#include "intake/httpintake/client/internal/multipart.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace vexlo::intake::httpintake::client::internal {
namespace {

TEST(MultipartTest, EscapeQuotes) {
  struct Case {
    std::string in, want;
  };
  // The explicit length 12 keeps the zero byte, which would otherwise end the string. A literal
  // "%" stays as it is, so the encoding cannot be reversed without doubt.
  const std::vector<Case> cases = {
      {"a.txt", "a.txt"},
      {R"(C:\Users\me\a.zip)", R"(C:\\Users\\me\\a.zip)"},
      {R"(say "hi".txt)", R"(say \"hi\".txt)"},
      {"evil\r\nContent-Type: text/html\r\n\r\n--x",
       "evil%0D%0AContent-Type: text/html%0D%0A%0D%0A--x"},
      {std::string("nul\0tab\tdel\x7f", 12), "nul%00tab%09del%7F"},
      {"100% ünïcödé", "100% ünïcödé"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeQuotes(c.in), c.want) << c.in;
}

TEST(MultipartTest, RandomBoundaryIsSixtyLowerHexDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string b = RandomBoundary();
    EXPECT_EQ(b.size(), 60u);
    EXPECT_EQ(b.find_first_not_of("0123456789abcdef"), std::string::npos) << b;
    seen.insert(b);
  }
  EXPECT_EQ(seen.size(), 20u);
}

TEST(MultipartTest, FormBytes) {
  std::string out;
  std::vector<size_t> writes;
  MultipartWriter w(
      [&](std::string_view d) -> Status {
        out += d;
        writes.push_back(d.size());
        return {};
      },
      "b0");
  EXPECT_EQ(w.FormDataContentType(), "multipart/form-data; boundary=b0");
  ASSERT_TRUE(w.WriteField("key", "a/b.bin"));
  // An empty value still makes a complete part: the expected bytes show the empty line after the
  // headers, followed at once by the break before the next boundary.
  ASSERT_TRUE(w.WriteField("po\"licy", ""));
  // The path is not reduced to its last component; it is only escaped.
  ASSERT_TRUE(w.CreateFormFile("file", R"(dir\x "1".bin)"));
  ASSERT_TRUE(w.Write("con"));
  ASSERT_TRUE(w.Write("tent"));
  ASSERT_TRUE(w.Close());
  EXPECT_EQ(out,
            "--b0\r\n"
            "Content-Disposition: form-data; name=\"key\"\r\n"
            "\r\n"
            "a/b.bin\r\n"
            "--b0\r\n"
            "Content-Disposition: form-data; name=\"po\\\"licy\"\r\n"
            "\r\n"
            "\r\n"
            "--b0\r\n"
            "Content-Disposition: form-data; name=\"file\"; filename=\"dir\\\\x \\\"1\\\".bin\"\r\n"
            "Content-Type: application/octet-stream\r\n"
            "\r\n"
            "content\r\n"
            "--b0--\r\n");
}

TEST(MultipartTest, SinkErrorsReachTheCaller) {
  int calls = 0;
  // The sink accepts its first call and fails from the second on. CreateFormFile makes exactly one
  // call, so the error has to surface in Write.
  MultipartWriter w(
      [&](std::string_view) -> Status {
        if (++calls > 1) return Fail(errors::New("broken pipe"));
        return {};
      },
      "b");
  EXPECT_TRUE(w.CreateFormFile("file", "x"));
  Status s = w.Write("data");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "broken pipe");
}

}  // namespace
}  // namespace vexlo::intake::httpintake::client::internal
