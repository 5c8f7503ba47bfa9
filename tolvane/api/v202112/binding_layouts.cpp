/*
 * Turns the HTTP annotations of the schema into binding layouts. BuildHttpBindings walks files,
 * services and methods in order, reads each method's rule, compiles its path template, checks the
 * result as a pattern and works out which request fields the query string may not set. The first
 * template that fails ends the walk, and no partial list is returned.
 */
#include "tolvane/api/v202112/binding_layouts.h"

#include <google/protobuf/descriptor.h>

#include <utility>

#include "google/api/annotations.pb.h"
#include "tolvane/api/v202112/assets.pb.h"
#include "tolvane/api/v202112/objects.pb.h"
#include "tolvane/api/v202112/relation.pb.h"
#include "tolvane/api/v202112/rules.pb.h"
#include "tolvane/api/v202112/tags.pb.h"
#include "tolvane/api/v202112/triggers.pb.h"
#include "tolvane/api/v202112/ugc.pb.h"
#include "tolvane/api/v202112/wendrip.pb.h"

namespace vexlo::tolvane::api::v202112 {
namespace {

namespace pb = google::protobuf;
namespace schema = ::dravenlok::tolvane::api::v202112;

// The package's files in registration order, each reached through one of its messages so
// that asking for it also registers it.
std::vector<const pb::FileDescriptor*> PackageFiles() {
  // The order of this list carries through to the result of BuildHttpBindings, and from there to
  // the rows of the generated table.
  return {
      schema::CreateAssetRequest::descriptor()->file(),
      schema::GetVariantsRequest::descriptor()->file(),
      schema::CreateDetonationRequest::descriptor()->file(),
      schema::ListRelationshipsRequest::descriptor()->file(),
      schema::CreateRuleRequest::descriptor()->file(),
      schema::DeleteTagRequest::descriptor()->file(),
      schema::ListTriggerNotificationsRequest::descriptor()->file(),
      schema::ListOpinionsRequest::descriptor()->file(),
  };
}

// The HTTP method and path of a rule.
std::pair<std::string, std::string> MethodAndPath(const google::api::HttpRule& rule) {
  switch (rule.pattern_case()) {
    case google::api::HttpRule::kGet:
      return {"GET", rule.get()};
    case google::api::HttpRule::kPut:
      return {"PUT", rule.put()};
    case google::api::HttpRule::kPost:
      return {"POST", rule.post()};
    case google::api::HttpRule::kDelete:
      return {"DELETE", rule.delete_()};
    case google::api::HttpRule::kPatch:
      return {"PATCH", rule.patch()};
    case google::api::HttpRule::kCustom:
      return {rule.custom().kind(), rule.custom().path()};
    // Also reached by a method without an HTTP annotation, since the extension then reads as an
    // empty rule; its empty path goes on to CompileTemplate like the others.
    default:
      return {"", ""};
  }
}

// The exclusion set of a binding whose request has fields left for the query string.
std::optional<std::set<std::string>> QueryExclusions(const pb::Descriptor* request,
                                                     const std::string& body,
                                                     const std::vector<std::string>& path_fields) {
  // A body of "*" takes the whole request, which leaves nothing for the query string.
  if (body == "*") return std::nullopt;
  std::set<std::string> bound(path_fields.begin(), path_fields.end());
  if (!body.empty()) bound.insert(body);
  // One unbound field is enough to return the set. With path field a and body b, a request of a, b
  // and c gives {a, b}; without c it gives nullopt. Names are compared whole, so a dotted path
  // field such as a.id would not count as binding a.
  for (int i = 0; i < request->field_count(); ++i) {
    if (!bound.contains(request->field(i)->name())) return bound;
  }
  return std::nullopt;
}

}  // namespace

Result<std::vector<BindingLayout>> BuildHttpBindings() {
  std::vector<BindingLayout> out;
  for (const pb::FileDescriptor* file : PackageFiles()) {
    for (int s = 0; s < file->service_count(); ++s) {
      const pb::ServiceDescriptor* service = file->service(s);
      for (int m = 0; m < service->method_count(); ++m) {
        const pb::MethodDescriptor* method = service->method(m);
        const google::api::HttpRule& rule = method->options().GetExtension(google::api::http);
        auto [http_method, path] = MethodAndPath(rule);
        Result<Template> tmpl = CompileTemplate(path);
        if (!tmpl) return Fail(tmpl.error());
        // The pattern serves only as a check and is then dropped; the layout keeps the template,
        // whose parts the generator writes out.
        Result<Pattern> pattern = NewPattern(tmpl->version, tmpl->ops, tmpl->pool, tmpl->verb,
                                             {.assume_colon_verb = true});
        if (!pattern) return Fail(pattern.error());
        // Has to come before the layout is filled, because that moves the template away along with
        // its fields.
        auto exclusions = QueryExclusions(method->input_type(), rule.body(), tmpl->fields);
        out.push_back(BindingLayout{
            .service = service->full_name(),
            .rpc = method->name(),
            .http_method = std::move(http_method),
            .path = std::move(path),
            .body = rule.body(),
            .compiled = *std::move(tmpl),
            .query_exclusions = std::move(exclusions),
        });
      }
    }
  }
  return out;
}

}  // namespace vexlo::tolvane::api::v202112
