// `vexlo config`: the effective configuration in the named format, the token masked.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <regex>

#include "tests/e2e/global_flags.h"
#include "tests/e2e/harness.h"

namespace vexlo::tests::e2e {
namespace {

// The default worker count: the processors this process may run on.
int Processors() {
  // Counts the affinity mask, not the processors of the machine: a process pinned to 2 of 16
  // processors gets 2. A program started from here inherits the mask, so both sides count alike.
  // If the mask cannot be read, the answer is 1.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set);
}

// A directory that cannot be opened counts as not empty, so a missing one fails the expectation
// instead of passing unnoticed. Hidden files count as entries; just "." and ".." are skipped.
bool DirEmpty(const std::string& path) {
  DIR* d = opendir(path.c_str());
  if (!d) return false;
  int n = 0;
  while (dirent* e = readdir(d)) {
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
  }
  closedir(d);
  return n == 0;
}

TEST(Config, NothingConfigured) {
  Sandbox sb;
  RunResult r = sb.Run({"config"});
  EXPECT_EQ(r.exit_code, 0);
  // The keys come in alphabetical order, and these ten are printed even when nothing is set. The
  // value of parallel depends on the machine, so it is computed.
  EXPECT_EQ(r.out,
            "auth_token: \"\"\n"
            "config_file: \"\"\n"
            "corumbel_frontend_address: api.dravenlok.com:443\n"
            "environment_id: \"\"\n"
            "grpc_intake_server_address: intake.dravenlok.com:443\n"
            "insecure: false\n"
            "intake_server_address: https://upload.dravenlok.com:443\n"
            "organization_id: \"\"\n"
            "parallel: " +
                std::to_string(Processors()) +
                "\n"
                "plaintext: false\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(DirEmpty(sb.tmp()));
}

TEST(Config, TokenMaskedAndNoNotice) {
  Sandbox sb;
  // The saved token differs from the one on the command line, the situation in which a notice
  // about the unused token could appear; the empty error output below shows that config prints
  // none.
  sb.WriteHomeFile(".config/vexlo/credentials.yaml",
                   "auth_token: saved\nuser_id: u\norganization_id: o\n", 0600);
  RunResult r = sb.Run({"config", "--auth_token", "secret-token", "extra", "args"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("auth_token: REDACTED\n"), std::string::npos) << r.out;
  // The masked line alone would not rule out the token showing up elsewhere in the output.
  EXPECT_EQ(r.out.find("secret-token"), std::string::npos);
  EXPECT_EQ(r.err, "");
}

TEST(Config, JSON) {
  Sandbox sb;
  sb.WriteHomeFile(".config/vexlo/vexlo.yaml",
                   "auth_token: t\nasset_id: a-1\norganization_id: <org&co>\nparallel: 3\n"
                   "internal_env_id: 9\n");
  RunResult r = sb.Run({"config", "--type", "json", "--insecure"});
  EXPECT_EQ(r.exit_code, 0);
  // The JSON form ends at the closing brace with no line end, and parallel and the switches are a
  // bare number and booleans, not strings.
  EXPECT_EQ(r.out,
            "{\n"
            "  \"asset_id\": \"a-1\",\n"
            "  \"auth_token\": \"REDACTED\",\n"
            "  \"config_file\": \"\",\n"
            "  \"corumbel_frontend_address\": \"api.dravenlok.com:443\",\n"
            "  \"environment_id\": \"\",\n"
            "  \"grpc_intake_server_address\": \"intake.dravenlok.com:443\",\n"
            "  \"insecure\": true,\n"
            "  \"intake_server_address\": \"https://upload.dravenlok.com:443\",\n"
            "  \"organization_id\": \"\\u003corg\\u0026co\\u003e\",\n"
            "  \"parallel\": 3,\n"
            "  \"plaintext\": false\n"
            "}");
  EXPECT_EQ(r.err, "");
}

TEST(Config, TypeErrors) {
  struct Case {
    std::string type;
    std::string cause;  // after the temporary path; $PATH stands for it
  };
  const Case kCases[] = {
      {"", "config type could not be determined for $PATH"},
      {"xml", "Unsupported Config Type \"xml\""},
  };
  for (const auto& c : kCases) {
    Sandbox sb;
    // Joining the flag and its value with = keeps the empty type in the same argument as its flag.
    RunResult r = sb.Run({"config", "--type=" + c.type});
    EXPECT_EQ(r.exit_code, 1);
    // The last six characters of the temporary name vary from run to run, so the path is taken
    // from the output and then used to build the exact message.
    const std::regex kPath(sb.tmp() + "/vexlo-config[A-Za-z0-9]{6}");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, kPath)) << r.out;
    const std::string path = m.str();
    std::string cause = c.cause;
    // The 5 is the length of "$PATH". The xml cause has no placeholder and stays as it is.
    if (auto at = cause.find("$PATH"); at != std::string::npos) cause.replace(at, 5, path);
    const std::string message = "write config to \"" + path + "\": " + cause;
    EXPECT_EQ(r.out, "Error running vexlo: " + message + "\n");
    EXPECT_TRUE(r.err.starts_with("Error: " + message + "\nUsage:\n  vexlo config [flags]\n"))
        << r.err;
    EXPECT_TRUE(WithWorkersAs8(r.err).ends_with("\n" + kGlobalFlags + "\n")) << r.err;
    EXPECT_TRUE(DirEmpty(sb.tmp())) << "the temporary file is removed";
  }
}

TEST(Config, OtherFormats) {
  struct Case {
    std::string type, first_line;
  };
  const Case kCases[] = {
      {"toml", "auth_token = \"\""},   {"yml", "auth_token: \"\""}, {"properties", "auth_token = "},
      {"props", "auth_token = "},      {"prop", "auth_token = "},   {"hcl", "auth_token = \"\""},
      {"tfvars", "auth_token = \"\""}, {"dotenv", "AUTH_TOKEN="},   {"env", "AUTH_TOKEN="},
      {"ini", "auth_token = "},
  };
  Sandbox sb;
  for (const auto& c : kCases) {
    RunResult r = sb.Run({"config", "--type", c.type});
    EXPECT_EQ(r.exit_code, 0) << c.type;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), c.first_line) << c.type;
    // One line for each of the ten default keys, whatever the format. A value spread over two
    // lines or a missing final line end would change the count.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 10) << c.type;
  }
}

