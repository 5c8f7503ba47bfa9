/*
 * Gathers a run's configuration from flags, environment, one configuration file and the saved
 * login, and turns it into values, call metadata and gRPC connections. Construction settles the
 * home directory first, because the credentials path and the configuration search both derive from
 * it, and then loads the credentials. Getters read the store at call time, with the saved
 * credentials kept apart from it as a fallback for token and organization. Connections combine an
 * address from the store with transport options chosen from two booleans. Problems while loading
 * become warnings, whereas a missing value is returned as an error to whoever asks for it.
 */
#include "cli/internal/settings.h"

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <thread>

#include "base/file/file.h"
#include "base/file/temporary_file.h"
#include "base/text/strutils/strutils.h"
#include "cli/internal/configfile/format.h"
#include "cli/internal/conn.h"
#include "cli/internal/hiding/hiding.h"

namespace vexlo::cli {
namespace {

// The configuration and the credentials are small: a larger file is not read on (decoding
// YAML costs many times its size in memory, on every command).
constexpr size_t kMaxSettingsFile = size_t{1} << 20;
// Shared by the credentials and the configuration warnings. The size is spelled out in the text,
// so it has to change together with kMaxSettingsFile.
constexpr std::string_view kTooLarge = "the file is larger than 1 MiB";

// Begins with a space and a dash because ConfiguredOrSaved appends it directly to the
// missing-setting message.
constexpr std::string_view kLoginAdvice = " - Run \"vexlo auth login\" to fix";

// ConfiguredOrSaved prints this as it stands, so the text carries its own final newline. The
// settings test holds a literal copy that must change with it.
constexpr std::string_view kOrganizationNotice =
    "WARN: An organization ID was programmatically set, likely with \"vexlo auth login\", but "
    "is not being used in favor of the configured one (config file, VEXLO_ORGANIZATION_ID env "
    "var, or --organization_id flag).\nTo fix this, either remove the organization_id from "
    "your config file or unset VEXLO_ORGANIZATION_ID.\n";

constexpr std::string_view kAuthTokenNotice =
    "WARN: An auth token was programmatically set, likely with \"vexlo auth login\", but is not "
    "being used in favor of the configured one (config file, VEXLO_AUTH_TOKEN env var, or "
    "--auth_token flag).\nTo fix this, either remove the auth_token from your config file or "
    "unset VEXLO_AUTH_TOKEN. Alternatively, you can run \"vexlo auth logout\" to get rid of "
    "this warning.\n";

// The keys PrintConfig shows, in the order it copies them.
constexpr std::string_view kPrintedKeys[] = {"config_file",
                                             "corumbel_frontend_address",
                                             "grpc_intake_server_address",
                                             "intake_server_address",
                                             "insecure",
                                             "plaintext",
                                             "auth_token",
                                             "organization_id",
                                             "environment_id",
                                             "parallel",
                                             "asset_id"};

// The home directory: HOME when set and not empty, else the account's home directory.
Result<std::string> FindHomeDir() {
  // An empty HOME counts as missing, so paths are never built from an empty string while the
  // account still has a home.
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
  errno = 0;
  // getpwuid returns storage that a later call may overwrite, so the directory is copied into a
  // string at once.
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) {
    return std::string(pw->pw_dir);
  }
  return Fail(errors::New("$HOME is not defined and the account has no home directory"));
}

// Only the last path component is searched, so a dot in a directory name does not count:
// "/a.b/config" gives "", "/a/vexlo.yaml" gives "yaml" and "/a/.yaml" gives "yaml" too.
std::string Extension(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) return "";
  return std::string(base.substr(dot + 1));
}

// HOME may itself be relative, which would leave the search directory relative. If the working
// directory cannot be found, the path comes back unchanged and still resolves the ordinary way.
std::string Absolute(const std::string& path) {
  if (path.starts_with("/")) return path;
  char cwd[PATH_MAX];
  if (!::getcwd(cwd, sizeof cwd)) return path;
  return base::file::JoinPath(cwd, path);
}

// Names the node in YAML's tag notation for error messages. Whatever is neither a map nor a
// sequence is reported as a string.
std::string YAMLNodeTypeName(const YAML::Node& n) {
  switch (n.Type()) {
    case YAML::NodeType::Map:
      return "!!map";
    case YAML::NodeType::Sequence:
      return "!!seq";
    default:
      return "!!str";
  }
}

