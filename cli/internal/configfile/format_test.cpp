/*
 * Checks ParseConfig, EncodeConfig and YAMLString from the outside, mostly with tables of input
 * and expected output that a loop runs through. The parsing tests compare whole maps, so a wrong
 * key, a missing key and a value of the wrong type all fail. The encoding tests pin the exact text
 * of each written form, then feed what every listed format writes back to the reader. Nesting has
 * a test of its own, which probes both sides of the depth limit and inputs far beyond it.
 */
#include "cli/internal/configfile/format.h"

#include <gtest/gtest.h>

namespace vexlo::cli::configfile {
namespace {

// Names std::string outright, so that a literal is stored as the text alternative of ConfigValue
// whatever conversions the variant would allow.
ConfigValue S(const char* s) { return std::string(s); }
// Gives the integer alternative. Variants compare by alternative first, so I(4) equals neither
// S("4") nor a double 4.0, and the tables below check types as well as values.
ConfigValue I(int64_t i) { return i; }

TEST(ParseConfig, EachFormatGivesFlatLowerCaseKeys) {
  struct Case {
    std::string type, content;
    ConfigMap want;
  };
  const Case kCases[] = {
      {"yaml",
       "Auth_Token: abc\nparallel: 4\ninsecure: true\nquoted: \"4\"\nratio: 2.5\n"
       "octal: 007\nempty:\nserver:\n  port: 443\nlist: [a, 1]\n",
       {{"auth_token", S("abc")},
        {"parallel", I(4)},
        {"insecure", true},
        {"quoted", S("4")},
        {"ratio", 2.5},
        {"octal", I(7)},
        {"server.port", I(443)},
        {"list", std::vector<std::string>{"a", "1"}}}},
      {"yml", "", {}},
      {"json",
       R"({"Parallel": 4, "insecure": false, "x": {"y": "z"}, "f": 1.5, "n": null})",
       {{"parallel", I(4)}, {"insecure", false}, {"x.y", S("z")}, {"f", 1.5}}},
      {"toml",
       "parallel = 4\nname = \"a\"\n[server]\nport = 443\n",
       {{"parallel", I(4)}, {"name", S("a")}, {"server.port", I(443)}}},
      {"properties",
       "# comment\n! also\nparallel=4\nname : a b\nkey value\nlong = a\\\n    b\n",
       {{"parallel", S("4")}, {"name", S("a b")}, {"key", S("value")}, {"long", S("ab")}}},
      {"props", "a\\=b = c\nu=\\u00e9\n", {{"a=b", S("c")}, {"u", S("é")}}},
      {"hcl",
       "# c\nparallel = 4\n// c\nname = \"a\\\"b\"\n/* c */ insecure = true\nlist = [\"a\", 2]\n"
       "server { port = 443 }\n",
       {{"parallel", I(4)},
        {"name", S("a\"b")},
        {"insecure", true},
        {"list", std::vector<std::string>{"a", "2"}},
        {"server.port", I(443)}}},
      {"tfvars", "\"environment_id\" = \"e\"", {{"environment_id", S("e")}}},
      {"hcl", R"(a = "\u00e9\U0001F600\u0005\q")", {{"a", S("é\U0001F600\x05q")}}},
      {"dotenv",
       "# c\nVEXLO=1\nexport PARALLEL=4\nNAME=\"a b\\n\"\nRAW='a\\n'\nPLAIN=x # comment\n",
       {{"vexlo", S("1")},
        {"parallel", S("4")},
        {"name", S("a b\n")},
        {"raw", S("a\\n")},
        {"plain", S("x")}}},
      {"env", "A=", {{"a", S("")}}},
      {"env",
       "A=\"\\u00e9\\u0005\\xff\\x\"\nB=\"\\user\\x4\"\nC='\\u0005'\n",
       {{"a", S("é\x05\xff"
                "x")},
        {"b", S("user"
                "x4")},
        {"c", S("\\u0005")}}},
      {"ini",
       "; c\nparallel = 4\n[Server]\nport: 443\nname = \"a ; b\"\n[DEFAULT]\nx = y ; c\n",
       {{"parallel", S("4")},
        {"server.port", S("443")},
        {"server.name", S("a ; b")},
        {"x", S("y")}}},
      {"ini",
       "a = \"\"\"x \nb\"\"\"\"\"\nc = `'d'`\ne = '\"e\"'\nf = 'g'\n",
       {{"a", S("x \nb\"\"")}, {"c", S("'d'")}, {"e", S("\"e\"")}, {"f", S("g")}}},
  };
  for (const auto& c : kCases) {
    auto got = ParseConfig(c.type, c.content);
    // A failed read has no map to look at, so this ends the test before the next line dereferences
    // the result.
    ASSERT_TRUE(got) << c.type << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.type;
  }
}

TEST(ParseConfig, Errors) {
  // Some of these are well-formed documents whose root is not a table, such as the YAML list and
  // the JSON [1]. The escape cases cover too few hex digits, a surrogate (D800) and a value just
  // past the last Unicode code point (110000).
  const std::pair<std::string, std::string> kCases[] = {
      {"yaml", "a: [b"},
      {"yaml", "- a\n- b\n"},
      {"json", "{"},
      {"json", "[1]"},
      {"toml", "a = "},
      {"hcl", "a = "},
      {"hcl", "a b"},
      {"dotenv", "novalue"},
      {"ini", "[open"},
      {"ini", "novalue"},
      {"props", "u=\\u00"},
      {"hcl", R"(a = "\u00")"},
      {"hcl", R"(a = "\U0000D800")"},
      {"hcl", R"(a = "\U00110000")"},
  };
  for (const auto& [type, content] : kCases) {
    EXPECT_FALSE(ParseConfig(type, content)) << type << ": " << content;
  }
  EXPECT_EQ(ParseConfig("xml", "").error().message(), "Unsupported Config Type \"xml\"");
}

// Nesting that our own code would follow down the stack stops at a fixed depth with a parse
// error, far below where the stack would end; the libraries' own readers stop by themselves.
TEST(ParseConfig, DeepNestingIsAnErrorNotACrash) {
  auto repeat = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // n objects inside one another around a single number, so the document is n levels deep and
  // flattens to one key of n parts.
  auto json_objects = [&](int n) { return repeat("{\"a\":", n) + "1" + repeat("}", n); };
  // The object around the arrays is a level too: n arrays make a document n + 1 deep, which is why
  // 511 is the largest n that reads.
  auto json_array = [&](int n) { return "{\"a\":" + repeat("[", n) + repeat("]", n) + "}"; };
  // Each opening is three characters long, which fixes the error column. 512 blocks take 1536
  // characters, and the brace of block 513 follows "a " at column 1539.
  auto hcl_blocks = [&](int n) { return repeat("a {", n) + "b = 1" + repeat("}", n); };
  // `n` keys, each a mapping that holds the value of the key before it through an alias: the
  // last key's value nests n - 1 mappings deep.
  auto alias_chain = [](int n) {
    std::string out = "k0: &v0 1\n";
    // For i = 2 the line is "k2: &v2 {a: *v1}". The text itself stays shallow; only following the
    // aliases makes it deep, so a limit on the nesting of brackets alone would not catch it.
    for (int i = 1; i < n; ++i) {
      const std::string at = std::to_string(i);
      out += "k" + at + ": &v" + at + " {a: *v" + std::to_string(i - 1) + "}\n";
    }
    return out;
  };
  struct Case {
    // An error of "*" accepts any message; it is used where the wording is not pinned. The name
    // only labels a failure.
    std::string name, type, content, error;  // error empty: it reads
  };
  const Case kCases[] = {
      {"json at the limit", "json", json_objects(512), ""},
      {"json one deeper", "json", json_objects(513),
       "json: the document nests deeper than 512 levels"},
      {"json of 20000 objects", "json", json_objects(20000),
       "json: the document nests deeper than 512 levels"},
      {"json array at the limit", "json", json_array(511), ""},
      {"json deep array in an object", "json", json_array(20000),
       "json: the document nests deeper than 512 levels"},
      {"hcl at the limit", "hcl", hcl_blocks(512), ""},
      {"hcl one deeper", "hcl", hcl_blocks(513), "At 1:1539: blocks nest deeper than 512 levels"},
      {"hcl of 40000 blocks", "tfvars", hcl_blocks(40000),
       "At 1:1539: blocks nest deeper than 512 levels"},
      {"yaml of 20000 mappings", "yaml", repeat("{a: ", 20000) + "1" + repeat("}", 20000), "*"},
      // An alias names its node wherever it stands, the mapping that holds it included.
      {"yaml alias of its own mapping", "yaml", "a: &x {b: *x}\n",
       "yaml: the document nests deeper than 512 levels"},
      {"yaml alias of a mapping around it", "yaml", "a: &x\n  b:\n    c: *x\n",
       "yaml: the document nests deeper than 512 levels"},
      {"yaml aliases 20000 deep", "yaml", alias_chain(20000),
       "yaml: the document nests deeper than 512 levels"},
      {"toml of 20000 tables", "toml", "a = " + repeat("{b = ", 20000) + "1" + repeat("}", 20000),
       "*"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto got = ParseConfig(c.type, c.content);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      // Every document that reads holds one leaf, so however deep it is, it must flatten to a
      // single entry.
      EXPECT_EQ(got->size(), 1u);
    } else {
      ASSERT_FALSE(got);
      if (c.error != "*") {
        EXPECT_EQ(got.error().message(), c.error);
      }
    }
  }
  auto deepest = ParseConfig("json", json_objects(512));
  ASSERT_TRUE(deepest);
  // The 512 names are joined by 511 dots, which shows that no level is lost at the limit.
  EXPECT_EQ(deepest->begin()->first, repeat("a.", 511) + "a");
}

TEST(EncodeConfig, Formats) {
  // The values are picked for where the formats differ: "<o&>" is escaped by the JSON writer
  // alone, the addresses hold colons that YAML can leave unquoted, empty texts need quotes in some
  // formats only, and the boolean and the number must stay bare.
  const ConfigMap values = {{"auth_token", S("")},
                            {"config_file", S("")},
                            {"corumbel_frontend_address", S("api.x.com:443")},
                            {"insecure", false},
                            {"intake_server_address", S("https://up.x.com:443")},
                            {"organization_id", S("<o&>")},
                            {"parallel", I(8)}};
  struct Case {
    std::string type, want;
  };
  // Line ends count as well: the JSON text stops at its closing brace, while the others end with a
  // line break. Dotenv also turns the keys to upper case.
  const Case kCases[] = {
      {"yaml",
       "auth_token: \"\"\nconfig_file: \"\"\ncorumbel_frontend_address: api.x.com:443\n"
       "insecure: false\nintake_server_address: https://up.x.com:443\norganization_id: <o&>\n"
       "parallel: 8\n"},
      {"json",
       "{\n  \"auth_token\": \"\",\n  \"config_file\": \"\",\n"
       "  \"corumbel_frontend_address\": \"api.x.com:443\",\n  \"insecure\": false,\n"
       "  \"intake_server_address\": \"https://up.x.com:443\",\n"
       "  \"organization_id\": \"\\u003co\\u0026\\u003e\",\n  \"parallel\": 8\n}"},
      {"toml",
       "auth_token = \"\"\nconfig_file = \"\"\ncorumbel_frontend_address = \"api.x.com:443\"\n"
       "insecure = false\nintake_server_address = \"https://up.x.com:443\"\n"
       "organization_id = \"<o&>\"\nparallel = 8\n"},
      {"properties",
       "auth_token = \nconfig_file = \ncorumbel_frontend_address = api.x.com:443\n"
       "insecure = false\nintake_server_address = https://up.x.com:443\n"
       "organization_id = <o&>\nparallel = 8\n"},
      {"dotenv",
       "AUTH_TOKEN=\nCONFIG_FILE=\nCORUMBEL_FRONTEND_ADDRESS=api.x.com:443\nINSECURE=false\n"
       "INTAKE_SERVER_ADDRESS=https://up.x.com:443\nORGANIZATION_ID=<o&>\nPARALLEL=8\n"},
      {"ini",
       "auth_token = \nconfig_file = \ncorumbel_frontend_address = api.x.com:443\n"
       "insecure = false\nintake_server_address = https://up.x.com:443\n"
       "organization_id = <o&>\nparallel = 8\n"},
  };
  for (const auto& c : kCases) {
    auto got = EncodeConfig(c.type, values);
    ASSERT_TRUE(got) << c.type;
    EXPECT_EQ(*got, c.want) << c.type;
  }
  EXPECT_EQ(EncodeConfig("xml", values).error().message(), "Unsupported Config Type \"xml\"");
}

// What each writer produces reads back as the same values.
TEST(EncodeConfig, ReadsBack) {
  // Texts that a careless writer would change: some look like numbers, booleans or null, some look
  // like comments, list items or mappings, and others hold line breaks, outer blanks, quotes or
  // backslashes.
  const ConfigMap values = {{"a", S("4")},          {"b", S("true")},  {"c", S("007")},
                            {"d", S("")},           {"e", S("x: y")},  {"f", S("#x")},
                            {"g", S("line\nnext")}, {"h", S(" pad ")}, {"i", S("ü\"\\")},
                            {"j", S("- x")},        {"k", S("null")},  {"l", S("1e3")}};
  // Going through kFormats rather than a list of names here brings a newly added format under this
  // test at once.
  for (const ConfigFormat& format : kFormats) {
    const std::string_view type = format.name;
    auto text = EncodeConfig(type, values);
    ASSERT_TRUE(text) << type;
    auto back = ParseConfig(type, *text);
    ASSERT_TRUE(back) << type << ":\n" << *text << back.error().message();
    if (type == "ini" || type == "properties" || type == "props" || type == "prop" ||
        type == "dotenv" || type == "env") {
      // Flat text formats: every value reads back as text.
      for (const auto& [k, v] : values) {
        // ValueToString on both sides leaves the stored type out of the comparison, so only the
        // characters have to survive.
        EXPECT_EQ(ValueToString(back->at(k)), ValueToString(v)) << type << " " << k;
      }
      continue;
    }
    // Here the type must survive too: "4" coming back as the integer 4 is a failure.
    EXPECT_EQ(*back, values) << type << ":\n" << *text;
  }
}

TEST(YAMLString, QuotesWhatWouldReadBackAsSomethingElse) {
  // Quotes depend on context, not on single characters. A colon matters only before a blank, so
  // "api.example.com:443" stays bare and "a: b" does not; likewise "-x" is plain text but "- x"
  // would start a list. "yes" is quoted because older YAML readers take it for a boolean.
  const std::pair<std::string, std::string> kCases[] = {
      {"abc", "abc"},
      {"", "\"\""},
      {"4", "\"4\""},
      {"007", "\"007\""},
      {"true", "\"true\""},
      {"yes", "\"yes\""},
      {"null", "\"null\""},
      {"~", "\"~\""},
      {"1.5", "\"1.5\""},
      {"0x1F", "\"0x1F\""},
      {"api.example.com:443", "api.example.com:443"},
      {"https://x.com:443/p", "https://x.com:443/p"},
      {"a: b", "\"a: b\""},
      {"a #b", "\"a #b\""},
      {"-x", "-x"},
      {"- x", "\"- x\""},
      {"*x", "\"*x\""},
      {" x", "\" x\""},
      {"a\nb", "\"a\\nb\""},
      {"tok en", "tok en"},
  };
  for (const auto& [in, want] : kCases) EXPECT_EQ(YAMLString(in), want) << in;
}

}  // namespace
}  // namespace vexlo::cli::configfile
