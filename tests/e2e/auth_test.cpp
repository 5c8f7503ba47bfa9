// The `auth` commands against the fake platform: logging in with a typed token, logging out,
// and maintenance tokens from the web-application address.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shared-frontend/webapi/auth.pb.h"
#include "tests/e2e/harness.h"
#include "tests/fake_platform/fake_platform.h"

namespace vexlo::tests::e2e {
namespace {

namespace fp = ::vexlo::tests::fake_platform;
namespace fe = ::dravenlok::corumbel::frontend::api;

constexpr std::string_view kSeed = R"(
users:
  - {token: tok-1, id: {id: user-1}, organizationId: {id: org-1}}
  - {token: tok-2, id: {id: user-2}, organizationId: {id: org-2}}
  - {token: tok-anon}
environments:
  - {id: {id: env-1}, name: prod}
maintenance_tokens: {env-1: mt-1}
)";

constexpr std::string_view kLoginAdvice = " - Run \"vexlo auth login\" to fix";
constexpr std::string_view kTokenNotice =
    "WARN: An auth token was programmatically set, likely with \"vexlo auth login\", but is not "
    "being used in favor of the configured one (config file, VEXLO_AUTH_TOKEN env var, or "
    "--auth_token flag).\nTo fix this, either remove the auth_token from your config file or "
    "unset VEXLO_AUTH_TOKEN. Alternatively, you can run \"vexlo auth logout\" to get rid of "
    "this warning.\n";

// The fake platform seeded with kSeed and a vexlo that talks to it in plain text, with no
// token and no environment of its own.
struct Auth : Fixture {
  Auth() : Fixture({.seeds = {kSeed}}) {
    env.erase("VEXLO_AUTH_TOKEN");
    env.erase("VEXLO_ENVIRONMENT_ID");
  }

  std::string Credentials() const {
    return Sandbox::ReadFile(sb.ConfigDir() + "/credentials.yaml");
  }

