// Where the settings come from, seen through `config`: flag over VEXLO_ variable over the
// configuration file over the default, and the warnings printed while loading them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/e2e/harness.h"

namespace vexlo::tests::e2e {
namespace {

// The line `config` prints for a key, without its line end; empty when there is none.
std::string Line(const std::string& yaml, const std::string& key) {
  const std::string prefix = key + ": ";
  size_t at = yaml.starts_with(prefix) ? 0 : yaml.find("\n" + prefix);
  if (at == std::string::npos) return "";
  if (at != 0) ++at;
  return yaml.substr(at, yaml.find('\n', at) - at);
}

TEST(Settings, Precedence) {
  struct Case {
    std::vector<std::string> flags;
    std::map<std::string, std::string> env;
    std::string file;  // vexlo.yaml; empty: none
    std::string want;  // the environment_id line
  };
  const Case kCases[] = {
      {{}, {}, "", "environment_id: \"\""},
      {{}, {}, "environment_id: from-file\n", "environment_id: from-file"},
      {{},
       {{"VEXLO_ENVIRONMENT_ID", "from-env"}},
       "environment_id: from-file\n",
       "environment_id: from-env"},
      {{},
       {{"VEXLO_ENVIRONMENT_ID", ""}},
       "environment_id: from-file\n",
       "environment_id: from-file"},
      {{"--environment_id", "from-flag"},
       {{"VEXLO_ENVIRONMENT_ID", "from-env"}},
       "environment_id: from-file\n",
       "environment_id: from-flag"},
      {{"--environment_id="},
       {{"VEXLO_ENVIRONMENT_ID", "from-env"}},
       "environment_id: from-file\n",
       "environment_id: \"\""},
      // Types follow the source: the environment gives texts, a flag its own type.
      {{}, {{"VEXLO_ENVIRONMENT_ID", "42"}}, "", "environment_id: \"42\""},
  };
  for (const auto& c : kCases) {
    Sandbox sb;
    if (!c.file.empty()) sb.WriteHomeFile(".config/vexlo/vexlo.yaml", c.file);
    std::vector<std::string> args = {"config"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = sb.Run(args, {.env = c.env});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(Line(r.out, "environment_id"), c.want) << c.file;
    EXPECT_EQ(r.err, "");
  }
}

TEST(Settings, ParallelKeepsTheTypeOfItsSource) {
  struct Case {
    std::vector<std::string> flags;
    std::map<std::string, std::string> env;
    std::string want;
  };
  const Case kCases[] = {
      {{}, {{"VEXLO_PARALLEL", "4"}}, "parallel: \"4\""},
      {{"-p", "4"}, {{"VEXLO_PARALLEL", "6"}}, "parallel: 4"},
      {{"-p3"}, {}, "parallel: 3"},
      {{}, {{"VEXLO_PARALLEL", "abc"}}, "parallel: abc"},
  };
  for (const auto& c : kCases) {
    Sandbox sb;
    std::vector<std::string> args = {"config"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = sb.Run(args, {.env = c.env});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(Line(r.out, "parallel"), c.want);
  }
}

TEST(Settings, SavedCredentialsFillInUnlessConfigured) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string want;
  };
  const Case kCases[] = {
      {{}, "organization_id: saved-org"},
      {{{"VEXLO_ORGANIZATION_ID", ""}}, "organization_id: saved-org"},
      {{{"VEXLO_ORGANIZATION_ID", "env-org"}}, "organization_id: env-org"},
  };
  for (const auto& c : kCases) {
    Sandbox sb;
    sb.WriteHomeFile(".config/vexlo/credentials.yaml",
                     "auth_token: saved-token\nuser_id: u1\norganization_id: saved-org\n", 0600);
    RunResult r = sb.Run({"config"}, {.env = c.env});
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_EQ(Line(r.out, "organization_id"), c.want);
    EXPECT_EQ(Line(r.out, "auth_token"), "auth_token: REDACTED");
    EXPECT_EQ(r.out.find("u1"), std::string::npos) << "the user id is never shown";
    EXPECT_EQ(r.err, "");
  }
}

// The first file in search order is read; VEXLO_CONFIG_FILE names another, and --config_file,
// in either form and anywhere on the line, names one ahead of both. A `config_file` key inside
// a file is shown but chooses nothing.
TEST(Settings, ConfigurationFileChoice) {
  Sandbox sb;
  const std::string toml = sb.home() + "/elsewhere.toml";
  const std::string yaml = sb.ConfigDir() + "/vexlo.yaml";
  const std::string missing = sb.home() + "/missing.yaml";
  sb.WriteHomeFile(".config/vexlo/vexlo.yaml", "environment_id: from-yaml\n");
  sb.WriteHomeFile(".config/vexlo/vexlo.json",
                   R"({"Environment_ID": "from-json", "config_file": ")" + toml + R"("})");
  sb.WriteHomeFile("elsewhere.toml", "environment_id = \"from-toml\"\n");
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string environment_id, config_file, err;
  };
  const Case kCases[] = {
      {{"config"}, {}, "from-json", toml, ""},
      {{"config"}, {{"VEXLO_CONFIG_FILE", toml}}, "from-toml", toml, ""},
      {{"config", "--config_file", toml}, {}, "from-toml", toml, ""},
      {{"--config_file=" + toml, "config"}, {}, "from-toml", toml, ""},
      {{"--type", "yaml", "config", "--config_file=" + yaml},
       {{"VEXLO_CONFIG_FILE", toml}},
       "from-yaml",
       yaml,
       ""},
      {{"config", "--config_file", missing},
       {{"VEXLO_CONFIG_FILE", toml}},
       "\"\"",
       missing,
       "WARN: Could not read config file. Error: open " + missing +
           ": no such file or directory\n"},
  };
  for (const Case& c : kCases) {
    const std::string what = ::testing::PrintToString(c.args);
    RunResult r = sb.Run(c.args, {.env = c.env});
    EXPECT_EQ(r.exit_code, 0) << what << r.err;
    EXPECT_EQ(Line(r.out, "environment_id"), "environment_id: " + c.environment_id) << what;
    EXPECT_EQ(Line(r.out, "config_file"), "config_file: " + c.config_file) << what;
    EXPECT_EQ(r.err, c.err) << what;
  }
}

// Loading warnings come first, before usage or help, and do not stop the command.
TEST(Settings, WarningsComeFirst) {
  Sandbox sb;
  ::mkdir((sb.home() + "/.config").c_str(), 0755);
  ::mkdir((sb.ConfigDir()).c_str(), 0755);
  ::mkdir((sb.ConfigDir() + "/credentials.yaml").c_str(), 0755);
  const std::string missing = sb.home() + "/missing.yaml";
  const std::string warnings = "WARN: Could not read credentials file: read " + sb.ConfigDir() +
                               "/credentials.yaml: is a directory\n"
                               "WARN: Could not read config file. Error: open " +
                               missing + ": no such file or directory\n";
  const RunOptions opts = {.env = {{"VEXLO_CONFIG_FILE", missing}}};

  RunResult bare = sb.Run({}, opts);
  EXPECT_EQ(bare.exit_code, 0);
  EXPECT_TRUE(bare.err.starts_with(warnings + "Usage:\n  vexlo [flags]\n")) << bare.err;

  RunResult help = sb.Run({"--help"}, opts);
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.err, warnings);
  EXPECT_TRUE(help.out.starts_with("The swiss army knife of Dravenlok\n\nUsage:\n")) << help.out;

