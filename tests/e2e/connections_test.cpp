// Connections and call metadata end to end: the port an address without one is dialled on,
// an empty address, an answer without a status, and values that gRPC call metadata cannot
// carry.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/net/testing/connect_proxy.h"
#include "tests/e2e/harness.h"
#include "tests/fake_platform/fake_platform.h"

namespace vexlo::tests::e2e {
namespace {

namespace fp = ::vexlo::tests::fake_platform;

constexpr std::string_view kSeed = R"(
users:
  - {token: tok-1, id: {id: user-1}, organizationId: {id: org-1}}
environments:
  - {id: {id: env-1}, name: prod}
assets:
  - {identifier: {id: asset-1}, name: laptop, environmentId: {id: env-1}}
)";

// Basic proxy authentication as "user" with the password "p@ss:w/rd%x-s3cr3t", which a proxy
// variable gives percent-encoded: "user:p%40ss:w%2Frd%25x-s3cr3t@".
constexpr char kBasic[] = "Basic dXNlcjpwQHNzOncvcmQleC1zM2NyM3Q=";

// The fake platform and a sandbox whose vexlo talks to it in plain text with the token tok-1
// and the environment env-1.
struct ConnFixture : Fixture {
  ConnFixture() : Fixture({.seeds = {kSeed}}) {
    env["VEXLO_GRPC_INTAKE_SERVER_ADDRESS"] = fake->GrpcIntakeAddress();
  }
};

constexpr std::string_view kAssets =
    "  ID        NAME     CREATION TIME                  \n"
    " --------- -------- ------------------------------- \n"
    "  asset-1   laptop   1970-01-01 00:00:00 +0000 UTC  \n";

// An address without a port is dialled on port 443, an IP address as a host name is (seen
// through a proxy, which names the port it is asked for).
TEST(Connections, AddressWithoutAPortDialsPort443) {
  ConnFixture p;
  const int port =
      std::stoi(p.fake->FrontendAddress().substr(p.fake->FrontendAddress().rfind(':') + 1));
  base::net::testing::ConnectProxy proxy({.target_port = port});
  // Each with the host the proxy is asked for.
  std::vector<RunCase<std::string>> cases;
  for (const std::string address :
       {"10.1.2.3", "platform.vexlo-test", "dns:///platform.vexlo-test"}) {
    cases.push_back(
        {address,
         {"query", "assets"},
         {0, std::string(kAssets), ""},
         {.env = {{"VEXLO_CORUMBEL_FRONTEND_ADDRESS", address}, {"HTTPS_PROXY", proxy.Url()}}},
         address.starts_with("dns:///") ? address.substr(7) : address});
  }
  ExpectRuns(cases, [&](const RunCase<std::string>& c) {
    const size_t before = proxy.requests().size();
    RunResult r = p.Run(c.args, {}, c.options);
    [&] {
      ASSERT_EQ(proxy.requests().size(), before + 1);
      EXPECT_EQ(proxy.requests().back(), "CONNECT " + c.extra + ":443 HTTP/1.1");
    }();
    return r;
  });
}

// The text of every file under the sandbox's TMPDIR: the log files of the runs.
std::string TempFiles(const Sandbox& sb) {
  std::string text;
  for (const auto& entry : std::filesystem::directory_iterator(sb.tmp())) {
    text += Sandbox::ReadFile(entry.path().string());
  }
  return text;
}

// A gRPC connection follows the proxy that the variables name, read as the HTTP client reads
// it: the scheme in any letter case, the credentials percent-decoded and sent as basic proxy
// authentication. A proxy that gRPC cannot use fails the command before anything is sent,
// naming the variable and the reason; nothing goes around the proxy, and the password shows
// nowhere, not even in the log files.
TEST(Connections, ProxiesAreFollowedOrRefused) {
  ConnFixture p;
  const int port =
      std::stoi(p.fake->FrontendAddress().substr(p.fake->FrontendAddress().rfind(':') + 1));
  base::net::testing::ConnectProxy proxy({.target_port = port, .authorization = kBasic});
  const std::string at = "127.0.0.1:" + std::to_string(proxy.port());
  const std::string creds = "user:p%40ss:w%2Frd%25x-s3cr3t@";
  const std::string gRPC_only_http =
      "cannot be used: gRPC connections can only use an http:// "
      "proxy, not ";
  // A run with the proxy variables `env` that gets the assets through the proxy, or, when
  // `message` is not empty, fails with it before anything is sent.
  auto through = [&](const std::string& name, std::map<std::string, std::string> env,
                     const std::string& message) -> RunCase<> {
    env["VEXLO_CORUMBEL_FRONTEND_ADDRESS"] = "platform.vexlo-test";
    const std::string error = "dial(platform.vexlo-test, false, true): " + message;
    return {name,
            {"query", "assets"},
            message.empty() ? Expected{0, std::string(kAssets), ""}
                            : p.Failure({"query", "assets"}, error),
            {.env = env}};
  };
  const RunCase<> kCases[] = {
      through("percent-encoded credentials", {{"HTTPS_PROXY", "http://" + creds + at}}, ""),
      through("an upper-case scheme", {{"HTTPS_PROXY", "HTTP://" + creds + at}}, ""),
      through("no scheme, lower-case name", {{"https_proxy", creds + at}}, ""),
      through("only HTTP_PROXY", {{"HTTP_PROXY", "http://" + creds + at}}, ""),
      through("upper case wins", {{"HTTPS_PROXY", "http://" + creds + at}, {"https_proxy", " "}},
              ""),
      through(
          "an https proxy", {{"HTTPS_PROXY", "https://" + creds + at}},
          "proxy HTTPS_PROXY=\"https://user:REDACTED@" + at + "\" " + gRPC_only_http + "https://"),
      through("a socks5 proxy", {{"HTTPS_PROXY", "socks5://" + at}},
              "proxy HTTPS_PROXY=\"socks5://" + at + "\" " + gRPC_only_http + "socks5://"),
      through("a socks5h proxy", {{"https_proxy", "SOCKS5H://" + creds + at}},
              "proxy https_proxy=\"SOCKS5H://user:REDACTED@" + at + "\" " + gRPC_only_http +
                  "socks5h://"),
      through(
          "a raw @ in the password", {{"HTTPS_PROXY", "http://user:p@ss-s3cr3t@" + at}},
          "proxy HTTPS_PROXY=\"http://user:REDACTED@" + at +
              "\" cannot be used: its user name or password holds an unencoded \"@\" (write it as "
              "%40)"),
      through(
          "an unencoded #", {{"HTTPS_PROXY", "http://user:pa#ss-s3cr3t@" + at}},
          "proxy HTTPS_PROXY=\"http://user:REDACTED@" + at +
              "\" cannot be used: its user name or password holds an unencoded \"#\" (write it as "
              "%23)"),
      through(
          "a trailing colon", {{"HTTPS_PROXY", "http://user:s3cr3t@127.0.0.1:"}},
          "proxy HTTPS_PROXY=\"http://user:REDACTED@127.0.0.1:\" cannot be used: it ends in \":\" "
          "with no port after it"),
      through("a blank", {{"HTTPS_PROXY", " "}},
              "proxy HTTPS_PROXY=\" \" cannot be used: it is blank"),
      through(
          "port 99999", {{"HTTP_PROXY", "http://s3cr3t@127.0.0.1:99999"}},
          "proxy HTTP_PROXY=\"http://REDACTED@127.0.0.1:99999\" cannot be used: its port is not a "
          "number from 1 to 65535"),
  };
  ExpectRuns(kCases, [&](const RunCase<>& c) {
    const size_t tunnels = proxy.tunnels().size();
    const size_t arrived = p.fake->Requests().size();
    RunResult r = p.Run(c.args, {}, c.options);
    if (c.want.code == 0) {
      [&] {
        ASSERT_EQ(proxy.tunnels().size(), tunnels + 1);
        EXPECT_EQ(proxy.tunnels().back().line, "CONNECT platform.vexlo-test:443 HTTP/1.1");
        EXPECT_EQ(proxy.tunnels().back().authorization, kBasic);
        EXPECT_EQ(p.fake->Requests().size(), arrived + 1);
      }();
    } else {
      EXPECT_EQ(proxy.tunnels().size(), tunnels);
      EXPECT_EQ(p.fake->Requests().size(), arrived);
    }
    EXPECT_EQ(r.out.find("s3cr3t"), std::string::npos);
    EXPECT_EQ(r.err.find("s3cr3t"), std::string::npos);
    EXPECT_EQ(TempFiles(p.sb).find("s3cr3t"), std::string::npos);
    return r;
  });
}

// The proxy's refusal of the credentials is the call's failure; the command never goes
// around it.
TEST(Connections, ProxyRefusingTheCredentials) {
  ConnFixture p;
  base::net::testing::ConnectProxy proxy(
      {.target_port = 1, .authorization = "Basic dXNlcjpyaWdodA=="});
  RunResult r = p.Run(
      {"query", "assets"},
      {{"VEXLO_CORUMBEL_FRONTEND_ADDRESS", "platform.vexlo-test"},
       {"HTTPS_PROXY", "http://user:wr0ng-s3cr3t@127.0.0.1:" + std::to_string(proxy.port())}});
  const std::string message =
      "rpc error: code = Unavailable desc = failed to connect to all addresses; last error: "
      "UNKNOWN: ipv4:127.0.0.1:" +
      std::to_string(proxy.port()) + ": HTTP proxy returned response code 407";
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "Error running vexlo: " + message + "\n");
  EXPECT_EQ(r.err, p.FailureText({"query", "assets"}, message));
  EXPECT_EQ(TempFiles(p.sb).find("s3cr3t"), std::string::npos);
  EXPECT_TRUE(p.fake->Requests().empty());
  ASSERT_FALSE(proxy.tunnels().empty());
  EXPECT_EQ(proxy.tunnels().front().authorization, "Basic dXNlcjp3cjBuZy1zM2NyM3Q=");
}

