/*
 * Drives the template compiler, the program checker and the matcher from tables of cases. Accepted
 * templates are compared operation by operation and then passed to the checker, while refused ones
 * are recognised by a fragment of their error message. Broken programs are written by hand,
 * because the compiler does not emit them. The last table runs the whole chain, from template text
 * through the program to the variables bound by a request path.
 */
#include "tolvane/api/v202112/path_template.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vexlo::tolvane::api::v202112 {
namespace {

using ::testing::HasSubstr;

constexpr OpCode kLit = OpCode::kLitPush;
constexpr OpCode kPush = OpCode::kPush;
constexpr OpCode kPushM = OpCode::kPushM;
constexpr OpCode kConcat = OpCode::kConcatN;
constexpr OpCode kCapture = OpCode::kCapture;

// Operands index the pool, and the pool is in order of first use, so the two columns have to be
// changed together.
struct CompileCase {
  std::string_view text;
  std::vector<Op> ops;
  // Variable names sit here beside the literals. In the "variants" row the operand 2 of kConcat is
  // a count of joined values, while the 2 of kCapture is the index of "name".
  std::vector<std::string> pool;
  std::string verb;
};

// Every template of the public API's bindings, then the other forms the grammar allows.
const CompileCase kCompileCases[] = {
    {"/v202112/assets", {{kLit, 0}, {kLit, 1}}, {"v202112", "assets"}, ""},
    {"/v202112/relationships", {{kLit, 0}, {kLit, 1}}, {"v202112", "relationships"}, ""},
    {"/v202112/relationship", {{kLit, 0}, {kLit, 1}}, {"v202112", "relationship"}, ""},
    {"/v202112/rule", {{kLit, 0}, {kLit, 1}}, {"v202112", "rule"}, ""},
    {"/v202112/tag", {{kLit, 0}, {kLit, 1}}, {"v202112", "tag"}, ""},
    {"/v202112/triggers", {{kLit, 0}, {kLit, 1}}, {"v202112", "triggers"}, ""},
    {"/v202112/opinion", {{kLit, 0}, {kLit, 1}}, {"v202112", "opinion"}, ""},
    {"/v202112/comment", {{kLit, 0}, {kLit, 1}}, {"v202112", "comment"}, ""},
    {"/v202112/{name=variants/*}",
     {{kLit, 0}, {kLit, 1}, {kPush, 0}, {kConcat, 2}, {kCapture, 2}},
     {"v202112", "variants", "name"},
     ""},
    {"/v202112/{relationship_id=relationship/*}",
     {{kLit, 0}, {kLit, 1}, {kPush, 0}, {kConcat, 2}, {kCapture, 2}},
     {"v202112", "relationship", "relationship_id"},
     ""},
    {"/v202112/{name=tags/*}",
     {{kLit, 0}, {kLit, 1}, {kPush, 0}, {kConcat, 2}, {kCapture, 2}},
     {"v202112", "tags", "name"},
     ""},
    {"/v202112/detonations/{object_id=*}",
     {{kLit, 0}, {kLit, 1}, {kPush, 0}, {kConcat, 1}, {kCapture, 2}},
     {"v202112", "detonations", "object_id"},
     ""},
    {"/v202112/opinions/{object_id=*}",
     {{kLit, 0}, {kLit, 1}, {kPush, 0}, {kConcat, 1}, {kCapture, 2}},
     {"v202112", "opinions", "object_id"},
     ""},
    {"/v202112/comments/{object_id=*}",
     {{kLit, 0}, {kLit, 1}, {kPush, 0}, {kConcat, 1}, {kCapture, 2}},
     {"v202112", "comments", "object_id"},
     ""},
    // A variable without "=" matches one segment; a repeated literal is pooled once.
    {"/v1/{shelf.id}/v1",
     {{kLit, 0}, {kPush, 0}, {kConcat, 1}, {kCapture, 1}, {kLit, 0}},
     {"v1", "shelf.id"},
     ""},
    {"/v1/{name=shelves/*/books/*}:get",
     {{kLit, 0}, {kLit, 1}, {kPush, 0}, {kLit, 2}, {kPush, 0}, {kConcat, 4}, {kCapture, 3}},
     {"v1", "shelves", "books", "name"},
     "get"},
    {"/v1/*/files/**", {{kLit, 0}, {kPush, 0}, {kLit, 1}, {kPushM, 0}}, {"v1", "files"}, ""},
    {"/v1/{path=**}:download",
     {{kLit, 0}, {kPushM, 0}, {kConcat, 1}, {kCapture, 1}},
     {"v1", "path"},
     "download"},
};

TEST(CompileTemplate, CompilesEveryForm) {
  for (const CompileCase& c : kCompileCases) {
    SCOPED_TRACE(c.text);
    Result<Template> t = CompileTemplate(c.text);
    // Stops before the template is dereferenced, and prints the compiler's own message.
    ASSERT_TRUE(t.has_value()) << t.error().message();
    EXPECT_EQ(t->version, 1);
    EXPECT_EQ(t->ops, c.ops);
    EXPECT_EQ(t->pool, c.pool);
    EXPECT_EQ(t->verb, c.verb);
    // Whatever compiles must also pass the checker, so the two cannot drift apart on what a valid
    // program is.
    EXPECT_TRUE(NewPattern(t->version, t->ops, t->pool, t->verb).has_value());
  }
}

TEST(CompileTemplate, RejectsMalformedTemplates) {
  const struct {
    std::string_view text;
    // A fragment of the expected message, without offsets, so the rows hold when only a position
    // changes.
    std::string_view why;
  } kCases[] = {
      {"v202112/assets", "no leading /"},
      {"/v202112//assets", "empty segment"},
      {"/v202112/assets/", "empty segment"},
      {"/v202112/assets:", "empty verb"},
      {"/v1/{path=**}/tail", "\"**\" must be the last segment"},
      {"/v1/**/**", "\"**\" must be the last segment"},
      {"/v1/{a}/x/{a}", "bound twice"},
      {"/v1/{a={b}}", "nested variable"},
      {"/v1/{a=b", "unterminated variable"},
      {"/v1/{9a}", "invalid field path"},
      {"/v1/a}", "unexpected"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    Result<Template> t = CompileTemplate(c.text);
    // An error can be read only from a failed result, so a template that compiles by mistake has
    // to end the test here.
    ASSERT_FALSE(t.has_value());
    // The prefix comes from CompileTemplate, which wraps each failure, and the reason below from
    // the step that refused the text.
    EXPECT_THAT(t.error().message(), HasSubstr("invalid path template"));
    EXPECT_THAT(t.error().message(), HasSubstr(c.why));
  }
}

// Each program breaks one rule, and the fragment proves that this rule stopped it. With one kPush
// before it, a kConcat of 2 finds a depth of 1 and gives "cannot join 2 of 1".
TEST(NewPattern, RejectsBrokenPrograms) {
  const struct {
    int version;
    // The cast of 9 is a legal value of the enum type although no enumerator has it, which is how
    // the unknown-code branch is reached.
    std::vector<Op> ops;
    std::vector<std::string> pool;
    std::string_view why;
  } kCases[] = {
      {2, {{kLit, 0}}, {"v1"}, "unsupported pattern version 2"},
      {1, {{static_cast<OpCode>(9), 0}}, {}, "unknown operation code 9"},
      {1, {{kLit, 1}}, {"v1"}, "literal index 1 outside the pool of 1"},
      {1, {{kPush, 0}, {kCapture, -1}}, {"v"}, "variable index -1"},
      {1, {{kPush, 0}, {kConcat, 2}}, {}, "cannot join 2 of 1"},
      {1, {{kPush, 0}, {kConcat, 0}}, {}, "cannot join 0 of 1"},
      {1, {{kCapture, 0}}, {"v"}, "capture from an empty stack"},
      {1, {{kPushM, 0}, {kPushM, 0}}, {}, "second multi-segment wildcard"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    Result<Pattern> p = NewPattern(c.version, c.ops, c.pool, "");
    ASSERT_FALSE(p.has_value());
    EXPECT_THAT(p.error().message(), HasSubstr(c.why));
  }
}

using Bindings = std::map<std::string, std::string>;

// Rows name a template rather than a program, so a failure here may come from compiling, checking
// or matching.
struct MatchCase {
  std::string_view tmpl;
  std::string_view path;
  // nullopt means the path does not match; an empty map means that it matches and binds no
  // variables.
  std::optional<Bindings> want;
  // Rows that leave this out run with the colon-verb setting on, as the real bindings do.
  bool assume_colon_verb = true;
};

// Near misses stand beside the hits. "/v202112/variants/a/b" passes every operation of its
// template, but only 3 of its 4 components are used, so it is refused. "/v202112/variants" fails
// earlier, when the wildcard finds nothing left.
const MatchCase kMatchCases[] = {
    {"/v202112/assets", "/v202112/assets", Bindings{}},
    {"/v202112/assets", "/v202112/asset", std::nullopt},
    {"/v202112/assets", "/v202112/assets/x", std::nullopt},
    // The variable holds the literal and the segment after it.
    {"/v202112/{name=variants/*}", "/v202112/variants/abc", Bindings{{"name", "variants/abc"}}},
    {"/v202112/{name=variants/*}", "/v202112/variants", std::nullopt},
    {"/v202112/{name=variants/*}", "/v202112/variants/a/b", std::nullopt},
    {"/v202112/{name=variants/*}", "/v202112/tags/abc", std::nullopt},
    // Here it holds only the segment after the literal.
    {"/v202112/detonations/{object_id=*}", "/v202112/detonations/ff00",
     Bindings{{"object_id", "ff00"}}},
    // A colon in the last segment starts a verb, which these templates do not have...
    {"/v202112/{name=tags/*}", "/v202112/tags/a:b", std::nullopt},
    // ...unless the colon-verb setting is off.
    {"/v202112/{name=tags/*}", "/v202112/tags/a:b", Bindings{{"name", "tags/a:b"}}, false},
    {"/v1/{name=shelves/*/books/*}:get", "/v1/shelves/s1/books/b2:get",
     Bindings{{"name", "shelves/s1/books/b2"}}},
    {"/v1/{name=shelves/*/books/*}:get", "/v1/shelves/s1/books/b2", std::nullopt},
    {"/v1/{path=**}:download", "/v1/a/b/c:download", Bindings{{"path", "a/b/c"}}},
    {"/v1/*/files/**", "/v1/x/files", Bindings{}},
    {"/v1/*/files/**", "/v1/x/file", std::nullopt},
};

TEST(Pattern, MatchesRequestPaths) {
  for (const MatchCase& c : kMatchCases) {
    // Templates repeat across rows, so the trace needs the path as well to single out the failing
    // one.
    SCOPED_TRACE(std::string(c.tmpl) + " " + std::string(c.path));
    Result<Template> t = CompileTemplate(c.tmpl);
    ASSERT_TRUE(t.has_value()) << t.error().message();
    Result<Pattern> p = NewPattern(t->version, t->ops, t->pool, t->verb,
                                   {.assume_colon_verb = c.assume_colon_verb});
    ASSERT_TRUE(p.has_value()) << p.error().message();
    // Comparing the whole optional covers both outcomes at once, and an unexpected extra variable
    // fails it too.
    EXPECT_EQ(p->Match(c.path), c.want);
  }
}

}  // namespace
}  // namespace vexlo::tolvane::api::v202112