  RunResult failed = sb.Run({"nope"}, opts);
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_TRUE(failed.err.starts_with(warnings + "Error: unknown command \"nope\"")) << failed.err;

  // A configuration file that does not parse, and one that is a FIFO: warnings, no hang.
  Sandbox other;
  other.WriteHomeFile(".config/vexlo/vexlo.json", "{\"a\":");
  RunResult bad = other.Run({"config"});
  EXPECT_EQ(bad.exit_code, 0);
  EXPECT_TRUE(
      bad.err.starts_with("WARN: Could not read config file. Error: While parsing config: "))
      << bad.err;
  Sandbox fifo;
  ::mkdir((fifo.home() + "/.config").c_str(), 0755);
  ::mkdir(fifo.ConfigDir().c_str(), 0755);
  ::mkfifo((fifo.ConfigDir() + "/vexlo.yaml").c_str(), 0600);
  RunResult pipe = fifo.Run({"config"}, {.timeout = std::chrono::seconds(20)});
  EXPECT_EQ(pipe.exit_code, 0);
  EXPECT_EQ(pipe.err, "WARN: Could not read config file. Error: read " + fifo.ConfigDir() +
                          "/vexlo.yaml: not a regular file\n");
}

// A configuration file nested far too deeply is refused with the warning a malformed file
// gets, and every command still runs (version here); it used to end the process.
TEST(Settings, DeeplyNestedConfigurationFile) {
  auto repeat = [](std::string_view t, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += t;
    return out;
  };
  const RunResult version = Sandbox().Run({"version"});
  ASSERT_EQ(version.exit_code, 0);
  auto refused = [&](const std::string& reason) -> Expected {
    return {0, version.out,
            "WARN: Could not read config file. Error: While parsing config: " + reason + "\n"};
  };
  const std::string json_reason = "json: the document nests deeper than 512 levels";
  // The configuration file's name and content.
  struct File {
    std::string name, content;
  };
  const RunCase<File> kCases[] = {
      {"json objects",
       {"version"},
       refused(json_reason),
       {},
       {"vexlo.json", repeat("{\"a\":", 20000) + "1" + repeat("}", 20000)}},
      {"json array in an object",
       {"version"},
       refused(json_reason),
       {},
       {"vexlo.json", "{\"a\":" + repeat("[", 20000) + repeat("]", 20000) + "}"}},
      {"hcl blocks",
       {"version"},
       refused("At 1:1539: blocks nest deeper than 512 levels"),
       {},
       {"vexlo.hcl", repeat("a {", 40000) + repeat("}", 40000)}},
  };
  ExpectRuns(kCases, [](const RunCase<File>& c) {
    Sandbox sb;
    sb.WriteHomeFile(".config/vexlo/" + c.extra.name, c.extra.content);
    return sb.Run(c.args);
  });
}

