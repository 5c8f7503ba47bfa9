/*
 * Implements typed command-line flags, from registration through parsing to the usage table. A
 * Flag owns a FlagValue, which writes through a pointer either to the caller's variable or to one
 * the FlagSet keeps in storage_. Text is the common form: command-line values and FlagSet::Set go
 * through SetFlag, which converts the text and marks the flag changed, and the typed getters check
 * the type name and read String() back. What String() writes must therefore stay readable to the
 * matching getter. FlagView searches several sets in order, so ParseFlags can treat them as one.
 */
#include "cli/framework/flags.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <set>

#include "base/text/strutils/strutils.h"
#include "cli/framework/parse.h"

namespace vexlo::cli::framework {
namespace {

// Accepts any text, including an empty one, so setting it can't fail.
class StringValue final : public FlagValue {
 public:
  explicit StringValue(std::string* target) : target_(target) {}
  std::string Type() const override { return "string"; }
  std::string String() const override { return *target_; }
  Status Set(std::string_view text) override {
    *target_ = std::string(text);
    return {};
  }

 private:
  // Borrowed, as in the other value classes: the variable must live as long as the flag is used.
  std::string* target_;
};

class BoolValue final : public FlagValue {
 public:
  explicit BoolValue(bool* target) : target_(target) {}
  std::string Type() const override { return "bool"; }
  // GetBool compares with "true" and Flag::DefaultIsZero with "false", so these spellings can't
  // change alone.
  std::string String() const override { return *target_ ? "true" : "false"; }
  Status Set(std::string_view text) override {
    // Converted before the target is touched, so a rejected text leaves the old value in place.
    auto v = ParseBool(text);
    if (!v) return Fail(v.error());
    *target_ = *v;
    return {};
  }

 private:
  bool* target_;
};

// A signed 64-bit integer, shown in usage as `type` ("int" or "int64").
class IntValue final : public FlagValue {
 public:
  IntValue(int64_t* target, std::string_view type) : target_(target), type_(type) {}
  std::string Type() const override { return std::string(type_); }
  std::string String() const override { return std::to_string(*target_); }
  Status Set(std::string_view text) override {
    auto v = ParseInt(text);
    if (!v) return Fail(v.error());
    *target_ = *v;
    return {};
  }

