// The fixture of the tests that build Settings: a fresh home directory (with a TMPDIR of its
// own under it), no VEXLO_ variables, and a Settings built on demand with its global flags
// parsed from given words, its warnings captured.
//
//   class ConnTest : public tests::SettingsFixture {};
//   TEST_F(ConnTest, ...) {
//     WriteFile(ConfigDir() / "credentials.yaml", "auth_token: tok\n");
//     Settings& s = Build({"--plaintext"});
//     EXPECT_EQ(Err(), "");
//   }
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/io/streams.h"
#include "cli/framework/flags.h"
#include "cli/internal/settings.h"
#include "tests/util.h"

namespace vexlo::tests {

// Every variable that sets a configuration key.
inline constexpr const char* kSettingsVariables[] = {"VEXLO_CONFIG_FILE",
                                                     "VEXLO_CORUMBEL_FRONTEND_ADDRESS",
                                                     "VEXLO_GRPC_INTAKE_SERVER_ADDRESS",
                                                     "VEXLO_INTAKE_SERVER_ADDRESS",
                                                     "VEXLO_INSECURE",
                                                     "VEXLO_PLAINTEXT",
                                                     "VEXLO_AUTH_TOKEN",
                                                     "VEXLO_ORGANIZATION_ID",
                                                     "VEXLO_ENVIRONMENT_ID",
                                                     "VEXLO_INTERNAL_ENV_ID",
                                                     "VEXLO_PARALLEL",
                                                     "VEXLO_ASSET_ID"};

class SettingsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kSettingsVariables) ::unsetenv(v);
    home_ = std::filesystem::path(::testing::TempDir()) /
            ("settings_home_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_);
    tmp_ = home_ / "tmp";
    std::filesystem::create_directories(tmp_);
    tmpdir_.emplace("TMPDIR", tmp_.string());
  }
  void TearDown() override {
    for (const char* v : kSettingsVariables) ::unsetenv(v);
    tmpdir_.reset();
    std::filesystem::remove_all(home_);
  }

  std::filesystem::path ConfigDir() const { return home_ / ".config" / "vexlo"; }

  void WriteFile(const std::filesystem::path& p, const std::string& content) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << content;
  }

  // Builds the settings, binds the flags and parses `words` as the command line's flags.
  cli::Settings& Build(const std::vector<std::string>& words = {}) {
    cap_ = std::make_unique<base::io::CapturedStreams>();
    flags_ = std::make_unique<cli::framework::FlagSet>();
    settings_ = cli::Settings::NewSettingsFromPath(cap_->streams(), home_.string());
    settings_->AddFlags(*flags_);
    cli::framework::FlagView view;
    view.Add(flags_.get());
    auto rest = cli::framework::ParseFlags(view, words);
    EXPECT_TRUE(rest) << rest.error().message();
    return *settings_;
  }
  // What the settings printed on standard error.
  std::string Err() { return cap_->err(); }

  static inline int counter_ = 0;
  std::filesystem::path home_, tmp_;
  std::optional<ScopedEnv> tmpdir_;  // TMPDIR is tmp_ while a test runs
  std::unique_ptr<base::io::CapturedStreams> cap_;
  std::unique_ptr<cli::framework::FlagSet> flags_;
  std::unique_ptr<cli::Settings> settings_;
};

}  // namespace vexlo::tests
