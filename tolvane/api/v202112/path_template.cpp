/*
 * Turns path template text into a small stack program, checks such programs, and runs them against
 * request paths. Compiling cuts off the verb first, parses the rest into a tree of segments, and
 * then emits operations in post-order over a shared string pool. The checker replays a program on
 * a simulated stack depth and records how many segments must remain after a multi-segment
 * wildcard. Matching relies on that check: it indexes the pool and pops the stack without testing
 * again, so a pattern must come out of NewPattern.
 */
#include "tolvane/api/v202112/path_template.h"

#include <algorithm>
#include <set>
#include <utility>

#include "base/text/strutils/strutils.h"

namespace vexlo::tolvane::api::v202112 {
namespace {

// One parsed segment of a template.
struct Segment {
  enum Kind { kLiteral, kWildcard, kDeepWildcard, kVariable };
  Kind kind = kLiteral;
  std::string text;            // the literal, or the variable's field path
  // Filled only for kVariable, and never empty there: a variable without "=" gets a single
  // wildcard. Nested variables are refused, so the tree is at most two levels deep.
  std::vector<Segment> inner;  // a variable's own segments
};

bool IsIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }

// Recursive descent over the template text after its leading "/" and without its verb.
class Parser {
 public:
  // Keeps only a view, so the text must outlive the parser. The segments it returns own their
  // strings.
  explicit Parser(std::string_view text) : text_(text) {}

  Result<std::vector<Segment>> Parse() {
    auto segments = ParseSegments(/*in_variable=*/false);
    if (!segments) return segments;
    // ParseSegments stops at the first character it cannot use instead of failing, so leftovers
    // are caught here. For "/v1/a}" the parser sees "v1/a}" and reports the "}" at offset 4,
    // counted after the leading slash.
    if (pos_ != text_.size())
      return Fail(Errorf("unexpected {:?} at offset {}", text_[pos_], pos_));
    return segments;
  }

 private:
  Result<std::vector<Segment>> ParseSegments(bool in_variable) {
    std::vector<Segment> segments;
    while (true) {
      auto segment = ParseSegment(in_variable);
      if (!segment) return Fail(segment.error());
      segments.push_back(*std::move(segment));
      // A slash commits the loop to one more segment, which is why a trailing slash ends in the
      // "empty segment" error.
      if (pos_ < text_.size() && text_[pos_] == '/') {
        ++pos_;
        continue;
      }
      return segments;
    }
  }

  Result<Segment> ParseSegment(bool in_variable) {
    std::string_view rest = text_.substr(pos_);
    // Must be tested before the single star, or "**" would be read as a wildcard followed by a
    // stray "*".
    if (rest.starts_with("**")) {
      pos_ += 2;
      return Segment{Segment::kDeepWildcard, "", {}};
    }
    if (rest.starts_with("*")) {
      pos_ += 1;
      return Segment{Segment::kWildcard, "", {}};
    }
    if (rest.starts_with("{")) {
      if (in_variable) return Fail(Errorf("nested variable at offset {}", pos_));
      return ParseVariable();
    }
    // A literal runs up to the next "/", "{", "}", "*" or "=". A colon does not end it, so one in
    // an earlier segment stays part of the literal.
    size_t end = pos_;
    while (end < text_.size() &&
           std::string_view("/{}*=").find(text_[end]) == std::string_view::npos) {
      ++end;
    }
    if (end == pos_) return Fail(Errorf("empty segment at offset {}", pos_));
    Segment literal{Segment::kLiteral, std::string(text_.substr(pos_, end - pos_)), {}};
    pos_ = end;
    return literal;
  }

  Result<Segment> ParseVariable() {
    // The offset of the brace is kept for error messages, while parsing goes on behind it.
    size_t start = pos_++;  // the "{"
    Segment variable{Segment::kVariable, "", {}};
    // field.path
    while (true) {
      size_t ident = pos_;
      if (pos_ >= text_.size() || !IsIdentStart(text_[pos_])) {
        return Fail(Errorf("invalid field path in variable at offset {}", start));
      }
      while (pos_ < text_.size() && IsIdentChar(text_[pos_])) ++pos_;
      variable.text.append(text_.substr(ident, pos_ - ident));
      // After a dot the loop demands another identifier, so "shelf.id" is accepted and "shelf." is
      // an invalid field path.
      if (pos_ < text_.size() && text_[pos_] == '.') {
        variable.text.push_back('.');
        ++pos_;
        continue;
      }
      break;
    }
    if (pos_ < text_.size() && text_[pos_] == '=') {
      ++pos_;
      auto inner = ParseSegments(/*in_variable=*/true);
      if (!inner) return Fail(inner.error());
      variable.inner = *std::move(inner);
    } else {
      // "{id}" means the same as "{id=*}" and compiles to the same operations.
      variable.inner.push_back(Segment{Segment::kWildcard, "", {}});
    }
    if (pos_ >= text_.size() || text_[pos_] != '}') {
      return Fail(Errorf("unterminated variable at offset {}", start));
    }
    ++pos_;
    return variable;
  }