// The file that `config --type T` prints, read back as the configuration file, gives back the
// values it was written from, for every format and whatever the text holds.
TEST(Config, PrintedFileReadsBack) {
  struct Value {
    std::string text;
    std::string yaml;  // how `config` shows it
  };
  // The texts hold what some format treats specially: quotes, backslashes, comment signs, outer
  // blanks, line ends and control characters. YAML quotes only where a plain scalar would be
  // misread: "a #b" needs quotes because # after a blank starts a comment, while "a ;b" does not.
  const Value kValues[] = {
      {"org\x05x", R"("org\u0005x")"},
      {"a b\x05", R"("a b\u0005")"},
      {"\x1b[0m", R"("\u001b[0m")"},
      {"x\x7fy", R"("x\u007fy")"},
      {"`org`", R"("`org`")"},
      {"'org'", R"("'org'")"},
      {"''", R"("''")"},
      {"\"org\"", R"("\"org\"")"},
      {"x\"\"\"y`", R"(x"""y`)"},
      {"`'\"", R"("`'\"")"},
      {R"(a\b\\n)", R"(a\b\\n)"},
      {"a=b", "a=b"},
      {"a #b", R"("a #b")"},
      {"a ;b", "a ;b"},
      {"  pad  ", R"("  pad  ")"},
      {"\tx", R"("\tx")"},
      {"a\r", R"("a\r")"},
      {"x\ny ", R"("x\ny ")"},
      {"x \ny`", R"("x \ny`")"},
      {"é中\u2028", "é中\u2028"},
  };
  // With 20 values, these 12 types make 240 cases of two runs each.
  const std::string kTypes[] = {"yaml", "yml", "json",   "toml", "properties", "props",
                                "prop", "hcl", "tfvars", "env",  "dotenv",     "ini"};
  struct Extra {
    std::string type, text;
  };
  std::vector<RunCase<Extra>> cases;
  Sandbox sb;
  for (const std::string& type : kTypes) {
    for (const Value& v : kValues) {
      // The extension tells the reading run which format to parse. Cases of one type share this
      // path, so each must write its file before reading it and they cannot run side by side.
      const std::string path = sb.home() + "/vexlo." + type;
      cases.push_back({type + " " + testing::PrintToString(v.text),
                       {"config"},
                       {0, "organization_id: " + v.yaml + "\n", ""},
                       {.env = {{"VEXLO_CONFIG_FILE", path}}},
                       {type, v.text}});
    }
  }
  ExpectRuns(cases, [&](const RunCase<Extra>& c) {
    // The value enters through the environment in this run alone. The second run is given just the
    // file's path, so the value it shows has to come from the file.
    RunResult printed = sb.Run({"config", "--type", c.extra.type},
                               {.env = {{"VEXLO_ORGANIZATION_ID", c.extra.text}}});
    EXPECT_EQ(printed.exit_code, 0);
    sb.WriteHomeFile("vexlo." + c.extra.type, printed.out);
    RunResult r = sb.Run(c.args, c.options);
    // Only the value that was written is compared: the other keys come back in the types the
    // format gives them.
    const size_t at = r.out.find("\norganization_id: ");
    // Here at is the line end before the key, so the length reaches through the line's own end:
    // with at 10 and the next line end at 40, 30 characters from 11 are kept, 40 included. If the
    // key is missing, the whole output stays and shows up in the mismatch.
    r.out = at == std::string::npos ? r.out : r.out.substr(at + 1, r.out.find('\n', at + 1) - at);
    return r;
  });
}

}  // namespace
}  // namespace vexlo::tests::e2e
