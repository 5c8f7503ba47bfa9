// Flags of a command: typed values with a long name, an optional one-letter shorthand, a help
// text and a default, gathered in a FlagSet that parses words of a command line.
//
//   FlagSet flags;
//   std::string type;
//   flags.StringVar(&type, "type", "", "yaml", "configuration type to print");
//   int64_t parallel = 0;
//   flags.IntVar(&parallel, "parallel", "p", 8, "how many workers to use");
//
// Parsing accepts `--name=value`, `--name value`, `-p4`, `-p=4`, `-p 4`, grouped boolean
// shorthands (`-ab`), booleans with an optional `=false`, and `--`, after which every word is
// an argument. Words that are not flags are collected as arguments, wherever they stand.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"

namespace vexlo::cli::framework {

// The value behind a flag. Type() names the value type as usage shows it ("string", "bool",
// "int", "strings", "duration"); String() is the value's text form.
class FlagValue {
 public:
  virtual ~FlagValue() = default;
  virtual std::string Type() const = 0;
  virtual std::string String() const = 0;
  // Sets the value from its text; the error text is the reason shown to the user.
  virtual Status Set(std::string_view text) = 0;
};

// What shell completion offers as a flag's value.
enum class ValueCompletion {
  kFiles,        // any file name, the shell's own completion
  kDirectories,  // directory names alone
};

struct Flag {
  std::string name;
  std::string shorthand;  // one letter or empty
  std::string usage;
  std::string default_text;  // the default's text form, as String() gave it at registration
  // The value a flag given without "=value" takes; "true" for booleans, else empty (a value
  // is then required).
  std::string no_opt_default;
  bool changed = false;  // given on the command line
  bool hidden = false;
  bool required = false;
  ValueCompletion completion = ValueCompletion::kFiles;  // ignored for booleans
  std::unique_ptr<FlagValue> value;

  bool IsBool() const { return value->Type() == "bool"; }
  // The default is the zero value of its type (shown without "(default ...)").
  bool DefaultIsZero() const;
};

// Parses a Go-style duration ("1h2m3.5s", "300ms", "-1.5h", "0"): an optional sign, then one
// or more parts of digits with an optional fraction and a unit (ns, us, µs, ms, s, m, h),
// or "0" alone. Exact to the nanosecond, fractions of a nanosecond cut off. The error text is
// the reason: "not a duration", or "out of range" beyond what 64-bit nanoseconds hold.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);
// The Go-style text of a duration ("1m30s", "0s").
std::string FormatDuration(std::chrono::nanoseconds d);

class FlagSet {
 public:
  FlagSet() = default;
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Registration. The target must outlive the flag set; it is set to the default at once.
  Flag& StringVar(std::string* target, std::string name, std::string shorthand, std::string def,
                  std::string usage);
  Flag& BoolVar(bool* target, std::string name, std::string shorthand, bool def, std::string usage);
  Flag& IntVar(int64_t* target, std::string name, std::string shorthand, int64_t def,
               std::string usage);
  // The same integer, shown in usage as "int64".
  Flag& Int64Var(int64_t* target, std::string name, std::string shorthand, int64_t def,
                 std::string usage);
  Flag& StringsVar(std::vector<std::string>* target, std::string name, std::string shorthand,
                   std::vector<std::string> def, std::string usage);
  Flag& DurationVar(std::chrono::nanoseconds* target, std::string name, std::string shorthand,
                    std::chrono::nanoseconds def, std::string usage);
  // The same with storage owned by the flag set; read back with the getters below.
  Flag& String(std::string name, std::string shorthand, std::string def, std::string usage);
  Flag& Bool(std::string name, std::string shorthand, bool def, std::string usage);
  Flag& Int(std::string name, std::string shorthand, int64_t def, std::string usage);
  Flag& Strings(std::string name, std::string shorthand, std::vector<std::string> def,
                std::string usage);
  Flag& Duration(std::string name, std::string shorthand, std::chrono::nanoseconds def,
                 std::string usage);
  // Adds a flag with any value type.
  Flag& Add(std::string name, std::string shorthand, std::string usage,
            std::unique_ptr<FlagValue> value);

  Flag* Lookup(std::string_view name) const;
  Flag* LookupShorthand(std::string_view shorthand) const;
  bool Has(std::string_view name) const { return Lookup(name) != nullptr; }
  // Flags in order of registration.
  const std::vector<Flag*>& flags() const { return order_; }
  bool empty() const { return order_.empty(); }

  // Typed reads of a flag's current value; an error when the flag is missing or of another
  // type.
  Result<std::string> GetString(std::string_view name) const;
  Result<bool> GetBool(std::string_view name) const;
  Result<int64_t> GetInt(std::string_view name) const;
  Result<std::vector<std::string>> GetStrings(std::string_view name) const;
  Result<std::chrono::nanoseconds> GetDuration(std::string_view name) const;

  // Sets a flag from text as if it had been given on the command line.
  Status Set(std::string_view name, std::string_view text);

 private:
  std::vector<std::unique_ptr<Flag>> owned_;
  std::vector<Flag*> order_;
  std::map<std::string, Flag*, std::less<>> by_name_;
  std::map<std::string, Flag*, std::less<>> by_shorthand_;
  // Storage for the flags registered without a target.
  std::vector<std::shared_ptr<void>> storage_;
};

// A view over several flag sets (a command's own flags and the persistent flags of its
// ancestors) used to parse one command line. Earlier sets win when names clash.
class FlagView {
 public:
  void Add(const FlagSet* set) { sets_.push_back(set); }
  Flag* Lookup(std::string_view name) const;
  Flag* LookupShorthand(std::string_view shorthand) const;
  // Every flag once, sorted by name.
  std::vector<Flag*> Sorted() const;

 private:
  std::vector<const FlagSet*> sets_;
};

// Parses `words`: sets the flags it names and returns the other words in order. Errors:
// "unknown flag: --name", "unknown shorthand flag: 'x' in -x", "flag needs an argument:
// --name" (or "'x' in -x"), "invalid argument \"v\" for \"-p, --parallel\" flag: <reason>",
// "bad flag syntax: ---x".
Result<std::vector<std::string>> ParseFlags(const FlagView& flags,
                                            const std::vector<std::string>& words);

// The flag lines of a help section: sorted by name, aligned, defaults shown when they are not
// the type's zero value; each line ends with a line feed, trailing blanks removed.
std::string FlagUsages(const std::vector<Flag*>& sorted_flags);

}  // namespace vexlo::cli::framework
