// The public API's HTTP bindings, compiled once at start-up.
//
// Every RPC of package dravenlok.tolvane.api.v202112 carries a google.api.http binding. Before
// the entry point runs, each binding's path template is compiled into a checked Pattern (the
// colon-verb setting on), and each binding that takes request fields from the query string
// gets its exclusion set: the fields a query parameter may not set (the body field and the
// path variables). A template that fails to compile ends the process at start-up with
// "Pattern initialization failed: <error>" on the RPC framework's log and status 1.
//
// No HTTP server is part of the program: the compiled bindings route nothing, they are kept so
// that the package is complete and any gateway could serve them.
//
//   for (const HttpBinding& b : HttpBindings()) b.pattern.Match("/v202112/assets");
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"
#include "tolvane/api/v202112/path_template.h"

namespace vexlo::tolvane::api::v202112 {

struct HttpBinding {
  std::string service;      // full name, "dravenlok.tolvane.api.v202112.Assets"
  std::string rpc;          // "CreateAsset"
  std::string http_method;  // "GET", "POST", "PATCH", "DELETE", "PUT" or a custom verb
  std::string path;         // the template text
  std::string body;         // "", "*" or the name of the request field carried in the body
  Pattern pattern;
  // The request fields a query parameter may not set; none when every request field is bound
  // by the path or the body, so that no query parameter applies.
  std::optional<std::set<std::string>> query_exclusions;
};

// The 17 bindings in start-up order: the package's files in registration order (assets,
// wendrip, objects, relation, rules, tags, triggers, ugc), each service's RPCs in declared
// order.
const std::vector<HttpBinding>& HttpBindings();

// Builds the bindings from the registered descriptors; the start-up uses it, tests call it to
// see an error instead of an exit.
Result<std::vector<HttpBinding>> BuildHttpBindings();

// Number-to-name and name-to-number tables of CreateAssetRequest.KeySource.
struct KeySourceTables {
  std::map<int, std::string> number_to_name;
  std::map<std::string, int, std::less<>> name_to_number;
};
const KeySourceTables& KeySourceTable();

}  // namespace vexlo::tolvane::api::v202112
