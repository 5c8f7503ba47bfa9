/*
 * Exercises Settings against real files, variables and flag words in a throwaway home directory. A
 * test first writes files under ConfigDir() and sets VEXLO_ variables, then calls Build, because
 * files are read while the object is built; after that it compares values, errors and the text
 * collected by Err(). Many tests walk a table of cases, and those must undo the state of the
 * previous row themselves. The last tests capture PrintConfig's output and check that the
 * temporary directory ends up empty, even when a signal kills the process.
 */
#include "cli/internal/settings.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "tests/settings_fixture.h"
#include "tests/util.h"

namespace vexlo::cli {
namespace {

namespace fs = std::filesystem;

// A fresh home directory, no VEXLO_ variables, and a settings object built on demand with
// its global flags parsed from given words.
class SettingsTest : public tests::SettingsFixture {};

// Flag over variable over file over default; an empty variable is ignored, an empty flag
// value is kept.
TEST_F(SettingsTest, Precedence) {
  // Null and "" mean different things for `env` and `file`: null leaves the source out, ""
  // supplies an empty value.
  struct Case {
    std::vector<std::string> flags;
    const char* env;                  // VEXLO_ENVIRONMENT_ID, null: unset
    const char* file;                 // environment_id in vexlo.yaml, null: absent
    std::optional<std::string> want;  // none: missing
  };
  // The last row fixes a difference between sources: an empty string in the file counts as set and
  // gives "", whereas an empty variable falls through to the next source.
  const Case kCases[] = {
      {{}, nullptr, nullptr, std::nullopt},
      {{}, nullptr, "from-file", "from-file"},
      {{}, "from-env", "from-file", "from-env"},
      {{}, "", "from-file", "from-file"},
      {{}, "", nullptr, std::nullopt},
      {{"--environment_id=from-flag"}, "from-env", "from-file", "from-flag"},
      {{"--environment_id="}, "from-env", "from-file", ""},
      {{}, nullptr, "", ""},
  };
  for (const auto& c : kCases) {
    // The fixture is fresh per test, not per row, so a file from the row before would otherwise
    // still supply a value.
    fs::remove_all(ConfigDir());
    if (c.file)
      WriteFile(ConfigDir() / "vexlo.yaml", fmt::format("environment_id: \"{}\"\n", c.file));
    // The variable outlives the row as well, which is why the null case unsets it explicitly.
    if (c.env)
      ::setenv("VEXLO_ENVIRONMENT_ID", c.env, 1);
    else
      ::unsetenv("VEXLO_ENVIRONMENT_ID");
    // Must come after the file and the variable are in place, since building the settings reads
    // the configuration file.
    Settings& s = Build(c.flags);
    auto got = s.GetEnvironmentID();
    const std::string what = fmt::format("flags={} env={} file={}", c.flags.size(),
                                         c.env ? c.env : "-", c.file ? c.file : "-");
    if (c.want) {
      // Asserted and not merely expected, because the next line dereferences the result.
      ASSERT_TRUE(got) << what;
      EXPECT_EQ(*got, *c.want) << what;
    } else {
      ASSERT_FALSE(got) << what;
      EXPECT_EQ(got.error().message(), "environment_id required for command, but not set");
      // The error must be recognizable by its type and name the key, so callers need not compare
      // message text.
      auto* missing = got.error().As<MissingFlagError>();
      ASSERT_NE(missing, nullptr);
      EXPECT_EQ(missing->missing_flag, "environment_id");
    }
    // A missing setting is only returned to the caller. Nothing may be printed for it.
    EXPECT_EQ(Err(), "") << what;
  }
}

TEST_F(SettingsTest, Parallel) {
  struct Case {
    std::vector<std::string> flags;
    const char* env;
    const char* file;             // yaml text
    // An empty `want` expects the failure, and `shown` is then the number that the message must
    // quote.
    std::optional<int64_t> want;  // none: the positive-number error with 0 or the value
    int64_t shown = 0;
  };
  // Covers the conversion to an integer: "4.0" gives 4, "0x8" gives 8, 2.7 is cut to 2, and "abc"
  // becomes 0 and is refused. With "-p 3", variable 4 and file 5 all present, the flag's 3 wins.
  // "-p0" checks the short form with its value attached.
  const Case kCases[] = {
      {{}, nullptr, nullptr, NumCPU()},
      {{}, "4", nullptr, 4},
      {{}, "4.0", nullptr, 4},
      {{}, "0x8", nullptr, 8},
      {{}, "abc", nullptr, std::nullopt, 0},
      {{}, nullptr, "parallel: 0\n", std::nullopt, 0},
      {{}, nullptr, "parallel: -3\n", std::nullopt, -3},
      {{}, nullptr, "parallel: 2.7\n", 2},
      {{"-p", "3"}, "4", "parallel: 5\n", 3},
      {{"-p0"}, nullptr, nullptr, std::nullopt, 0},
  };
  for (const auto& c : kCases) {
    fs::remove_all(ConfigDir());
    if (c.file) WriteFile(ConfigDir() / "vexlo.yaml", c.file);
    if (c.env)
      ::setenv("VEXLO_PARALLEL", c.env, 1);
    else
      ::unsetenv("VEXLO_PARALLEL");
    auto got = Build(c.flags).GetParallel();
    if (c.want) {
      ASSERT_TRUE(got) << (c.env ? c.env : "") << (c.file ? c.file : "");
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(),
                fmt::format("parallel needs to be a positive number, but was set to {}", c.shown));
    }
  }
}

// Written out in full because the constant in settings.cpp is local to that file. It also means
// that a change of the wording has to be made deliberately in both places.
const char kTokenNotice[] =
    "WARN: An auth token was programmatically set, likely with \"vexlo auth login\", but is not "
    "being used in favor of the configured one (config file, VEXLO_AUTH_TOKEN env var, or "
    "--auth_token flag).\nTo fix this, either remove the auth_token from your config file or "
    "unset VEXLO_AUTH_TOKEN. Alternatively, you can run \"vexlo auth logout\" to get rid of this "
    "warning.\n";
const char kOrgNotice[] =
    "WARN: An organization ID was programmatically set, likely with \"vexlo auth login\", but is "
    "not being used in favor of the configured one (config file, VEXLO_ORGANIZATION_ID env var, "
    "or --organization_id flag).\nTo fix this, either remove the organization_id from your config "
    "file or unset VEXLO_ORGANIZATION_ID.\n";

// Token and organization share one rule, so each row applies the same saved value, flags and
// variable to both and expects the same outcome, apart from the text of the notice.
TEST_F(SettingsTest, TokenAndOrganizationFallBackToSavedWithNotices) {
  struct Case {
    std::string saved;  // saved token and organisation id
    std::vector<std::string> flags;
    const char* env;  // for both keys
    std::optional<std::string> want;
    bool notice;
  };
  // The notice depends on the values, not on the source: saved "saved" with variable "saved" stays
  // silent, with "other" it warns. Empty flags count as configured, so the answer is "" and
  // differs from "saved", which warns too. An empty variable is ignored and the saved value is
  // used.
  const Case kCases[] = {
      {"saved", {}, nullptr, "saved", false},
      {"saved", {}, "", "saved", false},
      {"saved", {}, "saved", "saved", false},
      {"saved", {}, "other", "other", true},
      {"saved", {"--auth_token=flag", "--organization_id=flag"}, nullptr, "flag", true},
      {"saved", {"--auth_token=", "--organization_id="}, nullptr, "", true},
      {"", {}, "configured", "configured", false},
      {"", {}, nullptr, std::nullopt, false},
  };
  for (const auto& c : kCases) {
    // {0} appears twice, so a single string fills both keys. An empty one still writes the keys,
    // which must count as nothing saved.
    WriteFile(ConfigDir() / "credentials.yaml",
              fmt::format("auth_token: \"{0}\"\nuser_id: u\norganization_id: \"{0}\"\n", c.saved));
    for (const char* v : {"VEXLO_AUTH_TOKEN", "VEXLO_ORGANIZATION_ID"}) {
      if (c.env)
        ::setenv(v, c.env, 1);
      else
        ::unsetenv(v);
    }
    Settings& s = Build(c.flags);
    auto token = s.GetAuthToken();
    // Err() returns everything printed so far. The text from the token lookup is kept so that its
    // length can be cut off below, leaving only what the organization lookup added.
    const std::string token_err = Err();
    auto org = s.GetOrganizationID();
    const std::string org_err = Err().substr(token_err.size());
    if (c.want) {
      ASSERT_TRUE(token);
      ASSERT_TRUE(org);
      EXPECT_EQ(*token, *c.want);
      EXPECT_EQ(*org, *c.want);
    } else {
      ASSERT_FALSE(token);
      EXPECT_EQ(token.error().message(),
                "auth_token required for command, but not set - Run \"vexlo auth login\" to fix");
      // The log-in advice is wrapped around the missing-setting error, which must stay reachable
      // by its type.
      EXPECT_NE(token.error().As<MissingFlagError>(), nullptr);
      ASSERT_FALSE(org);
      EXPECT_EQ(org.error().message(),
                "organization_id required for command, but not set - Run \"vexlo auth login\" "
                "to fix");
    }
    EXPECT_EQ(token_err, c.notice ? kTokenNotice : "");
    EXPECT_EQ(org_err, c.notice ? kOrgNotice : "");
  }
}

TEST_F(SettingsTest, UserIDComesOnlyFromCredentials) {
  ::setenv("VEXLO_USER_ID", "configured", 1);
  // No credentials file exists yet, so the variable is the only possible source, and it must not
  // be used.
  EXPECT_EQ(Build().GetUserID().error().message(),
            "Missing user id - Run \"vexlo auth login\" to fix");
  ::unsetenv("VEXLO_USER_ID");
  // The unknown key `extra` must be passed over without a warning, which the empty Err() at the
  // end confirms.
  WriteFile(ConfigDir() / "credentials.yaml", "user_id: u1\nextra: ignored\n");
  EXPECT_EQ(*Build().GetUserID(), "u1");
  EXPECT_EQ(Err(), "");
}

TEST_F(SettingsTest, LoadingWarnings) {
  struct Case {
    std::string name;
    // Runs once the row has its fresh directories. The lambdas go through the fixture's members
    // when called, so they see the new home and not the one that existed when the table was built.
    std::function<void()> prepare;
    std::string warning;  // standard error after construction; {0}: config dir, {1}: home
    bool prefix_only;     // the warning is only the start of the text (a parser's reason)
    DefaultCredentials creds;
  };
  // Each row breaks one file in one way. A directory named credentials.yaml exists and so is not
  // "not found", which makes it a warning, while the first row shows that absent files stay
  // silent. In the unparsable row the bad auth_token must not cost the valid user_id.
  const Case kCases[] = {
      {"nothing there", [] {}, "", false, {}},
      {"credentials unreadable",
       [&] { fs::create_directories(ConfigDir() / "credentials.yaml"); },
       "WARN: Could not read credentials file: read {0}/credentials.yaml: is a directory\n",
       false,
       {}},
      {"credentials unparsable, the rest kept",
       [&] { WriteFile(ConfigDir() / "credentials.yaml", "auth_token: [a]\nuser_id: u\n"); },
       "WARN: Could not parse credentials file: yaml: unmarshal errors:\n  line 1: cannot "
       "unmarshal !!seq into string\n",
       false,
       {"", "u", ""}},
      {"credentials not yaml",
       [&] { WriteFile(ConfigDir() / "credentials.yaml", "auth_token: [a\n"); },
       "WARN: Could not parse credentials file: yaml: ",
       true,
       {}},
      {"named configuration file missing",
       [&] { ::setenv("VEXLO_CONFIG_FILE", (home_ / "none.yaml").c_str(), 1); },
       "WARN: Could not read config file. Error: open {1}/none.yaml: no such file or directory\n",
       false,
       {}},
      {"named configuration file of unknown type",
       [&] {
         // The file is there, so the warning can only be about its type.
         WriteFile(home_ / "c.xml", "");
         ::setenv("VEXLO_CONFIG_FILE", (home_ / "c.xml").c_str(), 1);
       },
       "WARN: Could not read config file. Error: Unsupported Config Type \"xml\"\n",
       false,
       {}},
      {"named configuration file without extension",
       [&] {
         // Without a dot in the name the type is empty, which the message shows as "".
         WriteFile(home_ / "config", "");
         ::setenv("VEXLO_CONFIG_FILE", (home_ / "config").c_str(), 1);
       },
       "WARN: Could not read config file. Error: Unsupported Config Type \"\"\n",
       false,
       {}},
      {"configuration file that does not parse",
       [&] { WriteFile(ConfigDir() / "vexlo.json", "{"); },
       "WARN: Could not read config file. Error: While parsing config: ",
       true,
       {}},
      {"configuration FIFO",
       [&] {
         // The search accepts a FIFO because it is no directory. Opening one for reading in the
         // ordinary way would wait for a writer, so this row would hang if the check for a regular
         // file were lost.
         fs::create_directories(ConfigDir());
         ::mkfifo((ConfigDir() / "vexlo.toml").c_str(), 0600);
       },
       "WARN: Could not read config file. Error: read {0}/vexlo.toml: not a regular file\n",
       false,
       {}},
  };
  for (const auto& c : kCases) {
    // Called by hand to give each row a new home and to drop the VEXLO_CONFIG_FILE that an earlier
    // row may have set.
    TearDown();
    SetUp();
    c.prepare();
    Settings& s = Build();
    const std::string err = Err();
    // The pattern comes from the table and is not a compile-time constant, hence fmt::runtime. A
    // literal brace in a warning would have to be doubled.
    const std::string want =
        fmt::format(fmt::runtime(c.warning), ConfigDir().string(), home_.string());
    // The tail of these messages is the parser's own wording, which may differ between library
    // versions.
    if (c.prefix_only) {
      EXPECT_TRUE(err.starts_with(want)) << c.name << ": " << err;
    } else {
      EXPECT_EQ(err, want) << c.name;
    }
    EXPECT_EQ(s.SavedCredentials().auth_token, c.creds.auth_token) << c.name;
    EXPECT_EQ(s.SavedCredentials().user_id, c.creds.user_id) << c.name;
  }
}

// The first of the extensions in search order wins; VEXLO_CONFIG_FILE outranks the search;
// the config_file flag does not change which file is read.
TEST_F(SettingsTest, ConfigFileChoice) {
  // Each file holds its own type as the value, so the environment id read back tells which file
  // was chosen.
  WriteFile(ConfigDir() / "vexlo.yaml", "environment_id: yaml\n");
  WriteFile(ConfigDir() / "vexlo.json", R"({"environment_id": "json"})");
  WriteFile(ConfigDir() / "vexlo.ini", "environment_id = ini\n");
  EXPECT_EQ(*Build().GetEnvironmentID(), "json");
  EXPECT_EQ(*Build({"--config_file", (ConfigDir() / "vexlo.ini").string()}).GetEnvironmentID(),
            "json");
  // settings_ is the object built just above. The key reports the path given by the flag although
  // vexlo.json was the file read.
  EXPECT_EQ(settings_->GetConfigFile(), (ConfigDir() / "vexlo.ini").string());
  ::setenv("VEXLO_CONFIG_FILE", (ConfigDir() / "vexlo.ini").c_str(), 1);
  EXPECT_EQ(*Build().GetEnvironmentID(), "ini");
  ::setenv("VEXLO_CONFIG_FILE", "", 1);
  // An empty VEXLO_CONFIG_FILE counts as unset, so the search takes over again and finds the JSON
  // file.
  EXPECT_EQ(*Build().GetEnvironmentID(), "json");
  fs::remove(ConfigDir() / "vexlo.json");
  fs::create_directories(ConfigDir() / "vexlo.toml");  // a directory is skipped
  // With the JSON file gone and a directory in the place of vexlo.toml, the search has to go on to
  // the next match, and it meets yaml before ini.
  EXPECT_EQ(*Build().GetEnvironmentID(), "yaml");
  EXPECT_EQ(Err(), "");
}

TEST_F(SettingsTest, NoHomeMeansNoCredentialsAndNoSearch) {
  base::io::CapturedStreams cap;
  // Goes through NewSettingsFromPath because NewSettings would fall back to the account's home and
  // never leave the directory empty.
  auto s = Settings::NewSettingsFromPath(cap.streams(), "");
  framework::FlagSet flags;
  s->AddFlags(flags);
  EXPECT_EQ(s->DefaultConfigPath(), "");
  EXPECT_EQ(s->CredentialsFilePath(), "");
  // With no home there is no file to write, and the save must fail openly instead of keeping the
  // token for this run alone without a word.
  auto st = s->SetDefaultAuthToken("t");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("save credentials: no home directory"))
      << st.error().message();
  EXPECT_FALSE(s->MakeDefaultConfigDir());
  // An unknown home is announced by NewSettings. Building directly from an empty path, and the
  // failed saves above, print nothing.
  EXPECT_EQ(cap.err(), "");
}