// An empty address says so, with plain text as with TLS.
TEST(Connections, EmptyAddress) {
  ConnFixture p;
  std::vector<RunCase<>> cases;
  for (const std::string plaintext : {"true", "false"}) {
    cases.push_back(
        {"plaintext " + plaintext,
         {"query", "assets", "--corumbel_frontend_address="},
         p.Failure({"query", "assets"}, "dial(, false, " + plaintext + "): the address is empty"),
         {.env = {{"VEXLO_PLAINTEXT", plaintext}}}});
  }
  ExpectRuns(cases, [&](const RunCase<>& c) { return p.Run(c.args, {}, c.options); });
}

// An answer whose trailers carry no gRPC status is the call's failure, reported as any other
// (gRPC's own retries, which abort the process on such an answer, are off on every channel).
TEST(Connections, AnswerWithoutAStatus) {
  ConnFixture p;
  const std::string message = "rpc error: code = Unknown desc = No status received";
  const std::vector<std::string> kCommands[] = {{"corumbel", "getorgs"}, {"query", "assets"}};
  const fp::Http2Answer::Fields kTrailers[] = {{}, {{"grpc-message", "no status"}}};
  // Each with the trailers of the answer.
  std::vector<RunCase<fp::Http2Answer::Fields>> cases;
  for (const fp::Http2Answer::Fields& trailers : kTrailers) {
    for (const std::vector<std::string>& command : kCommands) {
      cases.push_back(
          {command[0] + " " + command[1] + " with " + std::to_string(trailers.size()) + " trailers",
           command,
           p.Failure(command, message),
           {},
           trailers});
    }
  }
  ExpectRuns(cases, [&](const RunCase<fp::Http2Answer::Fields>& c) {
    p.fake->SetHttp2Answer(fp::kFrontend, fp::GrpcAnswerWithoutStatus(c.extra));
    return p.Run(c.args);
  });
}

