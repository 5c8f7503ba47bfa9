// The `query` commands against the fake platform: what each sends, what it prints as a table
// and as JSON, and how it fails.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shared-frontend/webapi/query.pb.h"
#include "tests/e2e/harness.h"
#include "tests/fake_platform/fake_platform.h"

// The requests carry the deprecated environment-id list and query filter; the tests read them.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace vexlo::tests::e2e {
namespace {

namespace fp = ::vexlo::tests::fake_platform;
namespace fe = ::dravenlok::corumbel::frontend::api;

// One environment with two assets (one never given a creation time), two files, three rules,
// an IP address and a host name, and a second environment whose items must never show.
constexpr std::string_view kSeed = R"(
users:
  - {token: tok-1, id: {id: user-1}, organizationId: {id: org-1}}
environments:
  - {id: {id: env-1}, name: prod}
  - {id: {id: env-2}, name: other}
assets:
  - {identifier: {id: asset-1}, name: laptop, environmentId: {id: env-1},
     createTime: "2023-01-02T03:04:05.678Z"}
  - {identifier: {id: asset-2}, name: desktop, environmentId: {id: env-1}}
  - {identifier: {id: asset-9}, name: elsewhere, environmentId: {id: env-2}}
objects:
  - {content: "hello\n", environments: [env-1]}
  - {content: "<a & b>\n", environments: [env-1]}
  - {content: "other\n", environments: [env-2]}
rules:
  - {ruleId: {environmentId: {id: env-1}, name: zeta, version: 3}, status: STATUS_INACTIVE,
     updateTime: "2023-05-06T07:08:09.5Z"}
  - {ruleId: {environmentId: {id: env-1}, name: alpha, version: 1005}, status: STATUS_ACTIVE}
  - {ruleId: {environmentId: {id: env-1}, name: Beta, version: 1}, status: STATUS_DELETED}
ip_addresses: [{environment: env-1, ip: 10.0.0.1}, {environment: env-2, ip: 10.9.9.9}]
hostnames: [{environment: env-1, hostname: example.com}, {environment: env-1, hostname: a.example}]
)";

// The title rows of the file table.
const std::string kFilesTitle =
    "  SHA256 HASH                                                        MD5 HASH          "
    "                 SHA1 HASH                                  FILE SIZE  \n"
    " ------------------------------------------------------------------ ------------------"
    "---------------- ------------------------------------------ ----------- \n";

