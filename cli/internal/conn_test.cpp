// Connections and call metadata against a small gRPC server on 127.0.0.1 that records the
// metadata of every call it receives.
#include "cli/internal/conn.h"

#include <arpa/inet.h>
#include <grpc/grpc.h>
#include <grpc/support/log.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/log/log.h"
#include "base/net/testing/connect_proxy.h"
#include "base/net/testing/name_server.h"
#include "cli/internal/settings.h"
#include "tests/settings_fixture.h"
#include "tests/util.h"

namespace vexlo::cli {
namespace {

namespace fs = std::filesystem;
using base::net::testing::ConnectProxy;
using base::net::testing::NameServer;

using Metadata = std::multimap<std::string, std::string>;

// Answers every call with an empty message and records its method and metadata.
class RecordingService final : public grpc::CallbackGenericService {
 public:
  // Runs on a library thread for each incoming call. The metadata is copied into strings of our
  // own because ctx hands out views that end with the call, and those views carry a length rather
  // than a terminating zero. The record is made before the reactor exists, so a client that has
  // its answer can count on finding its call in calls().
  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* ctx) override {
    Metadata md;
    for (const auto& [k, v] : ctx->client_metadata()) {
      md.emplace(std::string(k.data(), k.size()), std::string(v.data(), v.size()));
    }
    {
      std::lock_guard lock(mu_);
      calls_.emplace_back(ctx->method(), std::move(md));
    }
    return new Reactor();
  }

  // Returns a copy made under the lock, so a test can walk the list while library threads may
  // still be adding to it.
  std::vector<std::pair<std::string, Metadata>> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  class Reactor final : public grpc::ServerGenericBidiReactor {
   public:
    // Starting the read here is allowed although the library has not yet received the reactor: it
    // holds the operation back until CreateReactor has returned.
    Reactor() { StartRead(&request_); }
    // A read that is not ok means that no message came, and the call ends without an answer.
    // Otherwise one empty message and the OK status go out together. No second read is started, so
    // a call gets at most one response.
    void OnReadDone(bool ok) override {
      if (!ok) return Finish(grpc::Status::OK);
      grpc::Slice empty("");
      // A buffer of one empty slice is a valid message of zero bytes; a default-constructed
      // ByteBuffer holds no message at all and could not be sent.
      response_ = grpc::ByteBuffer(&empty, 1);
      StartWriteAndFinish(&response_, grpc::WriteOptions(), grpc::Status::OK);
    }
    // The last callback of a call, after which the library no longer touches the reactor. It frees
    // itself here, so it has to come from `new`, as in CreateReactor.
    void OnDone() override { delete this; }

   private:
    // Members rather than locals, because the read and the write go on after the functions that
    // start them have returned.
    grpc::ByteBuffer request_, response_;
  };

  std::mutex mu_;
  std::vector<std::pair<std::string, Metadata>> calls_;
};

// A server on a free loopback port for as long as the object lives. `service` is declared before
// `server` and so destroyed after it: the server keeps a plain pointer to the service.
struct TestServer {
  RecordingService service;
  std::unique_ptr<grpc::Server> server;
  int port = 0;

  explicit TestServer(std::shared_ptr<grpc::ServerCredentials> creds) {
    grpc::ServerBuilder builder;
    // Port 0 lets the system pick a free port. The number is written to `port` only during
    // BuildAndStart, so address() is of use once the constructor is done.
    builder.AddListeningPort("127.0.0.1:0", creds, &port);
    builder.RegisterCallbackGenericService(&service);
    server = builder.BuildAndStart();
  }
  ~TestServer() { server->Shutdown(); }
  std::string address() const { return "127.0.0.1:" + std::to_string(port); }
};

// One unary call by full method name on `conn` with the context's metadata and deadline.
grpc::Status Call(const Connection& conn, const base::context::CallContext& ctx) {
  grpc::GenericStub stub(conn);
  // The ten seconds keep a test from hanging when no answer comes. The client context is declared
  // before `call` and so outlives it, as the library requires.
  auto client_ctx = ctx.WithTimeout(std::chrono::seconds(10)).NewClientContext();
  grpc::Slice empty("");
  grpc::ByteBuffer request(&empty, 1), response;
  grpc::CompletionQueue cq;
  auto call = stub.PrepareUnaryCall(client_ctx.get(), "/test.Echo/Ping", request, &cq);
  call->StartCall();
  grpc::Status status;
  // Finish only registers where the results go: `response` and `status` are filled in by the time
  // Next returns. The tag can be any value, since this is the only operation on the queue.
  call->Finish(&response, &status, reinterpret_cast<void*>(1));
  void* tag;
  bool ok;
  EXPECT_TRUE(cq.Next(&tag, &ok));
  return status;
}

class ConnTest : public tests::SettingsFixture {
 protected:
  // Clears the variables that would send a connection through the developer's own proxy or make it
  // trust other roots. Tests that need one set it themselves after this.
  void SetUp() override {
    tests::SettingsFixture::SetUp();
    for (const char* v : {"SSL_CERT_FILE", "https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY",
                          "NO_PROXY", "no_proxy", "grpc_proxy"}) {
      ::unsetenv(v);
    }
  }