// A token, user id or organisation id holding a byte that call metadata cannot carry fails
// every gRPC command with an error that names the setting, never its value; nothing is sent.
TEST(Connections, MetadataValuesThatCannotBeSent) {
  ConnFixture p;
  struct Value {
    std::string name;
    std::map<std::string, std::string> env;
    std::string credentials;  // saved credentials.yaml, "" for none
    std::string setting;
    std::string secret;  // what must never show
  } values[] = {
      {"a control byte in the configured token",
       {{"VEXLO_AUTH_TOKEN", "tok\x01x"}},
       "",
       "auth_token",
       "tok\x01x"},
      {"a pasted closing quote in the saved token",
       {{"VEXLO_AUTH_TOKEN", ""}},
       "auth_token: \"demo-token\xe2\x80\x9d\"\n",
       "auth_token",
       "demo-token"},
      {"an accented organisation id",
       {{"VEXLO_ORGANIZATION_ID", "org\xc3\xa9"}},
       "",
       "organization_id",
       "org\xc3\xa9"},
      {"a line feed in the saved user id",
       {},
       "auth_token: tok-1\nuser_id: \"user\\n1\"\n",
       "user_id",
       "user\n1"},
  };
  const std::vector<std::vector<std::string>> commands = {{"query", "assets"},
                                                          {"yara", "list"},
                                                          {"corumbel", "getorgs"},
                                                          {"auth", "maintenance"},
                                                          {"objects", "filter", "list"}};
  std::vector<RunCase<const Value*>> cases;
  for (const auto& v : values) {
    for (const auto& command : commands) {
      cases.push_back(
          {v.name + ": " + command[0] + " " + command[1],
           command,
           p.Failure(command, v.setting + " holds a character that cannot be sent in call "
                                          "metadata (only printable ASCII is allowed)"),
           {.env = v.env},
           &v});
    }
  }
  ExpectRuns(cases, [&](const RunCase<const Value*>& c) {
    p.WriteCredentials(c.extra->credentials);
    RunResult r = p.Run(c.args, {}, c.options);
    EXPECT_EQ(r.err.find(c.extra->secret), std::string::npos);
    return r;
  });
  EXPECT_TRUE(p.fake->Requests().empty());
}

// `auth login` refuses such a token before it saves anything.
TEST(Connections, LoginRefusesATokenThatCannotBeSent) {
  ConnFixture p;
  const std::string saved = "auth_token: old-token\nuser_id: user-0\norganization_id: org-0\n";
  p.WriteCredentials(saved);
  RunResult r = p.Run({"auth", "login"}, {{"VEXLO_AUTH_TOKEN", ""}},
                      {.stdin_text = "demo-token\xe2\x80\x9d\n"});
  const std::string message =
      "auth_token holds a character that cannot be sent in call metadata (only printable ASCII "
      "is allowed)";
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "\nGo to http://" + p.fake->FrontendAddress() +
                       "/generate-auth-token/ in your browser and login if needed.\n"
                       "Paste the generated auth token displayed in your browser here:\n"
                       "\nError running vexlo: " +
                       message + "\n");
  EXPECT_EQ(r.err, p.FailureText({"auth", "login"}, message));
  EXPECT_EQ(Sandbox::ReadFile(p.sb.ConfigDir() + "/credentials.yaml"), saved);
  EXPECT_TRUE(p.fake->Requests().empty());
}

}  // namespace
}  // namespace vexlo::tests::e2e