// The TOML reader's errors, nesting too deep among them, give the same warning, and the command
// runs; they used to end the process (an error crossed from the shared library).
TEST(Settings, MalformedTOMLFile) {
  const RunResult version = Sandbox().Run({"version"});
  ASSERT_EQ(version.exit_code, 0);
  // The file's content; the case is named by its first bytes.
  auto toml = [&](const std::string& content, const std::string& where) -> RunCase<std::string> {
    return {content.substr(0, 8),
            {"version"},
            {0, version.out,
             "WARN: Could not read config file. Error: While parsing config: toml: line 1 column " +
                 where + "\n"},
            {},
            content};
  };
  const RunCase<std::string> kCases[] = {
      toml("a = [1", "7: Error while parsing array: encountered end-of-file"),
      toml("a = [}", "6: Error while parsing value: could not determine value type"),
      toml("ab\u00e9 = 1", "3: Error while parsing key-value pair: expected '=', saw '\u00e9'"),
      toml("a = " + std::string(300, '[') + std::string(300, ']'),
           "261: Error while parsing value: exceeded maximum nested value depth of 256 "
           "(TOML_MAX_NESTED_VALUES)"),
  };
  ExpectRuns(kCases, [](const RunCase<std::string>& c) {
    Sandbox sb;
    sb.WriteHomeFile(".config/vexlo/vexlo.toml", c.extra);
    return sb.Run(c.args);
  });
}