  void SaveCredentials(const std::string& yaml) {
    WriteFile(ConfigDir() / "credentials.yaml", yaml);
  }

  // A self-signed certificate and key for the given subject alternative name.
  std::pair<std::string, std::string> MakeCert(const std::string& san) {
    // A directory per call (cert_0, cert_1, ...) keeps a later certificate from overwriting an
    // earlier one whose path a test still uses.
    const fs::path dir = home_ / ("cert_" + std::to_string(cert_count_++));
    fs::create_directories(dir);
    const std::string cmd =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
        (dir / "key.pem").string() + " -out " + (dir / "cert.pem").string() +
        " -days 2 -subj /CN=test -addext subjectAltName=" + san + " 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    auto read = [](const fs::path& p) {
      std::ifstream in(p);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // Holds only the latest path, so a test that makes two certificates has to copy it after each
    // call. The pair returned is certificate first, key second.
    cert_file_ = (dir / "cert.pem").string();
    return {read(dir / "cert.pem"), read(dir / "key.pem")};
  }

  // Takes the pair as MakeCert returns it. The library's struct wants the key first, hence
  // `second` before `first`.
  static std::shared_ptr<grpc::ServerCredentials> TLSServerCreds(
      const std::pair<std::string, std::string>& cert_key) {
    grpc::SslServerCredentialsOptions options;
    options.pem_key_cert_pairs.push_back({cert_key.second, cert_key.first});
    return grpc::SslServerCredentials(options);
  }

