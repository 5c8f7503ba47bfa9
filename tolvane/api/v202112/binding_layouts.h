// The public API's HTTP bindings as the registered schema descriptors give them, compiled:
// what the build-time generator writes out as constant data (http_bindings.h), and what the
// tests compare that data with. Not linked into the program.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/errors/errors.h"
#include "tolvane/api/v202112/path_template.h"

namespace vexlo::tolvane::api::v202112 {

struct BindingLayout {
  std::string service;
  std::string rpc;
  std::string http_method;
  std::string path;
  std::string body;
  Template compiled;  // checked by NewPattern with the colon-verb setting on
  std::optional<std::set<std::string>> query_exclusions;
};

// The bindings in start-up order (see HttpBindings), each template compiled and checked; the
// first template that fails makes the error.
Result<std::vector<BindingLayout>> BuildHttpBindings();

}  // namespace vexlo::tolvane::api::v202112
