// The token typed at the `auth login` prompt.
//
//   std::string token = ReadToken(streams.in());
#pragma once

#include <cstdio>
#include <string>

namespace vexlo::cli::auth::internal {

// Reads one token from `in` the way a prompt expects it typed: blanks before it are skipped and
// it ends at the next blank (Unicode white space) or at the line end; nothing after it is read.
// An empty line or the end of input gives the empty text.
std::string ReadToken(std::FILE* in);

}  // namespace vexlo::cli::auth::internal
