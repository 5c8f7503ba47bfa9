// `vexlo onboard`: a new asset for this machine and the configuration file that records it.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/fake_platform/fake_platform.h"
#include "tolvane/api/v202112/assets.pb.h"

namespace vexlo::tests::e2e {
namespace {

namespace fp = ::vexlo::tests::fake_platform;
namespace pub = ::dravenlok::tolvane::api::v202112;

constexpr std::string_view kSeed = R"(
users:
  - {token: tok-1, id: {id: user-1}, organizationId: {id: org-1}}
environments:
  - {id: {id: env-1}, name: prod}
)";

constexpr std::string_view kLoginAdvice = " - Run \"vexlo auth login\" to fix";

int Processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set);
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The fake platform and a sandbox whose vexlo talks to it in plain text in environment env-1,
// with the token tok-1 saved by an earlier login.
struct Onboard : Fixture {
  explicit Onboard(fp::Options platform = {}) : Fixture({.seeds = {kSeed}, .platform = platform}) {
    env.erase("VEXLO_AUTH_TOKEN");
    WriteCredentials("auth_token: tok-1\nuser_id: user-1\norganization_id: org-1\n");
  }

  std::string ConfigFile() const { return sb.ConfigDir() + "/vexlo.yaml"; }
};

TEST(Onboard, CreatesTheAssetAndWritesTheConfig) {
  Onboard p;
  // An earlier file is replaced whole, and its wider mode with it.
  p.sb.WriteHomeFile(".config/vexlo/vexlo.yaml", "environment_id: env-1\nextra_key: gone\n", 0644);
  RunResult r = p.Run({"onboard", "laptop"}, {{"VEXLO_ENVIRONMENT_ID", ""}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Created asset: \"assets/asset-1\"\nAsset ID: \"upload-token-2\"\n");
  EXPECT_EQ(r.err, "");

  auto calls = p.fake->Requests(fp::kCreateAsset);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Metadata("authorization"), "tok-1");
  pub::CreateAssetRequest want;
  want.mutable_asset()->mutable_environment_id()->set_id("env-1");
  want.mutable_asset()->set_label("laptop");
  EXPECT_EQ(calls[0].message->SerializeAsString(), want.SerializeAsString());

  // The effective values of the run, the token unmasked; the environment gives texts.
  EXPECT_EQ(Sandbox::ReadFile(p.ConfigFile()),
            "asset_id: upload-token-2\n"
            "auth_token: tok-1\n"
            "config_file: \"\"\n"
            "corumbel_frontend_address: " +
                p.fake->FrontendAddress() +
                "\n"
                "environment_id: env-1\n"
                "grpc_intake_server_address: intake.dravenlok.com:443\n"
                "insecure: false\n"
                "intake_server_address: https://upload.dravenlok.com:443\n"
                "organization_id: org-1\n"
                "parallel: " +
                std::to_string(Processors()) +
                "\n"
                "plaintext: \"true\"\n");
  EXPECT_EQ(ModeOf(p.ConfigFile()), 0600u);
  EXPECT_EQ(ModeOf(p.sb.ConfigDir()) & 0700, 0700u);

  // Later runs read it: config shows the new asset id.
  RunResult c = p.sb.Run({"config"});
  EXPECT_EQ(c.exit_code, 0);
  EXPECT_NE(c.out.find("asset_id: upload-token-2\n"), std::string::npos) << c.out;
  EXPECT_NE(c.out.find("auth_token: REDACTED\n"), std::string::npos) << c.out;
}