// Decodes the three credential keys; whatever decodes is kept even when something fails.
Status DecodeCredentials(const std::string& content, DefaultCredentials& creds) {
  YAML::Node root;
  try {
    // yaml-cpp reports syntax errors by throwing. They become a Status here, so that a damaged
    // file ends as a warning and not as an exception leaving the constructor.
    root = YAML::Load(content);
  } catch (const std::exception& e) {
    return Fail(Errorf("yaml: {}", e.what()));
  }
  // An empty file, or one with only comments, loads as null. That is accepted and leaves `creds`
  // untouched.
  if (root.IsNull()) return {};
  if (!root.IsMap()) {
    // yaml-cpp counts lines from 0, so 1 is added to give the number an editor shows.
    return Fail(
        Errorf("yaml: unmarshal errors:\n  line {}: cannot unmarshal {} into "
               "the credentials",
               root.Mark().line + 1, YAMLNodeTypeName(root)));
  }
  std::string problems;
  try {
    for (const auto& kv : root) {
      // A key that is itself a list or a map becomes "", which matches none of the three names and
      // is passed over like any unknown key.
      const std::string key = kv.first.IsScalar() ? kv.first.Scalar() : "";
      std::string* field = key == "auth_token"        ? &creds.auth_token
                           : key == "user_id"         ? &creds.user_id
                           : key == "organization_id" ? &creds.organization_id
                                                      : nullptr;
      if (!field) continue;
      const YAML::Node& v = kv.second;
      // A key with no value, as in "user_id:", means an empty credential and not a type error.
      if (v.IsNull()) {
        field->clear();
      } else if (v.IsScalar()) {
        *field = v.Scalar();
      } else {
        problems += fmt::format("\n  line {}: cannot unmarshal {} into string", v.Mark().line + 1,
                                YAMLNodeTypeName(v));
      }
    }
  } catch (const std::exception& e) {
    return Fail(Errorf("yaml: {}", e.what()));
  }
  if (!problems.empty()) return Fail(Errorf("yaml: unmarshal errors:{}", problems));
  return {};
}

}  // namespace

std::string MissingFlagError::Message() const {
  return fmt::format("{} required for command, but not set", missing_flag);
}

// The key travels in the error node, so callers can test for this kind of error and read
// `missing_flag` without parsing the message.
Error NewMissingFlagErr(std::string key) {
  return Error(std::make_shared<MissingFlagError>(std::move(key)));
}

// The affinity mask comes first because a process pinned to 2 of 16 processors should get 2
// workers. The fallback may return 0 for "unknown", which becomes 1, so the default of `parallel`
// always passes the check in GetParallel.
int64_t NumCPU() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    if (const int n = CPU_COUNT(&set); n > 0) return n;
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

std::unique_ptr<Settings> Settings::NewSettings(base::io::Streams& streams,
                                                std::vector<DialOption> extra_dial_options,
                                                ConfigFileRead read) {
  // A failed lookup is not fatal: the empty home directory passed on below switches off the
  // credentials file and the configuration search, while flags and variables go on working.
  auto home = FindHomeDir();
  if (!home) {
    (void)streams.Errf("WARN: Could not find home directory. home directory lookup: {}\n",
                       home.error().message());
  }
  return NewSettingsFromPath(streams, home.value_or(""), std::move(extra_dial_options), read);
}

std::unique_ptr<Settings> Settings::NewSettingsFromPath(base::io::Streams& streams,
                                                        std::string home_dir,
                                                        std::vector<DialOption> extra_dial_options,
                                                        ConfigFileRead read) {
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<Settings> settings(
      new Settings(streams, std::move(home_dir), std::move(extra_dial_options)));
  if (read == ConfigFileRead::kNow) settings->ReadConfigFile();
  return settings;
}

Settings::Settings(base::io::Streams& streams, std::string home_dir,
                   std::vector<DialOption> extra_dial_options)
    : streams_(&streams),
      store_("VEXLO"),
      home_dir_(std::move(home_dir)),
      extra_dial_options_(std::move(extra_dial_options)) {
  // This belongs in the body: default_creds_file_path_ is declared before home_dir_, and
  // DefaultConfigPath needs home_dir_ to be initialized already. Without a home the path stays
  // empty, which LoadCredentials and SaveCredentials take as "no file".
  if (!home_dir_.empty())
    default_creds_file_path_ = base::file::JoinPath(DefaultConfigPath(), "credentials.yaml");
  LoadCredentials();
}

