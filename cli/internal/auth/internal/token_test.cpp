// The token reader of `login`: what a user may type at the prompt and what is taken of it.
#include "cli/internal/auth/internal/token.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace vexlo::cli::auth::internal {
namespace {

TEST(ReadToken, TakesTheFirstWordOfTheLine) {
  struct Case {
    std::string input;
    std::string token;
    std::string left;  // what stays unread
  };
  const Case kCases[] = {
      {"tok\n", "tok", ""},
      {"tok", "tok", ""},
      {"  \ttok  \n", "tok", " \n"},
      {"tok\r\n", "tok", "\n"},
      {"first second\n", "first", "second\n"},
      {"\n", "", ""},
      {"\nnext\n", "", "next\n"},
      {"   \n", "", ""},
      {"", "", ""},
      // Unicode spaces end the token like blanks; other characters belong to it.
      {"\xc2\xa0tök\xe2\x80\x83rest", "tök", "rest"},
      // An invalid byte is part of the token.
      {"a\xffz b", "a\xffz", "b"},
  };
  for (const Case& c : kCases) {
    std::string buffer = c.input;
    std::FILE* in =
        buffer.empty() ? std::fopen("/dev/null", "r") : fmemopen(buffer.data(), buffer.size(), "r");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(ReadToken(in), c.token) << c.input;
    std::string left;
    for (int ch; (ch = std::fgetc(in)) != EOF;) left.push_back(static_cast<char>(ch));
    EXPECT_EQ(left, c.left) << c.input;
    std::fclose(in);
  }
}

}  // namespace
}  // namespace vexlo::cli::auth::internal
