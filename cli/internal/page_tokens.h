// The page tokens a command has sent while it follows the pages of one query. A server that
// hands back a token already followed would have the command ask for the same pages for ever;
// Follow refuses such a token before it is sent again.
//
//   PageTokens sent;
//   for (std::string token;;) {
//     ... ask for the page of `token`; `next` is the answer's next-page token ...
//     if (next.empty()) break;
//     if (Status st = sent.Follow(next); !st) return st;
//     token = next;
//   }
//
// The first page, which goes out with no token, is not recorded: an empty token ends the
// paging before it could come back.
#pragma once

#include <functional>
#include <set>
#include <string>

#include "base/errors/errors.h"

namespace vexlo::cli {

class PageTokens {
 public:
  // Records `next` as the token sent for the next page; fails, naming it, when it was sent
  // for an earlier page of the same query.
  Status Follow(const std::string& next);

 private:
  std::set<std::string, std::less<>> sent_;
};

}  // namespace vexlo::cli