void Settings::LoadCredentials() {
  // Without a home directory there is no credentials file to trust.
  if (default_creds_file_path_.empty()) return;
  bool not_found = false;
  auto content =
      base::file::ReadRegularFile(default_creds_file_path_, &not_found, kMaxSettingsFile);
  // Tested before the general failure so that an oversized file is reported as a parsing problem
  // with the fixed wording.
  if (!content && content.error().Is(base::file::ErrTooLarge())) {
    (void)streams_->Errf("WARN: Could not parse credentials file: {}\n", kTooLarge);
    return;
  }
  if (!content) {
    // A missing file is the normal state before the first login and stays silent. Anything else,
    // such as a directory at that path, is reported.
    if (!not_found) {
      (void)streams_->Errf("WARN: Could not read credentials file: {}\n",
                           content.error().message());
    }
    return;
  }
  // Decoding writes straight into default_creds_, so values that were readable stay in use even
  // when the warning is printed.
  if (auto st = DecodeCredentials(*content, default_creds_); !st) {
    (void)streams_->Errf("WARN: Could not parse credentials file: {}\n", st.error().message());
  }
}

// Each source is consulted only while `path` is still empty, which gives the order argument,
// environment, search. Every failure after that warns and returns before the store is touched, so
// the run continues without values from a file.
void Settings::ReadConfigFile(std::string_view named) {
  std::string path(named);
  // No flag has been parsed and no file read yet: only the environment can name one here.
  if (auto env = store_.Lookup("config_file"); path.empty() && env) {
    path = configfile::ValueToString(*env);
  }
  // The first existing candidate ends the search, so the order of kFormats decides between
  // vexlo.json and vexlo.yaml in the same directory.
  if (path.empty() && !home_dir_.empty()) {
    const std::string dir = Absolute(DefaultConfigPath());
    for (const configfile::ConfigFormat& format : configfile::kFormats) {
      std::string candidate = fmt::format("{}/vexlo.{}", dir, format.name);
      // Directories are passed over, but a FIFO or another special file is accepted here and then
      // refused with a warning by the read below.
      if (base::file::ExistsNotDir(candidate)) {
        path = std::move(candidate);
        break;
      }
    }
  }
  if (path.empty()) return;  // nothing named, nothing found: no configuration file

  auto warn = [&](const Error& cause) {
    (void)streams_->Errf("WARN: Could not read config file. Error: {}\n", cause.message());
  };
  const std::string type = Extension(path);
  // The type is checked before the file is opened, so a missing "c.xml" is reported as an
  // unsupported type and not as a missing file.
  if (!configfile::IsConfigType(type)) return warn(configfile::UnsupportedConfigType(type));
  // No not-found flag is requested, unlike for the credentials: a path that was named or found and
  // then cannot be opened deserves a warning.
  auto content = base::file::ReadRegularFile(path, nullptr, kMaxSettingsFile);
  if (!content && content.error().Is(base::file::ErrTooLarge())) {
    return warn(Errorf("While parsing config: {}", kTooLarge));
  }
  if (!content) return warn(content.error());
  auto values = configfile::ParseConfig(type, *content);
  if (!values) return warn(Errorf("While parsing config: {}", values.error().message()));
  store_.SetFile(*std::move(values));
}

// The store receives the address of each flag, which lets a value parsed after this call show up
// in later lookups. The names must equal the keys that the getters and kPrintedKeys use.
void Settings::AddFlags(framework::FlagSet& flags) {
  struct Text {
    std::string_view key, def, usage;
  };
  const Text kTexts[] = {
      {"config_file", "", "config file to use (default ~/.config/vexlo/vexlo.yaml)"},
      {"corumbel_frontend_address", kDefaultCorumbelFrontendAddress,
       "address of corumbel frontend server"},
      {"grpc_intake_server_address", kDefaultGRPCIntakeAddress,
       "address of the intakeFlag GRPC server"},
      {"intake_server_address", kDefaultHTTPIntakeAddress, "address of the intakeFlag HTTP server"},
  };
  for (const auto& t : kTexts) {
    store_.BindFlag(std::string(t.key), &flags.String(std::string(t.key), "", std::string(t.def),
                                                      std::string(t.usage)));
  }
  store_.BindFlag("insecure", &flags.Bool("insecure", "", false,
                                          "skip server certificate and domain verification. (NOT "
                                          "SECURE!)"));
  store_.BindFlag("plaintext", &flags.Bool("plaintext", "", false,
                                           "Use plain-text HTTP/2 when connecting to server (no "
                                           "TLS)."));
  store_.BindFlag("auth_token", &flags.String("auth_token", "", "", "authentication token"));
  store_.BindFlag("organization_id",
                  &flags.String("organization_id", "", "", "organization to interact with"));
  store_.BindFlag("environment_id",
                  &flags.String("environment_id", "", "", "environment to interact with"));
  // Not among kPrintedKeys, so PrintConfig leaves this value out.
  store_.BindFlag("internal_env_id", &flags.Int("internal_env_id", "e", 0,
                                                "internal int64 environmentID to interact with"));
  // The default is computed when the flag is registered, so a later change of the process's
  // affinity does not alter it.
  store_.BindFlag("parallel",
                  &flags.Int("parallel", "p", NumCPU(), "how many parallel workers to use"));
}