  std::string Prompt(const std::string& scheme, const std::string& address) const {
    return "\nGo to " + scheme + "://" + address +
           "/generate-auth-token/ in your browser and login if needed.\n"
           "Paste the generated auth token displayed in your browser here:\n\n";
  }
};

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(AuthLogin, SavesTheTypedTokenAndItsUser) {
  Auth p;
  // An earlier login: the call still carries its ids, the new ones replace them.
  p.sb.WriteHomeFile(".config/vexlo/credentials.yaml",
                     "auth_token: old\nuser_id: user-0\norganization_id: org-0\n", 0600);
  RunResult r = p.Run({"auth", "login", "ignored"}, {}, {.stdin_text = "  tok-1  second word\n"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            p.Prompt("http", p.fake->FrontendAddress()) + "vexlo auth token successfully saved!\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(p.Credentials(), "auth_token: tok-1\nuser_id: user-1\norganization_id: org-1\n");
  EXPECT_EQ(ModeOf(p.sb.ConfigDir() + "/credentials.yaml"), 0600u);

  auto calls = p.fake->Requests(fp::kGetUserData);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].message->ByteSizeLong(), 0u);
  EXPECT_EQ(calls[0].Metadata("authorization"), "tok-1");
  EXPECT_EQ(calls[0].Metadata("user-id"), "user-0");
  EXPECT_EQ(calls[0].Metadata("organization-id"), "org-0");
}

// A user record without ids saves two empty ids.
TEST(AuthLogin, UserWithoutIds) {
  Auth p;
  RunResult r = p.Run({"auth", "login"}, {}, {.stdin_text = "tok-anon"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(p.Credentials(), "auth_token: tok-anon\nuser_id: \"\"\norganization_id: \"\"\n");
  auto calls = p.fake->Requests(fp::kGetUserData);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Metadata("user-id"), "");
  EXPECT_EQ(calls[0].Metadata("organization-id"), "");
}

// A configured token outranks the typed one for the call: the typed token is saved with the
// ids of the configured token's user, and the override notice is printed.
TEST(AuthLogin, ConfiguredTokenAsksThePlatform) {
  Auth p;
  RunResult r =
      p.Run({"auth", "login"}, {{"VEXLO_AUTH_TOKEN", "tok-2"}}, {.stdin_text = "tok-1\n"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            p.Prompt("http", p.fake->FrontendAddress()) + "vexlo auth token successfully saved!\n");
  EXPECT_EQ(r.err, kTokenNotice);
  EXPECT_EQ(p.Credentials(), "auth_token: tok-1\nuser_id: user-2\norganization_id: org-2\n");
  auto calls = p.fake->Requests(fp::kGetUserData);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Metadata("authorization"), "tok-2");
}

// Nothing typed: the empty token is saved and, with none configured, the command stops before
// any call. The page address drops the front-end's "api." and keeps its port; without
// plaintext the scheme is https.
TEST(AuthLogin, NothingTyped) {
  const Auth probe;
  const std::string message =
      "auth_token required for command, but not set" + std::string(kLoginAdvice);
  const Expected want =
      probe.Failure({"auth", "login"}, message, probe.Prompt("https", "example.invalid:8443"));
  const RunCase<> kCases[] = {
      {"an empty line", {"auth", "login"}, want, {.stdin_text = "\n"}},
      {"a line of blanks", {"auth", "login"}, want, {.stdin_text = "   \r\n"}},
      {"no input", {"auth", "login"}, want, {.stdin_text = std::nullopt}},
  };
  ExpectRuns(kCases, [](const RunCase<>& c) {
    Auth p;
    p.sb.WriteHomeFile(".config/vexlo/credentials.yaml",
                       "auth_token: old\nuser_id: user-0\norganization_id: org-0\n", 0600);
    RunResult r = p.Run(
        c.args,
        {{"VEXLO_CORUMBEL_FRONTEND_ADDRESS", "api.example.invalid:8443"}, {"VEXLO_PLAINTEXT", ""}},
        c.options);
    EXPECT_EQ(p.Credentials(), "auth_token: \"\"\nuser_id: user-0\norganization_id: org-0\n");
    EXPECT_TRUE(p.fake->Requests().empty());
    return r;
  });
}

// The platform refuses the token: the token stays saved with the earlier ids.
TEST(AuthLogin, PlatformRefusesTheToken) {
  Auth p;
  p.sb.WriteHomeFile(".config/vexlo/credentials.yaml",
                     "auth_token: old\nuser_id: user-0\norganization_id: org-0\n", 0600);
  RunResult r = p.Run({"auth", "login"}, {}, {.stdin_text = "wrong\n"});
  const std::string message =
      "failed to get user data: rpc error: code = Unauthenticated desc = invalid auth token";
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out,
            p.Prompt("http", p.fake->FrontendAddress()) + "Error running vexlo: " + message + "\n");
  EXPECT_EQ(r.err, p.FailureText({"auth", "login"}, message));
  EXPECT_EQ(p.Credentials(), "auth_token: wrong\nuser_id: user-0\norganization_id: org-0\n");
}

// An id that call metadata cannot carry would break every later call: the login fails on it
// before the ids are saved, and the token stays saved with the earlier ids.
TEST(AuthLogin, RefusesIdsThatCannotBeSent) {
  Auth p;
  const std::string kTooLong(100000, 'u');
  p.fake->Update([&](fp::State& s) {
    s.users["tok-bad-user"] = fp::UserWithIds("u\x01\x1b[31m", "org-1");
    s.users["tok-bad-org"] = fp::UserWithIds("user-1", "org-\xe2\x80\x9d");
    s.users["tok-long-user"] = fp::UserWithIds(kTooLong, "org-1");
    s.users["tok-long-org"] = fp::UserWithIds("user-1", kTooLong);
  });
  const auto failure = [&](const std::string& message) {
    return p.Failure({"auth", "login"}, message, p.Prompt("http", p.fake->FrontendAddress()));
  };
  const auto refused = [&](const std::string& setting) {
    return failure(setting +
                   " holds a character that cannot be sent in call metadata (only printable ASCII "
                   "is allowed)");
  };
  // 7 KiB for the three entries, each counted as its name, its value and 32 bytes: what the
  // token's and the other id's entries leave.
  const auto too_long = [&](const std::string& setting, size_t fits) {
    return failure(setting +
                   " is too long to be sent in call metadata (100000 bytes, where at most " +
                   std::to_string(fits) + " fit)");
  };
  // The extra is the token typed, which names one of the users above.
  const RunCase<std::string> kCases[] = {
      {"a user id with control characters",
       {"auth", "login"},
       refused("user_id"),
       {.stdin_text = "tok-bad-user\n"},
       "tok-bad-user"},
      {"an organisation id beyond ASCII",
       {"auth", "login"},
       refused("organization_id"),
       {.stdin_text = "tok-bad-org\n"},
       "tok-bad-org"},
      {"a user id too long to send",
       {"auth", "login"},
       too_long("user_id", 7168 - (13 + 13 + 32) - (15 + 5 + 32) - (7 + 32)),
       {.stdin_text = "tok-long-user\n"},
       "tok-long-user"},
      {"an organisation id too long to send",
       {"auth", "login"},
       too_long("organization_id", 7168 - (13 + 12 + 32) - (7 + 6 + 32) - (15 + 32)),
       {.stdin_text = "tok-long-org\n"},
       "tok-long-org"},
  };
  ExpectRuns(kCases, [&](const RunCase<std::string>& c) {
    p.sb.WriteHomeFile(".config/vexlo/credentials.yaml",
                       "auth_token: old\nuser_id: user-0\norganization_id: org-0\n", 0600);
    p.fake->ClearRequests();
    RunResult r = p.Run(c.args, {}, c.options);
    EXPECT_EQ(p.Credentials(),
              "auth_token: " + c.extra + "\nuser_id: user-0\norganization_id: org-0\n");
    EXPECT_EQ(p.fake->Requests(fp::kGetUserData).size(), 1u);
    return r;
  });
}

// An id as long as call metadata can carry is saved, and later calls carry it; one saved too
// long (by an earlier version) fails each command before it calls, with what login says.
TEST(AuthLogin, LongIdsUpToWhatCanBeSent) {
  Auth p;
  const std::string kLong(7000, 'u');
  p.fake->Update([&](fp::State& s) { s.users["tok-long"] = fp::UserWithIds(kLong, "org-1"); });
  RunResult r = p.Run({"auth", "login"}, {}, {.stdin_text = "tok-long\n"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(p.Credentials(),
            "auth_token: tok-long\nuser_id: " + kLong + "\norganization_id: org-1\n");
  r = p.Run({"corumbel", "getenvs"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(p.fake->Requests(fp::kGetEnvironments).back().Metadata("user-id"), kLong);

  p.sb.WriteHomeFile(
      ".config/vexlo/credentials.yaml",
      "auth_token: tok-1\nuser_id: " + std::string(100000, 'u') + "\norganization_id: org-1\n",
      0600);
  p.fake->ClearRequests();
  r = p.Run({"corumbel", "getenvs"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, p.FailureText({"corumbel", "getenvs"},
                                 "user_id is too long to be sent in call metadata (100000 bytes, "
                                 "where at most 7027 fit)"));
  EXPECT_TRUE(p.fake->Requests().empty());

  // A token too long is refused before it is saved.
  r = p.Run({"auth", "login"}, {}, {.stdin_text = std::string(100000, 't') + "\n"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, p.FailureText({"auth", "login"},
                                 "auth_token is too long to be sent in call metadata (100000 "
                                 "bytes, where at most 7123 fit)"));
  EXPECT_EQ(p.Credentials(), "auth_token: tok-1\nuser_id: " + std::string(100000, 'u') +
                                 "\norganization_id: org-1\n");
}

TEST(AuthLogin, CredentialsCannotBeSaved) {
  Auth p;
  // The configuration directory's place is taken by a file.
  p.sb.WriteHomeFile(".config/vexlo", "not a directory");
  RunResult r = p.Run({"auth", "login"}, {}, {.stdin_text = "tok-1\n"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Error: failed to save auth token: "), std::string::npos) << r.err;
  EXPECT_TRUE(p.fake->Requests().empty());
}

// What a terminal shows, its line ends as in a text.
std::string Text(std::string shown) {
  for (size_t at; (at = shown.find("\r\n")) != std::string::npos;) shown.replace(at, 2, "\n");
  return shown;
}

constexpr std::string_view kPasteHere =
    "Paste the generated auth token displayed in your browser here:\r\n";

// A token typed at a terminal is not shown: echo is off from the prompt to the end of the line
// typed, a line end is printed for the one not shown, and the terminal's mode is back after.
TEST(AuthLogin, TerminalDoesNotShowTheToken) {
  Auth p;
  TerminalResult r =
      p.RunOnTerminal({"auth", "login"}, {.wait_for = std::string(kPasteHere), .typed = "tok-1\r"});
  EXPECT_EQ(r.exit_code, 0) << r.shown;
  EXPECT_EQ(Text(r.shown), p.Prompt("http", p.fake->FrontendAddress()) +
                               "\nvexlo auth token successfully saved!\n");
  EXPECT_EQ(r.shown.find("tok-1"), std::string::npos);
  EXPECT_EQ(r.lflag_at_wait & ECHO, 0u);
  EXPECT_NE(r.lflag_after & ECHO, 0u);
  EXPECT_EQ(p.Credentials(), "auth_token: tok-1\nuser_id: user-1\norganization_id: org-1\n");
}

// A login ended at the prompt by SIGINT, SIGTERM, SIGHUP or SIGQUIT gives the terminal its
// echo back and ends by that signal.
TEST(AuthLogin, SignalAtTheTerminalPromptRestoresEcho) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig);
    Auth p;
    TerminalResult r =
        p.RunOnTerminal({"auth", "login"}, {.wait_for = std::string(kPasteHere), .signal = sig});
    EXPECT_EQ(r.signal, sig) << r.shown;
    EXPECT_EQ(r.lflag_at_wait & ECHO, 0u);
    EXPECT_NE(r.lflag_after & ECHO, 0u);
  }
}

TEST(AuthLogout, EmptiesTheCredentials) {
  struct Saved {
    bool credentials;     // a credentials file exists
    bool old_token_file;  // the token file of the earlier layout exists
  };
  const Expected want = {0, "Logged out successfully\n", ""};
  const RunCase<Saved> kCases[] = {
      {"both", {"auth", "logout", "ignored"}, want, {}, {true, true}},
      {"credentials only", {"auth", "logout", "ignored"}, want, {}, {true, false}},
      {"nothing saved", {"auth", "logout", "ignored"}, want, {}, {false, false}},
  };
  ExpectRuns(kCases, [](const RunCase<Saved>& c) {
    Sandbox sb;
    if (c.extra.credentials) {
      sb.WriteHomeFile(".config/vexlo/credentials.yaml",
                       "auth_token: tok-1\nuser_id: user-1\norganization_id: org-1\n", 0600);
    }
    if (c.extra.old_token_file) sb.WriteHomeFile(".config/vexlo/auth_token", "tok-0\n", 0600);
    RunResult r = sb.Run(c.args);
    EXPECT_EQ(Sandbox::ReadFile(sb.ConfigDir() + "/credentials.yaml"),
              "auth_token: \"\"\nuser_id: \"\"\norganization_id: \"\"\n");
    EXPECT_EQ(ModeOf(sb.ConfigDir() + "/credentials.yaml"), 0600u);
    struct stat st {};
    EXPECT_NE(::stat((sb.ConfigDir() + "/auth_token").c_str(), &st), 0);
    return r;
  });
}

// New credentials files that interrupted runs left behind, each with a token, go too; files
// of other names stay, and so does the new file of a login under way (its writer holds its
// lock, as this test does).
TEST(AuthLogout, RemovesLeftoversOfInterruptedWrites) {
  Sandbox sb;
  const std::string token = "auth_token: tok-1\nuser_id: user-1\norganization_id: org-1\n";
  for (const char* name : {".credentials.yaml.tmpAb12Cd", ".credentials.yaml.tmp9xYz0Q",
                           ".credentials.yaml.tmpLive00"}) {
    sb.WriteHomeFile(std::string(".config/vexlo/") + name, token, 0600);
  }
  sb.WriteHomeFile(".config/vexlo/.vexlo.yaml.tmpAb12Cd", "environment_id: e\n", 0600);
  const int live = ::open((sb.ConfigDir() + "/.credentials.yaml.tmpLive00").c_str(), O_RDONLY);
  ASSERT_GE(live, 0);
  ASSERT_EQ(::flock(live, LOCK_EX), 0);
  RunResult r = sb.Run({"auth", "logout"});
  ::close(live);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "Logged out successfully\n");
  EXPECT_EQ(r.err, "");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(sb.ConfigDir())) {
    names.push_back(e.path().filename());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".credentials.yaml.tmpLive00", ".vexlo.yaml.tmpAb12Cd",
                                             "credentials.yaml"}));
}

// A credentials file kept elsewhere behind a symbolic link: the link stays, and the file it
// points to (through a relative link, then an absolute one) is emptied in place of the link.
TEST(AuthLogout, EmptiesTheFileBehindALink) {
  Sandbox sb;
  sb.WriteHomeFile("secrets/creds.yaml",
                   "auth_token: tok-1\nuser_id: user-1\norganization_id: org-1\n", 0644);
  std::filesystem::create_directories(sb.ConfigDir());
  ASSERT_EQ(
      ::symlink((sb.home() + "/secrets/creds.yaml").c_str(), (sb.home() + "/secrets/link").c_str()),
      0);
  ASSERT_EQ(::symlink("../../secrets/link", (sb.ConfigDir() + "/credentials.yaml").c_str()), 0);

  RunResult r = sb.Run({"auth", "logout"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "Logged out successfully\n");
  EXPECT_EQ(r.err, "");
  char target[256] = {};
  ASSERT_GT(::readlink((sb.ConfigDir() + "/credentials.yaml").c_str(), target, sizeof target - 1),
            0);
  EXPECT_STREQ(target, "../../secrets/link");
  const std::string emptied = "auth_token: \"\"\nuser_id: \"\"\norganization_id: \"\"\n";
  EXPECT_EQ(Sandbox::ReadFile(sb.home() + "/secrets/creds.yaml"), emptied);
  EXPECT_EQ(ModeOf(sb.home() + "/secrets/creds.yaml"), 0600u);
  struct stat st {};
  ASSERT_EQ(::lstat((sb.home() + "/secrets/link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  // Later runs read the emptied file through the link: no token is left.
  RunResult c = sb.Run({"config"});
  EXPECT_NE(c.out.find("auth_token: \"\"\n"), std::string::npos) << c.out;
}

// A token left on disk fails the command with its error and the usage: credentials that
// cannot be emptied, or a token file of the earlier layout that cannot be removed. What can be
// cleared is cleared all the same.
TEST(AuthLogout, TokenLeftOnDiskFails) {
  {
    SCOPED_TRACE("credentials cannot be written");
    Sandbox sb;
    sb.WriteHomeFile(".config/vexlo", "not a directory");
    const std::string message = "create directory \"" + sb.ConfigDir() + "\": mkdir " +
                                sb.ConfigDir() + ": not a directory";
    RunResult r = sb.Run({"auth", "logout"});
    const std::string usage = sb.Run({"auth", "logout", "--help"}).out;
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "Error running vexlo: " + message + "\n");
    // After the warning of loading the settings.
    EXPECT_EQ(r.err, "WARN: Could not read credentials file: open " + sb.ConfigDir() +
                         "/credentials.yaml: not a directory\n"
                         "Error: " +
                         message + "\n" + usage.substr(usage.find("\n\n") + 2) + "\n");
  }
  {
    SCOPED_TRACE("the earlier token file cannot be removed");
    Sandbox sb;
    sb.WriteHomeFile(".config/vexlo/credentials.yaml",
                     "auth_token: tok-1\nuser_id: user-1\norganization_id: org-1\n", 0600);
    sb.WriteHomeFile(".config/vexlo/auth_token/kept", "tok-0\n", 0600);
    const std::string message = "remove " + sb.ConfigDir() + "/auth_token: is a directory";
    RunResult r = sb.Run({"auth", "logout"});
    const std::string usage = sb.Run({"auth", "logout", "--help"}).out;
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "Error running vexlo: " + message + "\n");
    EXPECT_EQ(r.err, "Error: " + message + "\n" + usage.substr(usage.find("\n\n") + 2) + "\n");
    EXPECT_EQ(Sandbox::ReadFile(sb.ConfigDir() + "/credentials.yaml"),
              "auth_token: \"\"\nuser_id: \"\"\norganization_id: \"\"\n");
  }
}

// The maintenance token comes from the web-application address: the front-end address without
// "api.", or the front-end address itself when it has no "api.".
TEST(AuthMaintenance, PrintsTheToken) {
  Auth p;
  const std::string kAddresses[] = {p.fake->FrontendAddressForWebApp(), p.fake->WebAppAddress()};
  for (const std::string& address : kAddresses) {
    SCOPED_TRACE(address);
    p.fake->ClearRequests();
    RunResult r =
        p.Run({"auth", "maintenance", "ignored"}, {{"VEXLO_CORUMBEL_FRONTEND_ADDRESS", address},
                                                   {"VEXLO_AUTH_TOKEN", "tok-1"},
                                                   {"VEXLO_ENVIRONMENT_ID", "env-1"}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "mt-1\n");
    EXPECT_EQ(r.err, "");
    auto calls = p.fake->Requests(fp::kGenerateMaintenanceToken);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].listener, fp::kWebApp);
    EXPECT_EQ(calls[0].Metadata("authorization"), "tok-1");
    fe::GenerateMaintenanceTokenRequest want;
    want.mutable_environment_id()->set_id("env-1");
    EXPECT_EQ(calls[0].message->SerializeAsString(), want.SerializeAsString());
  }
}

TEST(AuthMaintenance, Failures) {
  const Auth probe;
  auto failure = [&](const std::string& message) {
    return probe.Failure({"auth", "maintenance"}, message);
  };
  const RunCase<> kCases[] = {
      {"no environment",
       {"auth", "maintenance"},
       failure("environment_id required for command, but not set"),
       {.env = {{"VEXLO_AUTH_TOKEN", "tok-1"}}}},
      {"no token",
       {"auth", "maintenance"},
       failure("auth_token required for command, but not set" + std::string(kLoginAdvice)),
       {.env = {{"VEXLO_ENVIRONMENT_ID", "env-1"}}}},
      {"unknown environment",
       {"auth", "maintenance"},
       failure("rpc error: code = NotFound desc = environment \"env-x\" not found"),
       {.env = {{"VEXLO_AUTH_TOKEN", "tok-1"}, {"VEXLO_ENVIRONMENT_ID", "env-x"}}}},
  };
  ExpectRuns(kCases, [](const RunCase<>& c) {
    Auth p;
    return p.Run(c.args, {{"VEXLO_CORUMBEL_FRONTEND_ADDRESS", p.fake->WebAppAddress()}}, c.options);
  });
}

TEST(Auth, GroupHelp) {
  Sandbox sb;
  RunResult r = sb.Run({"auth", "--help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.substr(0, r.out.find("\n\n")), "Tools to manage vexlo auth");
  EXPECT_NE(r.out.find("  login       Authenticate the vexlo CLI, by going through the login "
                       "steps\n  logout      Remove the stored auth token\n  maintenance "
                       "Generate a mainenance token for the provided environment\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace vexlo::tests::e2e