// A configuration file kept elsewhere behind a symbolic link: the link stays and the file it
// points to is replaced, owner-only.
TEST(Onboard, WritesTheFileBehindALink) {
  Onboard p;
  p.sb.WriteHomeFile("dotfiles/vexlo.yaml", "environment_id: env-1\n", 0644);
  ASSERT_EQ(::symlink((p.sb.home() + "/dotfiles/vexlo.yaml").c_str(), p.ConfigFile().c_str()), 0);
  RunResult r = p.Run({"onboard", "laptop"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Created asset: \"assets/asset-1\"\nAsset ID: \"upload-token-2\"\n");
  EXPECT_EQ(r.err, "");
  struct stat st {};
  ASSERT_EQ(::lstat(p.ConfigFile().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  const std::string written = Sandbox::ReadFile(p.sb.home() + "/dotfiles/vexlo.yaml");
  EXPECT_TRUE(written.starts_with("asset_id: upload-token-2\nauth_token: tok-1\n")) << written;
  EXPECT_EQ(ModeOf(p.sb.home() + "/dotfiles/vexlo.yaml"), 0600u);
}

// A JSON configuration file comes first in the search: vexlo.yaml is written all the same,
// and later runs keep reading the JSON file.
TEST(Onboard, JSONConfigKeepsPrecedence) {
  Onboard p;
  p.sb.WriteHomeFile(".config/vexlo/vexlo.json", "{\"environment_id\": \"env-1\"}");
  RunResult r = p.Run({"onboard", "laptop"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(Sandbox::ReadFile(p.ConfigFile()).find("asset_id: upload-token-2\n"),
            std::string::npos);
  RunResult c = p.sb.Run({"config"});
  EXPECT_EQ(c.out.find("asset_id"), std::string::npos) << c.out;
  EXPECT_NE(c.out.find("environment_id: env-1\n"), std::string::npos) << c.out;
}

// The written file's values count as configured from then on: a later login saves its new
// token, but the call, and every later command, uses the token of vexlo.yaml with a notice.
TEST(Onboard, LaterLoginKeepsTheConfiguredToken) {
  Onboard p;
  p.fake->Update([](fp::State& s) { s.users["tok-2"] = fp::UserWithIds("user-2", "org-2"); });
  ASSERT_EQ(p.Run({"onboard", "laptop"}).exit_code, 0);
  RunOptions o;
  o.stdin_text = "tok-2\n";
  RunResult r = p.sb.Run({"auth", "login"}, o);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err,
            "WARN: An auth token was programmatically set, likely with \"vexlo auth login\", but "
            "is not being used in favor of the configured one (config file, VEXLO_AUTH_TOKEN env "
            "var, or --auth_token flag).\nTo fix this, either remove the auth_token from your "
            "config file or unset VEXLO_AUTH_TOKEN. Alternatively, you can run \"vexlo auth "
            "logout\" to get rid of this warning.\n");
  auto calls = p.fake->Requests(fp::kGetUserData);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Metadata("authorization"), "tok-1");
  EXPECT_EQ(Sandbox::ReadFile(p.sb.ConfigDir() + "/credentials.yaml"),
            "auth_token: tok-2\nuser_id: user-1\norganization_id: org-1\n");
}

TEST(Onboard, Failures) {
  struct Setting {
    bool no_credentials;
    bool asked;  // whether the platform was asked
  };
  const Onboard probe;
  auto failure = [&](const std::string& message) { return probe.Failure({"onboard"}, message); };
  const RunCase<Setting> kCases[] = {
      {"no argument", {"onboard"}, failure("accepts 1 arg(s), received 0"), {}, {false, false}},
      {"two arguments",
       {"onboard", "a", "b"},
       failure("accepts 1 arg(s), received 2"),
       {},
       {false, false}},
      {"no environment",
       {"onboard", "laptop"},
       failure("environment_id required for command, but not set"),
       {.env = {{"VEXLO_ENVIRONMENT_ID", ""}}},
       {false, false}},
      {"no token",
       {"onboard", "laptop"},
       failure("auth_token required for command, but not set" + std::string(kLoginAdvice)),
       {},
       {true, false}},
      {"empty name", {"onboard", ""}, failure("asset must be set"), {}, {false, false}},
      {"unknown environment",
       {"onboard", "laptop"},
       failure("client.CreateAsset(asset { label: \"laptop\" environment_id { id: \"env-x\" } }) "
               "error: rpc error: code = NotFound desc = environment \"env-x\" not found"),
       {.env = {{"VEXLO_ENVIRONMENT_ID", "env-x"}}},
       {false, true}},
  };
  ExpectRuns(kCases, [](const RunCase<Setting>& c) {
    Onboard p;
    if (c.extra.no_credentials) ::unlink((p.sb.ConfigDir() + "/credentials.yaml").c_str());
    RunResult r = p.Run(c.args, {}, c.options);
    EXPECT_EQ(p.fake->Requests().size(), c.extra.asked ? 1u : 0u);
    EXPECT_EQ(ModeOf(p.ConfigFile()), 0u) << "no configuration file is written";
    return r;
  });
}

// An answer without the asset id leaves nothing to record: the command fails, naming the asset
// that was made, prints no asset lines and writes no configuration file.
TEST(Onboard, AnswerWithoutAssetID) {
  Onboard p(fp::Options{.asset_answer_without_id = true});
  RunResult r = p.Run({"onboard", "laptop"});
  const std::string message =
      "asset \"assets/asset-1\" was created, but the answer holds no asset id; no "
      "configuration file was written";
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "Error running vexlo: " + message + "\n");
  EXPECT_EQ(r.err, p.FailureText({"onboard"}, message));
  EXPECT_EQ(p.fake->Requests(fp::kCreateAsset).size(), 1u);
  EXPECT_EQ(ModeOf(p.ConfigFile()), 0u) << "no configuration file is written";
}

// The asset exists once the platform made it; a configuration directory that cannot be made
// fails the command after the asset lines, and leaves no file behind.
TEST(Onboard, ConfigDirectoryCannotBeMade) {
  Onboard p;
  // A home whose .config is a file.
  const std::string home = p.sb.root() + "/other-home";
  ::mkdir(home.c_str(), 0755);
  p.sb.WriteHomeFile("../other-home/.config", "not a directory");
  RunResult r = p.Run({"onboard", "laptop"}, {{"VEXLO_AUTH_TOKEN", "tok-1"}, {"HOME", home}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out.substr(0, r.out.find("Error running")),
            "Created asset: \"assets/asset-1\"\nAsset ID: \"upload-token-2\"\n");
  EXPECT_NE(r.err.find("Error: making config dir: "), std::string::npos) << r.err;
  EXPECT_EQ(p.fake->Snapshot().assets.size(), 1u);
}

}  // namespace
}  // namespace vexlo::tests::e2e