TEST(Query, TablesAndJSON) {
  // One platform serves all the cases: the commands only query it, so no case depends on an
  // earlier one and their order is free.
  Fixture p({.seeds = {kSeed}});
  // The seed's order differs from the expected one where sorting matters: the 6-byte "hello\n" is
  // seeded before the 8-byte "<a & b>\n" but printed after it, and zeta is seeded first but
  // printed last. A query text matches anywhere in a name, so "a" finds Beta, alpha and zeta,
  // while "a.ex" finds a.example and not example.com.
  const RunCase<> kCases[] = {
      {"assets, newest first, the missing time at 1970",
       {"query", "assets"},
       {0,
        "  ID        NAME      CREATION TIME                  \n"
        " --------- --------- ------------------------------- \n"
        "  asset-1   laptop    2023-01-02 03:04:05 +0000 UTC  \n"
        "  asset-2   desktop   1970-01-01 00:00:00 +0000 UTC  \n",
        ""}},
      {"assets as JSON, the time cut to the second",
       {"query", "assets", "--json"},
       {0,
        R"([{"ID":"asset-1","Name":"laptop","CreateTime":"2023-01-02T03:04:05Z"},)"
        R"({"ID":"asset-2","Name":"desktop","CreateTime":"1970-01-01T00:00:00Z"}])",
        ""}},
      {"assets with a query text",
       {"query", "assets", "desk"},
       {0,
        "  ID        NAME      CREATION TIME                  \n"
        " --------- --------- ------------------------------- \n"
        "  asset-2   desktop   1970-01-01 00:00:00 +0000 UTC  \n",
        ""}},
      {"files, largest first",
       {"query", "files"},
       {0,
        kFilesTitle +
            "  ad196309512ae3f0e4465e44cd9df85621b380c23bcff3f5bea70808ba5dce56   62d8f8a22197916"
            "b6f0df023d55b161f   4a0016aa7858601bec2e433591636dfa072d2a88           8  \n"
            "  5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03   b1946ac92492d23"
            "47c6235b4d2611184   f572d396fae9206628714fb2ce00f72e94f2258f           6  \n",
        ""}},
      {"files as JSON",
       {"query", "files", "--json", "5891"},
       {0,
        R"([{"Sha256":"5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03",)"
        R"("Md5":"b1946ac92492d2347c6235b4d2611184",)"
        R"("Sha1":"f572d396fae9206628714fb2ce00f72e94f2258f","Size":6}])",
        ""}},
      {"rules, sorted by name bytes (upper case first)",
       {"query", "rules"},
       {0,
        "  NAME    STATUS            UPDATE TIME                     VERSION  \n"
        " ------- ----------------- ------------------------------- --------- \n"
        "  Beta    STATUS_DELETED    1970-01-01 00:00:00 +0000 UTC         1  \n"
        "  alpha   STATUS_ACTIVE     1970-01-01 00:00:00 +0000 UTC      1.0K  \n"
        "  zeta    STATUS_INACTIVE   2023-05-06 07:08:09 +0000 UTC         3  \n",
        ""}},
      {"rules as JSON",
       {"query", "rules", "--json", "a"},
       {0,
        R"([{"Name":"Beta","Status":"STATUS_DELETED","UpdateTime":"1970-01-01T00:00:00Z",)"
        R"("Version":1},{"Name":"alpha","Status":"STATUS_ACTIVE","UpdateTime":"1970-01-01T00:00:00Z",)"
        R"("Version":1005},{"Name":"zeta","Status":"STATUS_INACTIVE",)"
        R"("UpdateTime":"2023-05-06T07:08:09Z","Version":3}])",
        ""}},
      {"ips",
       {"query", "ips"},
       {0,
        "  IP ADDRESS  \n"
        " ------------ \n"
        "  10.0.0.1    \n",
        ""}},
      {"ips as JSON", {"query", "ips", "--json"}, {0, R"([{"IP":"10.0.0.1"}])", ""}},
      {"hostnames, as answered",
       {"query", "hostnames"},
       {0,
        "  HOSTNAME     \n"
        " ------------- \n"
        "  example.com  \n"
        "  a.example    \n",
        ""}},
      {"hostnames as JSON",
       {"query", "hostnames", "--json", "a.ex"},
       {0, R"([{"Hostname":"a.example"}])", ""}},
      {"nothing found: no table at all", {"query", "assets", "no-such-asset"}, {0, "", ""}},
      {"nothing found as JSON", {"query", "rules", "--json", "no-such-rule"}, {0, "[]", ""}},
      {"nothing found in files as JSON", {"query", "files", "--json", "ffff"}, {0, "[]", ""}},
  };
  ExpectRuns(kCases, [&](const RunCase<>& c) { return p.Run(c.args); });
}