// A configured token that differs from the saved one is used, with a notice each time a
// command builds its call context; the same token as the saved one gives none.
TEST(Settings, OverrideNotice) {
  const std::string notice =
      "WARN: An auth token was programmatically set, likely with \"vexlo auth login\", but is "
      "not being used in favor of the configured one (config file, VEXLO_AUTH_TOKEN env var, or "
      "--auth_token flag).\nTo fix this, either remove the auth_token from your config file or "
      "unset VEXLO_AUTH_TOKEN. Alternatively, you can run \"vexlo auth logout\" to get rid of "
      "this warning.\n";
  Sandbox sb;
  sb.WriteHomeFile(".config/vexlo/credentials.yaml", "auth_token: saved\n", 0600);
  // Nothing listens on port 1: the call fails after the context is built.
  const std::vector<std::string> args = {"query", "assets", "--environment_id=e", "--plaintext",
                                         "--corumbel_frontend_address=127.0.0.1:1"};
  struct Case {
    std::map<std::string, std::string> env;
    bool notice;
  };
  const Case kCases[] = {
      {{{"VEXLO_AUTH_TOKEN", "other"}}, true},
      {{{"VEXLO_AUTH_TOKEN", "saved"}}, false},
      {{{"VEXLO_AUTH_TOKEN", ""}}, false},
  };
  for (const auto& c : kCases) {
    RunResult r = sb.Run(args, {.env = c.env});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err.starts_with(notice), c.notice) << r.err;
    EXPECT_NE(r.err.find("Error: rpc error: code = Unavailable"), std::string::npos) << r.err;
  }
}

TEST(Settings, UnparsableCredentialsKeepWhatDecoded) {
  Sandbox sb;
  sb.WriteHomeFile(".config/vexlo/credentials.yaml",
                   "auth_token: [not, text]\norganization_id: kept-org\n", 0600);
  RunResult r = sb.Run({"config"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err,
            "WARN: Could not parse credentials file: yaml: unmarshal errors:\n  line 1: cannot "
            "unmarshal !!seq into string\n");
  EXPECT_EQ(Line(r.out, "organization_id"), "organization_id: kept-org");
  EXPECT_EQ(Line(r.out, "auth_token"), "auth_token: \"\"");
}

// The configuration and the credentials are read up to 1 MiB: a file of that size is read, a
// larger one gets the warning of a malformed file and is not read, and logout still empties
// the credentials.
TEST(Settings, FilesLargerThanOneMiBAreNotRead) {
  // Valid YAML of exactly `size` bytes: the key, then a comment that fills it up.
  auto padded = [](const std::string& line, size_t size) {
    return line + "#" + std::string(size - line.size() - 2, 'x') + "\n";
  };
  constexpr size_t kMiB = 1 << 20;
  struct Case {
    size_t size;
    std::string err;
    std::string token, environment;
  };
  const Case kCases[] = {
      {kMiB, "", "auth_token: REDACTED", "environment_id: env-big"},
      {kMiB + 1,
       "WARN: Could not parse credentials file: the file is larger than 1 MiB\n"
       "WARN: Could not read config file. Error: While parsing config: the file is larger than "
       "1 MiB\n",
       "auth_token: \"\"", "environment_id: \"\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.size);
    Sandbox sb;
    sb.WriteHomeFile(".config/vexlo/credentials.yaml", padded("auth_token: tok-big\n", c.size),
                     0600);
    sb.WriteHomeFile(".config/vexlo/vexlo.yaml", padded("environment_id: env-big\n", c.size));
    RunResult r = sb.Run({"config"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(Line(r.out, "auth_token"), c.token);
    EXPECT_EQ(Line(r.out, "environment_id"), c.environment);

    r = sb.Run({"auth", "logout"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "Logged out successfully\n");
    EXPECT_EQ(Sandbox::ReadFile(sb.ConfigDir() + "/credentials.yaml"),
              "auth_token: \"\"\nuser_id: \"\"\norganization_id: \"\"\n");
  }
}

}  // namespace
}  // namespace vexlo::tests::e2e
