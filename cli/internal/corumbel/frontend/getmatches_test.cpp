// getmatches against a small Query server of its own, for the answers the fake platform never
// gives: a page token handed back again, and rule names that cannot go into a query.
#include "cli/internal/corumbel/frontend/getmatches.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <mutex>

#include "shared-frontend/webapi/query.grpc.pb.h"
#include "tests/grpc_server.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace vexlo::cli::corumbel::frontend {
namespace {

namespace fe = ::dravenlok::corumbel::frontend::api;
using base::context::CallContext;

// Answers QueryYaraRules with one rule per name, and every QueryObjects page with one file
// and the same next-page token.
class StuckPagingQuery final : public fe::Query::Service {
 public:
  // The names are sent back exactly as given, quotes and line breaks included, which lets a test
  // choose the rule names that the command has to cope with.
  explicit StuckPagingQuery(std::vector<std::string> names) : names_(std::move(names)) {}

  grpc::Status QueryYaraRules(grpc::ServerContext*, const fe::QueryYaraRulesRequest*,
                              fe::QueryYaraRulesResponse* resp) override {
    // Each rule carries a name and nothing else, in the order of the list.
    for (const auto& n : names_) resp->add_rules()->mutable_rule_id()->set_name(n);
    return grpc::Status::OK;
  }

  grpc::Status QueryObjects(grpc::ServerContext*, const fe::QueryObjectsRequest* req,
                            fe::QueryObjectsResponse* resp) override {
    // A synchronous gRPC server runs its handlers on its own threads, so the lock keeps
    // simultaneous calls from pushing into the vector together. The tests read the vector after
    // RunGetMatches has returned.
    std::lock_guard lock(mu);
    objects_requests.push_back(*req);
    resp->add_objects()->set_sha256("aa");
    // The answer to "page-2" names "page-2" as the next page too, so a client that followed tokens
    // until an empty one came would never stop.
    resp->set_next_page_token("page-2");
    return grpc::Status::OK;
  }

  std::mutex mu;
  std::vector<fe::QueryObjectsRequest> objects_requests;

 private:
  std::vector<std::string> names_;
};

// Ties one fake service to a running server and builds the options that lead the command to it.
struct Server {
  explicit Server(std::vector<std::string> names) : service(std::move(names)) {}

  GetMatchesOptions Options() {
    // The address is captured by value, so the connection callback holds no reference to this
    // object. The server must still be running when the command makes its calls.
    const std::string addr = server.address();
    return GetMatchesOptions{
        .platform = Platform{
            .auth_context = [](const CallContext& c) -> Result<CallContext> {
              return c.WithMetadata("authorization", "tok");
            },
            .environment_id = []() -> Result<std::string> { return std::string("env-1"); },
            .corumbel_conn = [addr]() -> Result<std::shared_ptr<grpc::Channel>> {
              return grpc::CreateChannel(addr, grpc::InsecureChannelCredentials());
            },
        }};
  }

  StuckPagingQuery service;
  // Declared after the service it points to: members are destroyed in reverse order, so the server
  // goes first and never outlives its service.
  tests::GrpcTestServer server{{&service}};
};

TEST(GetMatches, StopsWhenAPageTokenComesBackAgain) {
  Server s({"r1"});
  base::io::CapturedStreams io;
  auto st = RunGetMatches(s.Options(), io.streams());
  ASSERT_FALSE(st);
  // The first request has no token and gets "page-2"; the second sends "page-2" and gets it again,
  // which ends the run. The file rows already received are not printed.
  EXPECT_EQ(st.error().message(), "rule \"r1\": the server answered page token \"page-2\" again");
  EXPECT_EQ(io.out(), "");
  ASSERT_EQ(s.service.objects_requests.size(), 2u);
  EXPECT_EQ(s.service.objects_requests[0].filter().page_token(), "");
  EXPECT_EQ(s.service.objects_requests[1].filter().page_token(), "page-2");
}

TEST(GetMatches, RefusesRuleNamesThatWouldChangeTheQuery) {
  struct Case {
    std::string name;
    std::string message;
  };
  const Case kCases[] = {
      {"a\"b",
       "rule \"a\\\"b\": its name holds a double quote or a line break and cannot be "
       "put into a query"},
      {"a\nb",
       "rule \"a\\nb\": its name holds a double quote or a line break and cannot be "
       "put into a query"},
      {"a\rb",
       "rule \"a\\rb\": its name holds a double quote or a line break and cannot be "
       "put into a query"},
  };
  // Each case has a server of its own, so the list of recorded requests starts empty.
  for (const auto& c : kCases) {
    // The good rule comes first: no query goes out for it either.
    Server s({"good", c.name});
    base::io::CapturedStreams io;
    auto st = RunGetMatches(s.Options(), io.streams());
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().message(), c.message);
    EXPECT_EQ(io.out(), "");
    EXPECT_TRUE(s.service.objects_requests.empty());
  }
}

}  // namespace
}  // namespace vexlo::cli::corumbel::frontend