// Sizes are shortened in the table and whole in JSON; a status the client has no name for
// shows its number.
TEST(Query, NumberAndEnumCells) {
  // The seeded state is changed after the platform has started and before the first command, so
  // every case below sees the changed objects and rules.
  Fixture p({.seeds = {kSeed}});
  p.fake->Update([](fp::State& s) {
    // The assignment drops all the seeded files. The size of 1005 tells thousands from units of
    // 1024: divided by 1000 it rounds to 1.0K, whereas it would not fill one unit of 1024.
    s.objects = {fp::ObjectWithContent(std::string(1005, 'x'), {"env-1"})};
    // Keeps zeta, the first rule of the seed, so the JSON case expects exactly one row.
    s.rules.resize(1);
    // The cast is needed because 9 has no enumerator to write here. In the JSON the number still
    // comes out as text, "9" in quotes, as a status name would.
    s.rules[0].set_status(static_cast<dravenlok::api::RuleStatus>(9));
  });
  // The hashes are taken from the platform's own record of the file, so this test checks that they
  // pass unchanged into the right columns, not that they are correct for the content. The fixed
  // hashes in TablesAndJSON cover known values.
  const std::string sha256 = p.fake->Snapshot().objects[0].meta.sha256();
  const std::string md5 = p.fake->Snapshot().objects[0].meta.md5();
  const std::string sha1 = p.fake->Snapshot().objects[0].meta.sha1();
  const RunCase<> kCases[] = {
      {"file table",
       {"query", "files"},
       {0, kFilesTitle + "  " + sha256 + "   " + md5 + "   " + sha1 + "        1.0K  \n", ""}},
      {"file JSON",
       {"query", "files", "--json"},
       {0,
        R"([{"Sha256":")" + sha256 + R"(","Md5":")" + md5 + R"(","Sha1":")" + sha1 +
            R"(","Size":1005}])",
        ""}},
      {"rule JSON",
       {"query", "rules", "--json"},
       {0, R"([{"Name":"zeta","Status":"9","UpdateTime":"2023-05-06T07:08:09Z","Version":3}])",
        ""}},
  };
  ExpectRuns(kCases, [&](const RunCase<>& c) { return p.Run(c.args); });
}

// A time shows its date whatever its year, even one beyond what the C library's calendar
// holds, in the table and in JSON.
TEST(Query, TimesOfAnyYear) {
  Fixture p({.seeds = {kSeed}});
  p.fake->Update([](fp::State& s) {
    // About 3.17 billion years after 1970. The year 3168875820 does not fit the 32-bit int that
    // the C library's struct tm commonly uses for it, so code going through that calendar would
    // fail or wrap here.
    s.assets[0].mutable_create_time()->set_seconds(100000000000000000);
    // Year 0 begins at -62167219200 seconds, so this is its last second before: 23:59:59 on 31
    // December of year -1, printed with a sign and four digits. Both values lie outside the years
    // 1 to 9999 that a protobuf Timestamp is defined for, but the setter takes any number.
    s.assets[1].mutable_create_time()->set_seconds(-62167219201);
  });
  // The longer year widens the time column for both rows, so the shorter time is padded to match.
  // The order stays newest first, with the far future above the negative time.
  const RunCase<> kCases[] = {
      {{},
       {"query", "assets"},
       {0,
        "  ID        NAME      CREATION TIME                        \n"
        " --------- --------- ------------------------------------- \n"
        "  asset-1   laptop    3168875820-09-06 09:46:40 +0000 UTC  \n"
        "  asset-2   desktop   -0001-12-31 23:59:59 +0000 UTC       \n",
        ""}},
      {{},
       {"query", "assets", "--json"},
       {0,
        R"([{"ID":"asset-1","Name":"laptop","CreateTime":"3168875820-09-06T09:46:40Z"},)"
        R"({"ID":"asset-2","Name":"desktop","CreateTime":"-0001-12-31T23:59:59Z"}])",
        ""}},
  };
  ExpectRuns(kCases, [&](const RunCase<>& c) { return p.Run(c.args); });
}

