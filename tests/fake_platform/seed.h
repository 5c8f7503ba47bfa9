// Seed documents: the fake platform's starting state as YAML or JSON (JSON is read as YAML).
//
// The top-level keys, all optional, name parts of State; each entity is its schema message in
// the proto3 JSON mapping (lowerCamel or original field names), with a few keys of the fake's
// own where the message has no room for them:
//
//   now: "2024-01-02T03:04:05Z"          # State::now
//   users:                               # model.User, plus its auth token
//     - {token: tok-1, id: {id: user-1}, organizationId: {id: org-1}}
//   organizations: [{identifier: {id: org-1}, name: Acme}]
//   environments: [{id: {id: env-1}, name: prod, createTime: "2024-01-01T00:00:00Z"}]
//   assets: [{identifier: {id: asset-1}, token: {id: up-1}, name: laptop,
//             environmentId: {id: env-1}}]
//   objects:                             # model.Object; digests and size come from the content
//     - {content: "hello\n", environments: [env-1], matched_rules: [rule_a]}
//     - {content_base64: "AAEC", environments: [env-1]}
//     - {content_file: /tmp/big.bin, environments: [env-1]}   # the bytes of a file
//   rules: [{ruleId: {environmentId: {id: env-1}, name: rule_a, version: 1},
//            status: STATUS_ACTIVE, definition: "rule rule_a { condition: true }"}]
//   tags: [...]                          # model.Tag
//   filters: [{envId: {id: env-1}, name: f1, filter: "sha256 == \"...\""}]
//   ip_addresses: [{environment: env-1, ip: 10.0.0.1}]
//   hostnames: [{environment: env-1, hostname: example.com}]
//   detonations: [...]                   # model.Detonation
//   maintenance_tokens: {env-1: mt-1}
//
// Plain YAML scalars are read as text (which the JSON mapping accepts for numbers), except
// true, false and null.
#pragma once

#include <string_view>

#include "base/errors/errors.h"
#include "tests/fake_platform/fake_platform.h"

namespace vexlo::tests::fake_platform {

// Adds what the document describes to `state`; `state` is unchanged on an error.
Status ApplySeed(std::string_view text, State& state);

}  // namespace vexlo::tests::fake_platform
