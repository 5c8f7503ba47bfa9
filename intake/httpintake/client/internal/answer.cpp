#include "intake/httpintake/client/internal/answer.h"

#include <fmt/format.h>
#include <strings.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/net/proxy.h"
#include "base/text/strutils/strutils.h"

namespace vexlo::intake::httpintake::client::internal {
namespace {

using Json = nlohmann::ordered_json;

bool KeyIs(const std::string& key, const char* name) { return strcasecmp(key.c_str(), name) == 0; }

std::string_view TypeName(const Json& j) { return j.type_name(); }

Error WrongType(std::string_view where, std::string_view want, const Json& got) {
  return errors::New(fmt::format("cannot decode {} {} into a {}", TypeName(got), where, want));
}

Status DecodeString(const Json& j, std::string_view where, std::string& out) {
  if (j.is_null()) return {};
  if (!j.is_string()) return Fail(WrongType(where, "string", j));
  out = j.get<std::string>();
  return {};
}

Status DecodeMap(const Json& j, std::string_view where, StringPairs& out) {
  if (j.is_null()) {
    out.clear();
    return {};
  }
  if (!j.is_object()) return Fail(WrongType(where, "map of strings", j));
  out.clear();
  for (const auto& [k, v] : j.items()) {
    std::string value;
    if (auto s = DecodeString(v, fmt::format("{}[{}]", where, k), value); !s) return s;
    out.emplace_back(k, std::move(value));
  }
  return {};
}

Status DecodeAction(const Json& j, FileActionRecord& a) {
  if (j.is_null()) return {};
  if (!j.is_object()) return Fail(WrongType("fileActions[]", "file action", j));
  for (const auto& [key, v] : j.items()) {
    Status s;
    if (KeyIs(key, "fileField")) {
      s = DecodeString(v, "fileField", a.FileField);
    } else if (KeyIs(key, "method")) {
      s = DecodeString(v, "method", a.Method);
    } else if (KeyIs(key, "filePath")) {
      s = DecodeString(v, "filePath", a.FilePath);
    } else if (KeyIs(key, "uploadUrl")) {
      s = DecodeString(v, "uploadUrl", a.UploadURL);
    } else if (KeyIs(key, "fields")) {
      s = DecodeMap(v, "fields", a.Fields);
    } else if (KeyIs(key, "headers")) {
      s = DecodeMap(v, "headers", a.Headers);
    } else if (KeyIs(key, "action")) {
      s = DecodeString(v, "action", a.Action);
    }
    if (!s) return s;
  }
  return {};
}

std::string FormatMap(StringPairs m) {
  std::sort(m.begin(), m.end());
  std::string out = "map[";
  for (size_t i = 0; i < m.size(); ++i) {
    if (i > 0) out += ' ';
    out += RedactURLsIn(m[i].first) + ":" + RedactURLsIn(m[i].second);
  }
  return out + "]";
}

// The library's reader of a whole value, which stops at an object or array that would open
// deeper than kMaxAnswerNesting: the reading itself keeps its own stack, but copying and
// walking the value recurse, and would follow any depth down the stack.
class BoundedDom : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  using json_sax_dom_parser::json_sax_dom_parser;

  bool start_object(std::size_t size) { return Open() && json_sax_dom_parser::start_object(size); }
  bool start_array(std::size_t size) { return Open() && json_sax_dom_parser::start_array(size); }
  bool end_object() {
    --open_;
    return json_sax_dom_parser::end_object();
  }
  bool end_array() {
    --open_;
    return json_sax_dom_parser::end_array();
  }

  bool too_deep() const { return too_deep_; }

 private:
  bool Open() {
    if (open_ == kMaxAnswerNesting) {
      too_deep_ = true;
      return false;
    }
    ++open_;
    return true;
  }

  int open_ = 0;  // objects and arrays open
  bool too_deep_ = false;
};

Result<AnswerRecord> Decode(std::string_view body) {
  Json j;
  try {
    // The first JSON value, the rest left unread (not strict), as reading it from a stream
    // would, without the stream.
    BoundedDom dom(j, /*allow_exceptions=*/true);
    Json::sax_parse(body.begin(), body.end(), &dom, Json::input_format_t::json,
                    /*strict=*/false);
    if (dom.too_deep()) {
      return Fail(Errorf("the answer nests deeper than {} levels", kMaxAnswerNesting));
    }
  } catch (const Json::exception& e) {
    return Fail(errors::New(e.what()));
  }
  AnswerRecord r;
  if (j.is_null()) return r;
  if (!j.is_object()) return Fail(WrongType("answer", "upload answer", j));
  for (const auto& [key, v] : j.items()) {
    if (KeyIs(key, "message")) {
      if (auto s = DecodeString(v, "message", r.Message); !s) return Fail(s.error());
    } else if (KeyIs(key, "fileActions")) {
      if (v.is_null()) {
        r.FileActions.clear();
        continue;
      }
      if (!v.is_array()) return Fail(WrongType("fileActions", "list of file actions", v));
      r.FileActions.assign(v.size(), FileActionRecord{});
      for (size_t i = 0; i < v.size(); ++i) {
        if (auto s = DecodeAction(v[i], r.FileActions[i]); !s) return Fail(s.error());
      }
    }
  }
  return r;
}

}  // namespace

