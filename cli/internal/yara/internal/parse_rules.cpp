/*
 * Cuts a rule file into rules that can be sent one by one. The text is parsed as a whole, so one
 * syntax error fails the call, while a rule that is private, global or cannot be written only
 * moves to the skipped list and the loop goes on.
 */
#include "cli/internal/yara/internal/parse_rules.h"

#include "base/text/strutils/strutils.h"
#include "cli/internal/yara/syntax/parser.h"
#include "cli/internal/yara/syntax/writer.h"

namespace vexlo::cli::yara::internal {

using base::text::Quote;

Result<ParsedRules> ParseRules(std::string_view text) {
  Result<syntax::RuleSet> set = syntax::Parse(text);
  if (!set) return Fail(Errorf("error parsing rules: {}", W(set.error())));
  ParsedRules out;
  for (const syntax::Rule& r : set->rules) {
    // Tested before global, so a rule that is both is reported once, as private.
    if (r.is_private) {
      out.skipped.push_back(PairErr{
          "", r.identifier,
          Errorf("skipping rule {} as private rules aren't supported", Quote(r.identifier))});
      continue;
    }
    if (r.is_global) {
      out.skipped.push_back(PairErr{
          "", r.identifier,
          Errorf("skipping rule {} as global rules aren't supported", Quote(r.identifier))});
      continue;
    }
    Result<std::string> source = syntax::WriteRule(r);
    if (!source) {
      out.skipped.push_back(
          PairErr{"", r.identifier,
                  Errorf("skipping rule {}: {}", Quote(r.identifier), W(source.error()))});
      continue;
    }
    // Trimmed first, so the source ends in exactly one line feed.
    const std::string_view s = base::text::Trim(*source);
    out.pairs.push_back(Pair{r.identifier, std::string(s) + "\n"});
  }
  return out;
}

}  // namespace vexlo::cli::yara::internal