  std::string cert_file_;
  int cert_count_ = 0;
};

TEST_F(ConnTest, CallsCarryTheMetadata) {
  struct Case {
    std::string name;
    std::string credentials;  // credentials.yaml
    std::vector<std::string> flags;
    const char* env_token;
    Metadata want;  // the entries of ours the server receives
  };
  const Case kCases[] = {
      {"saved login",
       "auth_token: tok\nuser_id: user-1\norganization_id: org-1\n",
       {},
       nullptr,
       {{"authorization", "tok"}, {"organization-id", "org-1"}, {"user-id", "user-1"}}},
      {"token by flag only",
       "",
       {"--auth_token", "flag-tok"},
       nullptr,
       {{"authorization", "flag-tok"}}},
      {"token from the environment, organisation by flag, saved user",
       "user_id: user-2\n",
       {"--organization_id=org-2"},
       "env-tok",
       {{"authorization", "env-tok"}, {"organization-id", "org-2"}, {"user-id", "user-2"}}},
      {"no organisation anywhere",
       "auth_token: tok\nuser_id: u\n",
       {},
       nullptr,
       {{"authorization", "tok"}, {"user-id", "u"}}},
      {"blanks kept", "auth_token: \"  tok  \"\n", {}, nullptr, {{"authorization", "  tok  "}}},
  };
  // One server serves every case and its record keeps growing, so `seen` holds the number of calls
  // made by the earlier cases.
  TestServer server(grpc::InsecureServerCredentials());
  size_t seen = 0;
  for (const auto& c : kCases) {
    SaveCredentials(c.credentials);
    // Set or cleared for each case, so that "env-tok" of the third case does not reach the fourth.
    // The last case clears it, which leaves nothing behind for other tests.
    if (c.env_token)
      ::setenv("VEXLO_AUTH_TOKEN", c.env_token, 1);
    else
      ::unsetenv("VEXLO_AUTH_TOKEN");
    std::vector<std::string> words = c.flags;
    words.push_back("--plaintext");
    words.push_back("--corumbel_frontend_address=" + server.address());
    Settings& s = Build(words);
    auto ctx = s.AuthContext();
    ASSERT_TRUE(ctx) << c.name;
    auto conn = s.CorumbelConn();
    ASSERT_TRUE(conn) << c.name;
    grpc::Status st = Call(*conn, *ctx);
    ASSERT_TRUE(st.ok()) << c.name << ": " << st.error_message();
    auto calls = server.service.calls();
    // Exactly one new call, with no waiting needed: the service records a call before it answers.
    // In the third case `seen` is 2 and the list must hold 3.
    ASSERT_EQ(calls.size(), seen + 1);
    EXPECT_EQ(calls.back().first, "/test.Echo/Ping");
    // The library adds entries of its own, such as the user agent, so only our three names are
    // compared. As a multimap, `ours` would also show an entry sent twice, and a setting without a
    // value must be absent, not sent empty.
    Metadata ours;
    for (const auto& [k, v] : calls.back().second) {
      if (k == "authorization" || k == "user-id" || k == "organization-id") ours.emplace(k, v);
    }
    EXPECT_EQ(ours, c.want) << c.name;
    ++seen;
    // No case has both a saved token and a different one set by flag or environment, so no
    // override notice is due.
    EXPECT_EQ(cap_->err(), "") << c.name;
  }
}

TEST_F(ConnTest, NoTokenFailsBeforeAnyCall) {
  SaveCredentials("user_id: u\norganization_id: o\n");
  // No server is started: the error comes from building the context, before there is a connection.
  auto ctx = Build({}).AuthContext();
  ASSERT_FALSE(ctx);
  EXPECT_EQ(ctx.error().message(),
            "auth_token required for command, but not set - Run \"vexlo auth login\" to fix");
}

TEST_F(ConnTest, OverrideNoticeAtEachContext) {
  SaveCredentials("auth_token: saved\n");
  Settings& s = Build({"--auth_token=other"});
  ASSERT_TRUE(s.AuthContext());
  ASSERT_TRUE(s.AuthContext());
  const std::string err = cap_->err();
  // Shows that the same notice was written twice without spelling out its full text: a notice of n
  // bytes gives 2n, and the two halves must be equal.
  EXPECT_EQ(err.size() % 2, 0u);
  EXPECT_TRUE(err.starts_with("WARN: An auth token was programmatically set")) << err;
  EXPECT_EQ(err.substr(0, err.size() / 2), err.substr(err.size() / 2));
}

// plaintext wins over insecure; insecure accepts a certificate for another name that nobody
// trusts; verified TLS needs both a trusted chain and a matching name.
TEST_F(ConnTest, TransportSecurity) {
  SaveCredentials("auth_token: tok\n");
  const auto wrong_name = MakeCert("DNS:wrong.example");
  // Copied now, because the next MakeCert replaces cert_file_.
  const std::string wrong_name_file = cert_file_;
  const auto right_name = MakeCert("IP:127.0.0.1");
  const std::string right_name_file = cert_file_;

  TestServer plain(grpc::InsecureServerCredentials());
  TestServer tls_wrong(TLSServerCreds(wrong_name));
  TestServer tls_right(TLSServerCreds(right_name));
  struct Case {
    std::string name;
    const TestServer& server;
    std::vector<std::string> flags;
    std::string cert_file;  // SSL_CERT_FILE
    bool ok;
  };
  // The failing cases give the passing ones their meaning: --insecure against a plain server shows
  // that TLS is really spoken, and each of the last two breaks just one of the conditions for
  // verified TLS, trust or name.
  const Case kCases[] = {
      {"plaintext", plain, {"--plaintext"}, "", true},
      {"plaintext and insecure", plain, {"--plaintext", "--insecure"}, "", true},
      {"insecure to untrusted, misnamed", tls_wrong, {"--insecure"}, "", true},
      {"TLS to a plain server", plain, {"--insecure"}, "", false},
      {"verified, trusted and named", tls_right, {}, right_name_file, true},
      {"verified, untrusted", tls_right, {}, "", false},
      {"verified, trusted but misnamed", tls_wrong, {}, wrong_name_file, false},
  };
  for (const auto& c : kCases) {
    if (c.cert_file.empty())
      ::unsetenv("SSL_CERT_FILE");
    else
      ::setenv("SSL_CERT_FILE", c.cert_file.c_str(), 1);
    std::vector<std::string> words = c.flags;
    words.push_back("--corumbel_frontend_address=" + c.server.address());
    Settings& s = Build(words);
    auto conn = s.CorumbelConn();
    // Holds for the failing cases too: the handshake runs in the background, so a bad certificate
    // shows only at the first call.
    ASSERT_TRUE(conn) << c.name;
    grpc::Status st = Call(*conn, *s.AuthContext());
    EXPECT_EQ(st.ok(), c.ok) << c.name << ": " << st.error_message();
    if (!c.ok) {
      // UNAVAILABLE says that the connection itself failed; running into the ten seconds of Call
      // would give DEADLINE_EXCEEDED instead.
      EXPECT_EQ(st.error_code(), grpc::StatusCode::UNAVAILABLE) << c.name;
    }
  }
  ::unsetenv("SSL_CERT_FILE");
}

TEST_F(ConnTest, OpeningDoesNotWaitForTheServer) {
  SaveCredentials("auth_token: tok\n");
  // A port nobody listens on: opening succeeds, the first call fails.
  int port = 0;
  {
    // Started and shut down at once, to learn a port that was free a moment ago and now refuses
    // connections.
    TestServer gone(grpc::InsecureServerCredentials());
    port = gone.port;
  }
  Settings& s =
      Build({"--plaintext", "--grpc_intake_server_address=127.0.0.1:" + std::to_string(port)});
  auto conn = s.GRPCIntakeConn();
  ASSERT_TRUE(conn);
  grpc::Status st = Call(*conn, *s.AuthContext());
  EXPECT_EQ(st.error_code(), grpc::StatusCode::UNAVAILABLE);
}

// The upper-case variables are followed too (the library itself reads only lower-case
// ones), and NO_PROXY keeps the library from using a lower-case proxy of its own. Past the
// proxy the channel resolves the name itself, through the test's own name server: no
// question leaves the machine.
TEST_F(ConnTest, FollowsProxyVariables) {
  SaveCredentials("auth_token: tok\n");
  TestServer server(grpc::InsecureServerCredentials());
  // The proxy connects to the test server's port whatever name it is asked for. The name in
  // `target` ends in .invalid, which is reserved and never resolves, so the call can succeed only
  // if the name goes to the proxy unresolved.
  ConnectProxy proxy({.target_port = server.port});
  const std::string proxy_url = proxy.Url();
  const std::string target = "platform.vexlo-test.invalid:" + std::to_string(server.port);

  ::setenv("HTTPS_PROXY", proxy_url.c_str(), 1);
  Settings& s = Build({"--plaintext", "--corumbel_frontend_address=" + target});
  grpc::Status st = Call(*s.CorumbelConn(), *s.AuthContext());
  EXPECT_TRUE(st.ok()) << st.error_message();
  EXPECT_EQ(proxy.requests(), std::vector<std::string>{"CONNECT " + target + " HTTP/1.1"});
  ::unsetenv("HTTPS_PROXY");

  NameServer names;
  ::setenv("https_proxy", proxy_url.c_str(), 1);
  ::setenv("NO_PROXY", ".invalid", 1);
  Settings& bypass =
      Build({"--plaintext", "--corumbel_frontend_address=dns://" + names.address() + "/" + target});
  st = Call(*bypass.CorumbelConn(), *bypass.AuthContext());
  EXPECT_TRUE(st.ok()) << st.error_message();
  // The one request is that of the first half; a second would mean that NO_PROXY was ignored.
  EXPECT_EQ(proxy.requests().size(), 1u) << "the proxy saw no second tunnel";
  const std::vector<std::string> asked = names.names();
  EXPECT_NE(std::find(asked.begin(), asked.end(), "platform.vexlo-test.invalid"), asked.end());
  ::unsetenv("https_proxy");
  ::unsetenv("NO_PROXY");
}

TEST(WithDefaultPort, EveryAddressWithoutAPortGets443) {
  struct Case {
    std::string address, want;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1:443"},
      {"localhost", "localhost:443"},
      {"api.example.com", "api.example.com:443"},
      {"api.example.com:8443", "api.example.com:8443"},
      {"[::1]", "[::1]:443"},
      {"::1", "[::1]:443"},
      {"[::1]:50051", "[::1]:50051"},
      {"dns:///api.example.com", "dns:///api.example.com:443"},
      {"dns://8.8.8.8/api.example.com", "dns://8.8.8.8/api.example.com:443"},
      {"dns:api.example.com:50051", "dns:api.example.com:50051"},
      {"unix:/tmp/socket", "unix:/tmp/socket"},
      {"ipv4:10.0.0.1:50051", "ipv4:10.0.0.1:50051"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(WithDefaultPort(c.address), c.want) << c.address;
}

// The library starts, at the first connection, with the GRPC_EXPERIMENTS that
// SetLibraryExperiments made: chunked reads off before the user's own list, whose entries come
// later and win. Each case runs in a process
// of its own, where nothing has started the library yet.
TEST(Dial, StartsTheLibraryWithChunkedReadsOffUnlessTheUserSaysOtherwise) {
  // The "threadsafe" style runs the test binary anew for each child instead of only forking, so
  // the child does not inherit a library that earlier tests started.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* user;  // GRPC_EXPERIMENTS as the user set it; nullptr: not set
    std::string want;  // as the library finds it when it starts
  } cases[] = {
      {nullptr, "-tcp_read_chunks"},
      {"", "-tcp_read_chunks"},
      {"event_engine_client", "-tcp_read_chunks,event_engine_client"},
      {"tcp_read_chunks", "-tcp_read_chunks,tcp_read_chunks"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user ? c.user : "(not set)");
    // The child reports through its exit code; what it prints is there to explain a failure, and
    // the empty pattern accepts any output. Port 1 needs no listener, since Dial does not wait for
    // the connection. _Exit leaves without running destructors while the library's threads are
    // still alive.
    EXPECT_EXIT(
        {
          if (c.user != nullptr) {
            ::setenv("GRPC_EXPERIMENTS", c.user, 1);
          } else {
            ::unsetenv("GRPC_EXPERIMENTS");
          }
          const bool started_before = grpc_is_initialized();
          SetLibraryExperiments();
          auto conn = Dial("127.0.0.1:1", {Plaintext});
          const char* set = std::getenv("GRPC_EXPERIMENTS");
          std::fprintf(stderr, "started before: %d, dialled: %d, started: %d, GRPC_EXPERIMENTS=%s",
                       started_before, conn.has_value(), grpc_is_initialized(),
                       set ? set : "(not set)");
          const bool ok =
              !started_before && conn && grpc_is_initialized() && set != nullptr && set == c.want;
          std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// Once the library has started, its error lines go to the diagnostic log's files as warnings,
// with their control characters escaped, and never to the terminal. In a process of its own,
// whose log files go to a directory of its own.
TEST(Dial, SendsTheLibrarysErrorLinesToTheDiagnosticLog) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const tests::TempDir tmp;
  // TMPDIR is set before the first log line so that the file read back lies in `tmp`, and Flush
  // comes before the read. The escape byte passed to gpr_log must come back as the four characters
  // \x1b.
  EXPECT_EXIT(
      {
        ::setenv("TMPDIR", tmp.path().c_str(), 1);
        auto conn = Dial("127.0.0.1:1", {Plaintext});
        gpr_log(GPR_ERROR, "pthread_create failed: %s", "Resource temporarily unavailable\x1b[2J");
        base::log::Flush();
        std::ifstream in(tmp.path() + "/cli_internal_conn_test.WARNING");
        std::stringstream text;
        text << in.rdbuf();
        const bool ok =
            conn && text.str().find("] gRPC library: ") != std::string::npos &&
            text.str().find(
                ": pthread_create failed: Resource temporarily unavailable\\x1b[2J\n") !=
                std::string::npos;
        std::fprintf(stderr, "log: %s", text.str().c_str());
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ConnTest, DefaultDialOptions) {
  auto options = Build({}).DefaultDialOptions();
  ASSERT_TRUE(options);
  ASSERT_EQ(options->size(), 2u);
  DialConfig config;
  // The options can only be called, not compared, so they are applied to an empty config and
  // judged by what they leave in it.
  for (const auto& o : *options) o(config);
  EXPECT_NE(config.credentials, nullptr);
  // A view into config.args, valid only while `config` lives and stays unchanged.
  grpc_channel_args args = config.args.c_channel_args();
  std::map<std::string, int> ints;
  for (size_t i = 0; i < args.num_args; ++i) {
    // Arguments of other types, such as the user agent string the library adds, are passed over.
    if (args.args[i].type == GRPC_ARG_INTEGER) ints[args.args[i].key] = args.args[i].value.integer;
  }
  // No receive limit; the library's own flow control otherwise (its window probing on).
  const std::map<std::string, int> want = {{GRPC_ARG_MAX_RECEIVE_MESSAGE_LENGTH, -1}};
  // Compares the whole map, so any further integer argument fails the test as well; -1 stands for
  // no limit.
  EXPECT_EQ(ints, want);
}

}  // namespace
}  // namespace vexlo::cli