Result<AnswerRecord> DecodeAnswer(std::string_view body) {
  Result<AnswerRecord> r = Decode(body);
  // The decoder's account quotes what it read last (a cut signed URL, say, or a key of the
  // answer): quoted as the answer is.
  if (!r) return Fail(errors::New(QuoteBody(r.error().message())));
  return r;
}

std::string FormatActions(const std::vector<FileActionRecord>& actions) {
  std::string out = "[";
  for (size_t i = 0; i < actions.size(); ++i) {
    const FileActionRecord& a = actions[i];
    if (i > 0) out += ' ';
    out += fmt::format(
        "{{FileField:{} Method:{} FilePath:{} UploadURL:{} Fields:{} Headers:{} Action:{}}}",
        RedactURLsIn(a.FileField), RedactURLsIn(a.Method), RedactURLsIn(a.FilePath),
        RedactURL(a.UploadURL), FormatMap(a.Fields), FormatMap(a.Headers), RedactURLsIn(a.Action));
  }
  return out + "]";
}

std::string RedactPassword(std::string_view url) {
  // Up to the query only, so that an "@" in the query or fragment is not taken for the end
  // of a user-info.
  const size_t end = std::min(url.find('?'), url.find('#'));
  if (end == std::string_view::npos) return base::net::RedactProxy(url);
  return base::net::RedactProxy(url.substr(0, end)) + std::string(url.substr(end));
}

std::string RedactURL(std::string_view url) {
  url = url.substr(0, url.find('#'));
  const size_t q = url.find('?');
  if (q == std::string_view::npos) return RedactPassword(url);
  return RedactPassword(url.substr(0, q)) + "?REDACTED";
}

namespace {

// The length of the "http://" or "https://" (slashes possibly escaped as "\/") at the start
// of `s`, or 0.
size_t SchemeLength(std::string_view s) {
  auto starts_with_ci = [&](size_t at, std::string_view word) {
    return s.size() >= at + word.size() && base::text::Lower(s.substr(at, word.size())) == word;
  };
  if (!starts_with_ci(0, "http")) return 0;
  size_t at = 4;
  if (starts_with_ci(at, "s")) ++at;
  if (at >= s.size() || s[at] != ':') return 0;
  ++at;
  for (int slash = 0; slash < 2; ++slash) {
    if (s.substr(at).starts_with("/")) {
      at += 1;
    } else if (s.substr(at).starts_with("\\/")) {
      at += 2;
    } else {
      return 0;
    }
  }
  return at;
}

bool EndsURL(unsigned char c) {
  return c <= 0x20 || c == 0x7F || c == '"' || c == '\'' || c == '<' || c == '>';
}

}  // namespace

std::string RedactURLsIn(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t scheme = SchemeLength(text.substr(i));
    if (scheme == 0) {
      out += text[i++];
      continue;
    }
    size_t end = i + scheme;
    while (end < text.size() && !EndsURL(static_cast<unsigned char>(text[end]))) ++end;
    out += RedactURL(text.substr(i, end - i));
    i = end;
  }
  return out;
}

namespace {

// The length of the longest prefix of `s` of at most `limit` bytes that does not end inside a
// UTF-8 sequence going on past it (in `s`, or, when `more` follows `s`, past its end).
size_t CharacterCut(std::string_view s, size_t limit, bool more) {
  const size_t at = std::min(s.size(), limit);
  if (at == s.size() && !more) return at;
  // Back from the cut to the start of the sequence it falls in: at most three continuation
  // bytes (10xxxxxx).
  size_t lead = at;
  while (lead > 0 && at - lead < 3 && (static_cast<unsigned char>(s[lead - 1]) & 0xC0) == 0x80) {
    --lead;
  }
  if (lead == 0) return at;
  const auto b = static_cast<unsigned char>(s[lead - 1]);
  const size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  return lead - 1 + length > at ? lead - 1 : at;
}

}  // namespace

std::string QuoteBody(std::string_view text, size_t size, bool read_whole) {
  size = std::max(size, text.size());
  const size_t shown = CharacterCut(text, kMaxQuotedBody, size > text.size());
  std::string out = base::text::EscapeControls(RedactURLsIn(text.substr(0, shown)));
  const size_t left = size - shown;
  if (left == 0 && read_whole) return out;
  return out + fmt::format("… ({}{} more {})", read_whole ? "" : "at least ", left,
                           left == 1 ? "byte" : "bytes");
}

}  // namespace vexlo::intake::httpintake::client::internal