 private:
  int64_t* target_;
  // A view, not a copy, so the constructor's argument must outlive the object; IntVar and Int64Var
  // pass literals.
  std::string_view type_;
};

// A list of texts; each use on the command line adds comma-separated items, the first use
// replacing the default.
class StringsValue final : public FlagValue {
 public:
  explicit StringsValue(std::vector<std::string>* target) : target_(target) {}
  std::string Type() const override { return "strings"; }
  // GetStrings takes this form apart again, removing the brackets and splitting at commas: two
  // items a and b give "[a,b]", an empty list "[]".
  std::string String() const override {
    std::string out = "[";
    for (size_t i = 0; i < target_->size(); ++i) {
      if (i) out += ",";
      out += (*target_)[i];
    }
    return out + "]";
  }
  Status Set(std::string_view text) override {
    std::vector<std::string> items;
    // Empty text means no items, so a first use with an empty value clears the default. "a," gives
    // two items, "a" and "".
    if (!text.empty()) {
      size_t start = 0;
      while (true) {
        size_t comma = text.find(',', start);
        // For the last item comma is npos, and the huge length that results is cut by substr to
        // the end of the text.
        items.emplace_back(text.substr(start, comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
      }
    }
    // Tells the default from values already given. With default x, the uses "a" and then "b,c"
    // leave a, b, c.
    if (!set_) {
      *target_ = std::move(items);
      set_ = true;
    } else {
      target_->insert(target_->end(), items.begin(), items.end());
    }
    return {};
  }

 private:
  std::vector<std::string>* target_;
  bool set_ = false;
};

class DurationValue final : public FlagValue {
 public:
  explicit DurationValue(std::chrono::nanoseconds* target) : target_(target) {}
  std::string Type() const override { return "duration"; }
  // GetDuration parses this text again, so ParseDuration must accept whatever FormatDuration
  // writes. Nothing is lost, since the fraction goes down to single nanoseconds.
  std::string String() const override { return FormatDuration(*target_); }
  Status Set(std::string_view text) override {
    auto v = ParseDuration(text);
    if (!v) return Fail(v.error());
    *target_ = *v;
    return {};
  }

 private:
  std::chrono::nanoseconds* target_;
};

Error NotFound(std::string_view name) { return Errorf("flag accessed but not defined: {}", name); }

Error WrongType(std::string_view name, std::string_view want, std::string_view have) {
  return Errorf("trying to get {} value of flag of type {}: {}", want, have, name);
}

// The name a flag error shows: "-p, --parallel" or "--name".
std::string DisplayName(const Flag& f) {
  if (f.shorthand.empty()) return "--" + f.name;
  return fmt::format("-{}, --{}", f.shorthand, f.name);
}

// The one place that stores a new value and sets `changed`; a failed conversion leaves `changed`
// as it was. The wrapped message reads like: invalid argument "x" for "-p, --parallel" flag: not
// an integer.
Status SetFlag(Flag& f, std::string_view text) {
  if (auto st = f.value->Set(text); !st) {
    return Fail(Errorf("invalid argument {} for {} flag: {}", Quote(text), Quote(DisplayName(f)),
                       st.error().message()));
  }
  f.changed = true;
  return {};
}

// The value type shown in usage after the flag's name (empty for booleans).
std::string VarName(const Flag& f) {
  std::string t = f.value->Type();
  if (t == "bool") t.clear();
  return t;
}

}  // namespace

// Judges the text saved at registration, not the current value, so parsing doesn't alter the
// defaults shown in usage. The type names must match those returned by the value classes; other
// types count as zero when the text is empty.
bool Flag::DefaultIsZero() const {
  const std::string t = value->Type();
  if (t == "bool") return default_text == "false";
  if (t == "int" || t == "int64") return default_text == "0";
  if (t == "strings") return default_text == "[]";
  if (t == "duration") return default_text == "0s";
  return default_text.empty();
}

// Reads an optional sign, then number-and-unit parts in any order and adds them up: "1h1.5m" is
// 3600 s plus 90 s. One sign covers the whole text. Limits are tested before each operation that
// could pass them, so overflow becomes an error, not a wrapped value.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  auto not_a_duration = [] { return Fail(errors::New(std::string(kNotADuration))); };
  auto out_of_range = [] { return Fail(errors::New(std::string(kOutOfRange))); };
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  // Cuts the leading digits off the caller's view and returns them, possibly none. The result
  // still points into the original text.
  auto take_digits = [&](std::string_view& s) {
    size_t n = 0;
    while (n < s.size() && is_digit(s[n])) ++n;
    std::string_view digits = s.substr(0, n);
    s.remove_prefix(n);
    return digits;
  };
  struct Unit {
    std::string_view name;
    uint64_t ns;
  };
  // Micro as "us", the micro sign U+00B5 or the Greek mu U+03BC.
  static constexpr Unit kUnits[] = {
      {"ns", 1},         {"us", 1'000},        {"\u00b5s", 1'000},    {"\u03bcs", 1'000},
      {"ms", 1'000'000}, {"s", 1'000'000'000}, {"m", 60'000'000'000}, {"h", 3'600'000'000'000}};
  // The magnitude is summed exactly in unsigned nanoseconds, up to 2^63: the most negative
  // duration's.
  constexpr uint64_t kMaxMagnitude = uint64_t(1) << 63;

  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero alone may omit its unit, with or without a sign; "5" fails below for lack of one.
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return not_a_duration();
  uint64_t total = 0;
  // Each part: digits with an optional fraction ("1", "1.5", "1.", ".5"), then a unit.
  while (!s.empty()) {
    const std::string_view whole = take_digits(s);
    std::string_view fraction;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      fraction = take_digits(s);
    }
    // Rejects a part without a digit on either side of the point, such as "." or a bare "ms".
    if (whole.empty() && fraction.empty()) return not_a_duration();
    // The unit runs to the next digit or point, so "ms" is read whole and not as "m" followed by
    // "s", while "1h30m" stops after "h".
    size_t n = 0;
    while (n < s.size() && s[n] != '.' && !is_digit(s[n])) ++n;
    const std::string_view name = s.substr(0, n);
    s.remove_prefix(n);
    const Unit* unit = nullptr;
    for (const Unit& u : kUnits) {
      if (u.name == name) unit = &u;
    }
    if (!unit) return not_a_duration();
    uint64_t part = 0;
    for (char c : whole) {
      const uint64_t digit = uint64_t(c - '0');
      // Same as asking whether part * 10 + digit would exceed the limit, without computing it. At
      // the end of 9223372036854775808 the digit 8 still passes; a final 9 would not.
      if (part > (kMaxMagnitude - digit) / 10) return out_of_range();
      part = part * 10 + digit;
    }
    // The division rounds down, which gives the largest whole count that fits: 2562047 for hours,
    // so "2562048h" is out of range.
    if (part > kMaxMagnitude / unit->ns) return out_of_range();
    part *= unit->ns;
    // The fraction's nanoseconds, cut to whole ones: floor(0.fraction * unit), exact for any
    // number of digits, read from the last digit to the first (each step stays below unit).
    uint64_t below = 0;
    // For ".25s" the digit 5 gives 5000000000 / 10 = 500000000, then the digit 2 gives (2000000000
    // + 500000000) / 10 = 250000000 ns.
    for (size_t i = fraction.size(); i-- > 0;) {
      below = (uint64_t(fraction[i] - '0') * unit->ns + below) / 10;
    }
    part += below;
    // part is at most 2^63 plus less than one unit, so the addition above can't wrap. total
    // doesn't exceed the limit, so neither can this subtraction.
    if (part > kMaxMagnitude - total) return out_of_range();
    total += part;
  }
  // Unsigned arithmetic is modulo 2^64, so 0 - 2^63 converts to the most negative value.
  if (neg) return std::chrono::nanoseconds(static_cast<int64_t>(uint64_t(0) - total));
  // Exactly 2^63 fits with a minus sign alone; as a positive value it is one more than int64 can
  // hold.
  if (total == kMaxMagnitude) return out_of_range();
  return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t v = d.count();
  // Handled first because the branch for small values would give "0ns", while DefaultIsZero looks
  // for "0s".
  if (v == 0) return "0s";
  std::string sign = v < 0 ? "-" : "";
  // Negated as unsigned, because the most negative value has no positive counterpart in int64.
  uint64_t u = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
  // Below a second: one unit with a fraction.
  auto fraction = [](uint64_t value, uint64_t scale) {
    std::string out = std::to_string(value / scale);
    uint64_t rest = value % scale;
    if (rest) {
      // The remainder is padded to the scale's digit count so that leading zeros survive: 1050 ns
      // has remainder 50, written "050", trimmed to "05", giving "1.05µs".
      std::string digits = fmt::format("{:0{}}", rest, std::to_string(scale).size() - 1);
      while (!digits.empty() && digits.back() == '0') digits.pop_back();
      out += "." + digits;
    }
    return out;
  };
  if (u < 1000) return sign + std::to_string(u) + "ns";
  if (u < 1000000) return sign + fraction(u, 1000) + "µs";
  if (u < 1000000000) return sign + fraction(u, 1000000) + "ms";
  std::string out = sign;
  uint64_t hours = u / 3600000000000ULL;
  u %= 3600000000000ULL;
  uint64_t minutes = u / 60000000000ULL;
  u %= 60000000000ULL;
  if (hours) out += std::to_string(hours) + "h";
  // Once hours are shown, minutes are too, even at zero, and seconds close the text in any case:
  // 3605 s is "1h0m5s" and 90 s is "1m30s".
  if (hours || minutes) out += std::to_string(minutes) + "m";
  out += fraction(u, 1000000000) + "s";
  return out;
}

// Takes ownership of the value and enters the flag in the name and shorthand indexes and the order
// list. The returned reference stays good as more flags are added, because each Flag has its own
// heap allocation.
Flag& FlagSet::Add(std::string name, std::string shorthand, std::string usage,
                   std::unique_ptr<FlagValue> value) {
  auto f = std::make_unique<Flag>();
  f->name = std::move(name);
  f->shorthand = std::move(shorthand);
  f->usage = std::move(usage);
  // Saves the default by reading the target, so the ...Var methods must assign the default before
  // they call Add.
  f->default_text = value->String();
  // Lets a boolean be given as a bare `--name`, and keeps the parser from taking the next word as
  // its value.
  if (value->Type() == "bool") f->no_opt_default = "true";
  f->value = std::move(value);
  Flag* raw = f.get();
  // Must come before the name index is overwritten, or the old flag couldn't be found. Its object
  // stays in owned_, so references handed out earlier don't dangle; its shorthand is released in
  // case the new flag has a different one.
  if (Flag* old = Lookup(raw->name)) {
    // A flag registered twice replaces the first one.
    order_.erase(std::find(order_.begin(), order_.end(), old));
    if (!old->shorthand.empty()) by_shorthand_.erase(old->shorthand);
  }
  by_name_[raw->name] = raw;
  if (!raw->shorthand.empty()) by_shorthand_[raw->shorthand] = raw;
  order_.push_back(raw);
  owned_.push_back(std::move(f));
  return *raw;
}

Flag& FlagSet::StringVar(std::string* target, std::string name, std::string shorthand,
                         std::string def, std::string usage) {
  *target = std::move(def);
  return Add(std::move(name), std::move(shorthand), std::move(usage),
             std::make_unique<StringValue>(target));
}

Flag& FlagSet::BoolVar(bool* target, std::string name, std::string shorthand, bool def,
                       std::string usage) {
  *target = def;
  return Add(std::move(name), std::move(shorthand), std::move(usage),
             std::make_unique<BoolValue>(target));
}

Flag& FlagSet::IntVar(int64_t* target, std::string name, std::string shorthand, int64_t def,
                      std::string usage) {
  *target = def;
  return Add(std::move(name), std::move(shorthand), std::move(usage),
             std::make_unique<IntValue>(target, "int"));
}

// Shares IntValue with IntVar; the difference is the type name shown in usage.
Flag& FlagSet::Int64Var(int64_t* target, std::string name, std::string shorthand, int64_t def,
                        std::string usage) {
  *target = def;
  return Add(std::move(name), std::move(shorthand), std::move(usage),
             std::make_unique<IntValue>(target, "int64"));
}

Flag& FlagSet::StringsVar(std::vector<std::string>* target, std::string name, std::string shorthand,
                          std::vector<std::string> def, std::string usage) {
  *target = std::move(def);
  return Add(std::move(name), std::move(shorthand), std::move(usage),
             std::make_unique<StringsValue>(target));
}

Flag& FlagSet::DurationVar(std::chrono::nanoseconds* target, std::string name,
                           std::string shorthand, std::chrono::nanoseconds def, std::string usage) {
  *target = def;
  return Add(std::move(name), std::move(shorthand), std::move(usage),
             std::make_unique<DurationValue>(target));
}

namespace {
// Creates a variable for a flag registered without a target. A shared_ptr<void> remembers how to
// destroy the real type, so one vector can hold variables of different types. The raw pointer is
// valid as long as that vector keeps the entry.
template <typename T>
T* Own(std::vector<std::shared_ptr<void>>& storage) {
  auto p = std::make_shared<T>();
  T* raw = p.get();
  storage.push_back(std::move(p));
  return raw;
}
}  // namespace

// The variable is created first and StringVar then writes the default into it; callers read it
// through GetString. The other methods without a target work the same way.
Flag& FlagSet::String(std::string name, std::string shorthand, std::string def, std::string usage) {
  return StringVar(Own<std::string>(storage_), std::move(name), std::move(shorthand),
                   std::move(def), std::move(usage));
}

Flag& FlagSet::Bool(std::string name, std::string shorthand, bool def, std::string usage) {
  return BoolVar(Own<bool>(storage_), std::move(name), std::move(shorthand), def, std::move(usage));
}

Flag& FlagSet::Int(std::string name, std::string shorthand, int64_t def, std::string usage) {
  return IntVar(Own<int64_t>(storage_), std::move(name), std::move(shorthand), def,
                std::move(usage));
}

Flag& FlagSet::Strings(std::string name, std::string shorthand, std::vector<std::string> def,
                       std::string usage) {
  return StringsVar(Own<std::vector<std::string>>(storage_), std::move(name), std::move(shorthand),
                    std::move(def), std::move(usage));
}

Flag& FlagSet::Duration(std::string name, std::string shorthand, std::chrono::nanoseconds def,
                        std::string usage) {
  return DurationVar(Own<std::chrono::nanoseconds>(storage_), std::move(name), std::move(shorthand),
                     def, std::move(usage));
}

Flag* FlagSet::Lookup(std::string_view name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second;
}

Flag* FlagSet::LookupShorthand(std::string_view shorthand) const {
  auto it = by_shorthand_.find(shorthand);
  return it == by_shorthand_.end() ? nullptr : it->second;
}

Result<std::string> FlagSet::GetString(std::string_view name) const {
  Flag* f = Lookup(name);
  if (!f) return Fail(NotFound(name));
  // The type is checked because String() would give text for any flag; an int flag is refused
  // here, not converted.
  if (f->value->Type() != "string") return Fail(WrongType(name, "string", f->value->Type()));
  return f->value->String();
}

Result<bool> FlagSet::GetBool(std::string_view name) const {
  Flag* f = Lookup(name);
  if (!f) return Fail(NotFound(name));
  if (f->value->Type() != "bool") return Fail(WrongType(name, "bool", f->value->Type()));
  return f->value->String() == "true";
}

Result<int64_t> FlagSet::GetInt(std::string_view name) const {
  Flag* f = Lookup(name);
  if (!f) return Fail(NotFound(name));
  // Both names are accepted, as both are stored as int64_t.
  if (f->value->Type() != "int" && f->value->Type() != "int64") {
    return Fail(WrongType(name, "int", f->value->Type()));
  }
  return ParseInt(f->value->String());
}

Result<std::vector<std::string>> FlagSet::GetStrings(std::string_view name) const {
  Flag* f = Lookup(name);
  if (!f) return Fail(NotFound(name));
  if (f->value->Type() != "strings") return Fail(WrongType(name, "strings", f->value->Type()));
  std::string text = f->value->String();
  std::vector<std::string> out;
  // Removes the brackets that StringsValue::String puts around the items; they are present even
  // for an empty list, so the length is at least two.
  text = text.substr(1, text.size() - 2);
  if (text.empty()) return out;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    out.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

Result<std::chrono::nanoseconds> FlagSet::GetDuration(std::string_view name) const {
  Flag* f = Lookup(name);
  if (!f) return Fail(NotFound(name));
  if (f->value->Type() != "duration") {
    return Fail(WrongType(name, "duration", f->value->Type()));
  }
  return ParseDuration(f->value->String());
}

Status FlagSet::Set(std::string_view name, std::string_view text) {
  Flag* f = Lookup(name);
  if (!f) return Fail(Errorf("no such flag -{}", name));
  // Takes the same route as the command line, so the flag counts as changed afterwards.
  return SetFlag(*f, text);
}

// The first set that knows the name wins, so a flag in an earlier set shadows its namesake in a
// later one.
Flag* FlagView::Lookup(std::string_view name) const {
  for (const FlagSet* s : sets_) {
    if (Flag* f = s->Lookup(name)) return f;
  }
  return nullptr;
}

Flag* FlagView::LookupShorthand(std::string_view shorthand) const {
  for (const FlagSet* s : sets_) {
    if (Flag* f = s->LookupShorthand(shorthand)) return f;
  }
  return nullptr;
}

std::vector<Flag*> FlagView::Sorted() const {
  std::vector<Flag*> out;
  std::set<std::string_view> seen;
  for (const FlagSet* s : sets_) {
    for (Flag* f : s->flags()) {
      // A name already seen is dropped, which keeps the same flag that Lookup would return for it.
      if (seen.insert(f->name).second) out.push_back(f);
    }
  }
  std::sort(out.begin(), out.end(), [](Flag* a, Flag* b) { return a->name < b->name; });
  return out;
}

// Applies the flags to their targets and returns the remaining words in order; the two may be
// mixed freely. It stops at the first error, and flags set before that point keep their new
// values.
Result<std::vector<std::string>> ParseFlags(const FlagView& flags,
                                            const std::vector<std::string>& words) {
  std::vector<std::string> args;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& s = words[i];
    // An empty word and a lone "-" are arguments. The length test also makes reading s[1] below
    // valid.
    if (s.size() < 2 || s[0] != '-') {
      args.push_back(s);
      continue;
    }
    if (s[1] == '-') {
      if (s.size() == 2) {  // "--": everything after it is an argument
        args.insert(args.end(), words.begin() + i + 1, words.end());
        break;
      }
      std::string_view name = std::string_view(s).substr(2);
      // The name has at least one character here, since a bare "--" was handled above. This
      // rejects forms such as "---x" and "--=x".
      if (name[0] == '-' || name[0] == '=') {
        return Fail(Errorf("bad flag syntax: {}", s));
      }
      // Optional, so that `--name=`, an explicit empty value, differs from `--name` with no value
      // attached.
      std::optional<std::string_view> inline_value;
      if (size_t eq = name.find('='); eq != std::string_view::npos) {
        // The value has to be cut out before name is shortened on the next line.
        inline_value = name.substr(eq + 1);
        name = name.substr(0, eq);
      }
      Flag* f = flags.Lookup(name);
      if (!f) return Fail(Errorf("unknown flag: --{}", name));
      std::string value;
      // The order decides what a boolean does: `--insecure false` sets it to true and leaves
      // "false" as an argument, while `--insecure=false` turns it off.
      if (inline_value) {
        value = std::string(*inline_value);
      } else if (!f->no_opt_default.empty()) {
        value = f->no_opt_default;
      } else if (i + 1 < words.size()) {
        // The next word is taken even if it starts with a dash, so `--parallel -1` means -1.
        // Advancing i keeps the outer loop from reading it again.
        value = words[++i];
      } else {
        return Fail(Errorf("flag needs an argument: {}", s));
      }
      if (auto st = SetFlag(*f, value); !st) return Fail(st.error());
      continue;
    }
    // One or more shorthands: "-abc", "-p4", "-p=4", "-p 4".
    std::string_view shorthands = std::string_view(s).substr(1);
    // Each pass handles one letter. For a boolean v and an int p, "-vp4" first sets v to true and
    // leaves "p4"; then p takes "4" and nothing remains.
    while (!shorthands.empty()) {
      const std::string_view c = shorthands.substr(0, 1);
      Flag* f = flags.LookupShorthand(c);
      if (!f) {
        return Fail(Errorf("unknown shorthand flag: '{}' in -{}", c, shorthands));
      }
      std::string value;
      std::string_view rest = shorthands.substr(1);
      // An "=" separates a value just when something follows it.
      if (shorthands.size() > 2 && shorthands[1] == '=') {
        value = std::string(shorthands.substr(2));
        rest = {};
      } else if (!f->no_opt_default.empty()) {
        // `rest` keeps the remaining letters, which are read as further shorthands.
        value = f->no_opt_default;
      } else if (shorthands.size() > 1) {
        // A flag that needs a value takes the whole remainder of the word, so no shorthand can
        // follow it.
        value = std::string(shorthands.substr(1));
        rest = {};
      } else if (i + 1 < words.size()) {
        value = words[++i];
      } else {
        return Fail(Errorf("flag needs an argument: '{}' in -{}", c, shorthands));
      }
      if (auto st = SetFlag(*f, value); !st) return Fail(st.error());
      shorthands = rest;
    }
  }
  return args;
}

// Works in two passes, because the help column depends on the widest prefix. "  -p, --parallel
// int" has 20 characters; with a widest prefix of 29 it gets 12 blanks.
std::string FlagUsages(const std::vector<Flag*>& sorted_flags) {
  std::vector<std::pair<std::string, std::string>> lines;  // prefix, help text
  size_t width = 0;
  for (const Flag* f : sorted_flags) {
    // Skipped before the width is measured, so a hidden flag can't widen the column.
    if (f->hidden) continue;
    std::string prefix = f->shorthand.empty() ? fmt::format("      --{}", f->name)
                                              : fmt::format("  -{}, --{}", f->shorthand, f->name);
    if (std::string var = VarName(*f); !var.empty()) prefix += " " + var;
    width = std::max(width, prefix.size());
    std::string help = f->usage;
    if (!f->DefaultIsZero()) {
      // A text default is quoted, as in (default "yaml"), while other types are shown bare, as in
      // (default 4).
      if (f->value->Type() == "string") {
        help += fmt::format(" (default {})", Quote(f->default_text));
      } else {
        help += fmt::format(" (default {})", f->default_text);
      }
    }
    lines.emplace_back(std::move(prefix), std::move(help));
  }
  std::string out;
  for (const auto& [prefix, help] : lines) {
    // At least three blanks separate the columns. The trimming that follows removes them again
    // when a flag has no help text.
    std::string line = prefix + std::string(width - prefix.size() + 3, ' ') + help;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    out += line + "\n";
  }
  return out;
}

}  // namespace vexlo::cli::framework