// The two answers are independent: with only a flag default the text is that default and the bool
// is false. Callers that need a deliberate choice must look at the bool.
std::pair<std::string, bool> Settings::GetString(std::string_view key) const {
  const bool set = store_.IsSet(key);
  return {store_.GetString(key), set};
}

// Returns what the key says, not which file was read. A file found by the directory search does
// not set the key.
std::string Settings::GetConfigFile() const {
  auto [value, set] = GetString("config_file");
  return set ? value : "";
}

// Text that is no number reads as 0 and therefore fails here as well, with 0 in the message
// instead of the original text.
Result<int64_t> Settings::GetParallel() const {
  const int64_t n = store_.GetInt("parallel");
  if (n <= 0) {
    return Fail(Errorf("{} needs to be a positive number, but was set to {}", "parallel", n));
  }
  return n;
}

Result<std::string> Settings::GetEnvironmentID() const {
  auto [value, set] = GetString("environment_id");
  if (!set) return Fail(NewMissingFlagErr("environment_id"));
  return value;
}

Result<std::string> Settings::GetUserID() const {
  if (default_creds_.user_id.empty()) {
    return Fail(errors::New("Missing user id - Run \"vexlo auth login\" to fix"));
  }
  return default_creds_.user_id;
}

// A configured value wins even when it is empty, so "--auth_token=" yields "" although a token is
// saved. `saved` counts only when nothing is configured.
Result<std::string> Settings::ConfiguredOrSaved(std::string_view key, const std::string& saved,
                                                std::string_view notice) const {
  std::string answer;
  if (auto [value, set] = GetString(key); set) {
    answer = value;
  } else if (!saved.empty()) {
    answer = saved;
  } else {
    // W keeps the original error inside the new one, so As<MissingFlagError> still finds it behind
    // the added advice.
    return Fail(Errorf("{}{}", W(NewMissingFlagErr(std::string(key))), kLoginAdvice));
  }
  // When the saved value was the one used, both strings are equal and nothing is printed. Nothing
  // records that a notice was given, so each call that finds a difference prints it again.
  if (!saved.empty() && saved != answer) (void)streams_->Err(notice);
  return answer;
}

Result<std::string> Settings::GetOrganizationID() const {
  return ConfiguredOrSaved("organization_id", default_creds_.organization_id, kOrganizationNotice);
}

Result<std::string> Settings::GetAuthToken() const {
  return ConfiguredOrSaved("auth_token", default_creds_.auth_token, kAuthTokenNotice);
}

// Turns "api.dravenlok.com:443" into "dravenlok.com:443". The dot is part of the prefix, so
// "apix.example.com" stays whole, and a bare "api." becomes empty.
std::string Settings::CorumbelFrontendAddr() const {
  std::string addr = store_.GetString("corumbel_frontend_address");
  if (addr.size() > 3 && addr.starts_with("api.")) addr.erase(0, 4);
  return addr;
}

std::string Settings::CorumbelAPIAddr() const {
  return store_.GetString("corumbel_frontend_address");
}
std::string Settings::GRPCIntakeAddr() const {
  return store_.GetString("grpc_intake_server_address");
}
std::string Settings::HTTPIntakeServerBase() const {
  return store_.GetString("intake_server_address");
}
bool Settings::IsInsecure() const { return store_.GetBool("insecure"); }
bool Settings::IsPlaintext() const { return store_.GetBool("plaintext"); }
std::string Settings::GetScheme() const { return IsPlaintext() ? "http" : "https"; }

// Both the credentials file and the configuration search hang on this path. Callers check for a
// missing home first, or would otherwise work with an empty path.
std::string Settings::DefaultConfigPath() const {
  if (home_dir_.empty()) return "";
  return base::file::JoinPath(home_dir_, ".config/vexlo");
}