// The JSON form escapes what a browser would read as markup.
TEST(Query, JSONEscapesMarkup) {
  Fixture p({.seeds = {kSeed}});
  p.fake->Update([](fp::State& s) {
    // The entry is added with its environment and an empty item, and the name is set on it
    // afterwards. Without env-1 the command's filter would leave it out.
    s.hostnames.push_back({"env-1", {}});
    s.hostnames.back().item.set_hostname("<b>&amp;</b>");
  });
  // The query text holds markup as well and must reach the platform unescaped, or it would not
  // match the stored name. None of the seeded names contains it, so one row comes back.
  RunResult r = p.Run({"query", "hostnames", "--json", "<b>"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, R"([{"Hostname":"\u003cb\u003e\u0026amp;\u003c/b\u003e"}])");
}

// Each command sends one call with the filter of the one environment id (in the deprecated
// text list) and the query text, and the member's own fields.
TEST(Query, Requests) {
  // The runs below set the order of the recorded calls, which are later picked by index: calls[0]
  // is assets and calls[4] is hostnames. Adding or moving a run means renumbering the checks. A
  // failed run ends the test before the indexes are used.
  Fixture p({.seeds = {kSeed}});
  ASSERT_EQ(p.Run({"query", "assets", "lap"}).exit_code, 0);
  ASSERT_EQ(p.Run({"query", "files"}).exit_code, 0);
  ASSERT_EQ(p.Run({"query", "rules", "x y"}).exit_code, 0);
  ASSERT_EQ(p.Run({"query", "ips", "10."}).exit_code, 0);
  ASSERT_EQ(p.Run({"query", "hostnames"}).exit_code, 0);

  // Checks what the five filters have in common and returns the query text, which differs by
  // command. ASSERT_EQ cannot be used in a lambda that returns a value, so the size is tested
  // again before element 0 is read. The empty token and zero limit leave the page size to the
  // platform.
  auto filter_of = [](const fe::QueryFilter& f) {
    EXPECT_EQ(f.environment_id_size(), 1);
    if (f.environment_id_size() == 1) {
      EXPECT_EQ(f.environment_id(0), "env-1");
    }
    EXPECT_EQ(f.environment_ids_size(), 0);
    EXPECT_EQ(f.page_token(), "");
    EXPECT_EQ(f.page_limit(), 0u);
    return f.query();
  };
  const auto calls = p.fake->Requests();
  // Must stop the test on a mismatch, since the code below indexes up to 4. Exactly five also
  // shows that no command makes a second call.
  ASSERT_EQ(calls.size(), 5u);
  // The metadata value is the bare token, with no scheme such as "Bearer" before it.
  for (const auto& c : calls) EXPECT_EQ(c.Metadata("authorization"), "tok-1") << c.method;

  // The method is asserted before the request is read as a particular type, because each method
  // carries its own message type.
  ASSERT_EQ(calls[0].method, fp::kQueryAssets);
  const auto* assets = calls[0].As<fe::QueryAssetsRequest>();
  ASSERT_NE(assets, nullptr);
  EXPECT_EQ(filter_of(assets->filter()), "lap");
  // The query text travels in the common filter alone; the asset-specific filter stays unset.
  EXPECT_FALSE(assets->has_asset_filter());
  // The newest-first order of the table is requested from the platform through these two fields.
  EXPECT_EQ(assets->order_by(), fe::QueryAssetsRequest::CREATE_TIME);
  EXPECT_EQ(assets->order_direction(), fe::DEC);

  ASSERT_EQ(calls[1].method, fp::kQueryObjects);
  const auto* files = calls[1].As<fe::QueryObjectsRequest>();
  ASSERT_NE(files, nullptr);
  EXPECT_EQ(filter_of(files->filter()), "");
  // NOT_SET is protobuf's value for a oneof in which no member was set.
  EXPECT_EQ(files->query_filter_case(), fe::QueryObjectsRequest::QUERY_FILTER_NOT_SET);
  // Sizes are never negative, so a sum of zero means that both lists are empty.
  EXPECT_EQ(files->object_environment_ids_size() + files->object_env_ids_size(), 0);
  EXPECT_EQ(files->order_by(), fe::QueryObjectsRequest::RAW_SIZE);
  EXPECT_EQ(files->order_direction(), fe::DEC);
  EXPECT_EQ(files->query_source(), dravenlok::api::INTERNAL);
  // This request has paging fields of its own besides those in its filter, and both pairs must
  // stay unset.
  EXPECT_EQ(files->page_token(), "");
  EXPECT_EQ(files->page_limit(), 0u);

  ASSERT_EQ(calls[2].method, fp::kQueryYaraRules);
  // The space shows that one argument stays one query text and is not split or quoted on the way.
  EXPECT_EQ(filter_of(calls[2].As<fe::QueryYaraRulesRequest>()->filter()), "x y");
  ASSERT_EQ(calls[3].method, fp::kQueryIPAddresses);
  EXPECT_EQ(filter_of(calls[3].As<fe::QueryIPAddressesRequest>()->filter()), "10.");
  ASSERT_EQ(calls[4].method, fp::kQueryHostnames);
  EXPECT_EQ(filter_of(calls[4].As<fe::QueryHostnamesRequest>()->filter()), "");
}

// Only the first page is shown; its next-page token is not followed. Four rows put the row
// count into the first title.
TEST(Query, FirstPageOnly) {
  fp::Options options;
  // The seed has two host names in env-1 and three more are added below, so a page of four leaves
  // out exactly one, e.example.
  options.default_page_size = 4;
  Fixture p({.seeds = {kSeed}, .platform = options});
  p.fake->Update([](fp::State& s) {
    for (const char* n : {"c.example", "d.example", "e.example"}) {
      s.hostnames.push_back({"env-1", {}});
      s.hostnames.back().item.set_hostname(n);
    }
  });
  RunResult r = p.Run({"query", "hostnames"});
  EXPECT_EQ(r.exit_code, 0);
  // The count appears with four rows, while the three-row rules table in TablesAndJSON has none.
  // "HOSTNAME (4)" has 12 characters against 11 for "example.com", so here the title sets the
  // column width.
  EXPECT_EQ(r.out,
            "  HOSTNAME (4)   \n"
            " --------------- \n"
            "  example.com    \n"
            "  a.example      \n"
            "  c.example      \n"
            "  d.example      \n");
  EXPECT_EQ(p.fake->Requests(fp::kQueryHostnames).size(), 1u);
}

TEST(Query, Failures) {
  // Whether the platform is asked.
  struct Asks {
    // True expects at least one recorded request and false expects none, which separates errors
    // found before any call from those the platform returns.
    bool platform;
  };
  // Used only to build the expected failure texts; no command runs on it. The command passed to
  // Failure leaves out the arguments, as in the case with "a" and "b".
  const Fixture probe;
  const RunCase<Asks> kCases[] = {
      {"no token, no environment: the token is asked for first",
       {"query", "assets"},
       probe.Failure({"query", "assets"},
                     "auth_token required for command, but not set - Run \"vexlo auth login\" to "
                     "fix"),
       {.env = {{"VEXLO_AUTH_TOKEN", ""}, {"VEXLO_ENVIRONMENT_ID", ""}}},
       {false}},
      {"no environment",
       {"query", "files"},
       probe.Failure({"query", "files"}, "environment_id required for command, but not set"),
       {.env = {{"VEXLO_ENVIRONMENT_ID", ""}}},
       {false}},
      {"two arguments",
       {"query", "rules", "a", "b"},
       probe.Failure({"query", "rules"}, "accepts between 0 and 1 arg(s), received 2"),
       {},
       {false}},
      {"a token the platform does not know",
       {"query", "ips"},
       probe.Failure({"query", "ips"},
                     "rpc error: code = Unauthenticated desc = invalid auth token"),
       {.env = {{"VEXLO_AUTH_TOKEN", "wrong"}}},
       {true}},
  };
  // Each case gets a new platform, so its request log starts empty and speaks for that single run.
  // A call refused for its token is still recorded, which is why the last case expects a request.
  ExpectRuns(kCases, [](const RunCase<Asks>& c) {
    Fixture p({.seeds = {kSeed}});
    RunResult r = p.Run(c.args, {}, c.options);
    EXPECT_EQ(p.fake->Requests().empty(), !c.extra.platform);
    return r;
  });
}

// A status the platform answers with is the command's error as the gRPC client words it.
TEST(Query, ServerErrors) {
  // The code's name and the text "bad query" both come from the fault added below, so the two
  // places must change together.
  const std::string message = "rpc error: code = InvalidArgument desc = bad query";
  const std::pair<std::string, std::string_view> kCommands[] = {
      {"assets", fp::kQueryAssets},       {"files", fp::kQueryObjects},
      {"rules", fp::kQueryYaraRules},     {"ips", fp::kQueryIPAddresses},
      {"hostnames", fp::kQueryHostnames},
  };
  const Fixture probe;
  // Each with the call that fails.
  std::vector<RunCase<std::string_view>> cases;
  // The expected text is the same plain failure although the runs pass --json: an error is not
  // wrapped in JSON.
  for (const auto& [command, method] : kCommands) {
    cases.push_back({command,
                     {"query", command, "--json", "x"},
                     probe.Failure({"query", command}, message),
                     {},
                     method});
  }
  ExpectRuns(cases, [](const RunCase<std::string_view>& c) {
    Fixture p({.seeds = {kSeed}});
    // The fault is tied to one method, so a command that called a different one would succeed and
    // fail its case.
    p.fake->AddFault(c.extra,
                     fp::Fault{.code = grpc::StatusCode::INVALID_ARGUMENT, .message = "bad query"});
    return p.Run(c.args);
  });
}

// assets, files and rules give up after 2 seconds; ips and hostnames wait for the answer.
// The deadline is the program's own, so the five commands run side by side, each against a
// platform of its own, and the test waits for the slowest answer only once.
TEST(Query, Deadlines) {
  struct Case {
    std::string command;
    std::string_view method;
    // True when the command has to outlast the delayed answer and print it; false when it has to
    // give up first.
    bool waits;
  };
  const Case kCases[] = {
      {"assets", fp::kQueryAssets, false},      {"files", fp::kQueryObjects, false},
      {"rules", fp::kQueryYaraRules, false},    {"ips", fp::kQueryIPAddresses, true},
      {"hostnames", fp::kQueryHostnames, true},
  };
  // Held by pointer, so a fixture stays at its address while the vector grows.
  std::vector<std::unique_ptr<Fixture>> platforms;
  for (const Case& c : kCases) {
    platforms.push_back(std::make_unique<Fixture>(FixtureOptions{.seeds = {kSeed}}));
    // The delay is 300 milliseconds beyond the 2-second deadline: long enough for the three
    // commands to time out first, and short enough to keep the test near 2.3 seconds. A delay
    // under 2 seconds would let all five succeed.
    platforms.back()->fake->AddFault(
        c.method, fp::Fault{.delivery = {.delay = std::chrono::milliseconds(2300)}});
  }
  // Sized before the threads start, so each one writes only its own element. No lock is needed and
  // no reallocation can move an element being written.
  std::vector<RunResult> results(std::size(kCases));
  {
    // A jthread joins when it is destroyed, so the end of this inner block waits for all the runs.
    // The results may be read only after it.
    std::vector<std::jthread> runs;
    for (size_t i = 0; i < std::size(kCases); ++i) {
      // The index is captured by value because the loop goes on changing i while the threads run;
      // the rest outlives them and is captured by reference.
      runs.emplace_back([&, i] {
        results[i] = platforms[i]->Run({"query", kCases[i].command, "--json"});
      });
    }
  }
  // The checks run on the test's own thread after the join, so SCOPED_TRACE names the command for
  // each failure.
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(kCases[i].command);
    const RunResult& r = results[i];
    if (kCases[i].waits) {
      EXPECT_EQ(r.exit_code, 0);
      // An exit code of 0 alone would also fit an empty answer. The seed has an address and host
      // names in env-1, so rows must arrive.
      EXPECT_NE(r.out, "[]");
    } else {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.out,
                "Error running vexlo: rpc error: code = DeadlineExceeded desc = Deadline "
                "Exceeded\n");
    }
  }
}

}  // namespace
}  // namespace vexlo::tests::e2e