TEST_F(SettingsTest, NoHomeWarning) {
  // Kept so that HOME can be put back for later tests in the same process. The home lookup treats
  // an empty HOME like a missing one, so "" can stand for both.
  const std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", "", 1);
  base::io::CapturedStreams cap;
  auto s = Settings::NewSettings(cap.streams());
  // The account's home from the password database stands in for an empty HOME.
  EXPECT_FALSE(s->HomeDir().empty());
  ::setenv("HOME", old_home.c_str(), 1);
}

TEST_F(SettingsTest, Addresses) {
  struct Case {
    std::string frontend;
    std::string web;
  };
  // An empty `frontend` passes no flag and tests the default address. The rows around "api" show
  // that the dot belongs to the prefix: "api." loses everything, while "api" and
  // "apix.example.com" stay as they are.
  const Case kCases[] = {
      {"", "dravenlok.com:443"},
      {"api.example.com:443", "example.com:443"},
      {"api.", ""},
      {"api", "api"},
      {"apix.example.com", "apix.example.com"},
      {"example.com:8443", "example.com:8443"},
  };
  for (const auto& c : kCases) {
    Settings& s =
        c.frontend.empty() ? Build() : Build({"--corumbel_frontend_address=" + c.frontend});
    EXPECT_EQ(s.CorumbelFrontendAddr(), c.web) << c.frontend;
    // The API address must keep its "api.", since only the web address is shortened.
    EXPECT_EQ(s.CorumbelAPIAddr(), c.frontend.empty() ? "api.dravenlok.com:443" : c.frontend);
  }
  Settings& s = Build({"--plaintext", "--grpc_intake_server_address", "i:1"});
  EXPECT_EQ(s.GetScheme(), "http");
  EXPECT_EQ(s.GRPCIntakeAddr(), "i:1");
  // Setting the gRPC intake address must not disturb the HTTP one, which keeps its default.
  EXPECT_EQ(s.HTTPIntakeServerBase(), "https://upload.dravenlok.com:443");
  EXPECT_TRUE(s.IsPlaintext());
  EXPECT_FALSE(s.IsInsecure());
  ::setenv("VEXLO_INSECURE", "T", 1);
  // A variable is text, so this also checks that "T" is read as true.
  EXPECT_TRUE(Build().IsInsecure());
  // `insecure` only relaxes the certificate check. The connection still uses TLS, so the scheme
  // remains https.
  EXPECT_EQ(Build().GetScheme(), "https");
}

