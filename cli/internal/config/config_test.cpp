/*
 * Runs the `config` command from its command line to its printed text, over a home directory made
 * for each test. The fixture clears the environment and redirects temporary files, a test writes
 * the configuration files it needs, and Run then builds settings and commands afresh, so that
 * several runs in one test share only the files on disk.
 */
#include "cli/internal/config/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "tests/util.h"

namespace vexlo::cli::config {
namespace {

namespace fs = std::filesystem;

struct RunResult {
  bool ok;
  std::string out, err;
};

class ConfigCmdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Variables set in the shell that starts the tests would otherwise show up in the printed
    // configuration.
    for (const char* v : {"VEXLO_AUTH_TOKEN", "VEXLO_ORGANIZATION_ID", "VEXLO_PARALLEL",
                          "VEXLO_CONFIG_FILE", "VEXLO_ASSET_ID"}) {
      ::unsetenv(v);
    }
    // The process id keeps test processes that run at the same time out of each other's directory.
    home_ = fs::path(::testing::TempDir()) / ("config_cmd_" + std::to_string(::getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_ / "tmp");
    // Temporary files land in a directory of the test's own, where TypeErrors can check that none
    // stays behind.
    tmpdir_.emplace("TMPDIR", (home_ / "tmp").string());
  }
  void TearDown() override {
    // The override ends before the directory it names is deleted.
    tmpdir_.reset();
    fs::remove_all(home_);
  }

  RunResult Run(const std::vector<std::string>& words) {
    base::io::CapturedStreams cap;
    auto settings = Settings::NewSettingsFromPath(cap.streams(), home_.string());
    auto root = std::make_unique<framework::Command>("vexlo", "root");
    root->run = framework::PrintUsageAction;
    root->AddCommand(NewCmd(PlatformOf(*settings)));
    // Persistent flags of the root also hold for its subcommands, which lets `config` accept -p
    // and --plaintext.
    settings->AddFlags(root->PersistentFlags());
    auto st = framework::Execute(*root, words, cap.streams());
    return {static_cast<bool>(st), cap.out(), cap.err()};
  }

  fs::path home_;
  std::optional<tests::ScopedEnv> tmpdir_;
};

TEST_F(ConfigCmdTest, PrintsTheEffectiveConfiguration) {
  fs::create_directories(home_ / ".config" / "vexlo");
  std::ofstream(home_ / ".config" / "vexlo" / "vexlo.json")
      << R"({"environment_id": "env-1", "asset_id": "a-1", "internal_env_id": 5})";
  std::ofstream(home_ / ".config" / "vexlo" / "credentials.yaml")
      << "auth_token: saved\nuser_id: u\norganization_id: org\n";
  // The extra word must not fail the command. The expected text has -p 3 as "parallel: 3" and
  // leaves out internal_env_id and user_id, though the files set both.
  RunResult r = Run({"config", "ignored", "-p", "3", "--plaintext"});
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.out,
            "asset_id: a-1\nauth_token: REDACTED\nconfig_file: \"\"\n"
            "corumbel_frontend_address: api.dravenlok.com:443\nenvironment_id: env-1\n"
            "grpc_intake_server_address: intake.dravenlok.com:443\ninsecure: false\n"
            "intake_server_address: https://upload.dravenlok.com:443\norganization_id: org\n"
            "parallel: 3\nplaintext: true\n");
  EXPECT_EQ(r.err, "");

  r = Run({"config", "--type=dotenv"});
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_TRUE(r.out.starts_with("ASSET_ID=a-1\nAUTH_TOKEN=REDACTED\nCONFIG_FILE=\n")) << r.out;
}

TEST_F(ConfigCmdTest, TypeErrors) {
  const std::string tmp = (home_ / "tmp").string();
  struct Case {
    std::string type, cause;
  };
  // An empty --type is an error of its own and does not fall back to the default "yaml".
  const Case kCases[] = {
      {"", "config type could not be determined for " + tmp + "/vexlo-config"},
      {"xml", "Unsupported Config Type \"xml\""},
  };
  for (const auto& c : kCases) {
    RunResult r = Run({"config", "--type", c.type});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Error: write config to \"" + tmp + "/vexlo-config")) << r.err;
    EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\nUsage:\n  vexlo config [flags]\n\nFlags:\n  -h, --help          help "
                         "for config\n      --type string   configuration type to print"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(fs::is_empty(home_ / "tmp"));
  }
}

}  // namespace
}  // namespace vexlo::cli::config
