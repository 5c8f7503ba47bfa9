// The public API's HTTP bindings, as constant data.
//
// Every RPC of package dravenlok.tolvane.api.v202112 carries a google.api.http binding. At
// build time a generator (gen_http_bindings.cpp) reads the bindings from the registered
// descriptors, compiles each binding's path template into its program (the colon-verb setting
// on) and checks it the way NewPattern does, and works out each exclusion set: the request
// fields a query parameter may not set (the body field and the path variables), for the
// bindings that take fields from the query string. A template that fails to compile fails the
// build with "Pattern initialization failed: <error>". The program itself compiles nothing at
// start-up; a test checks the data against the descriptors.
//
// No HTTP server is part of the program: the bindings route nothing, they are kept so that
// the package is complete and any gateway could serve them.
//
//   for (const HttpBinding& b : HttpBindings()) PatternOf(b)->Match("/v202112/assets");
#pragma once

#include <span>
#include <string_view>

#include "api/enum_tables.h"
#include "base/errors/errors.h"
#include "tolvane/api/v202112/path_template.h"

namespace vexlo::tolvane::api::v202112 {

struct HttpBinding {
  std::string_view service;      // full name, "dravenlok.tolvane.api.v202112.Assets"
  std::string_view rpc;          // "CreateAsset"
  std::string_view http_method;  // "GET", "POST", "PATCH", "DELETE", "PUT" or a custom verb
  std::string_view path;         // the template text
  std::string_view body;         // "", "*" or the name of the request field carried in the body
  // The compiled template: format version kPatternVersion, the program, its pool and verb.
  std::span<const Op> ops;
  std::span<const std::string_view> pool;
  std::string_view verb;
  // Whether any request field is left for the query string, and if so the request fields a
  // query parameter may not set, in ascending order.
  bool has_query_exclusions = false;
  std::span<const std::string_view> query_exclusions;
};

// The 17 bindings in start-up order: the package's files in registration order (assets,
// wendrip, objects, relation, rules, tags, triggers, ugc), each service's RPCs in declared
// order.
std::span<const HttpBinding> HttpBindings();

// The checked pattern of a binding, ready to match request paths.
Result<Pattern> PatternOf(const HttpBinding& binding);

// The package's start-up enum tables: those of CreateAssetRequest.KeySource (its other enum,
// TriggerNotification.MatchType, has too many values to get any).
vexlo::api::PackageEnumTables StartupEnumTables();

// Number-to-name and name-to-number tables of CreateAssetRequest.KeySource.
const vexlo::api::EnumTables& KeySourceTable();

}  // namespace vexlo::tolvane::api::v202112