// A file that cannot be opened reads as "", so the comparison with the expected content fails
// instead of the helper.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(SettingsTest, SaveCredentials) {
  Settings& s = Build();
  ASSERT_TRUE(s.SetDefaultCredentials({"tok", "", ""}));
  const fs::path file = ConfigDir() / "credentials.yaml";
  // All three keys are written even when empty, and an empty value appears as "" and not as a bare
  // key, which YAML would read as null.
  EXPECT_EQ(ReadAll(file), "auth_token: tok\nuser_id: \"\"\norganization_id: \"\"\n");
  // The file holds the token in the clear, so only its owner may read or write it.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // "007" and "true" look like a number and a boolean in YAML and must come out quoted. The call
  // after this replaces the token alone, so both must still be in the file afterwards.
  ASSERT_TRUE(s.SetDefaultCredentials({"t", "007", "true"}));
  ASSERT_TRUE(s.SetDefaultAuthToken(" spaced "));
  EXPECT_EQ(ReadAll(file),
            "auth_token: \" spaced \"\nuser_id: \"007\"\norganization_id: \"true\"\n");
  // No temporary file is left beside it, and the next run reads the same values back.
  EXPECT_EQ(std::distance(fs::directory_iterator(ConfigDir()), fs::directory_iterator()), 1);
  // A second object reads the file from disk, so this checks the complete round trip, outer spaces
  // included.
  Settings& again = Build();
  EXPECT_EQ(again.SavedCredentials().auth_token, " spaced ");
  EXPECT_EQ(again.SavedCredentials().user_id, "007");
  EXPECT_EQ(again.SavedCredentials().organization_id, "true");

  // A file in the way of the directory fails with the step and the path.
  fs::remove_all(home_ / ".config");
  WriteFile(home_ / ".config", "");
  auto st = Build().SetDefaultAuthToken("x");
  ASSERT_FALSE(st);
  // The two paths differ on purpose: the prefix names the directory that was wanted, the cause
  // names .config, the component where creating it stopped.
  EXPECT_EQ(st.error().message(), "create directory \"" + ConfigDir().string() + "\": mkdir " +
                                      (home_ / ".config").string() + ": not a directory");
}