  std::string_view text_;
  size_t pos_ = 0;
};

class Compiler {
 public:
  void Compile(const Segment& segment) {
    switch (segment.kind) {
      case Segment::kLiteral:
        out_.ops.push_back({OpCode::kLitPush, Intern(segment.text)});
        break;
      case Segment::kWildcard:
        out_.ops.push_back({OpCode::kPush, 0});
        break;
      case Segment::kDeepWildcard:
        out_.ops.push_back({OpCode::kPushM, 0});
        break;
      case Segment::kVariable:
        for (const Segment& inner : segment.inner) Compile(inner);
        // Counts stack entries, not path segments: "**" pushes one joined value and so adds one,
        // however much of the path it took.
        out_.ops.push_back({OpCode::kConcatN, static_cast<int>(segment.inner.size())});
        out_.ops.push_back({OpCode::kCapture, Intern(segment.text)});
        out_.fields.push_back(segment.text);
        break;
    }
  }

  Template Take(std::string verb) {
    out_.verb = std::move(verb);
    return std::move(out_);
  }

 private:
  // Literals and variable names share one pool, and a repeated string reuses its first index.
  // "/v1/{shelf.id}/v1" needs only two entries, and both literals have operand 0.
  int Intern(const std::string& s) {
    auto it = std::find(out_.pool.begin(), out_.pool.end(), s);
    if (it != out_.pool.end()) return static_cast<int>(it - out_.pool.begin());
    out_.pool.push_back(s);
    return static_cast<int>(out_.pool.size() - 1);
  }

  Template out_;
};

// The segments in matching order, variables opened up.
void Flatten(const std::vector<Segment>& segments, std::vector<const Segment*>& out) {
  // The output points into the segments passed in, so those vectors must not change while it is in
  // use.
  for (const Segment& s : segments) {
    if (s.kind == Segment::kVariable) {
      Flatten(s.inner, out);
    } else {
      out.push_back(&s);
    }
  }
}

// Joins the half-open range from begin to end; an empty range gives an empty string, which is what
// "**" pushes when it matches no segments.
std::string Join(const std::vector<std::string>& parts, size_t begin, size_t end) {
  std::string joined;
  for (size_t i = begin; i < end; ++i) {
    if (i > begin) joined.push_back('/');
    joined += parts[i];
  }
  return joined;
}

}  // namespace

Result<Template> CompileTemplate(std::string_view text) {
  auto invalid = [&](const Error& why) {
    return Fail(Errorf("invalid path template {}: {}", Quote(text), W(why)));
  };
  if (!text.starts_with("/")) return invalid(base::errors::New("no leading /"));
  std::string_view body = text.substr(1);

  // The verb is what follows the last colon of the last segment, outside any variable.
  size_t colon = std::string_view::npos;
  // Braces are tracked so that a colon inside a variable is not taken for a verb, and each slash
  // outside them forgets the colon seen before it, leaving only one in the last segment.
  int depth = 0;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '{') ++depth;
    if (body[i] == '}') --depth;
    if (depth != 0) continue;
    if (body[i] == '/') colon = std::string_view::npos;
    if (body[i] == ':') colon = i;
  }
  std::string verb;
  if (colon != std::string_view::npos) {
    verb = std::string(body.substr(colon + 1));
    body = body.substr(0, colon);
    if (verb.empty()) return invalid(base::errors::New("empty verb"));
  }

  auto segments = Parser(body).Parse();
  if (!segments) return invalid(segments.error());

  std::vector<const Segment*> flat;
  Flatten(*segments, flat);
  // Checked on the flattened list, so a "**" inside a variable counts too: "/v1/{path=**}/tail"
  // flattens to v1, **, tail and is refused. At most one kPushM can therefore reach the program.
  for (size_t i = 0; i + 1 < flat.size(); ++i) {
    if (flat[i]->kind == Segment::kDeepWildcard) {
      return invalid(base::errors::New("\"**\" must be the last segment"));
    }
  }

  Compiler compiler;
  std::set<std::string> seen;
  for (const Segment& s : *segments) {
    // Two variables of the same name would write the same key when matching, and the later value
    // would replace the earlier.
    if (s.kind == Segment::kVariable && !seen.insert(s.text).second) {
      return invalid(Errorf("variable {} bound twice", Quote(s.text)));
    }
    compiler.Compile(s);
  }
  return compiler.Take(std::move(verb));
}