void Settings::SetAssetID(std::string id) { store_.SetOverride("asset_id", std::move(id)); }

// The copy in memory is changed first because SaveCredentials writes from it. If the write fails,
// the new token still applies to the rest of this run.
Status Settings::SetDefaultAuthToken(std::string token) {
  default_creds_.auth_token = std::move(token);
  return SaveCredentials();
}

Status Settings::SetDefaultCredentials(DefaultCredentials creds) {
  default_creds_ = std::move(creds);
  return SaveCredentials();
}

// Writes the whole file from default_creds_, so keys other than these three do not survive a save.
Status Settings::SaveCredentials() const {
  if (default_creds_file_path_.empty()) {
    return Fail(
        errors::New("save credentials: no home directory is known, so there is no "
                    "credentials file"));
  }
  const std::string dir = DefaultConfigPath();
  // The first login may come before anything has created the directory.
  if (auto st = base::file::MkdirAll(dir, 0755); !st) {
    return Fail(Errorf("create directory {}: {}", Quote(dir), W(st.error())));
  }
  // Values go through the YAML encoder because a token with outer spaces, or an id such as "007"
  // or "true", needs quotes to read back as the same text.
  const std::string content =
      configfile::EncodeYAMLLines({{"auth_token", default_creds_.auth_token},
                                   {"user_id", default_creds_.user_id},
                                   {"organization_id", default_creds_.organization_id}});
  if (auto st = base::file::WriteFileAtomic(default_creds_file_path_, content, {}); !st) {
    return Fail(Errorf("write {}: {}", Quote(default_creds_file_path_), W(st.error())));
  }
  return {};
}

Status Settings::MakeDefaultConfigDir() const {
  if (home_dir_.empty()) {
    return Fail(errors::New("making config dir: no home directory is known"));
  }
  if (auto st = base::file::MkdirAll(DefaultConfigPath(), 0777); !st) {
    return Fail(errors::Wrap(st.error(), "making config dir"));
  }
  // The parent .config is hidden, not the vexlo directory in it. This comes second because
  // MkdirAll may only just have created it.
  if (auto st = hiding::HideFile(base::file::JoinPath(home_dir_, ".config")); !st) {
    return Fail(errors::Wrap(st.error(), "hiding .config directory"));
  }
  return {};
}

// `w` is first called after the complete text has been encoded and written to the temporary file,
// so an unknown type or an encoding error produces no output at all. If `w` itself fails, it may
// already have taken earlier chunks.
Status Settings::PrintConfig(const Writer& w, std::string_view type, ConfigView view) const {
  // 1. The temporary file. The printout may hold the token in the clear (onboard), so the file
  // loses its name as soon as it is made, and is written and read back through its descriptor
  // alone: nothing is left behind, whatever ends the process. Until the unlink, a signal that
  // ends the process removes it (interrupt_cleanup.h).
  const std::string tmp_dir = base::file::TempDir();
  // Opened for reading and writing because the same descriptor is used for both once the name is
  // gone. Mode 0600 keeps other accounts out during the moment the name exists.
  Result<base::file::TemporaryFile> tmp = base::file::TemporaryFile::Create(
      {.before = base::file::JoinPath(tmp_dir, "vexlo-config")}, 0600, O_RDWR);
  if (!tmp) {
    // No file was made, so there is no real name to report. The error is rebuilt around the name
    // pattern and keeps the original errno.
    const int err = tmp.error().As<base::file::SystemError>()->errno_value();
    return Fail(Errorf("create temporary file: {}",
                       W(base::file::NewSystemError(
                           "open", base::file::JoinPath(tmp_dir, "vexlo-configXXXXXX"), err))));
  }
  // Only text from here on: after the unlink it serves the error messages and no longer leads to
  // the file.
  const std::string& path = tmp->path();
  const int fd = tmp->fd().get();
  // Should the unlink fail, the name goes when the printout is done.
  (void)tmp->Unlink();

  // 2-4. The effective values, the saved credentials filling in, the token masked.
  configfile::ConfigMap values;
  for (std::string_view key : kPrintedKeys) {
    configfile::ConfigValue v = store_.Get(key);
    // A key without any value is left out of the printout. This is how asset_id stays absent until
    // SetAssetID gives it one, even an empty one.
    if (std::holds_alternative<std::monostate>(v)) continue;
    values[std::string(key)] = std::move(v);
  }
  // Indexing creates the entry, so auth_token and organization_id appear in the printout even when
  // empty. A configured empty value is also replaced by the saved one here, unlike in
  // ConfiguredOrSaved, and no notice is printed.
  if (configfile::ValueToString(values["auth_token"]).empty()) {
    values["auth_token"] = default_creds_.auth_token;
  }
  if (configfile::ValueToString(values["organization_id"]).empty()) {
    values["organization_id"] = default_creds_.organization_id;
  }
  // Masking has to follow the fill-in above, or a saved token would be shown in the clear. An
  // empty token stays empty, so the user can see that none is set.
  if (view == ConfigView::kDisplay && !configfile::ValueToString(values["auth_token"]).empty()) {
    values["auth_token"] = std::string(kRedacted);
  }

  // 5. Write in the named format (the temporary file has no extension to go by).
  auto write_failed = [&](const Error& cause) {
    return Fail(Errorf("write config to {}: {}", Quote(path), W(cause)));
  };
  if (type.empty()) {
    return write_failed(Errorf("config type could not be determined for {}", path));
  }
  if (!configfile::IsConfigType(type)) return write_failed(configfile::UnsupportedConfigType(type));
  auto text = configfile::EncodeConfig(type, values);
  if (!text) return write_failed(text.error());
  // Writing leaves the file offset at the end, so without the seek that follows the copy loop
  // would read nothing.
  if (auto st = base::file::WriteAll(fd, *text, path); !st) return write_failed(st.error());

  // 6. Copy the file from its beginning to the writer.
  if (::lseek(fd, 0, SEEK_SET) < 0) return Fail(base::file::NewSystemError("seek", path, errno));
  // Output longer than 64 KiB reaches `w` in several pieces, so a writer must append and not
  // replace.
  char buf[65536];
  while (true) {
    auto n = base::file::Read(fd, buf, sizeof buf, path);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    if (auto st = w(std::string_view(buf, *n)); !st) return st;
  }
  return {};
}