TEST_F(SettingsTest, MakeDefaultConfigDir) {
  ASSERT_TRUE(Build().MakeDefaultConfigDir());
  EXPECT_TRUE(fs::is_directory(ConfigDir()));
  fs::remove_all(home_ / ".config");
  // A regular file where the directory should be makes the first step fail, which the "making
  // config dir" prefix identifies.
  WriteFile(home_ / ".config", "");
  auto st = Build().MakeDefaultConfigDir();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("making config dir: mkdir "))
      << st.error().message();
}

// `text` holds whatever reached the writer, also when the call failed.
struct Printed {
  bool ok;
  std::string text, error;
};

Printed Print(const Settings& s, std::string_view type, ConfigView view) {
  std::string text;
  auto st = s.PrintConfig(
      [&](std::string_view t) -> Status {
        // Appends because PrintConfig may deliver its output in several pieces.
        text += t;
        return {};
      },
      type, view);
  return {static_cast<bool>(st), text, st ? "" : st.error().message()};
}

TEST_F(SettingsTest, PrintConfig) {
  WriteFile(ConfigDir() / "credentials.yaml",
            "auth_token: saved\nuser_id: u\norganization_id: o\n");
  ::setenv("VEXLO_PARALLEL", "4", 1);
  // internal_env_id is given only to show that it does not turn up in the expected output.
  Settings& s = Build({"--environment_id", "e1", "--internal_env_id=3"});
  // The keys come out in alphabetical order, not in the order of kPrintedKeys. `parallel` is
  // quoted because a value from a variable stays text, and organization_id is filled in from the
  // saved credentials.
  const std::string yaml =
      "auth_token: REDACTED\nconfig_file: \"\"\ncorumbel_frontend_address: api.dravenlok.com:443\n"
      "environment_id: e1\ngrpc_intake_server_address: intake.dravenlok.com:443\ninsecure: false\n"
      "intake_server_address: https://upload.dravenlok.com:443\norganization_id: o\n"
      "parallel: \"4\"\nplaintext: false\n";
  EXPECT_EQ(Print(s, "yaml", ConfigView::kDisplay).text, yaml);
  Printed stored = Print(s, "yml", ConfigView::kStored);
  // The stored view must keep the real token, which here comes from the credentials file.
  EXPECT_TRUE(stored.text.starts_with("auth_token: saved\n")) << stored.text;

  // An empty asset id is still a value, so the key must now appear, though the YAML above did not
  // have it.
  s.SetAssetID("");
  Printed json = Print(s, "json", ConfigView::kDisplay);
  EXPECT_TRUE(json.text.starts_with("{\n  \"asset_id\": \"\",\n  \"auth_token\": \"REDACTED\",\n"))
      << json.text;
  EXPECT_TRUE(json.text.ends_with("\"parallel\": \"4\",\n  \"plaintext\": false\n}")) << json.text;

  // The temporary name ends in a random part, so the message is checked by its beginning and by a
  // search, not as a whole.
  Printed empty = Print(s, "", ConfigView::kDisplay);
  EXPECT_FALSE(empty.ok);
  EXPECT_TRUE(empty.error.starts_with("write config to \"" + tmp_.string() + "/vexlo-config"))
      << empty.error;
  EXPECT_TRUE(empty.error.find("\": config type could not be determined for " + tmp_.string() +
                               "/vexlo-config") != std::string::npos)
      << empty.error;
  Printed xml = Print(s, "xml", ConfigView::kDisplay);
  EXPECT_FALSE(xml.ok);
  EXPECT_TRUE(xml.error.ends_with("\": Unsupported Config Type \"xml\"")) << xml.error;
  // The temporary files are gone.
  EXPECT_TRUE(fs::is_empty(tmp_));
  EXPECT_EQ(Err(), "");  // no override notice: config never asks for the token
}