Result<Pattern> NewPattern(int version, std::vector<Op> ops, std::vector<std::string> pool,
                           std::string verb, PatternOptions options) {
  if (version != kPatternVersion) return Fail(Errorf("unsupported pattern version {}", version));

  Pattern p;
  int depth = 0;
  bool seen_push_m = false;
  for (size_t i = 0; i < ops.size(); ++i) {
    const Op& op = ops[i];
    auto pool_index_ok = [&] {
      return op.operand >= 0 && op.operand < static_cast<int>(pool.size());
    };
    switch (op.code) {
      case OpCode::kNop:
        break;
      case OpCode::kPush:
        ++depth;
        // Each such push takes exactly one segment, so this count tells kPushM how many segments
        // to leave for what follows.
        if (seen_push_m) ++p.tail_len_;
        break;
      case OpCode::kLitPush:
        if (!pool_index_ok()) {
          return Fail(Errorf("operation {}: literal index {} outside the pool of {}", i, op.operand,
                             pool.size()));
        }
        ++depth;
        if (seen_push_m) ++p.tail_len_;
        break;
      case OpCode::kPushM:
        if (seen_push_m) return Fail(Errorf("operation {}: second multi-segment wildcard", i));
        seen_push_m = true;
        ++depth;
        break;
      case OpCode::kConcatN:
        if (op.operand <= 0 || op.operand > depth) {
          return Fail(
              Errorf("operation {}: cannot join {} of {} stack entries", i, op.operand, depth));
        }
        // Joining n entries leaves one, so the height drops by n - 1: from 3 to 2 for an operand
        // of 2.
        depth -= op.operand - 1;
        break;
      case OpCode::kCapture:
        if (!pool_index_ok()) {
          return Fail(Errorf("operation {}: variable index {} outside the pool of {}", i,
                             op.operand, pool.size()));
        }
        if (depth == 0) return Fail(Errorf("operation {}: capture from an empty stack", i));
        --depth;
        p.vars_.push_back(pool[op.operand]);
        break;
      // The enum has a fixed underlying type and can hold any int, so a program built by hand can
      // get here.
      default:
        return Fail(
            Errorf("operation {}: unknown operation code {}", i, static_cast<int>(op.code)));
    }
  }
  // Moved only after the loop, which still reads both vectors for its checks, messages and
  // variable names.
  p.ops_ = std::move(ops);
  p.pool_ = std::move(pool);
  p.verb_ = std::move(verb);
  p.assume_colon_verb_ = options.assume_colon_verb;
  return p;
}

std::optional<std::map<std::string, std::string>> Pattern::Match(std::string_view path) const {
  if (!path.starts_with("/")) return std::nullopt;
  std::vector<std::string> components;
  std::string_view rest = path.substr(1);
  // "/" alone gives no components, while "/a/" gives "a" and an empty one.
  if (!rest.empty()) {
    for (size_t start = 0;;) {
      size_t slash = rest.find('/', start);
      // For the last component slash is npos, and substr cuts the oversized length down to what
      // remains.
      components.emplace_back(rest.substr(start, slash - start));
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
  }
  std::string verb;
  if (assume_colon_verb_ && !components.empty()) {
    std::string& last = components.back();
    if (size_t colon = last.rfind(':'); colon != std::string::npos) {
      verb = last.substr(colon + 1);
      last.resize(colon);
    }
  }
  // With the colon setting off the verb stays empty, so a pattern that has a verb cannot match.
  if (verb != verb_) return std::nullopt;

  std::vector<std::string> stack;
  std::map<std::string, std::string> bound;
  size_t pos = 0;
  for (const Op& op : ops_) {
    switch (op.code) {
      case OpCode::kNop:
        break;
      case OpCode::kPush:
        if (pos >= components.size()) return std::nullopt;
        stack.push_back(components[pos++]);
        break;
      case OpCode::kLitPush:
        if (pos >= components.size() || components[pos] != pool_[op.operand]) return std::nullopt;
        stack.push_back(components[pos++]);
        break;
      case OpCode::kPushM: {
        if (components.size() < pos + tail_len_) return std::nullopt;
        size_t end = components.size() - tail_len_;
        stack.push_back(Join(components, pos, end));
        pos = end;
        break;
      }
      case OpCode::kConcatN: {
        size_t begin = stack.size() - op.operand;
        std::string joined = Join(stack, begin, stack.size());
        stack.resize(begin);
        stack.push_back(std::move(joined));
        break;
      }
      case OpCode::kCapture:
        bound[pool_[op.operand]] = std::move(stack.back());
        stack.pop_back();
        break;
    }
  }
  // Every component must be used: "/v202112/assets" stops at 2 of the 3 components in
  // "/v202112/assets/x".
  if (pos != components.size()) return std::nullopt;
  return bound;
}

}  // namespace vexlo::tolvane::api::v202112
