// HTTP path templates of google.api.http bindings, compiled into patterns.
//
// A template such as "/v202112/{name=variants/*}" compiles into a small stack program: a list
// of (operation code, operand) pairs over a pool of strings, plus an optional verb (the
// ":verb" suffix of the last segment). The program pushes the request path's segments onto a
// stack, joins them and binds them to variables:
//
//   auto tmpl = CompileTemplate("/v202112/{name=variants/*}");
//   // ops (2,0) (2,1) (1,0) (4,2) (5,2), pool {"v202112", "variants", "name"}
//   auto pattern = NewPattern(tmpl->version, tmpl->ops, tmpl->pool, tmpl->verb,
//                             {.assume_colon_verb = true});
//   pattern->Match("/v202112/variants/abc");  // {"name": "variants/abc"}
//
// NewPattern checks a program the way a gateway does before it routes anything through it,
// so a hand-written program and a compiled one go through the same gate.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"

namespace vexlo::tolvane::api::v202112 {

// The only program format there is.
inline constexpr int kPatternVersion = 1;

enum class OpCode : int {
  kNop = 0,      // nothing; operand ignored
  kPush = 1,     // push one segment, any text; operand ignored
  kLitPush = 2,  // push one segment equal to pool[operand]
  kPushM = 3,    // push any number of segments joined by "/" (at most once); operand ignored
  kConcatN = 4,  // pop the top `operand` values, push them joined by "/"
  kCapture = 5,  // pop the top value and bind it to the variable pool[operand]
};

struct Op {
  OpCode code = OpCode::kNop;
  int operand = 0;
  friend bool operator==(const Op&, const Op&) = default;
};

// The compiled form of one template.
struct Template {
  int version = kPatternVersion;
  std::vector<Op> ops;
  std::vector<std::string> pool;  // literals and variable names, in order of first use
  std::string verb;
  std::vector<std::string> fields;  // the variables' field paths, left to right
};

// Parses and compiles a path template: "/" segments [":" verb], where a segment is a literal,
// "*", "**" (last segment only) or a variable "{field.path}" / "{field.path=segments}".
Result<Template> CompileTemplate(std::string_view text);

struct PatternOptions {
  // A colon in the last segment of a request path starts its verb.
  bool assume_colon_verb = true;
};

// A checked program, ready to match request paths.
class Pattern {
 public:
  // The variables bound by matching `path` ("/a/b/c", no query string), or nothing when the
  // path does not match.
  std::optional<std::map<std::string, std::string>> Match(std::string_view path) const;

  const std::vector<Op>& ops() const { return ops_; }
  const std::vector<std::string>& pool() const { return pool_; }
  const std::string& verb() const { return verb_; }
  const std::vector<std::string>& variables() const { return vars_; }
  bool assume_colon_verb() const { return assume_colon_verb_; }

 private:
  friend Result<Pattern> NewPattern(int, std::vector<Op>, std::vector<std::string>, std::string,
                                    PatternOptions);
  std::vector<Op> ops_;
  std::vector<std::string> pool_;
  std::vector<std::string> vars_;
  std::string verb_;
  bool assume_colon_verb_ = true;
  int tail_len_ = 0;  // segment-consuming operations after kPushM
};

// Checks a program: the version, every operation code, every pool index, that the stack never
// underflows, and that kPushM appears at most once.
Result<Pattern> NewPattern(int version, std::vector<Op> ops, std::vector<std::string> pool,
                           std::string verb, PatternOptions options = {});

}  // namespace vexlo::tolvane::api::v202112