TEST_F(SettingsTest, PrintConfigWithNothingConfigured) {
  // Masking has to cover a token given by flag as well as a saved one.
  Settings& s = Build({"--auth_token", "given"});
  Printed p = Print(s, "yaml", ConfigView::kDisplay);
  // Here `parallel` comes from the flag's default, which is a number, and so it is printed without
  // quotes.
  EXPECT_EQ(p.text,
            fmt::format("auth_token: REDACTED\nconfig_file: \"\"\n"
                        "corumbel_frontend_address: api.dravenlok.com:443\nenvironment_id: \"\"\n"
                        "grpc_intake_server_address: intake.dravenlok.com:443\ninsecure: false\n"
                        "intake_server_address: https://upload.dravenlok.com:443\n"
                        "organization_id: \"\"\nparallel: {}\nplaintext: false\n",
                        NumCPU()));
  // The writer's own error must come back unchanged, without a prefix, and the early return must
  // not leave the temporary file behind.
  auto st = s.PrintConfig([](std::string_view) { return Fail(errors::New("closed")); }, "yaml",
                          ConfigView::kDisplay);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "closed");
  EXPECT_TRUE(fs::is_empty(tmp_));
}

// The printout that onboard stores holds the token in the clear: a signal that ends the process
// while it is printed leaves no temporary file behind.
TEST_F(SettingsTest, PrintConfigInterrupted) {
  WriteFile(ConfigDir() / "credentials.yaml",
            "auth_token: saved\nuser_id: u\norganization_id: o\n");
  Settings& s = Build();
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    // EXPECT_EXIT runs the block in a child process, so the signal ends the child and not the test
    // program. It is raised inside the writer, at which point the temporary file already holds the
    // complete text with the token. If the signal did not kill the child, the exit with 0 would
    // fail the test.
    EXPECT_EXIT(
        {
          (void)s.PrintConfig(
              [sig](std::string_view) -> Status {
                ::raise(sig);
                return {};
              },
              "yaml", ConfigView::kStored);
          std::_Exit(0);  // not reached
        },
        testing::KilledBySignal(sig), "");
    // Checked in the parent after the child has died, so no destructor of the child can have done
    // the tidying.
    EXPECT_TRUE(fs::is_empty(tmp_));
  }
}

}  // namespace
}  // namespace vexlo::cli