// ---- calls and connections ----

Result<base::context::CallContext> Settings::AuthContext(
    const base::context::CallContext& ctx) const {
  // Only the token is required. The user and organization results may be errors, which are not
  // passed on: their metadata is simply left out.
  auto token = GetAuthToken();
  if (!token) return Fail(token.error());
  const Result<std::string> user = GetUserID();
  const Result<std::string> org = GetOrganizationID();
  // gRPC aborts the process on a value it cannot send, and a server refuses every call whose
  // metadata is too large, so the values are checked first.
  if (auto st = CheckCredentialsMetadata({.auth_token = *token,
                                          .user_id = user.value_or(""),
                                          .organization_id = org.value_or("")});
      !st) {
    return Fail(st.error());
  }
  // WithMetadata returns a new context and leaves the caller's `ctx` as it was, hence the
  // reassignments.
  base::context::CallContext out = ctx.WithMetadata("authorization", *token);
  if (user) out = out.WithMetadata("user-id", *user);
  if (!org) return out;
  return out.WithMetadata("organization-id", *org);
}

Result<std::vector<DialOption>> Settings::DefaultDialOptions() const {
  std::vector<DialOption> options = {LiftReceiveLimit};
  // Plaintext is tested first because without TLS there is no certificate check left to relax, so
  // with both flags set `insecure` has no effect.
  if (IsPlaintext()) {
    options.push_back(Plaintext);
  } else if (IsInsecure()) {
    options.push_back(InsecureTLS);
  } else {
    options.push_back(VerifiedTLS);
  }
  return options;
}

// Failures are prefixed with the address and both transport flags, for example "dial(i:1, false,
// true): ", so a wrong flag shows in the message. Only the text of the cause is carried over.
Result<Connection> Settings::Conn(std::string_view address) const {
  auto fail = [&](const std::string& cause) {
    return Fail(Errorf("dial({}, {}, {}): {}", address, IsInsecure(), IsPlaintext(), cause));
  };
  auto options = DefaultDialOptions();
  if (!options) return fail(options.error().message());
  // The caller's options are placed after the program's own, so they can change what the defaults
  // have put into the DialConfig.
  options->insert(options->end(), extra_dial_options_.begin(), extra_dial_options_.end());
  auto conn = Dial(address, *options);
  if (!conn) return fail(conn.error().message());
  return conn;
}

// Dials the full address including "api."; the shortened form from CorumbelFrontendAddr is for the
// web application.
Result<Connection> Settings::CorumbelConn() const { return Conn(CorumbelAPIAddr()); }

Result<Connection> Settings::GRPCIntakeConn() const { return Conn(GRPCIntakeAddr()); }

}  // namespace vexlo::cli
